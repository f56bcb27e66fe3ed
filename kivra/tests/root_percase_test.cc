// The facade root: initialisation order and failure, version, view keys, main-loop delivery,
// user-status relays and listener setters. One process per case: the root, the messaging SDK
// and the log are process-wide.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "av/client/SorelContext.h"
#include "kivra/KivraBundleInfo.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLogManager.h"
#include "kivra/KivraPorts.h"
#include "kivra/KivraSDK.h"
#include "kivra/tests/support/FakeSorel.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixListeners.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/OrletFakes.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace kivra {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRootAppId = 1400000001;

// The one answers flag backs all three answers* queries, so a test can make the listener decline
// every relay at once while the on* counters show whether a call got through anyway.
class RootStatusListener final : public orlet::VixUserStatusListener {
 public:
  bool answersForceOffline() const override { return answers; }
  void onForceOffline() override { ++offline; }
  bool answersReConnFailed() const override { return answers; }
  // Joins code and text into one string, so a single vector compare checks the number of calls,
  // their order and their arguments: 6200 with "no net" is kept as "6200 no net".
  void onReConnFailed(int32_t code, const std::string& err) override {
    reconn.push_back(std::to_string(code) + " " + err);
  }
  bool answersUserSigExpired() const override { return answers; }
  void onUserSigExpired() override { ++expired; }
  bool answers = true;
  int offline = 0, expired = 0;
  std::vector<std::string> reconn;
};

// Overrides nothing, because the test compares only which listener object the messaging SDK holds
// and never triggers a callback.
class RootConnListener final : public orlet::VixConnListener {};

