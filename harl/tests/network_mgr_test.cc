// The network manager's decisions with recording engines, checkers and notices, time on a
// manual clock: frequency limits, delays by reason, reachability changes, the Wi-Fi-over-WWAN
// case, staying disconnected, the idle rebuild, the switch to HTTP and the fallback timer.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/tests/LinkTestSupport.h"
#include "platform/Settings.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using testing::HarlThreadFixture;

// Checks when the manager builds, clears or switches a link, and which reason number it gives. The
// fakes open no connection: they record calls and hold the state the manager reads back, so a test
// sets that state by hand and then calls the manager's event methods as an engine would. Manager
// calls go through the fixture's thread, and delayed work comes due when the test advances the
// manual clock. Most tests therefore follow one pattern: connect, report an event, advance to just
// before or onto the due time, and count the builds.
struct Build {
  int reason;
  bool changeIP;
};

// A build leaves the engine connecting and a clear leaves it idle, but it does not become
// connected by itself. A test sets state to 3 and then reports the end of the build to the
// manager.
class FakeTcpEngine : public IHarlTcpEngine {
 public:
  std::vector<Build> builds;
  std::vector<int> clears;
  int state = 0;  // 0 idle, 1 connecting, 3 connected
  int writes = 0;
  int connLogResets = 0;
  void setEvent(IHarlTcpEngineEvent*) override {}
  void setDataDelegate(IHarlDataDelegate*) override {}
  void setUin(std::uint32_t) override {}
  void resetConnLog() override { ++connLogResets; }
  void buildConnect(const std::string&, std::int32_t reason, std::int32_t, bool,
                    bool changeIP) override {
    builds.push_back({reason, changeIP});
    state = 1;
  }
  void clearConnect(std::int32_t reason) override {
    // Clearing an idle engine is not recorded, so the list holds just the clears that ended a link
    // or a running build.
    if (state != 0) clears.push_back(reason);
    state = 0;
  }
  bool isConnecting() const override { return state == 1; }
  bool isConnected() const override { return state == 3; }
  bool tryWrite() override {
    ++writes;
    return true;
  }
  // Address and port are known from the start of a build, the connection number and client address
  // only once connected. This shows in which phase the manager read them.
  std::string connIP() const override { return state ? "10.0.0.1" : ""; }
  std::int32_t connPort() const override { return state ? 8080 : 0; }
  std::int32_t connNum() const override { return state == 3 ? 2 : 0; }
  std::string connClinetIP() const override { return state == 3 ? "1.2.3.4" : ""; }
};

// Not tied to its builds: the connected flag changes only when a test sets it, and connecting is
// always denied.
class FakeHttpEngine : public IHarlHttpEngineEx {
 public:
  std::vector<bool> builds;
  int clears = 0, sends = 0;
  bool connected = false;
  void setEvent(IHarlHttpEngineExEvent*) override {}
  void setDataDelegate(IHarlDataDelegate*) override {}
  void buildHttpConnect(bool, bool changeIP) override { builds.push_back(changeIP); }
  void clearHttpConnect(std::int32_t) override { ++clears; }
  void SendPacket() override { ++sends; }
  bool isConnecting() override { return false; }
  bool isConnected() override { return connected; }
  std::string host() override { return "h"; }
  std::int32_t port() override { return 80; }
  std::int32_t tryCount() override { return 1; }
};

// One object stands in for both checkers. The cancel function has the same signature in both
// interfaces, so a single override serves them and tcpCancels rises whichever one is cancelled.
struct FakeCheckers : IHarlTcpChecker, IHarlNetworkChecker {
  int arms = 0, ticks = 0, tcpCancels = 0, netStarts = 0, netCancels = 0;
  void arm() override { ++arms; }
  void tick() override { ++ticks; }
  void startTcpCheck() override { ++netStarts; }
  // Both interfaces name their cancel alike; one counter per checker is enough here.
  void cancelTcpCheck() override { ++tcpCancels; }
};

// Status and type share one value, which a test changes before it reports the change, because the
// manager asks for it while handling the event.
class FakeEnv : public IHarlNetworkEnv {
 public:
  int status = 1;
  int netStatus() override { return status; }
  int currentNetWorkType() override { return status; }
};

