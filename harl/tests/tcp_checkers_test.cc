// The two TCP checkers with a fake manager and server lists and real probe connections to
// loopback SSO link peers, time on a manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "harl/net/HarlParamMgr.h"
#include "harl/net/TcpChecker.h"
#include "harl/net/networkChecker.h"
#include "harl/tests/HttpLinkTestSupport.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoLinkBehaviour;
using peer::sso::SsoLinkServer;
using testing::FakeLinkNeighbours;
using testing::HarlThreadFixture;

// Answers hellos with a frame the fake neighbours parse (same sequence number).
SsoLinkServer::FrameHandler HelloEcho(bool answer = true) {
  // The copy keeps the request's length and sequence bytes, and only byte 4 changes, which turns
  // the hello into an answer. The size guard leaves a frame without a fifth byte as it is. With
  // answer false the handler returns an empty list, so the hello is received but gets no reply.
  return [answer](std::size_t, const std::string& frame) {
    std::string reply = frame;
    if (reply.size() > 4) reply[4] = 'S';
    return answer ? std::vector<std::string>{reply} : std::vector<std::string>{};
  };
}

// The port is read before the local server is destroyed on return, so a probe to it is refused and
// logs "conn error:5".
int ClosedPort() {
  SsoLinkServer gone;
  return gone.port();
}

// Both checkers share one fake neighbour object, one parameter set and one manual clock. They are
// built, used and destroyed inside t_.run, on the loop thread.
class TcpCheckersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HarlTcpConnect::setUin(10001);
    t_.run([&] {
      tcp_ = std::make_unique<HarlTcpChecker>(&n_, &params_, &t_.clock());
      wifi_ = std::make_unique<HarlNetworkChecker>(&n_, &params_, &t_.clock());
    });
  }
  void TearDown() override {
    t_.run([&] {
      tcp_.reset();
      wifi_.reset();
    });
  }
  // Polls for about 10 s of real time (1000 tries, 10 ms apart) without moving the manual clock.
  // The predicate runs on the loop, so it may read the checkers directly.
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int TcpState() {
    int s = 0;
    t_.run([&] { s = static_cast<int>(tcp_->checkStateForTesting()); });
    return s;
  }

  // Declared first and so destroyed last: the checkers hold pointers to its clock, to params_ and
  // to n_.
  HarlThreadFixture t_;
  HarlParamMgr params_;
  FakeLinkNeighbours n_;
  std::unique_ptr<HarlTcpChecker> tcp_;
  std::unique_ptr<HarlNetworkChecker> wifi_;
};

TEST_F(TcpCheckersTest, TcpCheckStartsAtASendMoreThanTheIntervalAfterArmingAndNoAddressReArms) {
  SsoLinkServer server({}, HelloEcho());
  n_.tcp.entries = {FakeLinkNeighbours::Addr(server.port())};
  t_.run([&] { tcp_->arm(); });
  // Exactly 300 s is not yet more than the interval, so this tick leaves the check armed (state 1)
  // and opens no connection.
  t_.advance(300s);
  t_.run([&] { tcp_->tick(); });
  EXPECT_EQ(TcpState(), 1);
  EXPECT_TRUE(server.pings().empty());
  t_.advance(1s);
  // One loop task holds the tick and the assertions, so no socket event can change the state
  // between them.
  t_.run([&] {
    tcp_->tick();
    EXPECT_EQ(tcp_->checkStateForTesting(), 2u);
    EXPECT_EQ(tcp_->probeIdForTesting(), -1);
    tcp_->cancelTcpCheck();
    EXPECT_EQ(tcp_->checkStateForTesting(), 0u);
    EXPECT_EQ(tcp_->probeForTesting(), nullptr);
    tcp_->tick();  // idle: nothing
    EXPECT_EQ(tcp_->checkStateForTesting(), 0u);
  });
  // A check with no valid address waits for the next interval.
  t_.run([&] {
    n_.tcp.entries.clear();
    tcp_->arm();
  });
  t_.advance(301s);
  t_.run([&] {
    tcp_->tick();
    EXPECT_EQ(tcp_->checkStateForTesting(), 1u);
    EXPECT_EQ(tcp_->probeForTesting(), nullptr);
  });
}

TEST_F(TcpCheckersTest, TcpCheckSucceedsOnlyOnceTheKeepTimeHasPassedSinceArming) {
  testing::LogCapture log(8);
  // An interval of 10 s and a keep time of 60 s. The check starts at 11 s, and its first answer is
  // normal but comes too early to count as success.
  params_.HarlUpdateTcpCheckParams(10, 60);
  SsoLinkServer server({}, HelloEcho());
  n_.tcp.entries = {FakeLinkNeighbours::Addr(server.port())};
  t_.run([&] { tcp_->arm(); });
  t_.advance(11s);
  t_.run([&] { tcp_->tick(); });
  ASSERT_TRUE(Until([&] { return log.contains("recv normal"); }));
  t_.run([&] { EXPECT_EQ(n_.tcpCheckOk, 0); });
  EXPECT_EQ(TcpState(), 2);
  t_.advance(60s);  // the next hello, 71 s after arming
  ASSERT_TRUE(Until([&] { return n_.tcpCheckOk == 1; }));
  EXPECT_EQ(TcpState(), 0);
  // One hello at 11 s and one at 71 s, so the early answer did not end the check.
  EXPECT_EQ(server.frames().size(), 2u);
  EXPECT_TRUE(log.contains("check ok"));
}

