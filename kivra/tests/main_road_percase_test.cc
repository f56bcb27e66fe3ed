// The student's road through the facade over real sockets: start-up, login over the link with
// the context restart, joining the class's group and entering the audio/video room, a failing
// entry undone, and a forced offline that leaves the room before the client hears it. The
// loopback messaging service with its group and status peers; the audio/video SDK faked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "av/client/SorelContext.h"
#include "av/client/SorelParams.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "kivra/KivraLogManager.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/sso/StatusPeer.h"

namespace kivra {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRoadAppId = 1400000001;
constexpr int32_t kRoadAccountType = 36862;

class RoadStatus final : public orlet::VixUserStatusListener {
 public:
  void onForceOffline() override {
    ++offline;
    onMain = platform::MainLoop::instance().isMainThread();
    roomIdThen = KivraRoomManager::getInstance().getRoomId();
  }
  int offline = 0;
  bool onMain = false;
  int32_t roomIdThen = -1;
};

class KivraMainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("kivra_main_road_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    orlet::testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    orlet::registerOrletStartup();  // the core's own parts: the real group manager
    sorel_ = testing::installFakeSorel();
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    harl::OmbraSDKProxy::resetForTesting();
    morvane::av::SorelContext::setFactory(nullptr);
    platform::Settings::clearOverrides();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  std::string tiny() {
    auto issued = service_.issued();
    return issued.empty() ? "" : std::to_string(issued.back().tinyId);
  }
  static std::string logText() {
    std::ifstream in(platform::Paths::join(KivraLogManager::shareInstance().getLogPath(),
                                           KivraLogManager::logFileName()));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static size_t countIn(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  size_t received(const std::string& cmd) { return service_.groups().received(cmd).size(); }
  testing::Answer join(std::shared_ptr<KivraRoomOption> option) {
    testing::Answer a;
    KivraRoomManager::getInstance().joinRoom(1234, std::move(option), a.succBlock(), a.failBlock());
    EXPECT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    return a;
  }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
  std::shared_ptr<testing::FakeSorelState> sorel_;
};

TEST_F(KivraMainRoad, LoginJoinFailForcedOffline) {
  // Start-up.
  KivraSDK& root = KivraSDK::getInstance();
  orlet::VixManager::sharedInstance().initLogSettings(false, (home_ / "logs").string() + "/");
  ASSERT_EQ(root.initSdk(kRoadAppId, kRoadAccountType), 0);
  ASSERT_NE(root.getAVContext(), nullptr);
  auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
  ASSERT_NE(sdk, nullptr);
  sdk->assignSSOSvr("127.0.0.1", service_.port(), 0);
  ASSERT_TRUE(service_.link().waitForPings(1));
  auto status = std::make_shared<RoadStatus>();
  root.setUserStatusListener(status);

  // Login over the link, then the context restart with the facade's values.
  testing::Answer login;
  KivraLoginManager::getInstance().kivraLogin("10086", service_.userSigOf("10086"),
                                              login.succBlock(), login.failBlock());
  ASSERT_TRUE(main().runUntil([&] { return login.answers() > 0; }, std::chrono::seconds(60)));
  main().runPending();
  ASSERT_TRUE(login.once());
  ASSERT_EQ(login.succ, 1) << login.module << " " << login.code << " " << login.text;
  EXPECT_EQ(KivraLoginManager::getInstance().getLoginId(), "10086");
  std::vector<std::string> contextCalls;
  for (const auto& c : sorel_->calls())
    if (c.name == "stop" || c.name == "start") contextCalls.push_back(c.name + " " + c.args);
  EXPECT_EQ(contextCalls,
            (std::vector<std::string>{"stop ", "start 1400000001,1400000001,36862,10086"}));

  // The class's live group exists (its host made it).
  bool made = false;
  ASSERT_EQ(orlet::VixGroupManager::sharedInstance()->CreateGroup(
                std::string("AVChatRoom"), std::nullopt, std::string("1234"), std::string("1234"),
                [&](const std::string&) { made = true; },
                [&](int32_t, const std::string&) { made = true; }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return made; }, std::chrono::seconds(30)));
  ASSERT_TRUE(service_.groups().group("1234").has_value());

  // Join: the group over the link, then the audio/video room.
  auto option = KivraRoomOption::defaultHostLiveOption();
  option->controlRole = "SDefault";
  option->avOption->authBits = 190;
  option->avOption->autoCamera = false;
  option->avOption->autoMic = false;
  testing::Answer joined = join(option);
  ASSERT_EQ(joined.succ, 1) << joined.module << " " << joined.code << " " << joined.text;
  EXPECT_EQ(received(imcore::GroupManager::kApplyJoinCmd), 1u);
  ASSERT_NE(sorel_->lastEnterParam, nullptr);
  EXPECT_EQ(sorel_->lastEnterParam->relationId, 1234u);
  EXPECT_EQ(sorel_->lastEnterParam->controlRole, "SDefault");
  EXPECT_EQ(sorel_->lastEnterParam->authBits, 190u);
  EXPECT_FALSE(sorel_->lastEnterParam->enableMic);
  EXPECT_EQ(sorel_->count("enableCamera"), 0);
  EXPECT_EQ(KivraRoomManager::getInstance().getRoomId(), 1234);

  // A failing entry: the group is quit, the failure arrives unchanged, the room stays stored.
  sorel_->script.enterCode = 1002;
  sorel_->script.enterText = "exclusive operation";
  testing::Answer failed = join(option);
  EXPECT_EQ(failed.module, "ZURUV");
  EXPECT_EQ(failed.code, 1002);
  EXPECT_EQ(failed.text, "exclusive operation");
  EXPECT_EQ(KivraRoomManager::getInstance().getRoomId(), 1234);
  ASSERT_TRUE(main().runUntil([&] { return received(imcore::GroupManager::kQuitCmd) == 1; },
                              std::chrono::seconds(30)));

  // Forced offline: the room is left (audio/video exit, group quit) before the client hears it.
  const int exitsBefore = sorel_->count("exitRoom");
  ASSERT_TRUE(service_.push(tiny(), "im_open_status.stat_forceoffline",
                            peer::sso::StatusPeer::ForceOfflineBody()));
  ASSERT_TRUE(main().runUntil([&] { return status->offline > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(status->roomIdThen, 0);
  EXPECT_EQ(sorel_->count("exitRoom"), exitsBefore + 1);
  // The messaging SDK has logged the user out before it reports the forced offline, so the
  // group quit is asked for but refused locally; only the facade log shows it.
  main().runPending();
  EXPECT_EQ(countIn(logText(), "[KivraRoomIMManager->quitGroup:][quit start][groupId:1234]"), 2u);
  EXPECT_EQ(status->offline, 1);
  EXPECT_TRUE(status->onMain);
}

}  // namespace
}  // namespace kivra
