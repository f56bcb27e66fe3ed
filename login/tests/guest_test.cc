// Guest and SSO logins: registration through the trans channel, the stored identities, and the
// login with the registration's password digest, against the login peer.
#include <gtest/gtest.h>

#include "login/Tessel64_UserLoginProcess.h"
#include "login/tests/GantWorld.h"
#include "platform/MainLoop.h"

namespace gant::testing {
namespace {

struct GuestHeard {
  std::string message;
  GantUserInfo user;
  GantErrInfo err;
  std::thread::id thread;
};

class GuestListener : public GantGuestLoginListener {
 public:
  bool OnGuestLoginSuccess(const GantUserInfo& u) override { return add("Success", &u, nullptr); }
  bool OnGuestLoginFail(const GantErrInfo& e) override {
    return noFail ? false : add("Fail", nullptr, &e);
  }
  bool OnGuestLoginTimeout(const GantErrInfo& e) override { return add("Timeout", nullptr, &e); }

  bool noFail = false;
  std::vector<GuestHeard> snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_.size();
  }

 private:
  bool add(const char* m, const GantUserInfo* u, const GantErrInfo* e) {
    GuestHeard h;
    h.message = m;
    if (u) h.user = *u;
    if (e) h.err = *e;
    h.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mu_);
    heard_.push_back(h);
    return true;
  }
  std::mutex mu_;
  std::vector<GuestHeard> heard_;
};

class LoginGuest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GantWorld::prepareProcess("login_guest");
    platform::MainLoop::instance().setMainThread();
  }
  void SetUp() override {
    Tessel64_UserLoginProcess::resetIndexCounterForTesting(0);
    world_ = std::make_unique<GantWorld>();
    listener_ = std::make_shared<GuestListener>();
  }
  void TearDown() override {
    world_.reset();
    platform::MainLoop::instance().runPending();
  }
  GantHelper& helper() { return *world_->helper; }
  bool hear(std::size_t n) {
    bool ok = platform::MainLoop::instance().runUntil([&] { return listener_->size() >= n; },
                                                      std::chrono::seconds(10));
    world_->sender->flush();
    helper().onRunQueueForTesting([] {});
    platform::MainLoop::instance().runPending();
    EXPECT_EQ(listener_->size(), n);
    return ok;
  }
  GuestHeard last() { return listener_->snapshot().back(); }

  std::unique_ptr<GantWorld> world_;
  std::shared_ptr<GuestListener> listener_;
};

TEST_F(LoginGuest, RegistersAndLogsIn) {
  ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
  ASSERT_TRUE(hear(1));
  GuestHeard h = last();
  EXPECT_EQ(h.message, "Success");
  EXPECT_EQ(h.thread, std::this_thread::get_id());  // the main loop
  std::string first = h.user.identifier;
  EXPECT_EQ(first.rfind("guest_", 0), 0u);
  EXPECT_FALSE(helper().inProgressForTesting());
  auto reqs = world_->service.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().subCmd, 9);
  EXPECT_EQ(reqs.back().find(0x185), nullptr);  // flag 64, not the SMS login
  auto stored = helper().getGuestIdentifier();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->identifier, first);

  // Every guest login registers anew; the store keeps the last identity.
  ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
  ASSERT_TRUE(hear(2));
  std::string second = last().user.identifier;
  EXPECT_NE(second, first);
  EXPECT_EQ(helper().getGuestIdentifier()->identifier, second);

  // The SSO identity lives apart.
  ASSERT_EQ(helper().SSOLogin(listener_), 0);
  ASSERT_TRUE(hear(3));
  std::string sso = last().user.identifier;
  EXPECT_NE(sso, second);
  EXPECT_EQ(helper().getSSOId()->identifier, sso);
  EXPECT_EQ(helper().getGuestIdentifier()->identifier, second);

  // After a restart the SSO identity is given only while it needs no login.
  world_.reset();
  world_ = std::make_unique<GantWorld>();
  ASSERT_TRUE(helper().getSSOId());
  EXPECT_EQ(helper().getSSOId()->identifier, sso);
  EXPECT_TRUE(helper().clearUserInfo(sso, 1));
  EXPECT_TRUE(helper().needLogin(sso));
  EXPECT_FALSE(helper().getSSOId());
}

TEST_F(LoginGuest, ReplyWithoutUserId) {
  world_->payloads.setGuestOmitUserId(true);
  ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "Fail");
  EXPECT_EQ(last().err.dwErrorCode, -2002);
  EXPECT_FALSE(helper().inProgressForTesting());
}

TEST_F(LoginGuest, SecondCallDuringRegistration) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold);
  ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
  EXPECT_EQ(helper().GantGuestLogin(listener_), GantHelper::kBusyLogin);
  EXPECT_EQ(helper().SSOLogin(listener_), GantHelper::kBusyLogin);
  EXPECT_EQ(helper().GantGuestLogin(nullptr), GantHelper::kBusyLogin);
  world_->sender->setFault(PeerSsoSender::Fault::kNone);
  world_->sender->release();
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(last().message, "Success");
}

TEST_F(LoginGuest, RegistrationFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"refused", [&] { world_->payloads.setGuestResult(1); }, "Fail"},
      {"timed out", [&] { world_->sender->setFault(PeerSsoSender::Fault::kFail, 4, -1); },
       "Timeout"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
    ASSERT_TRUE(hear(++n));
    EXPECT_EQ(last().message, c.message);
    // Registration failures come on the dispatch thread, not the main loop.
    EXPECT_EQ(last().thread, helper().runQueueThreadForTesting());
    EXPECT_FALSE(helper().inProgressForTesting());
    world_->payloads.setGuestResult(0);
    world_->sender->setFault(PeerSsoSender::Fault::kNone);
  }
  // A listener without the fail method is not called; the miss is logged.
  listener_->noFail = true;
  world_->payloads.setGuestResult(1);
  ASSERT_EQ(helper().GantGuestLogin(listener_), 0);
  world_->sender->flush();
  helper().onRunQueueForTesting([] {});
  EXPECT_EQ(listener_->size(), n);
  EXPECT_TRUE(world_->sender->logged("OnGuestLoginFail not implemented"));
  EXPECT_FALSE(helper().inProgressForTesting());
}

}  // namespace
}  // namespace gant::testing
