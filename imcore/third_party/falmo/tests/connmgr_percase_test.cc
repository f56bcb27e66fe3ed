// The connection manager's passes against the transfer peer on 127.0.0.1 (real loop thread,
// manual clock), and the IP-stack detection over fixture routing files with its probes and
// resolver replaced. Server list, session and failure counter are process-wide: one process
// per case.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace openfalmo {
namespace {

namespace fp = peer::falmo;

// Drives ConnMgr one pass at a time and ConnStack over canned inputs, then checks the events and
// states that come out. A manager case queues requests in the recording worker, runs a pass on the
// loop thread and reads back event strings such as "sent:", "back:", "closed:" and "heartbeat:",
// while the connections are real sockets to the FalmoServer peer. Idle time passes only when a
// case advances the manual clock. The stack cases write their own routing tables into a temporary
// folder, so the routes read are the fixture's and not the host's.
const std::string kMgrKey = "mgr-session-key!";
const std::string kMgrTicket = "mgr-ticket-00001";

sockaddr_in mgrAddr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

// Fixes the stack answer at 1, the value the stack cases below expect for IPv4 alone, so the
// manager cases don't depend on the host's routes.
class Ipv4Stack : public IConnStack {
 public:
  int getLocalIpStack() override { return 1; }
};

class FalmoConnMgrTest : public ::testing::Test {
 protected:
  // The server and SessionConf get the same key and ticket, so the two ends agree. The
  // process-wide settings are filled in before the manager exists, and the failure counter is
  // cleared so that a case can compare it with an exact number.
  FalmoConnMgrTest() : server_(kMgrKey, kMgrTicket, "0123456789abcdef") {
    platform::Clock::setProcessClockForTesting(&clock_);
    UserConf::instance().setUserInfo("144115198000000011", 1400000001);
    SessionConf::instance().setFalmoSessionInfo(kMgrTicket, kMgrKey);
    ServerConf::instance().setServerAddr({mgrAddr(server_.port())}, "");
    TcpConnection::resetFailuresForTesting();
    loop_ = std::make_unique<testing::LoopThread>(&clock_);
    // The manager is built on the loop thread, where the cases also drive it. The fixed stack goes
    // in before activate(), so activation already runs with it.
    loop_->run([&] {
      mgr_ = std::make_unique<ConnMgr>(&worker_, &loop_->loop());
      mgr_->setConnStack(&stack_);
      mgr_->activate();
    });
  }
  // The loop goes before the manager, so no loop thread is left to call into mgr_ while it is
  // destroyed. The process clock is put back while clock_ is still alive, because members are
  // destroyed only after this body.
  ~FalmoConnMgrTest() override {
    loop_.reset();
    mgr_.reset();
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  // One manager pass. run() has to finish the lambda before it returns: the helpers here capture
  // locals by reference and read them straight afterwards.
  void pass() {
    loop_->run([&] { mgr_->handle(); });
  }
  // Copies id and state on the loop thread, so the caller compares a snapshot while the live
  // connections may already have moved on.
  std::map<uint32_t, int> states() {
    std::map<uint32_t, int> out;
    loop_->run([&] {
      for (const auto& [id, c] : mgr_->connections()) out[id] = c->getState();
    });
    return out;
  }
  bool waitState(uint32_t id, int want) {
    return loop_->waitUntil([&] { return mgr_->getConnectionState(id) == want; });
  }
  // Opens a connection and waits until it is ready. The check is an EXPECT because gtest's ASSERT
  // macros need a void function; after a failed connect the case therefore goes on with the id it
  // got.
  uint32_t connected() {
    int id = -1;
    loop_->run([&] { id = mgr_->createNewConnection(); });
    EXPECT_TRUE(waitState(static_cast<uint32_t>(id), kConnReady));
    return static_cast<uint32_t>(id);
  }
  // Builds the event text of a request sent on a connection: request 7 on connection 2 gives
  // "sent:7@2".
  static std::string sent(uint32_t seq, uint32_t id) {
    return "sent:" + std::to_string(seq) + "@" + std::to_string(id);
  }
  // Matches the whole event text, unlike the worker's count(), which the cases call with just a
  // beginning such as "sent:".
  bool has(const std::string& event) {
    const auto e = worker_.events();
    return std::find(e.begin(), e.end(), event) != e.end();
  }

  platform::ManualClock clock_;
  fp::FalmoServer server_;
  testing::RecordingRequestWorker worker_;
  Ipv4Stack stack_;
  std::unique_ptr<ConnMgr> mgr_;
  std::unique_ptr<testing::LoopThread> loop_;
};

TEST_F(FalmoConnMgrTest, PassesKeepTheAllowedNumberOfConnectionsWhileRequestsWait) {
  pass();  // nothing waits: nothing is created
  EXPECT_TRUE(states().empty());
  worker_.queue(kReqDataDown, 0, "IMFALMO.PicDown");
  worker_.queue(kReqDataDown, 0, "IMFALMO.PicDown");
  pass();
  const auto made = states();
  ASSERT_EQ(made.size(), 2u);  // two allowed by the default segment configuration
  // Both states are accepted because the loop thread may finish a connect between the pass and the
  // snapshot.
  for (const auto& [id, st] : made) EXPECT_TRUE(st == kConnConnecting || st == kConnReady);
  // A request can go out only once a connection is ready, so passes are repeated until both are
  // sent. The size check at the end shows that these extra passes opened no third connection.
  ASSERT_TRUE(loop_->waitUntil([&] {
    mgr_->handle();
    return worker_.count("sent:") == 2;
  }));
  ASSERT_TRUE(server_.waitForSeen(2));
  EXPECT_EQ(states().size(), 2u);
}

TEST_F(FalmoConnMgrTest, RefusedConnectionIsConnectedAgainInsteadOfANewOne) {
  // The dead port comes first in the list, so the first connection made is the refused one and the
  // next takes the live server.
  ServerConf::instance().setServerAddr(
      {mgrAddr(fp::FalmoServer::unusedPort()), mgrAddr(server_.port())}, "");
  int refused = -1;
  loop_->run([&] { refused = mgr_->createNewConnection(); });
  ASSERT_TRUE(waitState(static_cast<uint32_t>(refused), kConnRefused));
  const uint32_t good = connected();  // the rotated list's first address
  worker_.queue(kReqDataDown, 0, "IMFALMO.PicDown");
  // Two connections are allowed and one of the two is refused, so a request is waiting while a
  // usable slot is missing. The pass fills it by reconnecting the old id.
  pass();
  // Connected again to its own address (refused again), and no third connection.
  ASSERT_TRUE(waitState(static_cast<uint32_t>(refused), kConnBroken));
  const auto after = states();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at(good), kConnReady);
  // Traced: the first refusal makes the counter 1, the good connect sets it to 0, and the second
  // refusal makes it 1 again.
  EXPECT_EQ(TcpConnection::consecutiveFailures(), 1u);  // the good connect reset it before
  // The broken connection is closed by the pass after its second refusal, not by the refusal
  // itself.
  pass();
  EXPECT_EQ(worker_.count("closed:" + std::to_string(refused)), 1u);
}

TEST_F(FalmoConnMgrTest, DetectingConnectionsCarryOnlyTheirDetect) {
  NetSegConf::instance().setNetSegConf({{0, 8192, 8, 1}}, 0);  // one connection
  const uint32_t id = connected();
  loop_->run([&] { mgr_->setConnectionState(id, kConnDetecting); });
  // The data request is queued with connection id 0 and the detect with this connection's id. The
  // data request is queued first, so sending the detect shows that the detecting state skips over
  // it.
  const uint32_t data = worker_.queue(kReqDataDown, 0, "IMFALMO.PicDown");
  const uint32_t detect = worker_.queue(kReqDetect, id);
  pass();
  EXPECT_TRUE(has(sent(detect, id))) << ::testing::PrintToString(worker_.events());
  EXPECT_FALSE(has(sent(data, id)));
  // The one still pending is the data request, which stays queued for a connection that may carry
  // it.
  EXPECT_EQ(worker_.getPendingCount(), 1u);

  // A ready connection handed a detect puts it back.
  loop_->run([&] { mgr_->setConnectionState(id, kConnReady); });
  const uint32_t stray = worker_.queue(kReqDetect, id);
  // Two things happen in this pass: the stray detect goes back, and the data request left over
  // from before is sent on the same connection, now that it is ready.
  pass();
  EXPECT_TRUE(has("back:" + std::to_string(stray)));
  EXPECT_TRUE(has(sent(data, id)));
}

TEST_F(FalmoConnMgrTest, APassTriesPendingTimesConnectionsHandOuts) {
  const uint32_t a = connected();
  const uint32_t b = connected();
  // Ids rise in creation order. This pins down which of the two connections comes first.
  ASSERT_LT(a, b);
  // Three detects meant for `a`, which is ready: each hand-out to it puts one back.
  for (int i = 0; i < 3; ++i) worker_.queue(kReqDetect, a);
  pass();
  // If the pass took only three steps in turn, a, b, a, it would reach `a` twice and count 2; the
  // expected 3 proves the multiplication by the number of connections.
  EXPECT_EQ(worker_.count("back:"), 3u);  // 3 pending x 2 connections = 6 steps, 3 on `a`
  EXPECT_EQ(worker_.count("sent:"), 0u);
}

TEST_F(FalmoConnMgrTest, LeastLoadedPickAndCountReset) {
  const uint32_t a = connected();
  const uint32_t b = connected();
  loop_->run([&] {
    // The counts are set directly, so the pick has known numbers to compare: 3 is less than 5, so
    // b wins.
    mgr_->findConnection(a)->setSentCountForTesting(5);
    mgr_->findConnection(b)->setSentCountForTesting(3);
    EXPECT_EQ(mgr_->pickLeastLoaded()->getId(), b);
    // Both counts are now at or above 0x80000000 (2147483648), one apart. The pick still returns
    // the smaller one, b, and both counters read 0 afterwards.
    mgr_->findConnection(a)->setSentCountForTesting(0x80000001u);
    mgr_->findConnection(b)->setSentCountForTesting(0x80000000u);
    EXPECT_EQ(mgr_->pickLeastLoaded()->getId(), b);
    EXPECT_EQ(mgr_->findConnection(a)->sentCount(), 0u);
    EXPECT_EQ(mgr_->findConnection(b)->sentCount(), 0u);
  });
}

TEST_F(FalmoConnMgrTest, UnansweredHeartbeatsCloseAnsweredOnesDoNot) {
  NetSegConf::instance().setNetSegConf({{0, 8192, 8, 1}}, 0);
  const uint32_t id = connected();
  // Answered: each reply resets the count.
  for (int i = 1; i <= 3; ++i) {
    worker_.queue(kReqHeartBeat, id);
    pass();
    // Each reply is awaited before the next heartbeat is queued. Otherwise unanswered ones could
    // pile up just because the reader is slow.
    ASSERT_TRUE(worker_.waitFor("replies:", static_cast<size_t>(i)));
  }
  // This extra pass is the one that would close the connection if the three heartbeats still
  // counted as unanswered, as the matching pass at the end of the case does.
  pass();
  EXPECT_EQ(worker_.count("closed:"), 0u);

  fp::PeerFaults silent;
  silent.neverAnswer = true;
  server_.setFaults(silent);
  for (int i = 0; i < 3; ++i) {
    worker_.queue(kReqHeartBeat, id);
    pass();
  }
  // Six is the three answered heartbeats plus the three silent ones: the peer still reads them and
  // just doesn't reply.
  ASSERT_TRUE(server_.waitForSeen(6));
  EXPECT_EQ(worker_.count("closed:"), 0u);  // closed at the pass after the third
  pass();
  EXPECT_EQ(worker_.count("closed:" + std::to_string(id)), 1u);
  // Nothing is waiting in the queue, so the closing pass opens no replacement.
  EXPECT_TRUE(states().empty());
}

TEST_F(FalmoConnMgrTest, IdleConnectionGetsAHeartbeatAndNoNetworkPauses) {
  NetSegConf::instance().setNetSegConf({{0, 8192, 8, 1}}, 0);
  const uint32_t id = connected();
  // Exactly 60000 ms of idling is not enough; the heartbeat is due only beyond it, which the extra
  // millisecond below reaches.
  clock_.advanceMs(60000);
  pass();
  EXPECT_EQ(worker_.count("heartbeat:"), 0u);
  // Taken before the heartbeat goes out, so the wait below needs a new reply and can't be
  // satisfied by an older one.
  const size_t replies = worker_.count("replies:");
  clock_.advanceMs(1);
  pass();
  EXPECT_EQ(worker_.count("heartbeat:" + std::to_string(id)), 1u);
  ASSERT_TRUE(server_.waitForSeen(1));  // sent in the same pass
  // Its echo counts as activity: once read, at this clock reading, not after the next step.
  ASSERT_TRUE(loop_->waitUntil([&] { return worker_.count("replies:") > replies; }));

  int state = -1;
  loop_->run([&] {
    mgr_->onNetTypeChanged(9);
    state = mgr_->state();
  });
  EXPECT_EQ(state, 3);
  // The connection is idle for more than 60000 ms again, so a heartbeat would be due. The count
  // stays at 1 because the manager is in state 3, and the same idle time yields the second
  // heartbeat once the network type changes to 1.
  clock_.advanceMs(60001);
  pass();
  EXPECT_EQ(worker_.count("heartbeat:"), 1u);
  loop_->run([&] { mgr_->onNetTypeChanged(1); });
  pass();
  EXPECT_EQ(worker_.count("heartbeat:"), 2u);
}

// ---- IP stack

class FixtureStack : public ConnStack {
 public:
  FixtureStack(Paths paths, bool v4, bool v6, std::vector<int> dnsFamilies)
      : ConnStack(std::move(paths)), v4_(v4), v6_(v6), dns_(std::move(dnsFamilies)) {}
  // Answers by family alone, ignores the address, and counts the call so that a case can tell
  // whether the routes already settled the answer.
  bool probeRoute(int family, const sockaddr*, socklen_t) override {
    ++probes;
    return family == AF_INET ? v4_ : v6_;
  }
  // Returns one server per listed family, in list order. sockaddr_storage is large enough for
  // either address type, and the family field is what tells the reader which one it holds.
  void getDnsServer(std::vector<sockaddr_storage>* out) override {
    ++lookups;
    for (int family : dns_) {
      sockaddr_storage s{};
      if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, "198.51.100.7", &a->sin_addr);
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, "2001:db8::7", &a->sin6_addr);
      }
      out->push_back(s);
    }
  }
  int probes = 0;
  int lookups = 0;

 private:
  bool v4_, v6_;
  std::vector<int> dns_;
};

