// Login and logout with fakes of the access layer, the login SDK and the core, on a manual
// clock. Each test uses its own manager; the core is registered per test.
#include <gtest/gtest.h>

#include <thread>

#include "orlet/OrletNeighbours.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace orlet {
namespace {

using testing::FakeCoreState;
using testing::FakeGant;
using testing::FakeOmbra;

struct Outcome {
  int succ = 0;
  std::vector<std::pair<int32_t, std::string>> fails;
  std::thread::id thread;
  VixManager::Succ onSucc() {
    return [this] {
      ++succ;
      thread = std::this_thread::get_id();
    };
  }
  VixManager::Fail onFail() {
    return [this](int32_t c, const std::string& m) {
      fails.emplace_back(c, m);
      thread = std::this_thread::get_id();
    };
  }
  size_t answers() const { return succ + fails.size(); }
};

VixLoginParam param(const std::string& id) {
  VixLoginParam p;
  p.identifier = id;
  p.userSig = "sig-" + id;
  p.accountType = "0";
  p.appidAt3rd = "0";
  p.sdkAppId = 1400000001;
  return p;
}

class LoginTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    ombra_ = std::make_shared<FakeOmbra>();
    gant_ = std::make_shared<FakeGant>();
    setOrletOmbra(ombra_);
    setOrletGant(gant_);
    core_ = testing::installFakeCore();
    VixGlobalConfig::sharedInstance().setEnableIM(true);
    m_ = VixManager::newManager();
    m_->setClockForTesting(&clock_);
  }
  void TearDown() override {
    platform::MainLoop::instance().runPending();
    testing::fakeCoreWorker().postAndWait([] {});
    platform::MainLoop::instance().runPending();
    VixManager::deleteManager(m_);
    VixClassRegistry::registerIMCore(nullptr);
    setOrletOmbra(nullptr);
    setOrletGant(nullptr);
  }
  // Answers the last ticket exchange and the bind with success.
  void autoAnswer() { acceptLogins(*gant_, *ombra_); }
  bool runUntil(const std::function<bool()>& pred) {
    return platform::MainLoop::instance().runUntil(pred);
  }
  void loginOk(const std::string& id) {
    gant_->ticket["identifier"] = id;
    Outcome o;
    m_->login(param(id), o.onSucc(), o.onFail());
    ASSERT_TRUE(runUntil([&] { return o.answers() > 0; }));
    ASSERT_EQ(o.succ, 1);
  }

  platform::ManualClock clock_;
  std::shared_ptr<FakeOmbra> ombra_;
  std::shared_ptr<FakeGant> gant_;
  std::shared_ptr<FakeCoreState> core_;
  std::shared_ptr<VixManager> m_;
};

TEST_F(LoginTest, NoSdkAppIdFailsSynchronously) {
  Outcome o;
  EXPECT_EQ(m_->login("alice", "sig", o.onSucc(), o.onFail()), 0);
  ASSERT_EQ(o.fails.size(), 1u);
  EXPECT_EQ(o.fails[0].first, 6017);
  EXPECT_EQ(o.fails[0].second,
            "invalid sdkappid, please call initSdk:(int)sdkAppId method for Init");
  EXPECT_TRUE(gant_->calls.empty());
}