class FakeNotices : public IHarlNetworkMgrNotices {
 public:
  std::vector<std::tuple<int, int, int>> states;  // reason, channel, state
  std::vector<std::string> details;               // "ip:port:num" of state 3
  std::vector<int> apn, pollIp, handles;
  int flushes = 0, cancels = 0;
  bool upperSaysConnected = false;
  void NotifyNetworkState(int reason, int channel, int state, const std::string& ip, int port,
                          int num) override {
    states.emplace_back(reason, channel, state);
    if (state == 3) details.push_back(ip + ":" + std::to_string(port) + ":" + std::to_string(num));
  }
  void NotifyApnState(int s) override { apn.push_back(s); }
  void NotifyPollIpUpdated(int f) override { pollIp.push_back(f); }
  void NotifySocketHandle(int h) override { handles.push_back(h); }
  void NotifySocketFlowFlush() override { ++flushes; }
  bool isTcpConnected() override { return upperSaysConnected; }
  void cancelConnAndRecvEvent() override { ++cancels; }
  // Ignores the reason and counts matches of channel and state. Each comparison adds 0 or 1.
  int count(int channel, int state) const {
    int n = 0;
    for (auto& [r, c, s] : states) n += c == channel && s == state;
    return n;
  }
};

class FakeObserver : public IHarlNetworkMgrObserver {
 public:
  std::vector<std::string> events;
  void NotifyConnectAttempt() override { events.push_back("attempt"); }
  void NotifyToConnect(int r) override { events.push_back("to:" + std::to_string(r)); }
  void NotifyConnectSuccess() override { events.push_back("success"); }
  void NotifyConnectFail() override { events.push_back("fail"); }
  void NotifyDisConnect() override { events.push_back("dis"); }
  void NotifySigleDisConnect() override { events.push_back("single"); }
  void NotifyPreSendData() override { events.push_back("pre"); }
  void NotifyPreSendDataFail() override { events.push_back("prefail"); }
};

class NetworkMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager belongs to the framework thread from its creation on, so it is also made there.
    t_.run([&] { MakeManager(); });
  }
  // On the framework thread.
  void MakeManager() {
    HarlNetworkMgrModule::Deps d;
    d.clock = &t_.clock();
    d.params = &params_;
    d.env = &env_;
    d.connModeInfo = &mode_;
    d.lastSend = &lastSend_;
    d.notices = &notices_;
    d.tcpEngine = &tcp_;
    d.httpEngine = &http_;
    d.tcpChecker = &checkers_;
    d.networkChecker = &checkers_;
    mgr_ = std::make_unique<HarlNetworkMgrModule>(d);
    mgr_->Init(&observer_, nullptr);
  }
  void TearDown() override {
    // The manager goes first and on its own thread, while the clock and the fakes it points to
    // still exist.
    t_.run([&] { mgr_.reset(); });
  }
  // Runs on the framework thread, as every caller of the manager does.
  void on(std::function<void()> f) { t_.run(std::move(f)); }
  void connect() {
    on([&] { mgr_->HarlConnect(false); });
  }
  // Reads the count on the framework thread, so that it does not race with a build in progress.
  size_t builds() {
    size_t n = 0;
    on([&] { n = tcp_.builds.size(); });
    return n;
  }

  HarlThreadFixture t_;
  HarlParamMgr params_;
  FakeEnv env_;
  CHarlConnModeInfo mode_;
  HarlLastSendRecord lastSend_;
  FakeNotices notices_;
  FakeTcpEngine tcp_;
  FakeHttpEngine http_;
  FakeCheckers checkers_;
  FakeObserver observer_;
  // Declared last, so even without TearDown it would be destroyed before what it points to.
  std::unique_ptr<HarlNetworkMgrModule> mgr_;
};

