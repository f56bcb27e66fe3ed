// GantHelper's password and SMS logins and the ticket refresh against the login peer's
// ticket-login service; every listener message must come on the main loop, once per operation.
#include <gtest/gtest.h>

#include "login/Tessel64_OstrelSdk.h"
#include "login/tests/GantWorld.h"
#include "platform/Crypto.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace gant::testing {
namespace {

using peer::login::LoginAccount;

constexpr std::uint64_t kAliceUin = 144115000000020001ull;

struct Heard {
  std::string message;
  GantUserInfo user;
  GantErrInfo err;
  std::vector<std::uint8_t> picture;
  std::uint16_t a = 0, b = 0;
  bool onMain = false;
};

class InteractiveListener : public GantPwdLoginListener,
                            public GantSmsLoginListener,
                            public GantRefreshTicketListener {
 public:
  bool OnPwdLoginSuccess(const GantUserInfo& u) override { return add("PwdSuccess", &u); }
  bool OnPwdLoginFail(const GantErrInfo& e) override { return add("PwdFail", nullptr, &e); }
  bool OnPwdLoginTimeout(const GantErrInfo& e) override {
    return onlyFail ? false : add("PwdTimeout", nullptr, &e);
  }
  bool OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>& pic, const GantErrInfo& e) override {
    return add("NeedImgcode", nullptr, &e, pic);
  }
  bool OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>& pic) override {
    return add("ReaskImgcode", nullptr, nullptr, pic);
  }
  bool OnSmsLoginAskCodeSuccess(std::uint16_t a, std::uint16_t b) override {
    return add("SmsAsk", nullptr, nullptr, {}, a, b);
  }
  bool OnSmsLoginReaskCodeSuccess(std::uint16_t a, std::uint16_t b) override {
    return add("SmsReask", nullptr, nullptr, {}, a, b);
  }
  bool OnSmsLoginVerifyCodeSuccess() override { return add("SmsVerified"); }
  bool OnSmsLoginSuccess(const GantUserInfo& u) override { return add("SmsSuccess", &u); }
  bool OnSmsLoginFail(const GantErrInfo& e) override { return add("SmsFail", nullptr, &e); }
  bool OnSmsLoginTimeout(const GantErrInfo& e) override { return add("SmsTimeout", nullptr, &e); }
  bool OnRefreshTicketSuccess(const GantUserInfo& u) override { return add("RefreshSuccess", &u); }
  bool OnRefreshTicketFail(const GantErrInfo& e) override {
    return add("RefreshFail", nullptr, &e);
  }

  bool onlyFail = false;
  std::vector<Heard> heard;  // main loop only

 private:
  bool add(const char* m, const GantUserInfo* u = nullptr, const GantErrInfo* e = nullptr,
           std::vector<std::uint8_t> pic = {}, std::uint16_t a = 0, std::uint16_t b = 0) {
    Heard h;
    h.message = m;
    if (u) h.user = *u;
    if (e) h.err = *e;
    h.picture = std::move(pic);
    h.a = a;
    h.b = b;
    h.onMain = platform::MainLoop::instance().isMainThread();
    heard.push_back(std::move(h));
    return true;
  }
};

class LoginInteractive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GantWorld::prepareProcess("login_interactive");
    platform::MainLoop::instance().setMainThread();
  }
  void SetUp() override {
    Tessel64_UserLoginProcess::resetIndexCounterForTesting(0);
    world_ = std::make_unique<GantWorld>();
    LoginAccount alice;
    alice.name = "alice";
    alice.uin = kAliceUin;
    alice.salt = 0x1122334455667788ull;
    auto d = platform::crypto::md5(std::string("secret1"));
    alice.pwdMd5.assign(d.begin(), d.end());
    alice.phone = "13800001111";
    world_->service.addAccount(alice);
    listener_ = std::make_shared<InteractiveListener>();
  }
  void TearDown() override {
    world_.reset();
    platform::MainLoop::instance().runPending();
  }
  GantHelper& helper() { return *world_->helper; }

  // Runs the main loop until `n` messages came, then a little more to catch a second one.
  bool hear(std::size_t n) {
    bool ok = platform::MainLoop::instance().runUntil([&] { return listener_->heard.size() >= n; },
                                                      std::chrono::seconds(10));
    world_->sender->flush();
    helper().onRunQueueForTesting([] {});
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(listener_->heard.size(), n);
    if (listener_->heard.size() != n) {
      for (const auto& r : world_->service.requests())
        ADD_FAILURE() << "request sub " << r.subCmd << " mode " << int(r.mode) << " err "
                      << r.error;
      for (const auto& l : world_->sender->logs())
        if (l.level <= 2) ADD_FAILURE() << "log " << l.level << " " << l.message;
    }
    for (const auto& h : listener_->heard) EXPECT_TRUE(h.onMain) << h.message;
    return ok;
  }
  const Heard& last() { return listener_->heard.back(); }

  std::unique_ptr<GantWorld> world_;
  std::shared_ptr<InteractiveListener> listener_;
};

