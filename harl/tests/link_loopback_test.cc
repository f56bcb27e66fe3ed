// The TCP link end to end on loopback: the packet module, the network manager and the TCP
// engine over real server lists and statistics (files in a temporary home), three SSO link
// peers answering through the SSO command router, Wi-Fi reachability and a manual clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/net/NetworkMgrModule.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/TcpEngine.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/PacketTestSupport.h"
#include "harl/tests/PortGate.h"
#include "harl/tests/support/LoopbackStack.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/ServerListPeer.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoLinkBehaviour;
using peer::sso::SsoLinkServer;
using testing::kUin;

class LinkLoopbackTest : public testing::LoopbackStackTest {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    auto handler = [this](size_t, const std::string& frame) { return Route(frame); };
    // The first server never answers "Demo.Later": the request waits for its reply there.
    auto handlerA = [this](size_t, const std::string& frame) {
      std::lock_guard<std::mutex> lock(routerMu_);
      auto frames = router_.Handle(frame).frames;
      if (!router_.requests().empty() && router_.requests().back().command == "Demo.Later") {
        frames.clear();
      }
      return frames;
    };
    SsoLinkBehaviour silent;
    silent.silent = true;
    a_ = std::make_unique<SsoLinkServer>(SsoLinkBehaviour{}, handlerA);
    b_ = std::make_unique<SsoLinkServer>(SsoLinkBehaviour{}, handler);
    s_ = std::make_unique<SsoLinkServer>(silent, handler);
    {
      SsoLinkServer gone;
      closedPort_ = gone.port();
    }
    lists_ = std::make_unique<peer::sso::ServerListFixture>("127.0.0.1", ListPorts());
    params_.HarlUpdatePingBlockCheckTimeout(30);  // the ping time-out (20 s) decides first
    StartStack();
  }

  // The ports every server list names, in order.
  virtual std::vector<int> ListPorts() { return {closedPort_, a_->port(), s_->port(), b_->port()}; }

  void AfterCreate() override {
    HarlPacketModule* module = module_.get();
    HarlTcpConnect::setBlockCheckHandler([module] { module->StartBlockCheck(); });
  }
  void BeforeDestroy() override { HarlTcpConnect::setBlockCheckHandler(nullptr); }

  void TearDown() override {
    StopStack();
    a_.reset();
    b_.reset();
    s_.reset();
    lists_.reset();
    HomeFixture::TearDown();
  }

  int LinkPort() {
    int port = 0;
    Run([&] { port = mgr_->isTcpConnected() ? mgr_->connPort() : 0; });
    return port;
  }
  std::int32_t Send(const std::string& cmd, int timeout = 30) { return SendWithin(cmd, timeout); }
  std::pair<int, int> Counts(int port) {
    std::int32_t ok = 0, failed = 0;
    Run([&] { stats_->GetConnectCounts("127.0.0.1", port, &ok, &failed); });
    return {ok, failed};
  }

  std::unique_ptr<SsoLinkServer> a_, b_, s_;
  int closedPort_ = 0;
};