TEST_F(NetworkMgrTest, CreatedDisconnectedThenTheApplicationConnectBuildsAtOnce) {
  on([&] {
    // A new manager starts in mode 0 and stays disconnected: asking for a connection returns false
    // and leaves no build behind, as the count of one after the connect shows.
    EXPECT_FALSE(mgr_->insureConnected());  // keepDisconnect until the application connects
    EXPECT_EQ(mgr_->connMode(), 0);
  });
  connect();
  on([&] {
    // The clock has not moved since the connect, so this build had no delay. It has reason 2 and
    // keeps the current address.
    ASSERT_EQ(tcp_.builds.size(), 1u);
    EXPECT_EQ(tcp_.builds[0].reason, 2);
    EXPECT_FALSE(tcp_.builds[0].changeIP);
    EXPECT_EQ(tcp_.connLogResets, 1);
    EXPECT_EQ(mgr_->connMode(), 1);
    EXPECT_EQ(mgr_->GetBgConnState(), 1);
    EXPECT_EQ(notices_.pollIp, (std::vector<int>{0}));
    EXPECT_TRUE(mgr_->insureConnected());  // connecting
  });
}

TEST_F(NetworkMgrTest, TooFrequentBuildsAreRefusedAndTheFirstRefusalIsReportedOnce) {
  connect();
  on([&] {
    // The connect and these 19 checks make 20 builds at the same clock time, which fills the limit
    // for ordinary reasons. The next one, from the network change, is refused.
    for (int i = 0; i < 19; ++i) mgr_->reconnectCheck(41);
    EXPECT_EQ(tcp_.builds.size(), 20u);
    env_.status = 1;
    mgr_->onNetChange(1);
  });
  // The refusal comes when the delayed build is due, not when the change is reported, so the clock
  // must move before the latch can be seen.
  t_.advance(100ms);  // wifiDelay
  on([&] {
    EXPECT_EQ(tcp_.builds.size(), 20u);
    EXPECT_TRUE(mgr_->tooFrequentLatchForTesting());
    EXPECT_EQ(notices_.count(1, 1), 1);
    // The report carries reason 13, that of the Wi-Fi change whose build was refused.
    EXPECT_EQ(std::get<0>(notices_.states.back()), 13);
    // A socket error is refused at once while the latch is set, without a second report.
    mgr_->onConnectError(13);
  });
  t_.advance(100ms);  // socketErrorDelay
  on([&] {
    EXPECT_EQ(tcp_.builds.size(), 20u);
    EXPECT_EQ(notices_.count(1, 1), 1);
  });
  // The application connect has the limit 30: the full check lets it through.
  connect();
  on([&] {
    // Build 21 is under the application's own limit of 30, and letting it through also clears the
    // latch.
    EXPECT_EQ(tcp_.builds.size(), 21u);
    EXPECT_EQ(tcp_.builds.back().reason, 2);
    EXPECT_FALSE(mgr_->tooFrequentLatchForTesting());
  });
  // Sixty seconds later the window is clear again.
  t_.advance(61s);
  on([&] { mgr_->onNetChange(1); });
  t_.advance(100ms);
  EXPECT_EQ(builds(), 22u);
}

TEST_F(NetworkMgrTest, InsureCheckWithinThreeSecondsOfAStartIsRefused) {
  connect();
  on([&] {
    // Sets the engine idle without telling the manager, so the manager can notice the loss only
    // when asked.
    tcp_.state = 0;  // the build died without a report
    EXPECT_FALSE(mgr_->insureConnected());
  });
  t_.advance(100ms);
  EXPECT_EQ(builds(), 1u);
  // Now 3.1 seconds after the start, past the guard. The call still returns false because no link
  // is up, but this time it schedules a build with reason 31, due 100 ms later.
  t_.advance(3s);
  on([&] { EXPECT_FALSE(mgr_->insureConnected()); });
  t_.advance(100ms);
  on([&] {
    ASSERT_EQ(tcp_.builds.size(), 2u);
    EXPECT_EQ(tcp_.builds[1].reason, 31);
    EXPECT_FALSE(tcp_.builds[1].changeIP);
  });
}

