// Account registration and password reset against the login peer's registration service, each
// flow followed by a login with what it registered.
#include <gtest/gtest.h>

#include "login/GantAccountHelper.h"
#include "login/Tessel64_UserLoginProcess.h"
#include "login/tests/GantWorld.h"
#include "platform/Crypto.h"
#include "platform/MainLoop.h"

namespace gant::testing {
namespace {

struct FlowHeard {
  std::string message;
  std::uint32_t a = 0, b = 0;
  GantUserInfo user;
  bool hasErr = false;
  GantErrInfo err;
  std::thread::id thread;
};

class FlowListener : public GantPwdRegListener,
                     public GantPwdResetListener,
                     public GantSmsRegListener,
                     public GantStrAccountRegListener,
                     public GantPwdLoginListener,
                     public GantSmsLoginListener {
 public:
#define FLOW_FAMILY(F)                                                                             \
  bool On##F##AskCodeSuccess(std::uint32_t a, std::uint32_t b) override {                          \
    return add(#F "Ask", a, b);                                                                    \
  }                                                                                                \
  bool On##F##ReaskCodeSuccess(std::uint32_t a, std::uint32_t b) override {                        \
    return add(#F "Reask", a, b);                                                                  \
  }                                                                                                \
  bool On##F##VerifyCodeSuccess() override { return add(#F "Verified"); }                          \
  bool On##F##CommitSuccess(const GantUserInfo& u) override { return add(#F "Commit", 0, 0, &u); } \
  bool On##F##Fail(const GantErrInfo* e) override { return add(#F "Fail", 0, 0, nullptr, e); }     \
  bool On##F##Timeout(const GantErrInfo& e) override {                                             \
    return add(#F "Timeout", 0, 0, nullptr, &e);                                                   \
  }
  FLOW_FAMILY(PwdReg)
  FLOW_FAMILY(PwdReset)
  FLOW_FAMILY(SmsReg)
#undef FLOW_FAMILY
  bool OnStrAccountRegSuccess(const GantUserInfo& u) override {
    return add("StrSuccess", 0, 0, &u);
  }
  bool OnStrAccountRegFail(const GantErrInfo* e) override {
    return add("StrFail", 0, 0, nullptr, e);
  }
  bool OnStrAccountRegTimeout(const GantErrInfo& e) override {
    return add("StrTimeout", 0, 0, nullptr, &e);
  }
  bool OnPwdLoginSuccess(const GantUserInfo& u) override { return add("LoginOk", 0, 0, &u); }
  bool OnPwdLoginFail(const GantErrInfo& e) override { return add("LoginFail", 0, 0, nullptr, &e); }
  bool OnSmsLoginSuccess(const GantUserInfo& u) override { return add("SmsLoginOk", 0, 0, &u); }
  bool OnSmsLoginFail(const GantErrInfo& e) override {
    return add("SmsLoginFail", 0, 0, nullptr, &e);
  }

  std::vector<FlowHeard> snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_.size();
  }

 private:
  bool add(const char* m, std::uint32_t a = 0, std::uint32_t b = 0, const GantUserInfo* u = nullptr,
           const GantErrInfo* e = nullptr) {
    FlowHeard h;
    h.message = m;
    h.a = a;
    h.b = b;
    if (u) h.user = *u;
    if (e) {
      h.hasErr = true;
      h.err = *e;
    }
    h.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mu_);
    heard_.push_back(h);
    return true;
  }
  std::mutex mu_;
  std::vector<FlowHeard> heard_;
};

class LoginAccountFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GantWorld::prepareProcess("login_account_flows");
    platform::MainLoop::instance().setMainThread();
  }
  void SetUp() override {
    Tessel64_UserLoginProcess::resetIndexCounterForTesting(0);
    world_ = std::make_unique<GantWorld>();
    listener_ = std::make_shared<FlowListener>();
    peer::login::LoginAccount alice;
    alice.name = "alice";
    alice.uin = 144115000000030001ull;
    alice.salt = 0x0102030405060708ull;
    auto d = platform::crypto::md5(std::string("oldpassword"));
    alice.pwdMd5.assign(d.begin(), d.end());
    alice.phone = "13900002222";
    world_->service.addAccount(alice);
  }
  void TearDown() override {
    world_.reset();
    platform::MainLoop::instance().runPending();
  }
  GantHelper& helper() { return *world_->helper; }
  // Waits for the n-th message (flows answer on the dispatch thread, logins on the main loop).
  FlowHeard hear(std::size_t n) {
    platform::MainLoop::instance().runUntil([&] { return listener_->size() >= n; },
                                            std::chrono::seconds(10));
    world_->sender->flush();
    helper().onRunQueueForTesting([] {});
    platform::MainLoop::instance().runPending();
    auto all = listener_->snapshot();
    EXPECT_EQ(all.size(), n);
    if (all.size() < n) return {};
    return all[n - 1];
  }
  std::size_t sentCount() { return world_->sender->sent().size(); }

  std::unique_ptr<GantWorld> world_;
  std::shared_ptr<FlowListener> listener_;
};