TEST_F(LoginTest, ParameterChecksAnswerOnTheMainLoop) {
  struct Row {
    void (*spoil)(VixLoginParam&);
    const char* msg;
  };
  const Row rows[] = {
      {[](VixLoginParam& p) { p.accountType.clear(); }, "accountType should not be nil or empty"},
      {[](VixLoginParam& p) { p.appidAt3rd.clear(); }, "appidAt3rd should not be nil or empty"},
      {[](VixLoginParam& p) { p.userSig.clear(); }, "userSig should not be nil or empty"},
      {[](VixLoginParam& p) { p.identifier.clear(); }, "identifier should not be nil or empty"},
      {[](VixLoginParam& p) { p = VixLoginParam(); }, "accountType should not be nil or empty"},
  };
  for (const Row& r : rows) {
    clock_.advanceMs(1000);
    VixLoginParam p = param("alice");
    r.spoil(p);
    Outcome o;
    EXPECT_EQ(m_->login(p, o.onSucc(), o.onFail()), 0);
    EXPECT_EQ(o.answers(), 0u) << r.msg;
    platform::MainLoop::instance().runPending();
    ASSERT_EQ(o.fails.size(), 1u) << r.msg;
    EXPECT_EQ(o.fails[0], std::make_pair(int32_t{6017}, std::string(r.msg)));
    EXPECT_EQ(m_->lastCallLoginTime(), clock_.wallMs() / 1000);
    EXPECT_EQ(m_->getLoginStatus(), 3);
  }
  EXPECT_TRUE(gant_->calls.empty());
  EXPECT_EQ(core_->reportCount(), 5u);
}

