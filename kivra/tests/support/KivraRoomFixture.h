/*
 * Puts the global hooks in place first and calls `initSdk` last, so the facade starts against
 * fakes and recorders rather than real SDKs. A test then acts through the facade, scripts or
 * inspects the fakes through the members, and drives the main loop itself. TearDown clears the
 * factory, the DAU engine and the two login fakes, which are process-wide and would otherwise stay
 * registered after the case.
 */
#pragma once
// The fixture of the room tests: a real messaging manager over the SDK login fakes, the facade
// initialised, the audio/video SDK fake, the group-API fake and the report recorders; `login()`
// logs "alice" in through the facade.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "av/client/SorelContext.h"
#include "kivra/KivraLogManager.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace kivra::testing {

class KivraRoomFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side in separate directories; the
    // removal clears what an earlier case left under the same name.
    home_ = std::filesystem::temp_directory_path() / ("kivra_room_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    // `Answer` decides whether a block ran off the main loop by asking `isMainThread`, so the
    // test's thread is named as the main one before anything can answer.
    main().setMainThread();
    ombra_ = std::make_shared<orlet::testing::FakeOmbra>();
    gant_ = std::make_shared<orlet::testing::FakeGant>();
    orlet::setOrletOmbra(ombra_);
    orlet::setOrletGant(gant_);
    core_ = orlet::testing::installFakeCore();
    sorel_ = installFakeSorel();
    reports_.install();
    groups_.install();
    kivraPorts().initGant = [](int32_t, const std::string&) {};
    orlet::testing::acceptLogins(*gant_, *ombra_);
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(KivraSDK::getInstance().initSdk(1400000001, 36862), 0);
  }
  void TearDown() override {
    morvane::av::SorelContext::setFactory(nullptr);
    KivraDRApi::setDAUEngine(nullptr);
    orlet::setOrletGant(nullptr);
    orlet::setOrletOmbra(nullptr);
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  void login() {
    // The blocks point at this local, so the function has to stay in `wait` until the answer came.
    Answer a;
    KivraLoginManager::getInstance().kivraLogin("alice", "sig", a.succBlock(), a.failBlock());
    ASSERT_TRUE(a.wait());
    ASSERT_EQ(a.succ, 1) << a.module << " " << a.code << " " << a.text;
  }
  // Returns the whole log file, or an empty string when it cannot be opened. To check only new
  // lines, take the text before the step and compare what follows that length.
  static std::string logText() {
    std::ifstream in(platform::Paths::join(KivraLogManager::shareInstance().getLogPath(),
                                           KivraLogManager::logFileName()));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path home_;
  std::shared_ptr<orlet::testing::FakeOmbra> ombra_;
  std::shared_ptr<orlet::testing::FakeGant> gant_;
  std::shared_ptr<orlet::testing::FakeCoreState> core_;
  std::shared_ptr<FakeSorelState> sorel_;
  Reports reports_;
  FakeGroupApi groups_;
};

}  // namespace kivra::testing
