// Launch: the facade is initialised once, with the settings' values, before the login window
// opens; the version check and the update sheet, and every reply that must show nothing.

#include <gtest/gtest.h>

#include "client/ClientSettings.h"
#include "client/DeviceInfo.h"
#include "client/Live/PlatformAccount.h"
#include "client/Main/App/AppDelegate.h"
#include "client/Main/App/KivraFunction.h"
#include "client/Main/Login/MainWindowController.h"
#include "client/Main/tests/ClientMainFakes.h"
#include "platform/Settings.h"

namespace lantrel {
namespace {

using fakes::Harness;

// Replaces the version endpoint's reply.
void offerVersionReply(Harness& h, int status, const std::string& body) {
  // Has to be called before launch, which sends the request. The handler copies status and body
  // because it runs later, when the arguments may be gone.
  h.standIn->adminServer().route("POST",
                                 std::string(peer::WebApiStandIn::kAdminPath) + "GetProductVersion",
                                 [status, body](const peer::HttpRequestRecord&) {
                                   return peer::HttpReply::json(body, status);
                                 });
}

TEST(StartupTest, InitialisesTheFacadeOnceBeforeTheLoginWindow) {
  Harness h;
  AppDelegate delegate(*h.context);
  // A start value that cannot pass: if onInit never ran, this would stay 99 and the check for 0
  // would fail.
  size_t loginWindowsAtInit = 99;
  h.live->onInit = [&] { loginWindowsAtInit = h.views->logins.size(); };
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(loginWindowsAtInit, 0u);
  ASSERT_EQ(h.live->inits.size(), 1u);
  EXPECT_EQ(h.live->inits[0], std::make_pair(kDemoSdkAppId, kDemoAccountType));
  ASSERT_EQ(h.views->logins.size(), 1u);
  EXPECT_TRUE(h.views->logins[0]->visible);
  EXPECT_EQ(h.views->logins[0]->initUI, 1);
  ASSERT_NE(delegate.mainWindowController(), nullptr);

  // The version request goes out as "RuDedaved|5|<version>"; the stand-in offers "1.3.0".
  ASSERT_TRUE(h.standIn->adminServer().waitForRequests(1));
  EXPECT_EQ(Harness::lastInfo(h.standIn->adminServer()),
            "RuDedaved|5|" + DeviceInfo::getAppVersion());
  auto& login = *h.views->logins[0];
  // The reply is handled on the loop, after launch has returned, so the alert has to be waited
  // for.
  ASSERT_TRUE(h.runUntil([&] { return !login.alerts.empty(); }));
  EXPECT_EQ(login.alerts[0].message, "有新版本：v1.3.0 需要更新!");
  EXPECT_EQ(login.alerts[0].button, "立即更新");
  EXPECT_TRUE(login.alerts[0].sheet);
  // Checked again at the end: neither the window nor the version reply may initialise the facade a
  // second time.
  EXPECT_EQ(h.live->inits.size(), 1u);
}

TEST(StartupTest, SettingsChooseTheFacadeAccount) {
  Harness h;
  // Settings are stored as text and must reach the facade as the numbers 77 and 9. They are set
  // before launch, where they are read.
  platform::Settings::set(kSettingSdkAppId, "77");
  platform::Settings::set(kSettingAccountType, "9");
  AppDelegate delegate(*h.context);
  h.live->initResult = 6013;  // a failed start is not examined further
  delegate.applicationDidFinishLaunching();
  ASSERT_EQ(h.live->inits.size(), 1u);
  EXPECT_EQ(h.live->inits[0], std::make_pair(77, 9));
  EXPECT_EQ(kivraFunction::getMorvaneSdkAppId(), 77);
  EXPECT_EQ(kivraFunction::getMorvaneAccountType(), 9);
  // The login window opens even though the facade's start returned an error.
  EXPECT_TRUE(h.views->logins[0]->visible);
}

TEST(StartupTest, TheSheetOpensTheAddressOnceAndTheClientGoesOn) {
  Harness h;
  offerVersionReply(
      h, 200, R"({"result": {"version": "2.0", "downloadURL": "https://get.example.org/2.0"}})");
  AppDelegate delegate(*h.context);
  delegate.applicationDidFinishLaunching();
  auto& login = *h.views->logins[0];
  ASSERT_TRUE(h.runUntil([&] { return !login.alerts.empty(); }));
  EXPECT_EQ(login.alerts[0].message, "有新版本：v2.0 需要更新!");
  // Showing the sheet alone must not open anything; the address waits for the button.
  EXPECT_TRUE(h.opened.empty());
  // Plays the press of the sheet's button. Afterwards the address has been opened exactly once,
  // the application has not been asked to quit and the login window is still there.
  login.alerts[0].done();
  h.settle();
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://get.example.org/2.0"});
  EXPECT_EQ(h.app.terminateCountForTesting(), 0);
  EXPECT_TRUE(login.visible);
}

TEST(StartupTest, RepliesThatShowNothing) {
  // Each body is complete apart from the one thing named, so only that can hold back the sheet.
  // The HTTP 500 case even carries a full valid offer, which leaves the status as the sole reason.
  struct Case {
    const char* name;
    int status;
    const char* body;
  } cases[] = {
      {"empty version", 200,
       R"({"result": {"version": "", "downloadURL": "https://a.example/x"}})"},
      {"no address", 200, R"({"result": {"version": "2.0"}})"},
      {"result not a dictionary", 200, R"({"result": ["2.0"]})"},
      {"reply not a dictionary", 200, R"(["2.0"])"},
      {"HTTP 500", 500, R"({"result": {"version": "2.0", "downloadURL": "https://a.example/x"}})"},
      {"file address", 200,
       R"({"result": {"version": "2.0", "downloadURL": "file:///etc/passwd"}})"},
      {"relative address", 200,
       R"({"result": {"version": "2.0", "downloadURL": "/download/2.0"}})"},
      {"no host", 200, R"({"result": {"version": "2.0", "downloadURL": "https:///x"}})"},
      {"address with a blank", 200,
       R"({"result": {"version": "2.0", "downloadURL": "https://a.example/x y"}})"},
  };
  for (const Case& c : cases) {
    // A new harness for every case, so no alert or opened address carries over from the one
    // before.
    Harness h;
    offerVersionReply(h, c.status, c.body);
    AppDelegate delegate(*h.context);
    delegate.applicationDidFinishLaunching();
    SCOPED_TRACE(c.name);
    // Without waiting for the answer the checks below would pass simply because no reply had come
    // in yet.
    h.awaitAnswered(h.standIn->adminServer(), 1);
    EXPECT_TRUE(h.views->logins[0]->alerts.empty()) << c.name;
    EXPECT_TRUE(h.opened.empty()) << c.name;
  }
}

TEST(StartupTest, DownloadAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://get.example.org/2.0", true},
      {"HTTP://get.example.org", true},
      {"http://127.0.0.1:8080/x", true},
      {"https://u@host/x", true},
      {"ftp://get.example.org/x", false},
      {"file:///x", false},
      {"javascript:alert(1)", false},
      {"//host/x", false},
      {"https://", false},
      {"https://:80/x", false},
      {"https://host/\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppDelegate::isDownloadAddress(c.url), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace lantrel