TEST_F(LoginAccountFlows, Refusals) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold);
  struct Case {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"re-ask before any ask", [&] { return helper().GantPwdRegReaskCode(listener_); }, -2001},
      {"commit before a verify", [&] { return helper().GantPwdRegCommit("x", listener_); }, -2001},
      {"ask without listener", [&] { return helper().GantPwdRegAskCode("139", nullptr); }, -2003},
      {"ask with an empty phone", [&] { return helper().GantSmsRegAskCode("", listener_); }, -2001},
      {"open form with account type 0",
       [&] { return helper().GantPwdRegAskCode("139", 0, "a", "b", "c", listener_); }, -2003},
      {"string account of 25",
       [&] { return helper().GantStrAccountReg(std::string(25, 'a'), "password1", listener_); },
       -2003},
      {"string account empty",
       [&] { return helper().GantStrAccountReg("", "password1", listener_); }, -2003},
      {"string password of 7",
       [&] { return helper().GantStrAccountReg("bob", "1234567", listener_); }, -2003},
      {"string password of 17",
       [&] { return helper().GantStrAccountReg("bob", std::string(17, 'p'), listener_); }, -2003},
      {"string account not UTF-8",
       [&] { return helper().GantStrAccountReg("\xff\xfe", "password1", listener_); }, -2003},
      {"string without listener",
       [&] { return helper().GantStrAccountReg("bob", "password1", nullptr); }, -2003},
      {"an ask", [&] { return helper().GantSmsRegAskCode("13900003333", listener_); }, 0},
      {"a re-ask while the ask is out", [&] { return helper().GantSmsRegReaskCode(listener_); },
       -2001},
      {"a verify while the ask is out",
       [&] { return helper().GantSmsRegVerifyCode("1", listener_); }, -2001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = sentCount();
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(sentCount() - before, c.expected == 0 ? 1u : 0u);
  }
  EXPECT_TRUE(world_->sender->logged("Has in Process, return error"));
  world_->sender->setFault(PeerSsoSender::Fault::kNone);
  world_->sender->release();
  EXPECT_EQ(hear(1).message, "SmsRegAsk");
}

TEST_F(LoginAccountFlows, PasswordRegistrationThenLogin) {
  const std::string phone = "13900004444";
  ASSERT_EQ(helper().GantPwdRegAskCode(phone, listener_), 0);
  FlowHeard h = hear(1);
  EXPECT_EQ(h.message, "PwdRegAsk");
  EXPECT_EQ(h.a, 60u);
  EXPECT_EQ(h.b, 600u);
  EXPECT_EQ(h.thread, helper().runQueueThreadForTesting());
  ASSERT_EQ(helper().GantPwdRegReaskCode(listener_), 0);
  EXPECT_EQ(hear(2).message, "PwdRegReask");
  ASSERT_EQ(helper().GantPwdRegVerifyCode("000000", listener_), 0);
  h = hear(3);
  EXPECT_EQ(h.message, "PwdRegFail");
  EXPECT_EQ(h.err.dwErrorCode, 5);
  EXPECT_EQ(h.err.sErrorMsg, "wrong code");
  // After a verify only the commit (or a new ask) may follow.
  EXPECT_EQ(helper().GantPwdRegVerifyCode("000000", listener_), -2001);
  EXPECT_EQ(helper().GantPwdRegReaskCode(listener_), -2001);
  ASSERT_EQ(helper().GantPwdRegAskCode(phone, listener_), 0);
  EXPECT_EQ(hear(4).message, "PwdRegAsk");
  ASSERT_EQ(helper().GantPwdRegVerifyCode(world_->payloads.regCodeFor(phone), listener_), 0);
  EXPECT_EQ(hear(5).message, "PwdRegVerified");
  ASSERT_EQ(helper().GantPwdRegCommit("newpass123", listener_), 0);
  h = hear(6);
  EXPECT_EQ(h.message, "PwdRegCommit");
  EXPECT_EQ(h.user.identifier, phone);
  EXPECT_EQ(h.user.accountType, 0u);
  ASSERT_EQ(helper().GantPwdLogin(phone, "newpass123", listener_), 0);
  EXPECT_EQ(hear(7).message, "LoginOk");
}

