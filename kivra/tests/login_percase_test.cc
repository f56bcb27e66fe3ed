// The login manager over a real messaging manager with faked neighbours: the two-step login,
// the code mapping of messaging failures, the context restart, logout and the password-login
// block handling. One process per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "av/client/SorelContext.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "login/LoginSettings.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace kivra {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kLoginAppId = 1400000001;
constexpr int32_t kLoginAccountType = 36862;

class KivraLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("kivra_login_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ombra_ = std::make_shared<orlet::testing::FakeOmbra>();
    gant_ = std::make_shared<orlet::testing::FakeGant>();
    orlet::setOrletOmbra(ombra_);
    orlet::setOrletGant(gant_);
    core_ = orlet::testing::installFakeCore();
    sorel_ = testing::installFakeSorel();
    reports_.install();
    kivraPorts().initGant = [](int32_t, const std::string&) {};
    orlet::testing::acceptLogins(*gant_, *ombra_);
  }
  void TearDown() override {
    morvane::av::SorelContext::setFactory(nullptr);
    KivraDRApi::setDAUEngine(nullptr);
    orlet::setOrletGant(nullptr);
    orlet::setOrletOmbra(nullptr);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  static KivraLoginManager& lm() { return KivraLoginManager::getInstance(); }
  void init() { ASSERT_EQ(KivraSDK::getInstance().initSdk(kLoginAppId, kLoginAccountType), 0); }
  // A login that must answer; the answer waited for on the main loop.
  testing::Answer login(const std::string& id, const std::string& sig) {
    testing::Answer a;
    lm().kivraLogin(id, sig, a.succBlock(), a.failBlock());
    EXPECT_EQ(a.answers(), 0) << "answered before the call returned";
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }

  fs::path home_;
  std::shared_ptr<orlet::testing::FakeOmbra> ombra_;
  std::shared_ptr<orlet::testing::FakeGant> gant_;
  std::shared_ptr<orlet::testing::FakeCoreState> core_;
  std::shared_ptr<testing::FakeSorelState> sorel_;
  testing::Reports reports_;
};

TEST_F(KivraLoginTest, EmptyIdentifierIsRefusedAtOnce) {
  init();
  testing::Answer a;
  lm().kivraLogin("", "sig", a.succBlock(), a.failBlock());
  EXPECT_TRUE(a.once());
  EXPECT_EQ(a.module, "KivraSDK");
  EXPECT_EQ(a.code, 8021);
  EXPECT_EQ(a.text, "uid can not be nil");
  EXPECT_TRUE(gant_->calls.empty());
  EXPECT_TRUE(reports_.eventsOf(10001).empty());
}

TEST_F(KivraLoginTest, LoginRestartsTheContextThenSucceeds) {
  init();
  testing::Answer a = login("alice", "sig-a");
  EXPECT_EQ(a.succ, 1) << a.module << " " << a.code << " " << a.text;
  const std::vector<testing::SorelCall> calls = sorel_->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1].name, "stop");
  EXPECT_EQ(calls[2].name, "start");
  EXPECT_EQ(calls[2].args, "1400000001,1400000001,36862,alice");
  EXPECT_TRUE(calls[1].onMain && calls[2].onMain);
  EXPECT_EQ(sorel_->lastStartParam->engineCtrlType, 1) << "the fifth field keeps its default";
  EXPECT_EQ(reports_.eventsOf(10001), (std::vector<testing::ReportedEvent>{{10001, 0, ""}}));
  EXPECT_EQ(lm().getSig(), "sig-a");
  EXPECT_EQ(lm().getLoginId(), "alice");

  // A failing start keeps the previous signature.
  sorel_->script.startCode = 1101;
  testing::Answer b = login("alice", "sig-b");
  EXPECT_EQ(b.module, "ZURUV");
  EXPECT_EQ(b.code, 1101);
  EXPECT_EQ(b.text, "start context failed");
  EXPECT_EQ(reports_.eventsOf(10001).back(),
            (testing::ReportedEvent{10001, 1101, "av start context failed"}));
  EXPECT_EQ(lm().getSig(), "sig-a");

  // Logout: the success block still sees the signature, which is cleared after it.
  testing::Answer out;
  std::optional<std::string> sigInBlock;
  lm().kivraLogout(
      [&] {
        sigInBlock = lm().getSig();
        out.succBlock()();
      },
      out.failBlock());
  ASSERT_TRUE(out.wait());
  EXPECT_TRUE(out.once());
  EXPECT_EQ(out.succ, 1);
  EXPECT_EQ(sigInBlock, "sig-a");
  EXPECT_EQ(lm().getSig(), std::nullopt);
  EXPECT_EQ(lm().getLoginId(), std::nullopt);
}

