// The network environment (reachability changes, network type, clock changes) and the
// reachability monitor with its Linux source.

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/NetworkEnv.h"
#include "harl/tests/TestSupport.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

// Checks how reachability turns into a network type, events and hook calls, first with a fake
// monitor and then with the system's own source. The environment lives on a run loop thread: it is
// created, driven and destroyed there by posted blocks that the test waits for. Hooks and the
// event receiver write into one list, so the order between them is checked as well as their
// values. The flag tests call static functions and need no loop.
class IdleSource : public IReachabilitySource {
 public:
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(std::uint32_t* flags) override {
    *flags = 0;
    return true;
  }
};

// A monitor whose status the test sets and whose change notice the test posts.
class FakeReachability : public HarlNetReachability {
 public:
  // The base class gets a source that does not call back, so Fire is what causes a change notice.
  FakeReachability() : HarlNetReachability(std::make_unique<IdleSource>(), false, "fake") {}
  int currentReachabilityStatus() override { return status; }
  // The status must be set before the notice goes out, because the environment reads it while
  // handling the notice. That happens before Fire returns, so several calls in a row give separate
  // entries.
  void Fire(int newStatus) {
    status = newStatus;
    PostChanged();
  }
  int status = 1;
};

class Recorder : public IHarlNetEnvEvent {
 public:
  // Records the new type next to the one the environment still holds. "net:2 was 1" shows that the
  // event comes before the stored type is updated.
  void onNetChange(int type) override {
    events.push_back("net:" + std::to_string(type) + " was " + std::to_string(env->networkType()));
  }
  HarlNetworkEnv* env = nullptr;
  std::vector<std::string> events;
};

// Counts the process's open descriptors, skipping the dot entries. The one opendir itself holds is
// included, but it is in both counts the test compares, so it cancels out.
int OpenFds() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

class NetworkEnvTest : public ::testing::Test {
 protected:
  // The environment's counts outlive a single object. Without the reset, clock changes from an
  // earlier test would use up part of the first hundred.
  void SetUp() override { HarlNetworkEnv::ResetCountsForTesting(); }
  void TearDown() override {
    // Both objects have to go on the loop's thread, so this is posted and waited for before the
    // loop shuts down.
    loop_.postAndWait([this] {
      env_.reset();
      other_.reset();
    });
    loop_.shutdown();
  }
  // Creates the environment on the loop with a fake monitor.
  void MakeEnv(int initialStatus) {
    loop_.postAndWait([&] {
      auto reach = std::make_unique<FakeReachability>();
      // Set before the environment exists, since it takes its first type from the monitor while
      // being set up. That is the "phone" entry which opens each expected list.
      reach->status = initialStatus;
      // Kept before ownership moves to the environment; the pointer is good until env_ is reset.
      fake_ = reach.get();
      HarlNetworkEnv::Hooks hooks;
      hooks.notifyPhoneNetworkType = [this](int t) {
        recorder_.events.push_back("phone:" + std::to_string(t));
      };
      hooks.startPortalDetect = [this] { recorder_.events.push_back("portal"); };
      hooks.setClockChangedMark = [this] { ++marks_; };
      // A forced request adds 1 and an unforced one 1000, so a single unforced call would spoil
      // the expected total of 100.
      hooks.sendCorrectTimeRequest = [this](bool force) { corrections_ += force ? 1 : 1000; };
      // The last argument leaves the clock watch off, so clock changes come from the test's own
      // calls.
      env_ = std::make_unique<HarlNetworkEnv>(hooks, std::move(reach), false);
      recorder_.env = env_.get();
      env_->setEvent(&recorder_);
    });
  }

  platform::RunLoopThread loop_{"harlthread"};
  std::unique_ptr<HarlNetworkEnv> env_;
  std::unique_ptr<FakeReachability> other_;
  FakeReachability* fake_ = nullptr;
  Recorder recorder_;
  int marks_ = 0;
  int corrections_ = 0;
};

TEST_F(NetworkEnvTest, ReachabilityChangesBecomeNetChanges) {
  MakeEnv(1);
  loop_.postAndWait([&] {
    EXPECT_EQ(env_->networkType(), 1);
    fake_->Fire(2);
    fake_->Fire(1);
    fake_->Fire(0);
    // Status 7 is outside the known range: netStatus returns it as it is, while the network type
    // becomes 2 and goes to the phone hook without a net event.
    fake_->Fire(7);  // no event; the type still follows the status
    EXPECT_EQ(env_->netStatus(), 7);
    EXPECT_EQ(env_->currentNetWorkType(), 2);
  });
  // Each handled change gives its net event first and the phone type last. Portal detection runs
  // between them for status 1 and 0, but not for 2.
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"phone:1", "net:2 was 1", "phone:2", "net:1 was 2", "portal",
                                      "phone:1", "net:0 was 1", "portal", "phone:0", "phone:2"}));
}

TEST_F(NetworkEnvTest, AnotherMonitorsNoticeChangesNothing) {
  MakeEnv(0);
  loop_.postAndWait([&] {
    other_ = std::make_unique<FakeReachability>();
    // The other monitor says 2 while the environment's own says 0. If its notice were accepted, a
    // "net:2" entry would appear; a null monitor is ignored in the same way.
    other_->Fire(2);
    env_->reachabilityChanged(nullptr);
    EXPECT_EQ(env_->networkType(), 0);
  });
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"phone:0"}));
}

