// The bridge to the core: data folders and database moves, user options, app information,
// the user start with its outcomes and the sinks and folders it gets, per-user forwarding and
// reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "imcore/src/ctx.h"
#include "imcore/src/link/file_transfer.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/IMCoreImpl.h"
#include "orlet/IOSEnv.h"
#include "orlet/ListenerAdapters.h"
#include "orlet/NotifyHandler.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, const std::string& data = "x") {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::Paths::writeFileAtomically(p.string(), data, 0644));
}

std::string read(const fs::path& p) {
  std::string s;
  platform::Paths::readFile(p.string(), &s);
  return s;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_bridge_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    fs::create_directories(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
    world_ = &imcore::testing::InstallFakeParts();
    services_ = std::make_shared<testing::FakeVixServices>();
    access_ = std::make_shared<testing::FakeAccessLayer>();
    services_->logPath = (home_ / "logs").string() + "/";
    services_->videoPath = (home_ / "cache" / "video").string() + "/";
    setVixSdkServices(services_);
    setOrletAccessLayer(access_);
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    setVixSdkServices(nullptr);
    setOrletAccessLayer(nullptr);
    orlet::test::removeTree(home_);
  }
  static VixUserConfig configFor(const std::string& id) {
    VixUserConfig c;
    c.currentUser = id;
    return c;
  }
  static VixInnerUser userFor(const std::string& id) {
    VixInnerUser u;
    u.sdkAppId = 1400000001;
    u.identifier = id;
    u.accoutType = "36862";
    u.appidAt3rd = "1400000001";
    u.a2 = "a2-bytes";
    return u;
  }
  fs::path caches() const { return home_ / "cache"; }
  fs::path data() const { return home_ / "data" / "com_morvane_orlet_data"; }

  // Starts the user and waits for one of the two blocks.
  std::pair<int, std::string> login(VixIMCoreImpl& bridge, const std::string& tinyid) {
    int code = -1;
    std::string text;
    bool answered = false;
    bridge.initUser(
        tinyid, [&] { answered = true, code = 0; },
        [&](int32_t c, const std::string& t) { answered = true, code = c, text = t; });
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return answered; },
                                                        std::chrono::seconds(20)));
    return {code, text};
  }

  fs::path home_;
  imcore::testing::FakeWorld* world_ = nullptr;
  std::shared_ptr<testing::FakeVixServices> services_;
  std::shared_ptr<testing::FakeAccessLayer> access_;
};

TEST_F(BridgeTest, DataFolderTable) {
  EXPECT_EQ(VixIMCoreImpl::dataFolder(), data().string());
  VixIMCoreImpl::initTarsk();
  EXPECT_TRUE(fs::is_directory(data()));

  services_->db = (home_ / "custom" / "db").string();
  EXPECT_EQ(VixIMCoreImpl::dataFolder(), services_->db);
  VixIMCoreImpl::initTarsk();
  EXPECT_TRUE(fs::is_directory(services_->db));

  // A path naming a file: creating fails, the core still starts with it.
  services_->db = (home_ / "plainfile").string();
  touch(services_->db, "keep");
  EXPECT_EQ(VixIMCoreImpl::initTarsk(), 0);
  EXPECT_EQ(read(services_->db), "keep");
  EXPECT_TRUE(imcore::IMCoreCtx::GetInstance().LogQueueForTesting());
}

TEST_F(BridgeTest, ReportDatabaseMovesOnce) {
  for (const char* s : {"", "-shm", "-wal"})
    touch(caches() / (std::string("report_v5.msgstore") + s), s);
  VixIMCoreImpl::initTarsk();
  for (const char* s : {"", "-shm", "-wal"}) {
    EXPECT_FALSE(fs::exists(caches() / (std::string("report_v5.msgstore") + s))) << s;
    EXPECT_EQ(read(data() / (std::string("report_v5.msgstore") + s)), s) << s;
  }
  // Both folders hold one: nothing moves.
  touch(caches() / "report_v5.msgstore", "cache copy");
  VixIMCoreImpl::initTarsk();
  EXPECT_EQ(read(caches() / "report_v5.msgstore"), "cache copy");
  EXPECT_EQ(read(data() / "report_v5.msgstore"), "");
}