TEST_F(LoginAccountFlows, StringAccountThenLogin) {
  ASSERT_EQ(helper().GantStrAccountReg("NewUser", "password1", listener_), 0);
  FlowHeard h = hear(1);
  EXPECT_EQ(h.message, "StrSuccess");
  EXPECT_EQ(h.user.identifier, "newuser");
  auto sent = world_->sender->sent();
  EXPECT_EQ(sent.size(), 2u);  // the registration and the automatic commit
  ASSERT_EQ(helper().GantPwdLogin("newuser", "password1", listener_), 0);
  EXPECT_EQ(hear(2).message, "LoginOk");
  // A time-out of the registration is the one message.
  world_->sender->setFault(PeerSsoSender::Fault::kFail, 4, -1);
  ASSERT_EQ(helper().GantStrAccountReg("other", "password2", listener_), 0);
  EXPECT_EQ(hear(3).message, "StrTimeout");
}

TEST_F(LoginAccountFlows, AutomaticCommitThatCannotGoIsReported) {
  // A registration reply without a token: the commit cannot be sent, and the caller hears so once.
  Bytes body = {0};
  for (int i = 0; i < 8; ++i) body.push_back(0x11);  // salt
  body.insert(body.end(), {0, 0, 0, 0, 0});          // no extra bytes, empty token, no notice
  world_->payloads.setRegistrationReply(0x61, body);
  ASSERT_EQ(helper().GantStrAccountReg("eve", "password1", listener_), 0);
  FlowHeard h = hear(1);
  EXPECT_EQ(h.message, "StrFail");
  ASSERT_TRUE(h.hasErr);
  EXPECT_EQ(h.err.dwErrorCode, -2001);
  EXPECT_FALSE(helper().inProgressForTesting());
  EXPECT_EQ(world_->sender->sent().size(), 1u);
}

TEST_F(LoginAccountFlows, ResetThenOldRefusedNewAccepted) {
  ASSERT_EQ(helper().GantPwdResetAskCode("13900002222", listener_), 0);
  EXPECT_EQ(hear(1).message, "PwdResetAsk");
  ASSERT_EQ(helper().GantPwdResetVerifyCode(world_->payloads.regCodeFor("13900002222"), listener_),
            0);
  EXPECT_EQ(hear(2).message, "PwdResetVerified");
  ASSERT_EQ(helper().GantPwdResetCommit("brandnew99", listener_), 0);
  EXPECT_EQ(hear(3).message, "PwdResetCommit");
  ASSERT_EQ(helper().GantPwdLogin("alice", "oldpassword", listener_), 0);
  EXPECT_EQ(hear(4).message, "LoginFail");
  ASSERT_EQ(helper().GantPwdLogin("alice", "brandnew99", listener_), 0);
  EXPECT_EQ(hear(5).message, "LoginOk");
}

TEST_F(LoginAccountFlows, SmsRegistrationThenSmsLogin) {
  const std::string phone = "13900005555";
  ASSERT_EQ(helper().GantSmsRegAskCode(phone, listener_), 0);
  EXPECT_EQ(hear(1).message, "SmsRegAsk");
  ASSERT_EQ(helper().GantSmsRegVerifyCode(world_->payloads.regCodeFor(phone), listener_), 0);
  EXPECT_EQ(hear(2).message, "SmsRegVerified");
  ASSERT_EQ(helper().GantSmsRegCommit(listener_), 0);
  EXPECT_EQ(hear(3).message, "SmsRegCommit");
  EXPECT_EQ(platform_info_shared().SmsVerifyLoginPhone(), phone);
  ASSERT_EQ(helper().GantSmsLogin(phone, listener_), 0);
  EXPECT_EQ(hear(4).message, "SmsLoginOk");
}

TEST_F(LoginAccountFlows, HelperGoneAnswersTheRequestUnderWay) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold);
  ASSERT_EQ(helper().GantPwdRegAskCode("13900006666", listener_), 0);
  world_->helper.reset();
  auto heard = listener_->snapshot();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].message, "PwdRegFail");
  ASSERT_TRUE(heard[0].hasErr);
  EXPECT_EQ(heard[0].err.dwErrorCode, -1);
  world_.reset();
  EXPECT_EQ(listener_->size(), 1u);
}

TEST_F(LoginAccountFlows, AccountHelperForwards) {
  GantAccountHelper& account = GantAccountHelper::getInstance();
  account.setHelperForTesting(&helper());
  EXPECT_EQ(account.GantPwdRegAskCode("139", nullptr), -2003);
  EXPECT_EQ(account.GantSmsRegReaskCode(listener_), -2001);
  ASSERT_EQ(account.GantPwdResetAskCode("13900002222", listener_), 0);
  EXPECT_EQ(hear(1).message, "PwdResetAsk");
  EXPECT_EQ(account.getSDKVersion(), helper().getSDKVersion());
  account.setHelperForTesting(nullptr);
}

}  // namespace
}  // namespace gant::testing
