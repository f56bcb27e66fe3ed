// The TCP engine with a scripted address list: serial then parallel attempts, the attempt cap,
// which failures count against a server, the first echoed ping winning, and the connection
// texts. Attempts are real connections to loopback peers; some state reports are injected
// where only the engine's reaction matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harl/net/HarlParamMgr.h"
#include "harl/net/TcpEngine.h"
#include "harl/tests/LinkTestSupport.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoLinkBehaviour;
using peer::sso::SsoLinkServer;
using testing::HarlThreadFixture;
using testing::RecordingDataDelegate;

// The address list: picks the first valid address, invalidates the one picked last.
class FakeNeighbours : public IHarlTcpEngineNeighbours {
 public:
  std::vector<ServerAddress> list;
  int picked = -1;
  std::int32_t multiConn = 1;
  std::vector<std::string> fails, successes, log2Reports;
  int startEvents = 0;
  std::string info1;

  void add(const std::string& ip, int port, int count = 1) {
    for (int i = 0; i < count; ++i) {
      ServerAddress a;
      a.ip = ip;
      a.port = port;
      list.push_back(a);
    }
  }
  bool HasValidAddress() override {
    return std::any_of(list.begin(), list.end(), [](const auto& a) { return a.valid; });
  }
  ServerAddress GetCurrAddressAndRecordIt() override {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].valid) {
        picked = static_cast<int>(i);
        return list[i];
      }
    }
    return {};
  }
  void InvalidateCurrAddr() override {
    if (picked >= 0) list[picked].valid = false;
  }
  void ResetAddressValid() override {
    for (auto& a : list) a.valid = true;
  }
  void ResetAddressIndex() override { picked = -1; }
  std::int32_t GetMultiConn() override { return multiConn; }
  std::string GetCurrentNetworkName() override { return "nossid_wifi"; }
  void OnConnectSuccess(const std::string& ip, std::int32_t port, std::int8_t,
                        std::int32_t n) override {
    successes.push_back(std::to_string(n) + "@" + std::to_string(port));
  }
  void OnConnectFail(const std::string& ip, std::int32_t port, std::int8_t,
                     std::int32_t n) override {
    fails.push_back(std::to_string(n));
  }
  void startConnAndRecvEvent(int) override { ++startEvents; }
  void updateConnAndRecvEvent_Info1(const std::string& text) override { info1 = text; }
  std::uint32_t AppId() override { return 1400001; }
  std::string BundleVersion() override { return "2.1"; }
  int NetworkType() override { return 1; }
};

class RecordingEngineEvent : public IHarlTcpEngineEvent {
 public:
  void onConnectAttempt() override { add("attempt"); }
  void onConnectStart() override { add("start"); }
  void onConnectEnd(bool ok) override { add(ok ? "end:1" : "end:0"); }
  void onConnectError(std::int32_t s) override { add("error:" + std::to_string(s)); }
  void onDisConnect(std::int32_t r) override { add("dis:" + std::to_string(r)); }
  void onSigleDisConnect() override { add("single"); }
  void onPreSendData(std::int32_t h) override { add(h > 0 ? "pre" : "pre:0"); }
  void onPreSendDataFail() override { add("prefail"); }

  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  int count(const std::string& e) {
    auto v = events();
    return static_cast<int>(std::count(v.begin(), v.end(), e));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// The connection numbers in the pings a server received (bytes 17 to 20, big-endian).
std::set<std::uint32_t> PingedConnections(const SsoLinkServer& server) {
  std::set<std::uint32_t> ids;
  for (const std::string& ping : server.pings()) {
    if (ping.size() < 21) continue;
    std::uint32_t id = 0;
    for (int i = 17; i < 21; ++i) id = id << 8 | static_cast<unsigned char>(ping[i]);
    ids.insert(id);
  }
  return ids;
}

class TcpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.run([&] {
      engine_ = std::make_unique<HarlTcpEngine>(&n_, &params_);
      engine_->setEvent(&events_);
      engine_->setDataDelegate(&data_);
    });
  }
  void TearDown() override {
    t_.run([&] { engine_.reset(); });
  }
  void build(int reason = 2, bool changeIP = false) {
    t_.run([&] { engine_->buildConnect("AppInvoke_Connect", reason, 1, true, changeIP); });
  }
  // Polls the loop until `pred` holds (real socket events arrive in real time).
  bool until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void inject(int id, int state) {
    t_.run([&] { engine_->onConnect(id, state, std::nullopt); });
  }