TEST_F(NetworkMgrTest, WifiWhileAWwanLinkIsUpKeepsTheLinkUntilTheTimerOrWwan) {
  // Set before connecting, so that the manager takes the link for a WWAN one.
  env_.status = 2;
  connect();
  on([&] {
    tcp_.state = 3;
    env_.status = 1;
    mgr_->onNetChange(1);
    // The working link is kept. The change starts a timer and a network check instead of a build.
    EXPECT_TRUE(tcp_.clears.empty());
    EXPECT_TRUE(mgr_->netChangeTimerForTesting());
    EXPECT_EQ(checkers_.netStarts, 1);
    env_.status = 2;
    mgr_->onNetChange(2);
    // Going back to WWAN cancels the timer, and an ordinary build with reason 12 follows after the
    // usual delay.
    EXPECT_FALSE(mgr_->netChangeTimerForTesting());
  });
  t_.advance(100ms);  // wwanDelay
  on([&] {
    ASSERT_EQ(tcp_.builds.size(), 2u);
    EXPECT_EQ(tcp_.builds[1].reason, 12);
  });

  // Again on Wi-Fi over a WWAN link: after networkChangeTimeout the link moves (53).
  on([&] {
    // The last build left the engine connecting; without a live link there would be nothing to
    // keep while the timer runs.
    tcp_.state = 3;
    env_.status = 1;
    mgr_->onNetChange(1);
  });
  // Takes the wait from the parameters, so the test still holds if their default changes.
  t_.advance(std::chrono::seconds(params_.networkChangeTimeout()));
  on([&] {
    ASSERT_EQ(tcp_.builds.size(), 3u);
    EXPECT_EQ(tcp_.builds[2].reason, 53);
  });
}

TEST_F(NetworkMgrTest, UnreachableAtConnectMakesTheNextChangeBuildWithoutDelay) {
  env_.status = 0;
  connect();
  on([&] {
    // Without a network the connect builds nothing and reports APN state 3 instead. It also leaves
    // a mark that the next change uses to skip its delay.
    EXPECT_TRUE(tcp_.builds.empty());
    EXPECT_EQ(notices_.apn, (std::vector<int>{3}));
    env_.status = 2;
    mgr_->onNetChange(2);
    ASSERT_EQ(tcp_.builds.size(), 1u);  // no wwanDelay
    EXPECT_EQ(tcp_.builds[0].reason, 12);
  });
}

TEST_F(NetworkMgrTest, AfterDisconnectNothingBuildsUntilTheNextConnect) {
  connect();
  on([&] {
    mgr_->HarlDisConnect();
    EXPECT_EQ(tcp_.clears, (std::vector<int>{1}));
    EXPECT_EQ(mgr_->GetBgConnState(), 0);
    EXPECT_FALSE(mgr_->insureConnected());
    // Three events that would otherwise lead to a build: a network change, a reconnect check and a
    // socket error.
    mgr_->onNetChange(1);
    mgr_->reconnectCheck(41);
    mgr_->onConnectError(12);
  });
  // Two seconds is more than the longest delay of the three, one second for error 12, so a build
  // that was merely delayed would show up here.
  t_.advance(2s);
  EXPECT_EQ(builds(), 1u);
  connect();
  EXPECT_EQ(builds(), 2u);
}

TEST_F(NetworkMgrTest, IdleForTwentyMinutesRebuildsEvenALiveLink) {
  connect();
  t_.advance(4s);  // past the 3-second guard of reason 31
  on([&] {
    tcp_.state = 3;
    // The limit is 1200 seconds since the last send. At 1199 the live link is accepted; at 1201 it
    // is cleared with reason 31 and built again, unless the clock was changed in between.
    lastSend_.lastSendSec = t_.clock().wallMs() / 1000 - 1199;
    EXPECT_TRUE(mgr_->insureConnected());
    lastSend_.lastSendSec = t_.clock().wallMs() / 1000 - 1201;
    lastSend_.clockChanged = true;  // a changed clock says nothing about idleness
    EXPECT_TRUE(mgr_->insureConnected());
    lastSend_.clockChanged = false;
    // Returns false although the engine is connected: the link has just been cleared, and its
    // replacement is still waiting for its delay.
    EXPECT_FALSE(mgr_->insureConnected());
    EXPECT_EQ(tcp_.clears, (std::vector<int>{31}));
  });
  t_.advance(100ms);  // socketErrorDelay
  on([&] {
    ASSERT_EQ(tcp_.builds.size(), 2u);
    EXPECT_EQ(tcp_.builds[1].reason, 31);
  });
}