TEST_F(TcpCheckersTest, TcpCheckFailuresWalkTheAddressesAndASlowAnswerIsFailure255) {
  testing::LogCapture log(8);
  SsoLinkBehaviour slow;
  // The delay is real time, which leaves room to move the manual clock by 10 s before the answer
  // arrives.
  slow.delay = 400ms;
  SsoLinkServer late(slow, HelloEcho());
  n_.tcp.entries = {FakeLinkNeighbours::Addr(ClosedPort()), FakeLinkNeighbours::Addr(late.port())};
  t_.run([&] { tcp_->arm(); });
  t_.advance(301s);
  t_.run([&] { tcp_->tick(); });
  // The hello must have been sent before the clock moves, or the 10 s would not count towards its
  // answer time.
  ASSERT_TRUE(late.waitForFrames(1));
  t_.advance(10s);  // the answer is still on its way
  ASSERT_TRUE(Until([&] { return tcp_->checkStateForTesting() == 1; }));
  EXPECT_TRUE(log.contains("conn error:5"));
  EXPECT_TRUE(log.contains("recv too slow:10"));
  EXPECT_TRUE(log.contains("conn error:255"));
  t_.run([&] {
    EXPECT_EQ(tcp_->probeForTesting(), nullptr);
    // Probe numbers count down from -1, so -2 is the probe to the second address.
    EXPECT_EQ(tcp_->probeIdForTesting(), -2);
    EXPECT_EQ(n_.tcpCheckOk, 0);
  });
}

TEST_F(TcpCheckersTest, NetworkCheckerWantsFourSecondsOfConnectionAndNineOfAnswer) {
  testing::LogCapture log(8);
  SsoLinkServer server({}, HelloEcho());
  n_.wifi.entries = {FakeLinkNeighbours::Addr(server.port())};
  // Unlike arm(), this connects at once, with no interval to wait out.
  t_.run([&] { wifi_->startTcpCheck(); });
  ASSERT_TRUE(Until([&] { return log.contains("conn ok"); }));
  t_.advance(3s);  // first hello, answered 3 s after the probe connected: too slow
  ASSERT_TRUE(Until([&] { return log.contains("recv too slow"); }));
  t_.run([&] { EXPECT_EQ(n_.tcpCheckOk, 0); });
  // The clock now stands 6 s after the connection, past the four seconds that the first answer at
  // 3 s fell short of.
  t_.advance(3s);
  ASSERT_TRUE(Until([&] { return n_.tcpCheckOk == 1; }));
  t_.run([&] { EXPECT_EQ(wifi_->checkStateForTesting(), 0u); });
}

TEST_F(TcpCheckersTest, NetworkCheckerFailsAHelloPendingOverThirtySecondsAtTheNextTick) {
  testing::LogCapture log(8);
  SsoLinkServer server({}, HelloEcho(false));
  n_.wifi.entries = {FakeLinkNeighbours::Addr(server.port())};
  t_.run([&] { wifi_->startTcpCheck(); });
  ASSERT_TRUE(Until([&] { return log.contains("conn ok"); }));
  t_.advance(3s);  // the first hello
  // Without this wait the clock could run on before the hello is out, and its age would be less
  // than the steps below add up to.
  ASSERT_TRUE(server.waitForFrames(1));
  for (int i = 0; i < 10; ++i) t_.advance(3s);  // 30 s old: still waiting
  EXPECT_FALSE(log.contains("conn error:8"));
  // The hello is now 33 s old, over the limit of 30.
  t_.advance(3s);
  ASSERT_TRUE(Until([&] { return log.contains("conn error:8"); }));
  EXPECT_TRUE(log.contains("timeout"));
  t_.run([&] { EXPECT_EQ(wifi_->checkStateForTesting(), 1u); });
}

TEST_F(TcpCheckersTest, NetworkCheckerWaitsForTheNextTickAfterEveryAddressFailed) {
  testing::LogCapture log(8);
  n_.wifi.entries = {FakeLinkNeighbours::Addr(ClosedPort())};
  t_.run([&] { wifi_->startTcpCheck(); });
  ASSERT_TRUE(Until([&] { return log.count("conn error:5") == 1; }));
  // Real time in which a retry made too early would show up, while the manual clock stands still.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count("conn error:5"), 1u);  // no new probe until the tick
  t_.advance(3s);
  ASSERT_TRUE(Until([&] { return log.count("conn error:5") == 2; }));
  t_.run([&] {
    EXPECT_EQ(wifi_->probeIdForTesting(), -2);
    wifi_->cancelTcpCheck();
  });
}

}  // namespace
}  // namespace harl