  HarlThreadFixture t_;
  HarlParamMgr params_;
  FakeNeighbours n_;
  RecordingEngineEvent events_;
  RecordingDataDelegate data_;
  std::unique_ptr<HarlTcpEngine> engine_;
};

TEST_F(TcpEngineTest, MultiConnOneIsSerialUntilTheAttemptCapEndsTheBuild) {
  n_.add("127.0.0.1", 0, 60);  // every attempt fails at once with state 5
  build();
  ASSERT_TRUE(until([&] { return engine_->state() == 0; }));
  EXPECT_EQ(engine_->sconnNumForTesting(), 51);
  EXPECT_EQ(engine_->pconnNumForTesting(), 1);
  EXPECT_EQ(events_.count("attempt"), HarlTcpEngine::kMaxAttempts);
  EXPECT_EQ(events_.count("end:0"), 1);
  EXPECT_EQ(events_.events().back(), "end:0");
  EXPECT_TRUE(n_.fails.empty());  // refusals are not held against a server
  EXPECT_EQ(n_.startEvents, 1);
}

TEST_F(TcpEngineTest, NoValidAddressEndsTheBuildAtOnce) {
  build();
  EXPECT_EQ(events_.events(), (std::vector<std::string>{"start", "end:0"}));
  EXPECT_EQ(engine_->state(), 0);
}

TEST_F(TcpEngineTest, OneSerialThenParallelBatchWithEachFailureReplaced) {
  // The server records each ping and never echoes it.
  SsoLinkBehaviour held;
  held.holdPingReply = true;
  SsoLinkServer server(held);
  n_.multiConn = 3;
  n_.add("127.0.0.1", server.port(), 8);
  build();
  // Serial phase: the attempt that reaches state 3 takes packets before the ping is echoed.
  ASSERT_TRUE(until([&] { return engine_->linkForTesting() != nullptr; }));
  EXPECT_EQ(events_.count("pre"), 1);
  std::string ip;
  t_.run([&] { ip = engine_->connIP(); });
  EXPECT_EQ(ip, "127.0.0.1");

  inject(1, 8);  // ping time-out: counted
  EXPECT_EQ(n_.fails, (std::vector<std::string>{"1"}));
  EXPECT_EQ(engine_->state(), 2);
  EXPECT_EQ(engine_->inFlightForTesting(), 3u);
  EXPECT_EQ(events_.count("prefail"), 1);
  inject(2, 5);  // refused: not counted, replaced
  inject(3, 4);  // connect time-out: not counted, replaced
  EXPECT_EQ(engine_->inFlightForTesting(), 3u);
  EXPECT_EQ(n_.fails.size(), 1u);
  EXPECT_EQ(events_.count("attempt"), 6);

  // Parallel attempts reach state 3 without a pre-send notice: a ping goes out in state 3, so
  // once the server holds the pings of attempts 4 to 6 the engine has seen them connect.
  ASSERT_TRUE(until([&] {
    std::set<std::uint32_t> ids = PingedConnections(server);
    return ids.count(4) && ids.count(5) && ids.count(6);
  }));
  t_.run([] {});
  EXPECT_EQ(events_.count("pre"), 1);
  int connNum = -1;
  t_.run([&] { connNum = engine_->connNum(); });
  EXPECT_EQ(connNum, 0);

  // Attempt 5 wins; 4 and 6 are dropped without a failure against their servers.
  EXPECT_EQ(engine_->linkForTesting(), nullptr);  // the parallel phase has no link yet
  inject(5, 7);
  EXPECT_EQ(engine_->state(), 3);
  EXPECT_EQ(engine_->inFlightForTesting(), 0u);
  EXPECT_EQ(n_.successes.size(), 1u);
  EXPECT_EQ(n_.fails.size(), 1u);
  EXPECT_EQ(events_.count("pre"), 2);
  EXPECT_EQ(events_.events().back(), "end:1");
  t_.run([&] { connNum = engine_->connNum(); });
  EXPECT_EQ(connNum, 6);

  // A late report for a dropped attempt only logs.
  auto before = events_.events();
  inject(4, 8);
  EXPECT_EQ(events_.events(), before);
  EXPECT_EQ(n_.fails.size(), 1u);

  t_.run([&] { engine_->clearConnect(21); });
  EXPECT_EQ(events_.events().back(), "dis:21");
  EXPECT_EQ(engine_->state(), 0);
  t_.run([&] { connNum = engine_->connNum(); });
  EXPECT_EQ(connNum, 0);
}

