// The login window's controller against the web-API stand-in: the field checks, every reply
// code, failures, what is saved where, and one sign-in at a time.

#include <gtest/gtest.h>

#include "client/BundleInfo.h"
#include "client/DeviceInfo.h"
#include "client/Main/Home/HomeWindowController.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "client/Tool.h"
#include "client/UserModel.h"
#include "platform/Paths.h"

namespace lantrel {
namespace {

using fakes::Harness;

// The same string keys the canned replies, the injected faults and the count of logged requests,
// so the three stay in step.
const std::string kLoginPath = std::string(peer::WebApiStandIn::kApiPath) + "User/Login";

// Each test builds its own rig. The constructor shows the window at once, so a test starts where a
// user would: it types into the view, presses login through the controller, then reads the view's
// log, the defaults and the keychain.
struct LoginRig {
  explicit LoginRig(bool https = false) : h(https) {
    controller = std::make_unique<MainWindowController>(*h.context, h.views->makeLoginView());
    controller->showWindow();
    // The view made for this controller is the newest in the log, so it has to be taken before
    // another login window is made.
    view = h.views->logins.back();
  }
  void type(const std::string& name, const std::string& password) {
    view->userName = name;
    view->password = password;
  }
  // Presses login and waits for the reply to be handled.
  void pressAndAwait() {
    // The count is read before the press, so the wait is for this press's own request: with 4
    // requests logged it waits for the fifth. It suits only a press that really sends something.
    const size_t before = h.standIn->apiServer().requestCount();
    controller->loginAction();
    h.awaitAnswered(h.standIn->apiServer(), before + 1);
  }
  void replyWith(const std::string& body) {
    // The body is captured by value because the handler is called later, when the caller's string
    // may be gone.
    h.standIn->apiServer().route("POST", kLoginPath, [body](const peer::HttpRequestRecord&) {
      return peer::HttpReply::json(body);
    });
  }
  std::string savedPassword() {
    std::vector<std::uint8_t> bytes;
    // Every status but kOk reads as "(none)", so a test can compare one string whether or not an
    // item is stored.
    if (h.keychain->get(bundle::kIdentifier, MainWindowController::kSavePasswordKey, &bytes) !=
        platform::Keychain::kOk) {
      return "(none)";
    }
    return std::string(bytes.begin(), bytes.end());
  }