TEST_F(NetworkEnvTest, ClockChangesMarkAndCorrectTheFirstHundred) {
  MakeEnv(1);
  for (int i = 0; i < 100; ++i) env_->onSystemClockChanged();  // from another thread
  // The calls above only reach the loop by being posted. Waiting for an empty block lets those
  // before it finish, so the counters can then be read from this thread.
  loop_.postAndWait([] {});
  EXPECT_EQ(marks_, 100);
  EXPECT_EQ(corrections_, 100);
  // The 101st change still sets the mark but no longer sends a correction request.
  env_->onSystemClockChanged();
  loop_.postAndWait([] {});
  EXPECT_EQ(marks_, 101);
  EXPECT_EQ(corrections_, 100);
}

// Reachable alone gives 1. A required connection turns that to 0 unless it can come up on traffic
// or on demand, and a needed intervention turns it back to 0. Local Wi-Fi needs both reachable and
// direct.
TEST(NetReachabilityTest, StatusFromFlags) {
  struct Row {
    std::uint32_t flags;
    int network;
    int localWiFi;
  } rows[] = {
      {0, 0, 0},
      {kReachFlagReachable, 1, 0},
      {kReachFlagReachable | kReachFlagIsDirect, 1, 1},
      {kReachFlagIsDirect, 0, 0},
      {kReachFlagReachable | kReachFlagConnectionRequired, 0, 0},
      {kReachFlagReachable | kReachFlagConnectionRequired | kReachFlagConnectionOnTraffic, 1, 0},
      {kReachFlagReachable | kReachFlagConnectionRequired | kReachFlagConnectionOnDemand, 1, 0},
      {kReachFlagReachable | kReachFlagConnectionRequired | kReachFlagConnectionOnTraffic |
           kReachFlagInterventionRequired,
       0, 0},
      {kReachFlagConnectionRequired | kReachFlagConnectionOnTraffic, 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HarlNetReachability::networkStatusForFlags(row.flags), row.network) << row.flags;
    EXPECT_EQ(HarlNetReachability::localWiFiStatusForFlags(row.flags), row.localWiFi) << row.flags;
  }
}

// The status is read for every packet the link sends: the flags go to the log as an event (a
// level the access layer files as information, never a warning), once per change.
TEST(NetReachabilityTest, LogsTheFlagsOnceEachChangeBelowWarnings) {
  struct Line {
    int level;
    std::string text;
  };
  // The hook holds its own share of the list, so the list lives as long as the hook does.
  auto lines = std::make_shared<std::vector<Line>>();
  const int level = FrameworkLogLevel();
  SetFrameworkLogHook(
      [lines](int level, const char* tag, const char*, const char*, int, const char* message) {
        // The hook receives other framework messages too, and those would upset the count of
        // three.
        if (std::string(message).find("Reachability Flag Status") != std::string::npos)
          lines->push_back({level, message});
      },
      8);
  const std::uint32_t direct = kReachFlagReachable | kReachFlagIsDirect;
  // Fifty reads of the same flags log one line, and the changed flags a second. The local Wi-Fi
  // function logs the third although the flags are the same, because it tracks its own last value;
  // its repeat adds nothing.
  for (int i = 0; i < 50; ++i) HarlNetReachability::networkStatusForFlags(direct);
  HarlNetReachability::networkStatusForFlags(kReachFlagReachable);
  HarlNetReachability::localWiFiStatusForFlags(kReachFlagReachable);
  HarlNetReachability::localWiFiStatusForFlags(kReachFlagReachable);
  // Restored before the first assertion, so a failure cannot leave the hook installed for later
  // tests.
  SetFrameworkLogHook(nullptr, level);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].text, "Reachability Flag Status: R ------d networkStatusForFlags");
  EXPECT_EQ((*lines)[2].text, "Reachability Flag Status: R ------- localWiFiStatusForFlags");
  // Framework levels 4 and 5 are the access layer's events: in its log file, not on the terminal
  // (2 and 3 are its failures and warnings, 6 and above per-packet detail kept out of the file).
  for (const Line& line : *lines) {
    EXPECT_GE(line.level, 4) << line.text;
    EXPECT_LE(line.level, 5) << line.text;
  }
}

TEST(NetReachabilityTest, LinuxSourceStartsReportsAndStops) {
  platform::RunLoopThread loop("harlthread");
  // Taken after the loop exists, so that the loop's own descriptors are in both counts.
  const int before = OpenFds();
  loop.postAndWait([] {
    // The plus turns each lambda into a plain function pointer; three different closure types
    // could not share one braced list.
    for (auto make : {+[] { return HarlNetReachability::reachabilityForInternetConnection(); },
                      +[] { return HarlNetReachability::reachabilityForLocalWiFi(); },
                      +[] { return HarlNetReachability::reachabilityWithHostName("localhost"); }}) {
      auto monitor = make();
      ASSERT_TRUE(monitor);
      EXPECT_TRUE(monitor->startNotifier());
      int status = monitor->currentReachabilityStatus();
      // The result depends on the machine's network, so both 0 and 1 are accepted.
      EXPECT_TRUE(status == 0 || status == 1) << status;
      EXPECT_FALSE(monitor->connectionRequired());
      monitor->stopNotifier();
      EXPECT_TRUE(monitor->startNotifier());  // restartable; released while running
    }
    // The environment over the system source and the clock watch.
    HarlNetworkEnv env({}, nullptr, true);
    EXPECT_GE(env.networkType(), 0);
  });
  // Equal counts show that the descriptors are closed both by an explicit stop and by destroying a
  // monitor that is still running.
  EXPECT_EQ(OpenFds(), before);
  // An empty host name yields no monitor at all, not one that fails later.
  EXPECT_FALSE(HarlNetReachability::reachabilityWithHostName(""));
  // Off any run loop the notifier cannot start.
  auto monitor = HarlNetReachability::reachabilityForInternetConnection();
  EXPECT_FALSE(monitor->startNotifier());
  loop.shutdown();
}

}  // namespace
}  // namespace harl