class FalmoConnStackTest : public ::testing::Test {
 protected:
  FalmoConnStackTest() {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/falmo_routes_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~FalmoConnStackTest() override { std::filesystem::remove_all(dir_); }

  // Writes both tables, replacing those of an earlier call. Each has rows that are not usable
  // default routes even when the default is left out; the IPv6 one includes an all-zero
  // destination on lo, which must not count. Each ofstream is a temporary that closes at the end
  // of its statement, so the files are complete on return. IPv4 fields hold their bytes in
  // reverse: gateway 0101A8C0 reads as C0 A8 01 01.
  ConnStack::Paths paths(bool v4Default, bool v6Default) {
    const std::string v4 = dir_ + "/route", v6 = dir_ + "/ipv6_route";
    std::ofstream(v4) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                      << "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
                      << (v4Default ? "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
                                    : "");
    std::ofstream(v6)
        << "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
           "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n"
        << "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
           "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n"
        << (v6Default ? "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 "
                        "eth0\n"
                      : "");
    return {v4, v6};
  }

  std::string dir_;
};

TEST_F(FalmoConnStackTest, AnswersFromRoutesProbesAndDns) {
  struct Row {
    const char* what;
    bool v4Route, v6Route, v4Probe, v6Probe;
    std::vector<int> dns;
    int answer, probes, lookups;
  };
  // Answers are 1 for IPv4, 2 for IPv6, 3 for both and 0 for none. With only one default route the
  // answer is settled without probing. With both, each family is probed once, and DNS is asked
  // only if both probes succeed; an empty DNS result leaves the answer at 3.
  const Row rows[] = {
      {"no IPv6 default route", true, false, true, true, {AF_INET6}, 1, 0, 0},
      {"no IPv4 default route", false, true, true, true, {AF_INET}, 2, 0, 0},
      {"dual stack, DNS answers AAAA only", true, true, true, true, {AF_INET6}, 2, 2, 1},
      {"dual stack, DNS answers both", true, true, true, true, {AF_INET, AF_INET6}, 3, 2, 1},
      {"dual stack, DNS answers nothing", true, true, true, true, {}, 3, 2, 1},
      {"only the IPv4 probe works", true, true, true, false, {AF_INET6}, 1, 2, 0},
      {"no probe works", true, true, false, false, {}, 0, 2, 0},
  };
  for (const Row& r : rows) {
    FixtureStack s(paths(r.v4Route, r.v6Route), r.v4Probe, r.v6Probe, r.dns);
    EXPECT_EQ(s.getLocalIpStack(), r.answer) << r.what;
    EXPECT_EQ(s.probes, r.probes) << r.what;
    EXPECT_EQ(s.lookups, r.lookups) << r.what;
  }
  // Only the IPv4 table is absent. The IPv6 one is still the file written for the last row, which
  // has a default route, so the answer 2 relies on that row staying last or keeping its v6Route
  // true.
  FixtureStack missing({dir_ + "/none", dir_ + "/ipv6_route"}, true, true, {});
  in_addr a{};
  EXPECT_EQ(missing.getV4Gateway(&a), -2);
  EXPECT_EQ(missing.getLocalIpStack(), 2);
}

TEST_F(FalmoConnStackTest, DiagnosisText) {
  FixtureStack s(paths(true, true), true, false, {AF_INET6, AF_INET});
  std::string text;
  s.getNetDiagnosis(&text);
  // rfind with position 0 can match only at the start, so this is a prefix test. The DNS lines
  // keep the order in which the servers were returned.
  EXPECT_EQ(text.rfind("defaultgateway6:fe80::1\n"
                       "defaultgateway:192.168.1.1\n"
                       "dns server0:AF_INET6, 2001:db8::7\n"
                       "dns server1:AF_INET, 198.51.100.7\n",
                       0),
            0u)
      << text;
  // The interface part comes from the machine running the test, so either a listed interface or
  // the text for a failed listing is accepted.
  EXPECT_TRUE(text.find("interface name:") != std::string::npos ||
              text.find("getifaddrs_ipv4_filter:false \n") != std::string::npos);
  const std::string tail = "\nhave_ipv4:1,have_ipv6:0";
  // Taking the smaller size keeps the subtraction from wrapping when the text is shorter than the
  // tail; substr would then throw instead of reporting a mismatch. The flags 1 and 0 match the two
  // probe results.
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;

  FixtureStack none({dir_ + "/x", dir_ + "/y"}, false, false, {});
  std::string empty;
  none.getNetDiagnosis(&empty);
  EXPECT_EQ(empty.rfind("defaultgateway6:failed \ndefaultgateway: failed \ndns server: empty \n", 0),
            0u);
}

}  // namespace
}  // namespace openfalmo