  // The harness is declared first and so destroyed last: the controller was built on its context
  // and has to go before it.
  Harness h;
  std::unique_ptr<MainWindowController> controller;
  std::shared_ptr<fakes::LoginLog> view;
};

TEST(LoginTest, EmptyFieldsOnlyAlert) {
  LoginRig rig;
  struct Case {
    const char* name;
    const char* password;
    const char* alert;
  } cases[] = {{"", "pw", "用户名为空!"}, {"", "", "用户名为空!"}, {"user", "", "密码为空!"}};
  // With both fields empty only the name is reported, so the name is checked first and the first
  // failure ends the press.
  for (const Case& c : cases) {
    rig.view->alerts.clear();
    rig.type(c.name, c.password);
    rig.controller->loginAction();
    ASSERT_EQ(rig.view->alerts.size(), 1u) << c.alert;
    EXPECT_EQ(rig.view->alerts[0].message, c.alert);
    EXPECT_EQ(rig.view->alerts[0].button, "好");
    EXPECT_EQ(rig.view->hudShown, 0);
  }
  // Requests are sent asynchronously, so the loop settles before the count; otherwise a request
  // sent by mistake could be missed.
  rig.h.settle();
  EXPECT_EQ(rig.h.standIn->apiServer().requestCount(), 0u);

  // Blanks are characters: they are sent as they are.
  rig.view->alerts.clear();
  // This alert comes from the server's reply, not from a field check: the info string starts with
  // the two blanks and the one blank untrimmed.
  rig.type("  ", " ");
  rig.pressAndAwait();
  EXPECT_EQ(Harness::lastInfo(rig.h.standIn->apiServer()), "  | |3|" + DeviceInfo::getAppVersion());
  ASSERT_EQ(rig.view->alerts.size(), 1u);
  EXPECT_EQ(rig.view->alerts[0].message, "登陆账号未注册!");
}

TEST(LoginTest, ReplyCodesAndUnreadableReplies) {
  LoginRig rig;
  // The table has two kinds of failure. An inner "result" with an unknown value is a failed login,
  // and the match is exact: " 001", "1" and the number 1 are all refused. When the outer "result"
  // is no object, or has no inner "result", the reply counts as unreadable and gets the time-out
  // text.
  struct Case {
    const char* body;
    const char* alert;
  } cases[] = {
      {R"({"result": {"result": "002"}})", "手机号或登录密码错误!"},
      {R"({"result": {"result": "003"}})", "登陆账号未注册!"},
      {R"({"result": {"result": "x"}})", "登陆失败!"},
      {R"({"result": {"result": " 001"}})", "登陆失败!"},
      {R"({"result": {"result": "1"}})", "登陆失败!"},
      {R"({"result": {"result": 1}})", "登陆失败!"},
      {R"({"result": {"code": "001"}})", "服务器连接超时!"},
      {R"({"result": "001"})", "服务器连接超时!"},
      {R"(["001"])", "服务器连接超时!"},
  };
  rig.type("13800138000", "secret-pass");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    rig.view->alerts.clear();
    rig.replyWith(c.body);
    // Every round sends a new request on the same controller, so this also needs a refused login
    // to leave it ready for the next press.
    rig.pressAndAwait();
    ASSERT_EQ(rig.view->alerts.size(), 1u);
    EXPECT_EQ(rig.view->alerts[0].message, c.alert);
    EXPECT_FALSE(rig.view->hud);
  }
  // Checked after all the rounds: none of these replies may open the home window or save the user
  // name.
  EXPECT_TRUE(rig.h.views->homes.empty());
  EXPECT_FALSE(rig.h.defaults->get(MainWindowController::kSaveUserNameKey).asString());
}

// A request that gets no usable answer says so: the overlay goes, the alert shows, and the
// button works again.
TEST(LoginTest, TransportFailureAndTimeOutAlert) {
  LoginRig rig;
  rig.type("13800138000", "secret-pass");
  // The alerts are cleared at the end so that each phase starts from none. A failed ASSERT in here
  // leaves only the lambda, not the test.
  auto expectOneAlert = [&](const char* what) {
    ASSERT_EQ(rig.view->alerts.size(), 1u) << what;
    EXPECT_EQ(rig.view->alerts[0].message, "服务器连接超时!") << what;
    EXPECT_EQ(rig.view->alerts[0].button, "好");
    EXPECT_FALSE(rig.view->hud);
    rig.view->alerts.clear();
  };
  peer::HttpFaults fault;
  fault.status = 500;
  rig.h.standIn->apiServer().setFaults(kLoginPath, fault);
  rig.controller->loginAction();
  // This relies on the overlay being up as soon as loginAction returns; otherwise the condition
  // would hold at once. Settling afterwards brings out a second alert, if there were one.
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.view->hud; }));
  rig.h.settle();
  expectOneAlert("status 500");

  fault = {};
  // The fault was reset first, so the status of 500 does not carry over into this phase.
  fault.closeWithoutReply = true;
  rig.h.standIn->apiServer().setFaults(kLoginPath, fault);
  rig.controller->loginAction();
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.view->hud; }));
  rig.h.settle();
  expectOneAlert("closed without a reply");

  // No reply at all: the request layer's 20 s, on the loop's clock.
  fault = {};
  // The delay is far beyond the 20 s limit, so no late reply can end the wait in its place.
  fault.delay = std::chrono::seconds(60);
  rig.h.standIn->apiServer().setFaults(kLoginPath, fault);
  const size_t before = rig.h.standIn->apiServer().requestCount();
  rig.controller->loginAction();
  // The request has to be out before the clock is moved, so that the 19 s and the last 1 s both
  // count against it and add up to exactly 20 s.
  ASSERT_TRUE(rig.h.standIn->apiServer().waitForRequests(before + 1));
  EXPECT_TRUE(rig.view->hud);
  rig.h.advanceMs(19000);
  EXPECT_TRUE(rig.view->hud);
  EXPECT_TRUE(rig.view->alerts.empty());
  rig.h.advanceMs(1000);
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.view->hud; }));
  expectOneAlert("time-out");
  rig.h.standIn->apiServer().clearFaults();
}