TEST_F(KivraLoginTest, KickedOffMapsTo8050) {
  init();
  ombra_->onBind = [](std::shared_ptr<harl::OmbraBindCallbackProtocol> cb) { cb->onFail(1002); };
  testing::Answer a = login("alice", "sig");
  EXPECT_EQ(a.module, "KivraSDK");
  EXPECT_EQ(a.code, 8050);
  EXPECT_FALSE(a.text.empty());
  EXPECT_EQ(reports_.eventsOf(10001), (std::vector<testing::ReportedEvent>{{10001, 0, ""}}));
  EXPECT_EQ(sorel_->count("start"), 0);
}

TEST_F(KivraLoginTest, BusyAndOtherMessagingFailures) {
  init();
  gant_->script = nullptr;  // the first login waits in the ticket exchange
  testing::Answer first;
  lm().kivraLogin("alice", "sig", first.succBlock(), first.failBlock());
  testing::Answer busy = login("alice", "sig");
  EXPECT_EQ(busy.module, "ORLET");
  EXPECT_EQ(busy.code, 6015);
  EXPECT_EQ(reports_.eventsOf(10001), (std::vector<testing::ReportedEvent>{{10001, 0, ""}}));

  // The ticket exchange fails: the messaging code and text pass through, and are counted.
  ASSERT_EQ(gant_->listeners.size(), 1u);
  gant::GantErrInfo err;
  err.dwErrorCode = -1000;
  err.sErrorMsg = "ticket refused";
  gant_->listeners[0]->OnExchangeTicketFail(err);
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(first.once());
  EXPECT_EQ(first.module, "ORLET");
  EXPECT_NE(first.code, 0);
  ASSERT_EQ(reports_.eventsOf(10001).size(), 2u);
  EXPECT_EQ(reports_.eventsOf(10001)[1].code, first.code);
  EXPECT_EQ(reports_.eventsOf(10001)[1].desc, first.text);
}

TEST_F(KivraLoginTest, MissingContextAnswers8005) {
  morvane::av::SorelContext::setFactory(
      [] { return std::shared_ptr<morvane::av::SorelContext>(); });
  init();
  ASSERT_EQ(KivraSDK::getInstance().getAVContext(), nullptr);
  testing::Answer a = login("alice", "sig");
  EXPECT_EQ(a.module, "KivraSDK");
  EXPECT_EQ(a.code, 8005);
  EXPECT_EQ(a.text, "avcontext is nil");
  EXPECT_EQ(reports_.eventsOf(10001),
            (std::vector<testing::ReportedEvent>{{10001, 8005, "avcontext is nil"}}));
}

TEST_F(KivraLoginTest, PasswordLoginBlocks) {
  init();
  struct Row {
    const char* id;
    const char* pwd;
  };
  for (const Row& r : {Row{"u", ""}, Row{"", "p"}}) {
    testing::Answer a;
    lm().gantLogin(r.id, r.pwd, a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.module, "KivraSDK");
    EXPECT_EQ(a.code, 8021);
    EXPECT_EQ(a.text, "uid or pwd can not be nil");
    EXPECT_FALSE(lm().hasStoredBlocksForTesting());
    testing::Answer b;
    lm().gantRegister(r.id, r.pwd, b.succBlock(), b.failBlock());
    EXPECT_EQ(b.code, 8021);
    EXPECT_FALSE(lm().hasStoredBlocksForTesting());
  }

  // A failure from the login SDK's thread arrives on the main loop after the listener
  // returned, and clears the stored blocks.
  testing::Answer c;
  lm().setBlocksForTesting(c.succBlock(), c.failBlock());
  std::thread worker([&] {
    gant::GantErrInfo err;
    err.dwErrorCode = 3;
    err.sErrorMsg = "wrong password";
    lm().OnPwdLoginFail(err);
  });
  worker.join();
  EXPECT_EQ(c.answers(), 0);
  EXPECT_TRUE(lm().hasStoredBlocksForTesting());
  ASSERT_TRUE(c.wait());
  EXPECT_TRUE(c.once());
  EXPECT_EQ(c.module, "GantSDK");
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.text, "wrong password");
  EXPECT_FALSE(lm().hasStoredBlocksForTesting());
}

// A request for a picture code ends the login: the facade cannot answer one, and its caller
// hears so once instead of waiting for ever.
TEST_F(KivraLoginTest, PictureCodeRequestFailsTheWaitingLogin) {
  init();
  testing::Answer a;
  lm().setBlocksForTesting(a.succBlock(), a.failBlock());
  std::thread worker([&] { lm().OnPwdLoginNeedImgcode({1, 2}, gant::GantErrInfo{}); });
  worker.join();
  ASSERT_TRUE(a.wait());
  EXPECT_TRUE(a.once());
  EXPECT_EQ(a.module, "KivraSDK");
  EXPECT_EQ(a.code, 8022);
  EXPECT_EQ(a.text, "login needs a picture code");
  EXPECT_FALSE(lm().hasStoredBlocksForTesting());
}