TEST_F(NetworkMgrTest, FailedBuildOnAChangedNetworkSwitchesToHttpAtOnce) {
  connect();
  on([&] {
    // The flag is set from the beginning and a connect leaves it alone. It decides what a failed
    // build does: set, the manager goes to HTTP at once; cleared, it starts the fallback timer.
    ASSERT_TRUE(mode_.networkChanged);
    mgr_->onConnectEnd(false);
    EXPECT_EQ(mgr_->connMode(), 2);
    EXPECT_EQ(mgr_->lastReasonForTesting(), 51);
    EXPECT_EQ(http_.builds.size(), 1u);
    EXPECT_EQ(notices_.count(1, 4), 1);
    EXPECT_EQ(notices_.count(1, 6), 1);
    // The HTTP build is already running, so no timer is needed until that fails too.
    EXPECT_FALSE(mgr_->fallbackTimerForTesting());
    // Sending now goes to the HTTP channel and ticks the TCP checker.
    mgr_->trySendPacket();
    EXPECT_EQ(http_.sends, 1);
    EXPECT_EQ(checkers_.ticks, 1);
  });
}

TEST_F(NetworkMgrTest, ConnectErrorsBecomeReasons) {
  // Errors 12, 17 and 18 share reason 21 and wait a full second. The others have a reason each,
  // wait 0.1 seconds and mark the network as not stable.
  struct Row {
    int state;
    int reason;
    double delaySec;
  } rows[] = {{12, 21, 1.0}, {17, 21, 1.0}, {18, 21, 1.0}, {13, 24, 0.1},
              {14, 25, 0.1}, {15, 23, 0.1}, {16, 22, 0.1}};
  connect();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    t_.advance(61s);  // keep the frequency limit out of the way
    size_t before = builds();
    on([&] {
      // The build of the previous row left the engine connecting, and these errors concern a link
      // that was up.
      tcp_.state = 3;
      mgr_->onConnectError(row.state);
      EXPECT_EQ(mgr_->lastReasonForTesting(), row.reason);
      EXPECT_EQ(mgr_->notStableForTesting(), row.reason != 21);
    });
    // Stops 1 ms before the build is due, at 999 ms for reason 21 and 99 ms for the others. The
    // final millisecond must then bring exactly one build.
    t_.advance(std::chrono::milliseconds(static_cast<int>(row.delaySec * 1000) - 1));
    EXPECT_EQ(builds(), before);
    t_.advance(1ms);
    on([&] {
      ASSERT_EQ(tcp_.builds.size(), before + 1);
      EXPECT_EQ(tcp_.builds.back().reason, row.reason);
      // After a socket error the next build asks for another address, unlike the application's
      // connect.
      EXPECT_TRUE(tcp_.builds.back().changeIP);
    });
  }
  on([&] {
    size_t n = tcp_.builds.size();
    mgr_->onConnectError(7);  // not an error after the ping
    EXPECT_EQ(tcp_.builds.size(), n);
  });
}

TEST_F(NetworkMgrTest, NetworkDelayConfig) {
  on([&] {
    // The three fields are milliseconds and are stored as seconds: 200 becomes 0.2.
    mgr_->config("200|300|400");
    EXPECT_DOUBLE_EQ(mgr_->delayForTesting(0), 0.2);
    EXPECT_DOUBLE_EQ(mgr_->delayForTesting(1), 0.3);
    EXPECT_DOUBLE_EQ(mgr_->delayForTesting(2), 0.4);
    // With a field missing the whole text is ignored. The two values present are not applied, so
    // the first delay stays 0.2 and not 0.5.
    mgr_->config("500|600");
    EXPECT_DOUBLE_EQ(mgr_->delayForTesting(0), 0.2);
    EXPECT_DOUBLE_EQ(mgr_->delayForTesting(2), 0.4);
  });
  connect();
  on([&] {
    tcp_.state = 3;
    // Error 16 uses the third delay, so the build comes at 400 ms and not at the default 100.
    mgr_->onConnectError(16);
  });
  t_.advance(399ms);
  EXPECT_EQ(builds(), 1u);
  t_.advance(1ms);
  EXPECT_EQ(builds(), 2u);
}