// The service away: a refused connection answers at once (the loop's clock never moves here),
// and the same press signs in once the service is back.
TEST(LoginTest, ServiceAwayAlertsAtOnceAndSignsInWhenBack) {
  LoginRig rig(/*https=*/true);
  std::string closedUrl;
  {
    // A real server is started just to obtain a port; leaving the block destroys it, and the
    // address then refuses connections.
    peer::HttpServer gone(peer::HttpServer::Transport::kTls);
    closedUrl = gone.baseUrl() + std::string(peer::WebApiStandIn::kApiPath);
  }  // the port is closed now
  platform::Settings::set(kSettingApiBaseUrl, closedUrl);
  rig.type("13800138000", "secret-pass");
  const auto pressed = std::chrono::steady_clock::now();
  rig.controller->loginAction();
  EXPECT_TRUE(rig.view->hud);
  ASSERT_TRUE(
      rig.h.loop->runUntil([&] { return !rig.view->alerts.empty(); }, std::chrono::seconds(2)));
  // This is real time, and far below the 20 s time-out, so the alert must come from the refusal
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(2));
  EXPECT_EQ(rig.view->alerts[0].message, "服务器连接超时!");
  EXPECT_FALSE(rig.view->hud);
  EXPECT_TRUE(rig.h.views->homes.empty());

  // The setting changes under a living controller, so the address has to be read again for each
  // request rather than kept from construction.
  platform::Settings::set(kSettingApiBaseUrl, rig.h.standIn->apiBaseUrl());
  rig.view->alerts.clear();
  rig.controller->loginAction();
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.h.views->homes.empty(); }));
  EXPECT_TRUE(rig.view->alerts.empty());
}

TEST(LoginTest, SignedInSavesNameAndKeychainPasswordAndOpensHomeOnce) {
  LoginRig rig;
  rig.type("13800138000", "secret-pass");
  rig.pressAndAwait();
  EXPECT_TRUE(rig.view->alerts.empty());
  ASSERT_EQ(rig.h.views->homes.size(), 1u);
  EXPECT_TRUE(rig.h.views->homes[0]->visible);
  EXPECT_FALSE(rig.view->visible);  // hidden, not closed
  EXPECT_FALSE(rig.view->closed);
  EXPECT_NE(rig.controller->mainWindowController(), nullptr);

  EXPECT_EQ(rig.h.defaults->getString(MainWindowController::kSaveUserNameKey), "13800138000");
  EXPECT_EQ(rig.savedPassword(), "secret-pass");
  // The password is never in the defaults (memory or file).
  EXPECT_FALSE(rig.h.defaults->get(MainWindowController::kSavePasswordKey).asString());
  std::string file;
  ASSERT_TRUE(platform::Paths::readFile(rig.h.defaults->path(), &file));
  // The raw file is searched, so the password would be found under whatever key it had been
  // written.
  EXPECT_EQ(file.find("secret-pass"), std::string::npos);
  EXPECT_NE(file.find("13800138000"), std::string::npos);  // synchronised to disk

  const UserModel user = Tool::getUserModel(*rig.h.defaults);
  EXPECT_EQ(user.studentID, "10086");
  EXPECT_TRUE(user.isLogin);
  EXPECT_EQ(Tool::getOrganizationModel(*rig.h.defaults).organizationID, "org-1");

  // A new login window restores both fields.
  MainWindowController again(*rig.h.context, rig.h.views->makeLoginView());
  again.showWindow();
  // The new controller shares the context, so the name can come from the defaults and the password
  // from the keychain. back() is now its view, while rig.view is still the first one.
  EXPECT_EQ(rig.h.views->logins.back()->userName, "13800138000");
  EXPECT_EQ(rig.h.views->logins.back()->password, "secret-pass");
}