TEST_F(LoginInteractive, PasswordLoginThenRefresh) {
  ASSERT_EQ(helper().GantPwdLogin("  ALice\t", "secret1", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdSuccess");
  EXPECT_EQ(last().user.identifier, "alice");
  EXPECT_FALSE(helper().inProgressForTesting());
  // The name went out trimmed and lower-cased.
  auto reqs = world_->service.requests();
  ASSERT_GE(reqs.size(), 2u);
  const auto* name = reqs[0].find(0x112);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name->value.begin(), name->value.end()), "alice");

  platform::ValueMap ticket = helper().getSSOTicket("alice");
  std::vector<std::string> keys;
  for (const auto& [k, v] : ticket) keys.push_back(k);
  // The TGT's key (0x10d) is listed under its own name beside the four the access layer binds.
  EXPECT_EQ(keys, (std::vector<std::string>{"A2", "D2", "D2Key", "TGTKey", "tinyID"}));
  auto issued = world_->service.issued().back();
  EXPECT_EQ(ticket["D2"].asBytes() ? *ticket["D2"].asBytes() : Bytes{}, issued.d2);
  EXPECT_FALSE(helper().needLogin(std::string("alice")));

  std::uint32_t before = helper().getLastRefreshTime("alice");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // signature times are seconds
  // The refresh may already have finished on the run queue when the call returns, so only its
  // end is checked here; a login held under way is refused in ArgumentCases.
  ASSERT_EQ(helper().GantRefreshTicket("alice", listener_), 0);
  ASSERT_TRUE(hear(2));
  EXPECT_EQ(last().message, "RefreshSuccess");
  EXPECT_FALSE(helper().inProgressForTesting());
  EXPECT_GT(helper().getLastRefreshTime("alice"), before);
  EXPECT_EQ(world_->service.requests().back().subCmd, 15);
}

TEST_F(LoginInteractive, ArgumentCases) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold);
  struct Case {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"no listener", [&] { return helper().GantPwdLogin("alice", "x", nullptr); }, -2202},
      {"SMS ask without listener", [&] { return helper().GantSmsAskCode("1", nullptr); }, -2202},
      {"SMS login before a check", [&] { return helper().GantSmsLogin("13800001111", listener_); },
       -2201},
      {"first login held", [&] { return helper().GantPwdLogin("alice", "secret1", listener_); }, 0},
      {"second login while one is under way",
       [&] { return helper().GantPwdLogin("alice", "secret1", listener_); }, -2201},
      {"image code while under way",
       [&] { return helper().GantPwdLoginVerifyImgCode("abcd", nullptr); }, -2201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
  EXPECT_TRUE(world_->sender->logged("Phone err"));
  world_->sender->setFault(PeerSsoSender::Fault::kNone);
  world_->sender->release();
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdSuccess");
}

TEST_F(LoginInteractive, ImageCode) {
  world_->service.editAccount("alice", [](LoginAccount& a) { a.pictureFirst = true; });
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "NeedImgcode");
  EXPECT_EQ(last().err.dwErrorCode, 2);
  EXPECT_EQ(last().err.sErrorMsg, "pic_reason");
  EXPECT_FALSE(last().picture.empty());
  ASSERT_EQ(helper().GantPwdLoginReaskImgCode(nullptr), 0);
  ASSERT_TRUE(hear(2));
  EXPECT_EQ(last().message, "ReaskImgcode");
  ASSERT_EQ(helper().GantPwdLoginVerifyImgCode("nope", nullptr), 0);
  ASSERT_TRUE(hear(3));
  EXPECT_EQ(last().message, "NeedImgcode");
  ASSERT_EQ(helper().GantPwdLoginVerifyImgCode("abcd", nullptr), 0);
  ASSERT_TRUE(hear(4));
  EXPECT_EQ(last().message, "PwdSuccess");
}