TEST_F(LoginTest, BusyWindowAndStaleAttempts) {
  Outcome first;
  EXPECT_EQ(m_->login(param("alice"), first.onSucc(), first.onFail()), 0);
  EXPECT_EQ(m_->getLoginStatus(), 2);
  ASSERT_EQ(gant_->listeners.size(), 1u);
  auto firstTicket = gant_->listeners[0];

  clock_.advanceMs(49'000);
  Outcome busy;
  m_->login(param("alice"), busy.onSucc(), busy.onFail());
  platform::MainLoop::instance().runPending();
  ASSERT_EQ(busy.fails.size(), 1u);
  EXPECT_EQ(busy.fails[0].first, 6015);
  EXPECT_EQ(busy.fails[0].second, VixManager::kBusyText);
  EXPECT_EQ(gant_->listeners.size(), 1u);

  clock_.advanceMs(1'000);
  Outcome second;
  m_->login(param("alice"), second.onSucc(), second.onFail());
  ASSERT_EQ(gant_->listeners.size(), 2u);
  EXPECT_EQ(m_->lastCallLoginTime(), clock_.wallMs() / 1000);

  // The superseded caller hears 6015 once, after the call returned.
  EXPECT_EQ(first.answers(), 0u);
  platform::MainLoop::instance().runPending();
  ASSERT_EQ(first.fails.size(), 1u);
  EXPECT_EQ(first.fails[0].first, 6015);
  EXPECT_EQ(first.fails[0].second, VixManager::kBusyText);

  // Its late ticket success starts no bind and changes nothing.
  firstTicket->OnExchangeTicketSuccess();
  platform::MainLoop::instance().runPending();
  EXPECT_TRUE(ombra_->binds.empty());
  EXPECT_EQ(first.answers(), 1u);
  EXPECT_EQ(m_->getLoginStatus(), 2);
  gant::GantErrInfo info;
  info.dwErrorCode = 5;
  firstTicket->OnExchangeTicketFail(info);  // a second late result: still one answer
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(first.answers(), 1u);
  EXPECT_EQ(m_->getLoginStatus(), 2);

  autoAnswer();
  gant_->listeners[1]->OnExchangeTicketSuccess();
  ASSERT_TRUE(runUntil([&] { return second.answers() > 0; }));
  EXPECT_EQ(second.succ, 1);
  EXPECT_EQ(m_->getLoginStatus(), 1);
  EXPECT_EQ(first.answers(), 1u);
}

TEST_F(LoginTest, RefusedExchangeReturnsItsCode) {
  gant_->refuse = -2201;
  Outcome o;
  EXPECT_EQ(m_->login(param("alice"), o.onSucc(), o.onFail()), -2201);
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(o.answers(), 0u);
  EXPECT_EQ(m_->getLoginStatus(), 3);
  EXPECT_EQ(core_->reportCount(), 0u);
}

TEST_F(LoginTest, FailuresOfEachStage) {
  struct Row {
    const char* name;
    void (*setup)(LoginTest&);
    int32_t code;
    std::string msg;
  };
  const Row rows[] = {
      {"ticket",
       [](LoginTest& t) {
         t.gant_->script = [](gant::GantExchangeTicketListener& l) {
           gant::GantErrInfo e;
           e.dwErrorCode = 70001;
           e.sErrorMsg = "usersig invalid";
           l.OnExchangeTicketFail(e);
         };
       },
       70001, "usersig invalid"},
      {"bind on another device",
       [](LoginTest& t) {
         t.autoAnswer();
         t.ombra_->onBind = [](std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) {
           cb->onFail(1002);
         };
       },
       6208, "Kicked off by other device, please login again"},
      {"bind",
       [](LoginTest& t) {
         t.autoAnswer();
         t.ombra_->onBind = [](std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) {
           cb->onFail(6);
         };
       },
       6106, "BIND failed: reg timeout"},
      {"core",
       [](LoginTest& t) {
         t.autoAnswer();
         t.core_->initUserCode = 6019;
         t.core_->initUserText = "local db operates failed";
       },
       6019, "local db operates failed"},
  };
  size_t reports = 0;
  for (const Row& r : rows) {
    r.setup(*this);
    Outcome o;
    EXPECT_EQ(m_->login(param("alice"), o.onSucc(), o.onFail()), 0);
    ASSERT_TRUE(runUntil([&] { return o.answers() > 0; })) << r.name;
    ASSERT_EQ(o.fails.size(), 1u) << r.name;
    EXPECT_EQ(o.fails[0], std::make_pair(r.code, r.msg)) << r.name;
    EXPECT_EQ(o.thread, std::this_thread::get_id()) << r.name;
    EXPECT_EQ(m_->getLoginStatus(), 3) << r.name;
    EXPECT_FALSE(m_->isLogin()) << r.name;
    EXPECT_EQ(core_->reportCount(), ++reports) << r.name;
    std::lock_guard<std::mutex> lock(core_->mu);
    EXPECT_EQ(core_->reports.back().event, 1);
    EXPECT_EQ(core_->reports.back().code, r.code);
    core_->initUserCode = 0;
  }
}

TEST_F(LoginTest, CoreReportFromAWorkerEndsOnTheMainLoop) {
  autoAnswer();
  gant_->ticket["identifier"] = "alice";
  Outcome o;
  m_->login(param("alice"), o.onSucc(), o.onFail());
  ASSERT_TRUE(runUntil([&] { return o.answers() > 0; }));
  EXPECT_EQ(o.succ, 1);
  EXPECT_EQ(o.thread, std::this_thread::get_id());
  EXPECT_TRUE(m_->isLogin());
  EXPECT_EQ(m_->getLoginStatus(), 1);
  EXPECT_EQ(m_->getLoginUser(), "alice");
  const VixInnerUser u = m_->getCurrentUser();
  EXPECT_EQ(u.tinyId, 144115198u);
  EXPECT_EQ(u.a2, std::string("\1\2\3", 3));
  EXPECT_EQ(ombra_->openAppid, "1400000001");
  ASSERT_EQ(gant_->calls.size(), 1u);
  EXPECT_FALSE(gant_->calls[0].longForm);  // account type "0": the short exchange
  std::lock_guard<std::mutex> lock(core_->mu);
  EXPECT_EQ(core_->initUserTinyIds, (std::vector<std::string>{"144115198"}));
  EXPECT_EQ(core_->identifiersSeen, (std::vector<std::string>{"alice"}));
  EXPECT_EQ(core_->loginSyncs, 1);
  EXPECT_EQ(core_->reports.size(), 1u);
}

TEST_F(LoginTest, LongExchangeForANonZeroAccountType) {
  autoAnswer();
  VixLoginParam p = param("alice");
  p.accountType = "36862";
  p.appidAt3rd = "1400000001";
  Outcome o;
  m_->login(p, o.onSucc(), o.onFail());
  ASSERT_TRUE(runUntil([&] { return o.answers() > 0; }));
  ASSERT_EQ(gant_->calls.size(), 1u);
  EXPECT_TRUE(gant_->calls[0].longForm);
  EXPECT_EQ(gant_->calls[0].accountType, 36862u);
  EXPECT_EQ(gant_->calls[0].appidAt3rd, "1400000001");
}

TEST_F(LoginTest, DisabledCoreSucceedsAfterTheBind) {
  autoAnswer();
  m_->disableIM();
  Outcome o;
  m_->login(param("alice"), o.onSucc(), o.onFail());
  ASSERT_TRUE(runUntil([&] { return o.answers() > 0; }));
  EXPECT_EQ(o.succ, 1);
  EXPECT_EQ(m_->getLoginStatus(), 1);
  m_->logoutOrlet();
  std::lock_guard<std::mutex> lock(core_->mu);
  EXPECT_TRUE(core_->initUserTinyIds.empty());
  EXPECT_EQ(core_->logouts, 0);
  EXPECT_EQ(core_->reports.size(), 1u);
}

TEST_F(LoginTest, AnotherUserLogsTheFirstOut) {
  autoAnswer();
  loginOk("alice");
  core_->holdInitUser = true;
  gant_->ticket["identifier"] = "bob";
  Outcome o;
  m_->login(param("bob"), o.onSucc(), o.onFail());
  EXPECT_EQ(ombra_->unbinds, (std::vector<std::string>{"alice"}));
  EXPECT_EQ(core_->logoutCount(), 1);
  EXPECT_FALSE(m_->isLogin());
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> lock(core_->mu);
    return !core_->held.empty();
  }));
  core_->releaseInitUser();
  ASSERT_TRUE(runUntil([&] { return o.answers() > 0; }));
  EXPECT_EQ(o.succ, 1);
  EXPECT_EQ(m_->getLoginUser(), "bob");
  EXPECT_EQ(core_->reportCount(), 2u);
}