TEST_F(NetworkMgrTest, EngineEventsGoToTheObserverAndUpward) {
  connect();
  on([&] {
    mgr_->onConnectAttempt();
    mgr_->onConnectStart();
    tcp_.state = 1;
    mgr_->onPreSendData(42);
    tcp_.state = 3;
    mgr_->onConnectEnd(true);
    // The client address is taken from the engine once the build succeeds, and is empty again
    // after the disconnect.
    EXPECT_EQ(mgr_->GetClientIP(), "1.2.3.4");
    // Success clears the flag, so a later failed build waits for the timer instead of going
    // straight to HTTP.
    EXPECT_FALSE(mode_.networkChanged);
    mgr_->onSigleDisConnect();
    mgr_->onPreSendDataFail();
    mgr_->onDisConnect(21);
    EXPECT_EQ(mgr_->GetClientIP(), "");
    // One entry for each event reported above, in the same order. The 2 in "to:2" is the reason of
    // the connect that began the build.
    EXPECT_EQ(observer_.events, (std::vector<std::string>{"attempt", "to:2", "pre", "success",
                                                          "single", "prefail", "dis"}));
    EXPECT_EQ(notices_.handles, (std::vector<int>{42}));
    // The last number is 0 because this notice went out while the engine was still connecting.
    // After the connection the fake would have given 2.
    EXPECT_EQ(notices_.details, (std::vector<std::string>{"10.0.0.1:8080:0"}));
    EXPECT_EQ(notices_.count(1, 2), 1);
    EXPECT_EQ(notices_.count(1, 5), 1);
    EXPECT_EQ(notices_.flushes, 1);
    // Sends in TCP mode are queued on the thread, never run inside the caller.
    mgr_->trySendPacket();
    EXPECT_EQ(tcp_.writes, 0);
  });
  // This block is queued behind the send, so the write has happened by the time it runs.
  on([&] { EXPECT_EQ(tcp_.writes, 1); });
}

TEST_F(NetworkMgrTest, OneFallbackTimerMovedByFailuresAndCancelledBySuccess) {
  // Cleared so that a failed build starts the fallback timer. With the flag set the manager would
  // switch to HTTP and there would be no timer to watch.
  mode_.networkChanged = false;
  connect();
  on([&] {
    mgr_->onConnectEnd(false);
    EXPECT_TRUE(mgr_->fallbackTimerForTesting());
    // The connect reported 0 and the failed build reported 1.
    EXPECT_EQ(notices_.pollIp, (std::vector<int>{0, 1}));
  });
  // The first failure would decide at 120 seconds. The second, at 60, moves that to 180, so at 120
  // there is still one build and at 180 the second comes, with reason 41 and another address.
  t_.advance(60s);
  on([&] { mgr_->onConnectEnd(false); });  // a second failure moves the decision
  t_.advance(60s);
  EXPECT_EQ(builds(), 1u);  // nothing at the first failure's 120 s
  t_.advance(60s);
  on([&] {
    ASSERT_EQ(tcp_.builds.size(), 2u);
    EXPECT_EQ(tcp_.builds[1].reason, 41);
    EXPECT_TRUE(tcp_.builds[1].changeIP);
  });
  // A failure followed by a success: the healthy link is left alone.
  on([&] {
    mgr_->onConnectEnd(false);
    tcp_.state = 3;
    mgr_->onConnectEnd(true);
    EXPECT_FALSE(mgr_->fallbackTimerForTesting());
  });
  // Longer than the 120-second wait, so a timer that had survived the success would have fired by
  // now.
  t_.advance(200s);
  EXPECT_EQ(builds(), 2u);
}