TEST_F(LinkLoopbackTest, RequestsRoundTripThroughResetsServerChangesAndPushedLists) {
  testing::LogCapture log(8);
  // On failure the framework's log tells what the link did.
  struct DumpOnFailure {
    testing::LogCapture& log;
    ~DumpOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      for (const auto& l : log.lines()) printf("%s %s\n", l.tag.c_str(), l.message.c_str());
    }
  } dump{log};
  Login();

  // The closed port refuses (not counted against it); the second address echoes the ping.
  Run([&] { mgr_->HarlConnect(false); });
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(LinkPort(), a_->port());
  EXPECT_EQ(Counts(closedPort_).second, 0);
  ASSERT_EQ(a_->pings().size(), 1u);
  EXPECT_EQ(a_->pings()[0].substr(8, 4), std::string("\x00\x00\x27\x11", 4));  // user 10001

  // A keyed request round-trips; its state-3 notice carries the peer's body.
  peer::sso::SsoScript echo;
  echo.body = std::string("\x00\x00\x00\x0Bpeer!!!", 11);
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script("Demo.Echo", echo);
  }
  std::int32_t first = Send("Demo.Echo");
  ASSERT_TRUE(Until([&] { return !rec_.For(first).empty(); }));
  auto notices = NoticesOf(first);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].state, 3);
  EXPECT_EQ(notices[0].data, echo.body);

  // A request waiting for its reply when the peer resets the link is parked.
  peer::sso::SsoScript never;
  never.drop = true;
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script("Demo.Later", echo);
  }
  std::int32_t parked = Send("Demo.Later", 120);
  ASSERT_TRUE(a_->waitForFrames(2));
  const int bSuccessBefore = Counts(b_->port()).first;
  a_->resetConnection(0);
  ASSERT_TRUE(Until([&] { return mgr_->lastReasonForTesting() == 21; }));
  EXPECT_TRUE(log.contains("onConnect:2,state:12"));
  Advance(999ms);
  EXPECT_EQ(s_->acceptedCount(), 0u);
  const std::size_t pingTimersBefore = log.count("[read ping begin]");
  Advance(1ms);
  // The next server is the silent one: its ping time-out counts as one failure. The time-out
  // runs from the ping's write, which follows the accept in real time.
  ASSERT_TRUE(Until([&] { return s_->acceptedCount() == 1; }));
  ASSERT_TRUE(Until([&] { return log.count("[read ping begin]") > pingTimersBefore; }));
  Advance(std::chrono::seconds(params_.pingTimeout()));
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(LinkPort(), b_->port());
  EXPECT_EQ(Counts(s_->port()).second, 1);
  EXPECT_EQ(Counts(b_->port()).first, bSuccessBefore + 1);
  // The parked request left again on the new link at priority 109 and was answered there.
  ASSERT_TRUE(Until([&] { return !rec_.For(parked).empty(); }));
  EXPECT_EQ(NoticesOf(parked)[0].state, 3);
  EXPECT_TRUE(log.contains("seqId:" + std::to_string(parked) + ", send priority:109"));

  // The statistics file holds the failure.
  Run([&] { stats_->SaveToFile(); });
  Run([&] {
    CHarlServerListInfoTable::Neighbours tn;
    tn.nameString = [this](const std::string& id) { return GetCurrentWifiName(&shim_, id); };
    tn.failRateWeight = [] { return 5; };
    tn.clock = &clock_;
    CHarlServerListInfoTable reread(tn);
    reread.SetNetworkIdentity("aa:bb:cc:dd:ee:ff");
    reread.loadFromFile();
    std::int32_t ok = 0, failed = 0;
    reread.GetConnectCounts("127.0.0.1", s_->port(), &ok, &failed);
    EXPECT_EQ(failed, 1);
  });

  // A reply time-out while connected sends the block probe; the peer's answer says no block.
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script("Demo.Lost", never);
  }
  std::int32_t lost = Send("Demo.Lost", 10);
  ASSERT_TRUE(b_->waitForFrames(2));
  // The check runs every 5 s and counts a fresh request down by its age only: two or three
  // turns. A turn's timers have run once `Advance` returns.
  for (int i = 0; i < 4 && NoticesOf(lost).empty(); ++i) Advance(5s);
  EXPECT_EQ(NoticesOf(lost).size(), 1u);
  EXPECT_TRUE(Until([&] { return log.contains("tcp block check: no block"); }));
  EXPECT_EQ(LinkPort(), b_->port());

  // A pushed server list: once the queues are idle, reason 34 moves the link to its first
  // address.
  peer::sso::ServerList pushed;
  pushed.tcp = {{"127.0.0.1", a_->port()}, {"127.0.0.1", b_->port()}};
  pushed.iTimeout = 5;
  std::string push;
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    push = peer::sso::BuildConfigPush(accounts_, kUin, pushed, 1);
  }
  ASSERT_TRUE(b_->push(0, push));
  ASSERT_TRUE(Until([&] { return log.contains("Push server list"); }));
  std::int32_t after = Send("Demo.Echo");
  ASSERT_TRUE(Until([&] { return !rec_.For(after).empty(); }));
  Advance(5s);
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected() && mgr_->connPort() == a_->port(); }));
  EXPECT_EQ(mgr_->lastReasonForTesting(), 34);
}

}  // namespace
}  // namespace harl