// A second password login or registration while one waits is refused at once; the first
// keeps its blocks and hears its own answer.
TEST_F(KivraLoginTest, SecondPasswordCallWhileOneWaitsIsRefused) {
  init();
  testing::Answer first;
  lm().setBlocksForTesting(first.succBlock(), first.failBlock());
  testing::Answer login, reg;
  lm().gantLogin("u2", "p2", login.succBlock(), login.failBlock());
  lm().gantRegister("u3", "p3", reg.succBlock(), reg.failBlock());
  for (testing::Answer* second : {&login, &reg}) {
    EXPECT_TRUE(second->once());
    EXPECT_EQ(second->module, "KivraSDK");
    EXPECT_EQ(second->code, 6015);
  }
  EXPECT_EQ(first.answers(), 0);
  gant::GantErrInfo err;
  err.dwErrorCode = 3;
  err.sErrorMsg = "wrong password";
  lm().OnPwdLoginFail(err);
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(first.once());
  EXPECT_EQ(first.code, 3);
}

// Another login answered while a password login waits leaves that login's blocks: its caller
// still hears its own answer, once. A logout answers it first, before its own work, and the
// login SDK's late answer then reaches nobody.
TEST_F(KivraLoginTest, ALogoutAnswersAWaitingPasswordLoginFirst) {
  init();
  testing::Answer waiting;
  lm().setBlocksForTesting(waiting.succBlock(), waiting.failBlock());
  testing::Answer refused;
  lm().kivraLogin("", "sig", refused.succBlock(), refused.failBlock());
  ASSERT_TRUE(refused.once());
  EXPECT_EQ(refused.code, 8021);
  EXPECT_TRUE(lm().hasStoredBlocksForTesting());
  EXPECT_EQ(waiting.answers(), 0);

  // The logout's own answer (here a refusal: nobody is logged in) comes after the login's.
  testing::Answer out;
  int loginAnswersBeforeLogout = -1;
  lm().kivraLogout(
      [&, succ = out.succBlock()] {
        loginAnswersBeforeLogout = waiting.answers();
        succ();
      },
      [&, failed = out.failBlock()](const std::string& m, int32_t c, const std::string& t) {
        loginAnswersBeforeLogout = waiting.answers();
        failed(m, c, t);
      });
  EXPECT_TRUE(waiting.once()) << "answered by the logout";
  EXPECT_EQ(waiting.module, "KivraSDK");
  EXPECT_EQ(waiting.code, 6015);
  EXPECT_EQ(waiting.text, "login cancelled by a logout");
  EXPECT_FALSE(lm().hasStoredBlocksForTesting());
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(loginAnswersBeforeLogout, 1);

  gant::GantErrInfo err;
  err.dwErrorCode = 3;
  err.sErrorMsg = "wrong password";
  std::thread([&] { lm().OnPwdLoginFail(err); }).join();
  main().runPending();
  EXPECT_EQ(waiting.answers(), 1);
}

// A password login or registration the login service never answers fails at its time-out (the
// login settings' value, on the process clock) and frees the slot; the login SDK's late answer
// then reaches nobody, and the next attempt hears its own answer.
TEST_F(KivraLoginTest, AnUnansweredPasswordLoginFailsAtItsTimeOut) {
  static platform::ManualClock clock;
  platform::Clock::setProcessClockForTesting(&clock);
  platform::Settings::set(gant::kSettingAnswerTimeoutMs, "20000");
  init();
  testing::Answer first;
  lm().setBlocksForTesting(first.succBlock(), first.failBlock());
  clock.advanceMs(19999);
  main().runPending();
  EXPECT_EQ(first.answers(), 0);
  EXPECT_TRUE(lm().hasStoredBlocksForTesting());
  clock.advanceMs(1);
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(first.once());
  EXPECT_EQ(first.module, "GantSDK");
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.text, "login service did not answer");
  EXPECT_FALSE(lm().hasStoredBlocksForTesting());

  gant::GantErrInfo late;
  late.dwErrorCode = 3;
  late.sErrorMsg = "wrong password";
  lm().OnPwdLoginFail(late);
  main().runPending();
  EXPECT_EQ(first.answers(), 1);

  // The next attempt: its answer from the login SDK stops its time-out.
  testing::Answer second;
  lm().setBlocksForTesting(second.succBlock(), second.failBlock());
  std::thread([&] { lm().OnStrAccountRegSuccess(gant::GantUserInfo{}); }).join();
  ASSERT_TRUE(second.wait());
  EXPECT_TRUE(second.once());
  EXPECT_EQ(second.succ, 1);
  clock.advanceMs(60000);
  main().runPending();
  EXPECT_EQ(second.answers(), 1);
  EXPECT_EQ(first.answers(), 1);
  platform::Clock::setProcessClockForTesting(nullptr);
}

}  // namespace
}  // namespace kivra