TEST_F(TcpEngineTest, FirstEchoedPingWinsOverAnEarlierConnection) {
  // Both servers hold their echo; the test lets the second one answer first.
  SsoLinkBehaviour held;
  held.holdPingReply = true;
  SsoLinkServer lateServer(held);
  SsoLinkServer fastServer(held);
  n_.multiConn = 2;
  n_.add("127.0.0.1", 0);  // the serial attempt fails at once
  n_.add("127.0.0.1", lateServer.port());
  n_.add("127.0.0.1", fastServer.port());
  build();
  ASSERT_TRUE(lateServer.waitForPings(1));
  ASSERT_TRUE(fastServer.waitForPings(1));
  fastServer.releasePingReplies();
  ASSERT_TRUE(until([&] { return engine_->state() == 3; }));
  EXPECT_EQ(n_.successes, (std::vector<std::string>{"3@" + std::to_string(fastServer.port())}));
  EXPECT_TRUE(n_.fails.empty());
  EXPECT_EQ(events_.count("end:1"), 1);
  EXPECT_EQ(events_.count("pre"), 1);
  int port = 0;
  t_.run([&] { port = engine_->connPort(); });
  EXPECT_EQ(port, fastServer.port());

  // The losing attempt was closed: its server echoes late, then sees the connection end.
  lateServer.releasePingReplies();
  ASSERT_TRUE(lateServer.waitForEnded(1));
  EXPECT_EQ(lateServer.pingRepliesSent(), 1u);
  EXPECT_EQ(lateServer.acceptedCount(), 1u);
  EXPECT_EQ(fastServer.endedCount(), 0u);
  t_.run([] {});  // whatever the late echo set off on the loop has run
  EXPECT_EQ(events_.count("end:1"), 1);
  EXPECT_EQ(events_.count("pre"), 1);
  EXPECT_EQ(n_.successes.size(), 1u);
  EXPECT_EQ(engine_->state(), 3);
  t_.run([&] { port = engine_->connPort(); });
  EXPECT_EQ(port, fastServer.port());
}

TEST_F(TcpEngineTest, ConnectionTextsAndTheirLimit) {
  std::string label(60, 'a');
  std::string host = label + "." + label + "." + label + ".example";
  n_.add(host, 0, 20);
  t_.run([&] { engine_->resetConnLog(); });
  build();
  ASSERT_TRUE(until([&] { return engine_->state() == 0; }));
  EXPECT_EQ(engine_->connLog1(), "1400001|v20140624|2.1|1|");
  EXPECT_EQ(n_.info1, engine_->connLog1());
  EXPECT_EQ(engine_->connLog2().size(), HarlTcpEngine::kMaxConnLog2);
  EXPECT_EQ(engine_->connLog2().rfind(host + ":0|", 0), 0u);
}

TEST_F(TcpEngineTest, ChangeAddressKeepsCountingAndAFreshBuildStartsOver) {
  SsoLinkBehaviour silent;
  silent.silent = true;
  SsoLinkServer server(silent);
  n_.add("127.0.0.1", server.port(), 3);
  build();
  ASSERT_EQ(events_.count("attempt"), 1);
  t_.run([&] { engine_->clearConnect(3); });
  build(3, true);
  EXPECT_EQ(n_.picked, 1);  // the next server
  t_.run([&] { engine_->clearConnect(3); });
  build(2, false);
  EXPECT_EQ(n_.picked, 0);  // the list from the start
  ASSERT_TRUE(until([&] { return engine_->linkForTesting() != nullptr; }));
  inject(1, 7);
  int connNum = 0;
  t_.run([&] { connNum = engine_->connNum(); });
  EXPECT_EQ(connNum, 1);
}

TEST_F(TcpEngineTest, NextServerAfterTheLastValidOneStartsTheListOver) {
  SsoLinkBehaviour silent;
  silent.silent = true;
  SsoLinkServer server(silent);
  n_.add("127.0.0.1", server.port(), 3);
  // Only the current address is still valid, as after a list replaced with its marks kept.
  n_.list[0].valid = false;
  n_.list[1].valid = false;
  n_.picked = 2;
  build(34, true);
  EXPECT_EQ(engine_->state(), 1);
  EXPECT_EQ(n_.picked, 0);
  EXPECT_EQ(events_.count("end:0"), 0);
}

}  // namespace
}  // namespace harl