namespace harl {
namespace {

// The one server of the list restarts: it goes away (the rebuild meets a closed port) and comes
// back on the same port.
class LinkRestartTest : public LinkLoopbackTest {
 protected:
  std::vector<int> ListPorts() override {
    gate_ = std::make_unique<testing::PortGate>(b_->port());
    return {gate_->port()};
  }
  void TearDown() override {
    gate_->Close();
    LinkLoopbackTest::TearDown();
    gate_.reset();
  }
  // The server goes away; returns once the failed rebuild armed its fallback.
  bool GoAway() {
    gate_->Close();
    if (!Until([&] { return !mgr_->isTcpConnected(); })) return false;
    Advance(100ms);  // the socket-error delay: the rebuild meets the closed port
    return Until([&] { return mgr_->fallbackTimerForTesting(); });
  }
  double Wait() {
    double wait = 0;
    Run([&] { wait = mgr_->fallbackWaitForTesting(); });
    return wait;
  }
  // Steps the clock a second at a time; false when the link was ready before `seconds` passed.
  bool StaysDownFor(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      Advance(1s);
      if (gate_->acceptedCount() != accepted_) return false;
    }
    return true;
  }
  std::unique_ptr<testing::PortGate> gate_;
  size_t accepted_ = 0;
};

TEST_F(LinkRestartTest, BackWithinSecondsAfterARestartAndAfterTwoMinutesWhenLongDown) {
  testing::LogCapture log(8);
  Login();
  Run([&] { mgr_->HarlConnect(false); });
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(LinkPort(), gate_->port());

  // A request waits for its reply when the server goes away: it is parked.
  peer::sso::SsoScript never;
  never.drop = true;
  peer::sso::SsoScript echo;
  echo.body = std::string("\x00\x00\x00\x0Bpeer!!!", 11);
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script("Demo.Later", never);
  }
  std::int32_t parked = Send("Demo.Later", 120);
  ASSERT_TRUE(Until([&] { return FramesWithSeq(parked) == 1; }));  // dropped by the router
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script("Demo.Later", echo);
  }
  ASSERT_TRUE(GoAway());
  EXPECT_EQ(Wait(), 5);
  accepted_ = gate_->acceptedCount();

  // Three seconds later the server is back; the fallback decides at five.
  ASSERT_TRUE(StaysDownFor(3));
  ASSERT_TRUE(gate_->Open());
  ASSERT_TRUE(StaysDownFor(1));
  Advance(1s);
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(mgr_->lastReasonForTesting(), 41);
  EXPECT_EQ(gate_->acceptedCount(), accepted_ + 1);

  // The parked request left once more, on the new link, and was answered once.
  ASSERT_TRUE(Until([&] { return !rec_.For(parked).empty(); }));
  EXPECT_EQ(NoticesOf(parked).size(), 1u);
  EXPECT_EQ(NoticesOf(parked)[0].state, 3);
  EXPECT_EQ(FramesWithSeq(parked), 2u);

  // Pushes flow on the new link.
  std::string push;
  {
    std::lock_guard<std::mutex> lock(routerMu_);
    push = peer::sso::BuildPush(accounts_, kUin, "im_open_push.msg_push",
                                std::string("\x00\x00\x00\x08push", 8), 1);
  }
  ASSERT_TRUE(b_->push(b_->acceptedCount() - 1, push));
  ASSERT_TRUE(Until([&] {
    for (const auto& n : rec_.notices)
      if (n.cmd == "im_open_push.msg_push") return true;
    return false;
  }));

  // A link built ten minutes ago was ready until the restart took it: the quick wait again.
  Advance(600s);
  ASSERT_NE(LinkPort(), 0);
  ASSERT_TRUE(GoAway());
  EXPECT_EQ(Wait(), 5);
  accepted_ = gate_->acceptedCount();

  // Still down when the fallback fires 481 s after the loss: its failed build waits the long
  // time.
  Advance(481s);
  ASSERT_TRUE(Until([&] { return mgr_->fallbackTimerForTesting() && Wait() == 120; }));
  EXPECT_EQ(gate_->acceptedCount(), accepted_);
  ASSERT_TRUE(gate_->Open());
  ASSERT_TRUE(StaysDownFor(119));
  Advance(1s);
  ASSERT_TRUE(Until([&] { return mgr_->isTcpConnected(); }));
  EXPECT_EQ(mgr_->lastReasonForTesting(), 41);
}

}  // namespace
}  // namespace harl