// The wait after a failed build depends on how long ago the link was last ready.
TEST_F(NetworkMgrTest, FallbackWaitIsShortSoonAfterAReadyLink) {
  mode_.networkChanged = false;
  struct Case {
    const char* what;
    bool everReady;
    std::chrono::seconds sinceReady;
    double wait;
  } cases[] = {
      {"no link was ever ready", false, 0s, 120}, {"ready just now", true, 0s, 5},
      {"ready 479 s ago", true, 479s, 5},         {"ready 480 s ago", true, 480s, 120},
      {"ready an hour ago", true, 3600s, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on([&] {
      // The time of the last ready link is kept in the manager, so a new one is made for every
      // case. Otherwise the earlier case would decide the wait.
      mgr_.reset();
      tcp_.state = 0;
      MakeManager();
    });
    connect();
    if (c.everReady) {
      on([&] {
        tcp_.state = 3;
        mgr_->onConnectEnd(true);
        // The link is dropped without a report, so the fallback wait is started by the failed
        // build below and not by a disconnect.
        tcp_.state = 0;
      });
      t_.advance(c.sinceReady);
    }
    const size_t before = builds();
    on([&] {
      mgr_->onConnectEnd(false);
      EXPECT_EQ(mgr_->fallbackWaitForTesting(), c.wait);
    });
    // One millisecond short of the wait, 4,999 or 119,999 ms, nothing may be built yet.
    t_.advance(std::chrono::milliseconds(static_cast<int>(c.wait * 1000) - 1));
    EXPECT_EQ(builds(), before);
    t_.advance(1ms);
    on([&] {
      ASSERT_EQ(tcp_.builds.size(), before + 1);
      EXPECT_EQ(tcp_.builds.back().reason, 41);
    });
  }
}

TEST_F(NetworkMgrTest, FallbackWaitsComeFromTheSettings) {
  platform::Settings::set("harl.reconnect_quick_wait_sec", "2");
  platform::Settings::set("harl.reconnect_wait_sec", "30");
  platform::Settings::set("harl.reconnect_recent_link_sec", "10");
  on([&] {
    // The manager from SetUp was made before the settings were changed. The waits are read when a
    // manager is created, so a new one is needed.
    mgr_.reset();
    MakeManager();
  });
  // Cleared before the waits are used: the new manager keeps what it read, and later tests see the
  // defaults.
  platform::Settings::clearOverrides();
  mode_.networkChanged = false;
  connect();
  on([&] {
    tcp_.state = 3;
    mgr_->onConnectEnd(true);
    tcp_.state = 0;
    mgr_->onConnectEnd(false);
    // The link was ready at this same clock time, so the quick wait of 2 seconds applies.
    EXPECT_EQ(mgr_->fallbackWaitForTesting(), 2);
  });
  // Eleven seconds is past the recent-link limit of 10, so the next failure gets the long wait of
  // 30.
  t_.advance(11s);
  on([&] {
    mgr_->onConnectEnd(false);
    EXPECT_EQ(mgr_->fallbackWaitForTesting(), 30);
  });
}

TEST_F(NetworkMgrTest, HttpModeFallsBackToTcpAfterTheFallbackTimer) {
  connect();
  on([&] {
    mgr_->onConnectEnd(false);  // networkChanged: to HTTP
    ASSERT_EQ(mgr_->connMode(), 2);
    // In HTTP mode a failed build has no further channel to turn to, so it starts the fallback
    // timer. No link was ready before, so the wait is the long one.
    mgr_->onHttpConnectEnd(false);
    EXPECT_TRUE(mgr_->fallbackTimerForTesting());
  });
  t_.advance(120s);
  on([&] {
    EXPECT_EQ(mgr_->connMode(), 1);
    EXPECT_EQ(tcp_.builds.back().reason, 41);
  });
}

TEST_F(NetworkMgrTest, PacketTimeoutSwitchesToHttpOnlyWithQuickHttp) {
  connect();
  on([&] {
    // With quick HTTP off, a packet timeout leaves the mode alone. After the parameter is set, the
    // same event switches to HTTP with reason 51.
    mgr_->onPacketTimeout();
    EXPECT_EQ(mgr_->connMode(), 1);
  });
  params_.HarlUpdateOpenQuickHttp(1);
  on([&] {
    mgr_->onPacketTimeout();
    EXPECT_EQ(mgr_->connMode(), 2);
    EXPECT_EQ(mgr_->lastReasonForTesting(), 51);
  });
}

TEST_F(NetworkMgrTest, TcpCheckOkReturnsToTcp) {
  connect();
  on([&] {
    mgr_->onConnectEnd(false);  // to HTTP
    http_.connected = true;
    // A working HTTP link arms the TCP checker, which looks for a way back to TCP.
    mgr_->onHttpConnectEnd(true);
    EXPECT_EQ(checkers_.arms, 1);
    // The checker's good news returns the manager to TCP at once, with reason 61 and without
    // waiting for a timer.
    mgr_->TcpCheckOkConnect();
    EXPECT_EQ(mgr_->connMode(), 1);
    EXPECT_EQ(tcp_.builds.back().reason, 61);
  });
}

TEST_F(NetworkMgrTest, ReasonNames) {
  // Names are compared exactly, including their spelling. A number without a name gives "unknown"
  // and not null, whether it lies between known ones, like 4, or after them, like 62.
  EXPECT_STREQ(HarlConnectReasonName(2), "AppInvoke_Connect");
  EXPECT_STREQ(HarlConnectReasonName(22), "SocketWirteError");
  EXPECT_STREQ(HarlConnectReasonName(61), "TcpCheckToTcp");
  EXPECT_STREQ(HarlConnectReasonName(4), "unknown");
  EXPECT_STREQ(HarlConnectReasonName(62), "unknown");
}

// Without the HTTP fallback built, the product's HTTP channel fails every build, and the
// fallback timer brings the manager back to TCP.
TEST(NetworkMgrWithoutHttp, HttpBuildsFailAndTheFallbackReturnsToTcp) {
  HarlThreadFixture t;
  HarlParamMgr params;
  FakeEnv env;
  CHarlConnModeInfo mode;
  FakeNotices notices;
  FakeTcpEngine tcp;
  FakeObserver observer;
  std::unique_ptr<HarlNetworkMgrModule> mgr;
  t.run([&] {
    // The HTTP engine, both checkers and the last-send record are left unset here, so the manager
    // has to work without them.
    HarlNetworkMgrModule::Deps d;
    d.clock = &t.clock();
    d.params = &params;
    d.env = &env;
    d.connModeInfo = &mode;
    d.notices = &notices;
    d.tcpEngine = &tcp;
    mgr = std::make_unique<HarlNetworkMgrModule>(d);
    mgr->Init(&observer, nullptr);
    mgr->HarlConnect(false);
    mgr->onConnectEnd(false);  // a changed network: to HTTP
    EXPECT_EQ(mgr->connMode(), 2);
  });
  // A second run, so that what the switch queued on the thread has been done before the failure on
  // channel 4 is looked for.
  t.run([&] {
    EXPECT_EQ(notices.count(4, 4), 1);
    EXPECT_TRUE(mgr->fallbackTimerForTesting());
  });
  t.advance(120s);
  t.run([&] {
    EXPECT_EQ(mgr->connMode(), 1);
    // The build of the connect and the one from the fallback, with no other in between.
    ASSERT_EQ(tcp.builds.size(), 2u);
    EXPECT_EQ(tcp.builds[1].reason, 41);
    // There is no TearDown here, so the manager is released on its own thread by hand, before the
    // locals it points to go away.
    mgr.reset();
  });
}

}  // namespace
}  // namespace harl

namespace harl {
namespace {

#ifndef NDEBUG
// The manager, like every module on "harlthread", refuses a call from another thread.
TEST_F(NetworkMgrTest, ACallFromAnotherThreadIsCaught) {
  // The fixture already has a second thread running, and a plain fork is unreliable then. This
  // style starts the test program anew for the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(mgr_->HarlConnect(false), "wrong thread");
  // The call died in the child process, so the manager in this one is untouched and has built
  // nothing.
  EXPECT_EQ(builds(), 0u);
}
#endif

}  // namespace
}  // namespace harl