TEST_F(LoginTest, Logout) {
  Outcome early;
  EXPECT_EQ(m_->logout(early.onSucc(), early.onFail()), 0);
  ASSERT_EQ(early.fails.size(), 1u);
  EXPECT_EQ(early.fails[0], std::make_pair(int32_t{6014}, std::string("current user not login")));
  EXPECT_EQ(m_->logout(), 0);  // no callbacks: only logged

  autoAnswer();
  loginOk("alice");
  Outcome o;
  EXPECT_EQ(m_->logout(o.onSucc(), o.onFail()), 0);
  EXPECT_FALSE(m_->isLogin());
  EXPECT_EQ(m_->getLoginStatus(), 3);
  EXPECT_EQ(core_->logoutCount(), 1);
  EXPECT_EQ(ombra_->unbinds, (std::vector<std::string>{"alice"}));
  EXPECT_EQ(o.answers(), 0u);
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(o.succ, 1);
}

TEST_F(LoginTest, InitStorage) {
  autoAnswer();
  loginOk("alice");
  Outcome same;
  EXPECT_EQ(m_->initStorage(param("alice"), same.onSucc(), same.onFail()), 0);
  EXPECT_EQ(same.succ, 1);
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    EXPECT_EQ(core_->initUserTinyIds.size(), 1u);
  }
  Outcome other;
  m_->initStorage(param("carol"), other.onSucc(), other.onFail());
  ASSERT_TRUE(runUntil([&] { return other.answers() > 0; }));
  EXPECT_EQ(other.succ, 1);
  EXPECT_EQ(other.thread, std::this_thread::get_id());
  EXPECT_EQ(m_->getLoginStatus(), 1);
  std::lock_guard<std::mutex> lock(core_->mu);
  EXPECT_EQ(core_->initUserTinyIds.back(), "0");
}

}  // namespace
}  // namespace orlet
