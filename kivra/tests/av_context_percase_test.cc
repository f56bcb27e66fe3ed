// The facade with the real audio/video context: start-up gives it a context, the login's start
// completes over the messaging relay, a conversion lands through the real relay, and the AV
// stack's log lines reach the file the log upload collects. One process per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "av/client/IMChannel/IMChannel.h"
#include "av/client/OpenLogic/IdToIdJobBase.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/SorelContext.h"
#include "avbase/common/MainThreadTask.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/OrletInt.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace kivra {
namespace {

// Collects the single answer of a conversion job. The delegate is built from this and the two
// member functions, so the owner has to stay in place until the answer has arrived; the test keeps
// it on the stack and runs the loop until done is set.
class AvcOwner {
 public:
  AvcOwner() : delegate(this, &AvcOwner::Ok, &AvcOwner::Err) {}
  void Ok(std::uint32_t, const std::vector<morvane::av::IdPair>& ids) {
    // Pairs are appended, so {5005, "t1"} becomes "5005=t1;" and an extra pair or a second answer
    // would lengthen the string and fail the exact comparison.
    for (const auto& [tiny, id] : ids) got += std::to_string(tiny) + "=" + id + ";";
    onMain = morvane::av::IsOnMainThread();
    done = true;
  }
  void Err(std::uint32_t, std::int32_t code, const std::string& text) {
    // An error shares the string with the result, so a failed conversion ends the wait and shows
    // its code and text in the mismatch.
    got = "err " + std::to_string(code) + " " + text;
    done = true;
  }
  morvane::av::IdToIdCallbackDelegate<AvcOwner> delegate;
  std::string got;
  bool onMain = false;
  bool done = false;
};

class KivraAVContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps cases running in parallel out of each other's folder; the removal
    // clears what an earlier process with the same id may have left.
    home_ =
        std::filesystem::temp_directory_path() / ("kivra_av_context_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    // The test thread has to be the main loop's thread, because the test itself turns the loop
    // with runUntil and expects the delegate there.
    platform::MainLoop::instance().setMainThread();
    ASSERT_TRUE(service_.ok());
    orlet::testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    orlet::registerOrletStartup();
    morvane::av::SorelContext::setFactory(nullptr);  // no fake: the real context
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    harl::OmbraSDKProxy::resetForTesting();
    platform::Settings::clearOverrides();
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::filesystem::path home_;
  peer::sso::LoopbackSsoService service_;
};

TEST_F(KivraAVContextTest, LoginStartsTheRealContextAndAConversionLandsOnTheMainLoop) {
  platform::MainLoop& main = platform::MainLoop::instance();
  ASSERT_EQ(KivraSDK::getInstance().initSdk(1400000001, 36862), 0);
  std::shared_ptr<morvane::av::SorelContext> context = KivraSDK::getInstance().getAVContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->state(), 0);

  harl::OmbraSDKProxy::sharedInstance().harlSDK()->assignSSOSvr("127.0.0.1", service_.port(), 0);
  // A ping on the link shows the SDK has reached the loopback service before the login is sent.
  ASSERT_TRUE(service_.link().waitForPings(1));
  testing::Answer login;
  KivraLoginManager::getInstance().kivraLogin("10086", service_.userSigOf("10086"),
                                              login.succBlock(), login.failBlock());
  // Either block ends the wait; the next assertion then tells success from failure and prints the
  // failure's module, code and text.
  ASSERT_TRUE(main.runUntil([&] { return login.answers() > 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(login.succ, 1) << login.module << " " << login.code << " " << login.text;
  // The context was at 0 after start-up and is at 2 only once login has succeeded, so login is
  // what starts it.
  EXPECT_EQ(context->state(), 2);

  const std::uint64_t self = orlet::OrletInt::sharedInstance().getTinyId();
  ASSERT_NE(self, 0u);
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  EXPECT_EQ(ids->IdentifierToTinyId("10086"), self);

  // The service knows the teacher: a tiny id → identifier conversion through the relay.
  service_.withRouter([&](peer::sso::SsoCommandRouter&) {
    service_.groups().AddUser("t1", 5005);
    service_.avRelay().SetNamelessUser(777);  // no identifier: left out of the answer
    return 0;
  });
  morvane::av::TinyIdToIdentifierJob* job = nullptr;
  ASSERT_TRUE(morvane::av::TinyIdToIdentifierJob::Create(&job));
  AvcOwner owner;
  // The return value only says the request was accepted; the identifiers come later through the
  // delegate.
  ASSERT_TRUE(job->Request({5005}, owner.delegate.get(), nullptr, 0));
  ASSERT_TRUE(main.runUntil([&] { return owner.done; }, std::chrono::seconds(30)));
  EXPECT_EQ(owner.got, "5005=t1;");
  EXPECT_TRUE(owner.onMain);
  EXPECT_EQ(ids->TinyIdToIdentifier(5005), "t1");
  // An id with no known identifier reads as an empty string, not as an error.
  EXPECT_EQ(ids->TinyIdToIdentifier(777), "");
  ids->Release();
  job->Release();

  // The AV stack's lines are in the day file the log upload collects from the cache folder.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof(day), "%Y%m%d", &local);
  std::filesystem::path file = std::filesystem::path(platform::Paths::cacheDir()) /
                               ("SorelSDK_" + std::string(day) + ".log");
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("AVContext::Start() complete:result=0"), std::string::npos);
  EXPECT_NE(text.str().find("ZERIZA"), std::string::npos);
}

}  // namespace
}  // namespace kivra