TEST_F(BridgeTest, UserDatabasesMoveByIdentifierAndHexName) {
  const std::vector<std::string> names = {"ab_v4.msgstore", "6162_v5.msgstore"};
  for (const auto& n : names)
    for (const char* s : {"", "-shm", "-wal"}) touch(caches() / (n + s), n + s);
  touch(caches() / "c3a9_v5.msgstore", "accented");
  touch(data() / "c3a9_v5.msgstore", "already there");

  VixIMCoreImpl ab(configFor("ab"), userFor("ab"));
  ab.moveDBToDocDir();
  for (const auto& n : names)
    for (const char* s : {"", "-shm", "-wal"}) {
      EXPECT_FALSE(fs::exists(caches() / (n + s))) << n << s;
      EXPECT_EQ(read(data() / (n + s)), n + s);
    }
  EXPECT_TRUE(services_->sawLine("move db.store from " + (caches() / "ab_v4.msgstore").string() +
                                 " to " + (data() / "ab_v4.msgstore").string()));

  VixIMCoreImpl accented(configFor("\xc3\xa9"), userFor("\xc3\xa9"));
  accented.moveDBToDocDir();
  EXPECT_EQ(read(caches() / "c3a9_v5.msgstore"), "accented");  // target exists: stays

  VixIMCoreImpl nobody(VixUserConfig{}, userFor("ab"));
  touch(caches() / "ab_v4.msgstore", "again");
  nobody.moveDBToDocDir();
  EXPECT_TRUE(fs::exists(caches() / "ab_v4.msgstore"));
}

TEST_F(BridgeTest, UserOptionsTable) {
  VixUserConfig c;
  c.enableStorage = false;
  c.enableReadReceipt = true;
  c.enableGroupAss = true;
  imcore::UserConfig absent = VixIMCoreImpl::buildUserOptions(c);
  EXPECT_FALSE(absent.storage);
  EXPECT_TRUE(absent.read_receipt);
  EXPECT_TRUE(absent.group_enable);
  EXPECT_EQ(absent.friend_flags, 0xFFFFFFFFull);
  EXPECT_EQ(absent.member_flags, 0xFFFFFFFFull);
  EXPECT_EQ(absent.group_flags, 0xFFFFFFFFFFFF7FFFull);
  EXPECT_TRUE(absent.friend_custom_tags.empty());
  EXPECT_FALSE(absent.notify);

  c.grpSetting = VixGroupSetting{};
  c.frdSetting = VixFriendshipSetting{0x5, {"A"}, {"B", "C"}};
  imcore::UserConfig set = VixIMCoreImpl::buildUserOptions(c);
  EXPECT_EQ(set.group_flags, 0u);
  EXPECT_EQ(set.member_flags, 0u);
  EXPECT_EQ(set.friend_flags, 0x5u);
  EXPECT_EQ(set.friend_custom_tags, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(BridgeTest, LoginSetsAppInfoEmptiesVideoCacheAndCleansCoreLogs) {
  VixIMCoreImpl::initTarsk();
  services_->printLog = true;
  access_->timeDiff = -5;
  touch(home_ / "cache" / "video" / "stale.mp4");
  const fs::path logs = home_ / "logs";
  touch(logs / "orlet_20200101.log");
  touch(logs / "kivrasdk_20200101.log");
  touch(logs / "orlet_recent.log");
  struct timeval old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
  utimes((logs / "orlet_20200101.log").c_str(), old);
  utimes((logs / "kivrasdk_20200101.log").c_str(), old);

  VixIMCoreImpl bridge(configFor("carol"), userFor("carol"));
  EXPECT_EQ(login(bridge, "144115").first, 0);
  imcore::AppInfo info = imcore::IMCoreCtx::GetInstance().GetAppInfo();
  EXPECT_EQ(info.platform, 3);
  EXPECT_EQ(info.framework_app_id, 537049206u);
  EXPECT_EQ(info.time_offset_s, -5);
  EXPECT_EQ(info.log_path, services_->logPath);
  EXPECT_EQ(info.image_cache_dir, caches().string() + "/image/");
  EXPECT_TRUE(fs::is_directory(info.image_cache_dir));
  EXPECT_TRUE(info.print_log);
  EXPECT_TRUE(fs::is_directory(home_ / "cache" / "video"));
  EXPECT_TRUE(fs::is_empty(home_ / "cache" / "video"));

  EXPECT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return !fs::exists(logs / "orlet_20200101.log"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(logs / "kivrasdk_20200101.log"));
  EXPECT_TRUE(fs::exists(logs / "orlet_recent.log"));

  // Per-user forwarding reaches the logged-in user.
  std::atomic<bool> ran{false};
  bridge.runOnTaskThread([&] { ran = true; });
  EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return ran.load(); }));
  bridge.runOnTaskThread(nullptr);
  bridge.logoutSdk();
  EXPECT_TRUE(imcore::IMCoreCtx::GetInstance().GetUser("carol")->IsGuard());
}