TEST_F(LoginInteractive, WrongPasswordCarriesTheServerText) {
  world_->service.editAccount(
      "alice", [](LoginAccount& a) { a.failText = std::string("Wrong password, 2 tries left"); });
  ASSERT_EQ(helper().GantPwdLogin("alice", "nope", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdFail");
  EXPECT_EQ(last().err.sErrorMsg, "Wrong password, 2 tries left");
  EXPECT_FALSE(helper().inProgressForTesting());
}

TEST_F(LoginInteractive, DisabledKeyAgreement) {
  // 180 with the ECDH-back signature: one resend in key mode 2, then success.
  world_->service.editAccount("alice", [](LoginAccount& a) { a.ecdhBackOnce = true; });
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdSuccess");
  EXPECT_EQ(world_->service.requests().back().mode, 2);
  // 180 twice: the time-out message.
  world_->service.setScript(
      [](const peer::login::LoginRequest& r) -> std::optional<peer::login::LoginService::Forced> {
        if (r.subCmd != 9) return std::nullopt;
        return peer::login::LoginService::Forced{180, {}};
      });
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  ASSERT_TRUE(hear(2));
  EXPECT_EQ(last().message, "PwdTimeout");
  // A listener with only the fail method hears nothing of a time-out; the line is logged.
  listener_->onlyFail = true;
  world_->sender->clearLogs();
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  platform::MainLoop::instance().runUntil(
      [&] { return world_->sender->logged("OnPwdLoginTimeout, rst=-2200"); },
      std::chrono::seconds(10));
  EXPECT_TRUE(world_->sender->logged("OnPwdLoginTimeout, rst=-2200"));
  EXPECT_EQ(listener_->heard.size(), 2u);
  EXPECT_FALSE(helper().inProgressForTesting());
}

TEST_F(LoginInteractive, SilentPeerTimesOut) {
  world_->sender->setFault(PeerSsoSender::Fault::kFail, 10, -1);
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdTimeout");
  EXPECT_FALSE(helper().inProgressForTesting());
}

TEST_F(LoginInteractive, SmsLogin) {
  ASSERT_EQ(helper().GantSmsAskCode("13800001111", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "SmsAsk");
  EXPECT_EQ(last().a, 60);
  EXPECT_EQ(last().b, 300);
  ASSERT_EQ(helper().GantSmsReaskCode("", nullptr), 0);
  ASSERT_TRUE(hear(2));
  EXPECT_EQ(last().message, "SmsReask");
  ASSERT_EQ(helper().GantSmsVerifyCode("", "000000", nullptr), 0);
  ASSERT_TRUE(hear(3));
  EXPECT_EQ(last().message, "SmsFail");
  std::string code = world_->service.smsCodeOf("alice");
  ASSERT_EQ(helper().GantSmsVerifyCode("", code, nullptr), 0);
  ASSERT_TRUE(hear(4));
  EXPECT_EQ(last().message, "SmsVerified");
  ASSERT_EQ(helper().GantSmsLogin(" 13800001111 ", listener_), 0);
  ASSERT_TRUE(hear(5));
  EXPECT_EQ(last().message, "SmsSuccess");
  EXPECT_EQ(world_->service.requests().back().subCmd, 9);
  EXPECT_NE(world_->service.requests().back().find(0x185), nullptr);
}

TEST_F(LoginInteractive, DirectRouteToATestHost) {
  // The test host's port is a setting; the peer listens on an ephemeral one.
  ASSERT_TRUE(world_->peer.listenTcp("127.0.0.1", 0));
  platform::Settings::set("login.direct_port", std::to_string(world_->peer.tcpPort()));
  helper().setTestHost("127.0.0.1");
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdSuccess");
  auto reqs = world_->service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].route, "tcp");
  EXPECT_EQ(reqs[1].route, "tcp");
  helper().setTestHost("");
  platform::Settings::set("login.direct_port", "443");
  world_->peer.stopTcp();
}

TEST_F(LoginInteractive, HelperGoneAnswersTheLoginUnderWay) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold);
  ASSERT_EQ(helper().GantPwdLogin("alice", "secret1", listener_), 0);
  world_->helper.reset();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return !listener_->heard.empty(); },
                                                      std::chrono::seconds(10)));
  platform::MainLoop::instance().runPending();
  ASSERT_EQ(listener_->heard.size(), 1u);
  EXPECT_EQ(last().message, "PwdFail");
  EXPECT_TRUE(last().onMain);
}

TEST_F(LoginInteractive, FixtureStudentLogsInByPassword) {
  ASSERT_EQ(helper().GantPwdLogin("10086", "secret-pass", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "PwdSuccess");
  EXPECT_EQ(last().user.identifier, "10086");
  platform::ValueMap ticket = helper().getSSOTicket("10086");
  ASSERT_TRUE(ticket["tinyID"].asString());
  EXPECT_EQ(*ticket["tinyID"].asString(),
            std::to_string(peer::login::LoginPayloads::kTinyIdBase + 10086));
}

TEST_F(LoginInteractive, RefusedPhone) {
  world_->service.editAccount("alice", [](LoginAccount& a) { a.phoneRefused = true; });
  ASSERT_EQ(helper().GantSmsAskCode("13800001111", listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "SmsFail");
  EXPECT_FALSE(helper().inProgressForTesting());
}

}  // namespace
}  // namespace gant::testing