TEST(LoginTest, UncheckedBoxesRemoveWhatWasSaved) {
  LoginRig rig;
  // Old values are planted in all three places, so finding them empty later proves removal and not
  // just that nothing was written.
  rig.h.defaults->set(MainWindowController::kSaveUserNameKey, "old-name");
  rig.h.defaults->set(MainWindowController::kSavePasswordKey, "plain-old");  // an old client's
  rig.h.keychain->set(bundle::kIdentifier, MainWindowController::kSavePasswordKey, {'o', 'l', 'd'});
  rig.controller->changeSaveState(true, false);
  rig.controller->changeSaveState(false, false);
  EXPECT_FALSE(rig.controller->isSaveUserName());
  EXPECT_FALSE(rig.controller->isSavePassword());
  rig.type("13800138000", "secret-pass");
  rig.pressAndAwait();
  ASSERT_EQ(rig.h.views->homes.size(), 1u);
  EXPECT_FALSE(rig.h.defaults->get(MainWindowController::kSaveUserNameKey).asString());
  EXPECT_FALSE(rig.h.defaults->get(MainWindowController::kSavePasswordKey).asString());
  EXPECT_EQ(rig.savedPassword(), "(none)");
}

TEST(LoginTest, SignedInWithoutOrganizationIsSilent) {
  LoginRig rig;
  rig.type("hanmeimei", "meimei-pass");
  rig.pressAndAwait();
  // This account's login is accepted but goes no further: the window stays up with neither an
  // alert nor an overlay.
  EXPECT_TRUE(rig.view->alerts.empty());
  EXPECT_FALSE(rig.view->hud);
  EXPECT_TRUE(rig.view->visible);
  EXPECT_TRUE(rig.h.views->homes.empty());
  // The choices of step one are written all the same.
  EXPECT_EQ(rig.h.defaults->getString(MainWindowController::kSaveUserNameKey), "hanmeimei");
  // Saving the name does not make the user signed in; that mark is missing when the sign-in stops
  // half way.
  EXPECT_FALSE(Tool::getUserModel(*rig.h.defaults).isLogin);
}

TEST(LoginTest, OneRequestAtATimeAndWhatWasSentIsSaved) {
  LoginRig rig;
  peer::HttpFaults slow;
  // The delay keeps the first request unanswered while the fields change and two more presses are
  // made.
  slow.delay = std::chrono::milliseconds(300);
  rig.h.standIn->apiServer().setFaults(kLoginPath, slow);
  rig.type("13800138000", "secret-pass");
  rig.controller->loginAction();
  rig.controller->loginAction();  // in flight: sends nothing
  // The fields change while the request is out.
  rig.type("someone-else", "other");
  rig.controller->loginAction();
  rig.h.awaitAnswered(rig.h.standIn->apiServer(), 1);
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.h.views->homes.empty(); }));
  // Settling gives a wrongly sent second login time to reach the log before the count.
  rig.h.settle();
  size_t logins = 0;
  // Only the login path is counted, since a sign-in may ask for other paths too; each match adds
  // 1.
  for (const auto& r : rig.h.standIn->apiServer().requests()) logins += r.path == kLoginPath;
  EXPECT_EQ(logins, 1u);
  EXPECT_EQ(rig.h.views->homes.size(), 1u);
  // The saved pair is the one that was sent, not what the fields hold when the reply arrives.
  EXPECT_EQ(rig.h.defaults->getString(MainWindowController::kSaveUserNameKey), "13800138000");
  EXPECT_EQ(rig.savedPassword(), "secret-pass");
  // Idle again: a new press sends.
  rig.h.standIn->apiServer().clearFaults();
  // The fields still hold the other name; all that matters here is that a request goes out.
  rig.pressAndAwait();
}

TEST(LoginTest, DemoAccountOverHttps) {
  LoginRig rig(/*https=*/true);
  rig.type("13800138000", "secret-pass");
  rig.controller->loginAction();
  // The wait is for the home window, so it covers the whole sign-in and not just the first reply.
  ASSERT_TRUE(rig.h.runUntil([&] { return !rig.h.views->homes.empty(); }));
  EXPECT_TRUE(rig.view->alerts.empty());
  EXPECT_EQ(Tool::getUserModel(*rig.h.defaults).studentID, "10086");
}

}  // namespace
}  // namespace lantrel