TEST_F(BridgeTest, FrameworkAppIdThatIsNoNumberGivesZero) {
  VixIMCoreImpl::initTarsk();
  access_->appid = "53x";
  VixIMCoreImpl bridge(configFor("dave"), userFor("dave"));
  EXPECT_EQ(login(bridge, "7").first, 0);
  EXPECT_EQ(imcore::IMCoreCtx::GetInstance().GetAppInfo().framework_app_id, 0u);
  bridge.logoutSdk();
}

TEST_F(BridgeTest, NoCurrentUserFailsOnTheMainLoopTouchingNothing) {
  VixIMCoreImpl bridge(VixUserConfig{}, userFor("erin"));
  touch(caches() / "erin_v4.msgstore");
  auto [code, text] = login(bridge, "8");
  EXPECT_EQ(code, 6014);
  EXPECT_EQ(text, "current user not login");
  EXPECT_FALSE(fs::exists(caches() / "image"));
  EXPECT_TRUE(fs::exists(caches() / "erin_v4.msgstore"));
}

TEST_F(BridgeTest, StoreThatCannotOpenFailsWith6019) {
  VixIMCoreImpl::initTarsk();
  world_->fail_init = true;
  VixIMCoreImpl bridge(configFor("frank"), userFor("frank"));
  auto [code, text] = login(bridge, "9");
  world_->fail_init = false;
  EXPECT_EQ(code, 6019);
  EXPECT_EQ(text, "local db operates failed");
  bridge.logoutSdk();
}

TEST_F(BridgeTest, CoreGetsTheSdkSinks) {
  VixIMCoreImpl::initTarsk();
  for (bool failInit : {false, true}) {
    SCOPED_TRACE(failInit ? "InitUser answers false" : "started");
    const std::string id = failInit ? "hank" : "gina";
    world_->fail_init = failInit;
    VixIMCoreImpl bridge(configFor(id), userFor(id));
    login(bridge, "11");
    world_->fail_init = false;
    std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(id);
    ASSERT_FALSE(user->IsGuard());  // the context keeps a user whose start failed
    EXPECT_NE(std::dynamic_pointer_cast<NotifyHandler>(user->GetNotify()), nullptr);
    EXPECT_NE(
        std::dynamic_pointer_cast<VixInnerGroupUpdateCallback>(user->GetGroupUpdateCallback()),
        nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VixInnerGroupTipsEventCallback>(
                  user->GetGroupTipsEventCallback()),
              nullptr);
    EXPECT_EQ(user->GetVideoCachePath(), services_->videoPath);
    auto transfer = std::dynamic_pointer_cast<imcore::FileTranserImpl>(user->GetFileTranser());
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->CacheDir(), caches().string() + "/upload/");
    struct stat st {};
    ASSERT_EQ(::stat((caches() / "upload").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    bridge.logoutSdk();
  }
}

TEST_F(BridgeTest, CacheAdaptersOnlyForSetListeners) {
  VixUserConfig c = configFor("ivy");
  imcore::UserConfig bare = VixIMCoreImpl::buildUserOptions(c);
  EXPECT_EQ(bare.friend_listener, nullptr);
  EXPECT_EQ(bare.group_listener, nullptr);
  c.friendshipProxyListener = std::make_shared<VixFriendshipProxyListener>();
  c.groupAssListener = std::make_shared<VixGroupAssistantListener>();
  imcore::UserConfig full = VixIMCoreImpl::buildUserOptions(c);
  EXPECT_NE(std::dynamic_pointer_cast<FriendshipProxyListenerImpl>(full.friend_listener), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<GroupAssistantCallback>(full.group_listener), nullptr);
}

TEST_F(BridgeTest, VersionReportsAndPushes) {
  VixIMCoreImpl::initTarsk();
  EXPECT_EQ(VixIMCoreImpl::getVersion(), "v2.5.4.10421.10420");

  const int before = world_->report_events.load();
  VixInnerReportItem item;
  item.event = 13;
  item.startMs = 1000;
  {
    // The end is stamped on the core's clock.
    // Kept for the process: the core's threads may still be reading it after it is removed.
    static platform::ManualClock clock(1'700'000'123'456);
    imcore::IMCoreCtx::GetInstance().SetClockForTesting(&clock);
    VixIMCoreImpl::ReportEvent(&item);
    imcore::IMCoreCtx::GetInstance().SetClockForTesting(nullptr);
  }
  EXPECT_EQ(item.endMs, 1'700'000'123'456u);
  VixIMCoreImpl::ReportEvent(nullptr);
  EXPECT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return world_->report_events.load() == before + 1; }));

  VixIMCoreImpl bridge(configFor("gina"), userFor("gina"));
  EXPECT_EQ(bridge.manualPush(std::string("\0\0\0", 3)), 0);
  EXPECT_TRUE(services_->sawLine("manualPush: packet shorter than its length prefix: 3"));
}

}  // namespace
}  // namespace orlet