class KivraRootTest : public ::testing::Test {
 protected:
  // Puts the home folder, the main thread and all fakes in place without touching KivraSDK, so the
  // first getInstance() in a test already finds them. Moving a root call ahead of these lines
  // would let it run against the real neighbours or the user's own home folder.
  void SetUp() override {
    // The process id keeps cases that run side by side in their own folders. The folder is removed
    // first because a process id can come round again and an old log would satisfy the text
    // searches.
    home_ = fs::temp_directory_path() / ("kivra_root_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    // Declares the test's own thread to be the main-loop thread. The delivery test depends on
    // this: blocks handed over here run inline, and those from a std::thread are queued.
    main().setMainThread();
    ombra_ = std::make_shared<orlet::testing::FakeOmbra>();
    orlet::setOrletOmbra(ombra_);
    core_ = orlet::testing::installFakeCore();
    sorel_ = testing::installFakeSorel();
    reports_.install();
    // Writes into the same order list as the reported events and DAU entries, so one vector
    // compare shows where this step falls among them.
    kivraPorts().initGant = [this](int32_t appId, const std::string& version) {
      reports_.order.push_back("gant " + std::to_string(appId) + " " + version);
    };
  }
  // Takes the fakes out of the process-wide hooks before the fixture's members go away. The
  // error_code overload of remove_all keeps a failed clean-up from throwing out of the teardown.
  void TearDown() override {
    morvane::av::SorelContext::setFactory(nullptr);
    KivraDRApi::setDAUEngine(nullptr);
    orlet::setOrletOmbra(nullptr);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  // Reads the whole log file afresh on each call, so a test sees only what was written up to that
  // moment. A file that cannot be opened gives an empty string, which makes the find checks fail
  // instead of crashing.
  static std::string logText() {
    std::ifstream in(platform::Paths::join(KivraLogManager::shareInstance().getLogPath(),
                                           KivraLogManager::logFileName()));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path home_;
  std::shared_ptr<orlet::testing::FakeOmbra> ombra_;
  std::shared_ptr<orlet::testing::FakeCoreState> core_;
  std::shared_ptr<testing::FakeSorelState> sorel_;
  testing::Reports reports_;
};

// A failure of the messaging SDK must leave the root half set: the ids are kept, but there is no
// context and no user-status registration. initSdk hands the messaging SDK's code 1 straight back.
TEST_F(KivraRootTest, FailingMessagingInitStopsThere) {
  ombra_->initOk = false;  // the messaging SDK answers 1
  KivraSDK& root = KivraSDK::getInstance();
  EXPECT_EQ(root.initSdk(kRootAppId, 36862), 1);
  EXPECT_EQ(root.getAppId(), kRootAppId);
  EXPECT_EQ(root.getAccountType(), 36862);
  EXPECT_EQ(root.getAVContext(), nullptr);
  EXPECT_EQ(sorel_->contextsCreated, 0);
  // On failure the DAU entry comes before the event, the reverse of the successful road, and no
  // "gant" entry appears because that step lies behind the failed one.
  EXPECT_EQ(reports_.order, (std::vector<std::string>{"dau 1100", "event 10002"}));
  ASSERT_EQ(reports_.daus.size(), 1u);
  EXPECT_EQ(reports_.daus[0].errCode, 1);
  EXPECT_EQ(reports_.daus[0].errInfo, "init kivraSdk|init Orlet| fail");
  EXPECT_EQ(reports_.daus[0].sdkId, 10);
  EXPECT_EQ(reports_.daus[0].sdkVersion, "1.7.0.11812");
  EXPECT_EQ(reports_.events,
            (std::vector<testing::ReportedEvent>{{10002, 1, "init orlet failed"}}));
  EXPECT_EQ(orlet::VixManager::sharedInstance().userStatusListener(), nullptr);
  EXPECT_NE(logText().find("[KEY][E][KivraSDK->initSdk:][init fail][errCode:1|module:ORLET]"),
            std::string::npos);
}

TEST_F(KivraRootTest, SuccessfulInitRunsTheRoadInOrder) {
  KivraSDK& root = KivraSDK::getInstance();
  // Set in this case alone, which is why "crash" heads the list here and is missing from the list
  // of the failing case.
  kivraPorts().setCrashComponent = [this](const std::string& id, const std::string& version) {
    reports_.order.push_back("crash " + id + " " + version);
  };
  // The factory doubles as a probe: it runs at the moment the root asks for a context, so it can
  // record whether the listener was already registered. Swapping the two steps in initSdk would
  // put "context before listener" in the list.
  morvane::av::SorelContext::setFactory([this]() -> std::shared_ptr<morvane::av::SorelContext> {
    // The root is the messaging SDK's user-status listener before the context exists.
    const bool listening = orlet::VixManager::sharedInstance().userStatusListener().get() ==
                           static_cast<orlet::VixUserStatusListener*>(&KivraSDK::getInstance());
    reports_.order.push_back(listening ? "context" : "context before listener");
    return nullptr;  // only the order matters here
  });
  // Succeeds although the factory gave no context, so a 0 from initSdk does not by itself promise
  // a non-null getAVContext().
  ASSERT_EQ(root.initSdk(kRootAppId, 36862), 0);
  EXPECT_EQ(reports_.order,
            (std::vector<std::string>{"crash 0000000000 1.7.0.11812", "event 10002",
                                      "gant 1400000001 " + std::string(bundle::kShortVersion),
                                      "context", "dau 1100"}));
  // The second field of event 10002 holds the app id on success, while the failing case has the
  // error code 1 there with a text beside it.
  EXPECT_EQ(reports_.events, (std::vector<testing::ReportedEvent>{{10002, kRootAppId, ""}}));
  ASSERT_EQ(reports_.daus.size(), 1u);
  const KivraDAUReport& dau = reports_.daus[0];
  EXPECT_EQ(dau.errCode, 0);
  EXPECT_EQ(dau.errInfo, "");
  EXPECT_EQ(dau.sdkId, 10);
  EXPECT_TRUE(dau.withExtInfo);
  ASSERT_TRUE(dau.extInfo.has_value());
  EXPECT_EQ(dau.extInfo->at("pkg"), bundle::kName);
  EXPECT_EQ(dau.extInfo->at("bundleId"), bundle::kIdentifier);

  // A second initialisation runs the road again and replaces the context.
  morvane::av::SorelContext::setFactory(nullptr);
  // A new fake state starts its counter at zero, so the 2 expected below covers just the two
  // initialisations that follow and not the one above.
  sorel_ = testing::installFakeSorel();
  ASSERT_EQ(root.initSdk(kRootAppId, 36862), 0);
  auto first = root.getAVContext();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(root.initSdk(kRootAppId, 36862), 0);
  EXPECT_NE(root.getAVContext(), first);
  EXPECT_EQ(sorel_->contextsCreated, 2);
  // One successful DAU entry per initSdk call: the first with the null context plus the two with
  // the fake, with nothing suppressed as a repeat.
  EXPECT_EQ(reports_.dausOf(1100).size(), 3u);
}

TEST_F(KivraRootTest, VersionAndViewKeys) {
  EXPECT_EQ(KivraSDK::getVersion(), "1.7.0.11812");
  EXPECT_EQ(KivraHelper::encodeKey("alice", 2), "alice$#$2");
  struct Row {
    const char* key;
    std::optional<std::string> identifier;
    int64_t srcType;
  };
  // A key decodes only when it splits into exactly two parts at "$#$". "a$#$b$#$2" makes three
  // parts and gives no identifier and type 0. "$#$3" still has two, so its identifier is the empty
  // string and not nullopt. "bob$#$x" keeps "bob" while the unreadable number falls back to 0.
  const Row rows[] = {
      {"alice$#$2", "alice", 2},      {"alice$#$1", "alice", 1}, {"alice", std::nullopt, 0},
      {"a$#$b$#$2", std::nullopt, 0}, {"$#$3", "", 3},           {"", std::nullopt, 0},
      {"bob$#$x", "bob", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KivraHelper::decodeIdentifier(r.key), r.identifier) << r.key;
    EXPECT_EQ(KivraHelper::decodeSrcType(r.key), r.srcType) << r.key;
  }
  // An identifier that itself holds the separator does not come back.
  const std::string key = KivraHelper::encodeKey("a$#$b", 1);
  EXPECT_EQ(KivraHelper::decodeIdentifier(key), std::nullopt);
  EXPECT_EQ(KivraHelper::decodeSrcType(key), 0);
}

TEST_F(KivraRootTest, DeliveryOnTheMainLoop) {
  // On the main loop: before returning.
  testing::Answer a;
  KivraHelper::mainThreadSuccBlock(a.succBlock());
  KivraHelper::mainThreadFailBlock(a.failBlock(), "ZURUV", 7, "t");
  EXPECT_EQ(a.succ, 1);
  EXPECT_EQ(a.fail, 1);
  EXPECT_EQ(a.module, "ZURUV");

  // From a worker: returns at once, runs once later on the main loop.
  testing::Answer b;
  std::thread worker([&] {
    KivraHelper::mainThreadSuccBlock(b.succBlock());
    KivraHelper::mainThreadFailBlock(b.failBlock(), "ORLET", 6014, "x");
    KivraHelper::mainThreadSuccBlock(nullptr);
    KivraHelper::mainThreadFailBlock(nullptr, "ORLET", 1, "");
  });
  // The join both orders the worker's writes before the reads below and proves that the calls did
  // not wait for the main loop, which nobody is running at this point.
  worker.join();
  EXPECT_EQ(b.answers(), 0);
  EXPECT_EQ(main().runPending(), 2) << "one post per block, none for a nil block";
  EXPECT_EQ(b.succ, 1);
  EXPECT_EQ(b.fail, 1);
  EXPECT_EQ(b.code, 6014);
  EXPECT_FALSE(b.offMain);
}

TEST_F(KivraRootTest, RelaysWithAndWithoutListener) {
  KivraSDK& root = KivraSDK::getInstance();
  ASSERT_EQ(root.initSdk(kRootAppId, 0), 0);
  EXPECT_EQ(orlet::VixManager::sharedInstance().userStatusListener().get(),
            static_cast<orlet::VixUserStatusListener*>(&root));

  // No listener: logged and dropped; the forced offline still leaves the room.
  root.onForceOffline();
  // Leaving the room is the root's own duty and does not depend on a client listener being set.
  EXPECT_EQ(sorel_->count("exitRoom"), 1);
  root.onReConnFailed(6200, "no net");
  root.onUserSigExpired();
  // One snapshot taken after all three relays, before a listener exists; the searches below would
  // prove less if it were read later.
  const std::string log = logText();
  EXPECT_NE(log.find("[DEV][W][KivraSDK->onForceOffline:][force offline]"), std::string::npos);
  EXPECT_NE(log.find("[DEV][W][KivraSDK->onForceOffline:][no set listener]"), std::string::npos);
  EXPECT_NE(log.find("[KivraSDK->onReConnFailed:][no net][errCode:6200|module:ORLET]"),
            std::string::npos);
  EXPECT_NE(log.find("[KivraSDK->onUserSigExpired:][no set listener]"), std::string::npos);

  auto listener = std::make_shared<RootStatusListener>();
  root.setUserStatusListener(listener);
  root.onForceOffline();
  root.onReConnFailed(6200, "no net");
  root.onUserSigExpired();
  EXPECT_EQ(listener->offline, 1);
  // A single entry shows that the earlier relay, made with no listener, was dropped for good and
  // not stored for the listener set afterwards.
  EXPECT_EQ(listener->reconn, (std::vector<std::string>{"6200 no net"}));
  EXPECT_EQ(listener->expired, 1);

  // A listener that does not answer is skipped.
  listener->answers = false;
  root.onForceOffline();
  // Still 1 from the call before answers was cleared: the root asks answersForceOffline() at each
  // relay and does not remember an earlier yes.
  EXPECT_EQ(listener->offline, 1);
  root.setUserStatusListener(nullptr);
  EXPECT_NE(logText().find("[KivraSDK->setUserStatusListener:][listener is nil]"),
            std::string::npos);
}

// A connection listener given before initSdk is neither passed on nor remembered, so the client
// has to set it again after a successful initialisation. The middle check pins this down: initSdk
// alone does not bring the early listener back.
TEST_F(KivraRootTest, ConnListenerBeforeInitHasNoEffect) {
  KivraSDK& root = KivraSDK::getInstance();
  auto conn = std::make_shared<RootConnListener>();
  root.setConnListener(conn);
  EXPECT_EQ(orlet::VixManager::sharedInstance().connListener(), nullptr);
  ASSERT_EQ(root.initSdk(kRootAppId, 0), 0);
  EXPECT_EQ(orlet::VixManager::sharedInstance().connListener(), nullptr);
  root.setConnListener(conn);
  EXPECT_EQ(orlet::VixManager::sharedInstance().connListener(), conn);
  // Drops the test's own reference, so a non-null answer below needs some other owner.
  conn.reset();
  EXPECT_NE(orlet::VixManager::sharedInstance().connListener(), nullptr)
      << "the root keeps the client's listener alive";
}

}  // namespace
}  // namespace kivra
