// The HTTP channel and its pool against loopback SSO-over-HTTP peers, time on a manual clock:
// the hello that proves an address, the pool's growth and limit, moving to the next address,
// failed requests, stale tags and turnarounds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "harl/base/HarlFrameworkSettings.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HttpEngineEx.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/HttpLinkTestSupport.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "tests/peer/sso/SsoHttpServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoHttpBehaviour;
using peer::sso::SsoHttpServer;
using testing::FakeLinkNeighbours;
using testing::HarlThreadFixture;
using testing::HttpFrame;
using testing::RecordingPacketSource;

// Answers every frame with itself, marked parsable unless `bad`.
SsoHttpServer::FrameHandler Echo(bool bad = false) {
  return [bad](const std::string& frame) {
    std::string answer = frame;
    if (answer.size() > 4) answer[4] = bad ? 'x' : 'S';
    return std::vector<std::string>{answer};
  };
}

class ManagerEvents : public IHarlHttpEngineExEvent {
 public:
  void onHttpConnectStart() override { calls.push_back("start"); }
  void onHttpConnectEnd(bool success) override { calls.push_back(success ? "end1" : "end0"); }
  void onHttpConnectError() override { calls.push_back("error"); }
  void onHttpDisConnect() override { calls.push_back("disconnect"); }
  void onHttpSigleDisConnect() override { calls.push_back("single"); }
  void onHttpPreSendData() override { calls.push_back("presend"); }
  std::vector<std::string> calls;  // on the loop
};

class HttpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.run([&] {
      ex_ = std::make_unique<HarlHttpEngineEx>(&n_, &params_, &t_.clock());
      ex_->setEvent(&events_);
      ex_->setDataDelegate(&packets_);
    });
  }
  void TearDown() override {
    t_.run([&] { ex_.reset(); });
    SetFrameworkSwitch(7, 0);
  }
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void Build() {
    t_.run([&] { ex_->buildHttpConnect(true, false); });
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> c;
    t_.run([&] { c = events_.calls; });
    return c;
  }

  HarlThreadFixture t_;
  HarlParamMgr params_;
  FakeLinkNeighbours n_;
  ManagerEvents events_;
  RecordingPacketSource packets_;
  std::unique_ptr<HarlHttpEngineEx> ex_;
};

TEST_F(HttpEngineTest, FirstHelloWaitsForConnection1001AndIdsKeepCountingAcrossClears) {
  SsoHttpServer peer({}, Echo());
  n_.http.entries = {FakeLinkNeighbours::Addr(peer.port())};
  t_.run([&] {
    ex_->buildHttpConnect(true, false);
    EXPECT_EQ(ex_->stateForTesting(), 1);
    EXPECT_EQ(ex_->outstandingForTesting(), 0u);  // no idle connection: the hello waits
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 1u);
    EXPECT_NE(ex_->engineForTesting().connForTesting(1001), nullptr);
  });
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"start", "presend", "end1"}));
  ASSERT_EQ(peer.frames().size(), 1u);
  std::string hello;
  n_.BuildHelloPacket(5001, &hello);  // 5000 went to the hello that found no connection
  EXPECT_EQ(peer.frames()[0], hello);

  t_.run([&] {
    ex_->clearHttpConnect(0);
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 0u);
    ex_->buildHttpConnect(true, false);
    EXPECT_NE(ex_->engineForTesting().connForTesting(1002), nullptr);
  });
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
}

TEST_F(HttpEngineTest, TwentyBusyConnectionsRefuseATwentyFirstAndThePacketStaysQueued) {
  testing::LogCapture log(8);
  SsoHttpBehaviour silent;
  silent.dropResponse = true;
  SsoHttpServer peer(silent, Echo());
  n_.http.entries = {FakeLinkNeighbours::Addr(peer.port())};
  for (int i = 0; i < 21; ++i) packets_.queue(HttpFrame(16), 100 + i);
  Build();
  // Every send that finds no idle connection starts one; the hello takes the first.
  ASSERT_TRUE(Until([&] {
    ex_->SendPacket();
    return packets_.sent.size() == 19;
  }));
  t_.run([&] {
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 20u);
    ex_->SendPacket();
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 20u);
  });
  EXPECT_TRUE(log.contains("already max conn num:20"));
  EXPECT_EQ(packets_.queued(), 2u);
  EXPECT_TRUE(peer.waitForFrames(20));
}

TEST_F(HttpEngineTest, BadHelloOrFirstConnectTimeoutMovesOnButALaterTimeoutOnlyRemovesIt) {
  SsoHttpServer bad({}, Echo(true));
  SsoHttpServer slow({}, Echo());
  SsoHttpServer good({}, Echo());
  // The first address answers the hello with a frame that does not parse.
  n_.http.entries = {FakeLinkNeighbours::Addr(bad.port()), FakeLinkNeighbours::Addr(good.port())};
  Build();
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
  t_.run([&] {
    EXPECT_EQ(ex_->port(), good.port());
    EXPECT_EQ(ex_->tryCount(), 2);
  });
  EXPECT_EQ(bad.frames().size(), 1u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"start", "presend", "single", "presend", "end1"}));

  // The first connection of the next address times out before it opens.
  t_.run([&] {
    ex_->clearHttpConnect(0);
    events_.calls.clear();
    n_.http.entries = {FakeLinkNeighbours::Addr(slow.port()),
                       FakeLinkNeighbours::Addr(good.port())};
    ex_->buildHttpConnect(true, false);
    t_.clock().advance(10s);
  });
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
  t_.run([&] { EXPECT_EQ(ex_->port(), good.port()); });
  EXPECT_EQ(Calls(), (std::vector<std::string>{"start", "single", "presend", "end1"}));
  EXPECT_TRUE(slow.frames().empty());

  // A later connection of the address that times out only leaves the pool.
  packets_.queue(HttpFrame(16), 7);
  t_.run([&] {
    ex_->SendPacket();  // the hello's connection is idle again: the packet takes it
  });
  ASSERT_TRUE(good.waitForFrames(3));
  ASSERT_TRUE(Until([&] { return ex_->engineForTesting().pendingCountForTesting() == 0; }));
  t_.run([&] {
    packets_.queue(HttpFrame(16), 8);
    packets_.queue(HttpFrame(16), 9);
    ex_->SendPacket();  // 1001 carries 8
    ex_->SendPacket();  // none idle: 1002 starts
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 2u);
    t_.clock().advance(10s);
  });
  ASSERT_TRUE(Until([&] { return ex_->engineForTesting().connCountForTesting() == 1; }));
  t_.run([&] { EXPECT_TRUE(ex_->isConnected()); });
  EXPECT_EQ(Calls().back(), "end1");
}

TEST_F(HttpEngineTest, AThreeSecondPacketIsWrittenWithFiveWaitsTwentyAndFailsWithMinus1019) {
  SetFrameworkSwitch(7, 1);
  SsoHttpServer peer({}, [](const std::string& frame) {
    std::string answer = frame;
    answer[4] = 'S';
    // Only the hello (filled with 'h') is answered.
    return frame[5] == 'h' ? std::vector<std::string>{answer} : std::vector<std::string>{};
  });
  n_.http.entries = {FakeLinkNeighbours::Addr(peer.port())};
  Build();
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
  packets_.queue(HttpFrame(16), 42, 3);
  t_.run([&] { ex_->SendPacket(); });
  ASSERT_TRUE(peer.waitForFrames(2));
  t_.run([] {});  // the write's turn, which starts the response timer, has ended
  EXPECT_NE(peer.rawRequests()[1].find("HARL-debug: Demo.Cmd,42,5\r\n"), std::string::npos);
  t_.advance(19s);
  t_.run([&] { EXPECT_TRUE(packets_.failed.empty()); });
  t_.advance(1s);
  ASSERT_TRUE(Until([&] { return packets_.failed.size() == 1; }));
  t_.run([&] {
    EXPECT_EQ(packets_.failed[0], 42);
    EXPECT_EQ(ex_->engineForTesting().connCountForTesting(), 0u);
    EXPECT_TRUE(ex_->isConnected());  // only the pool shrank
  });
}

TEST_F(HttpEngineTest, ResponsesForTagsNoLongerOutstandingAreDropped) {
  testing::LogCapture log(8);
  SsoHttpServer peer({}, Echo());
  n_.http.entries = {FakeLinkNeighbours::Addr(peer.port())};
  Build();
  ASSERT_TRUE(Until([&] { return ex_->isConnected(); }));
  t_.run([&] {
    ex_->onHttpEngineResponse(CHttpResponseSO(1, 0, "", HttpFrame(8, 'S')), 3, 999);
    EXPECT_TRUE(packets_.received.empty());
    ex_->clearHttpConnect(0);
    ex_->onHttpEngineResponse(CHttpResponseSO(1, 0, "", HttpFrame(8, 'S')), 3, 1);
    EXPECT_TRUE(packets_.received.empty());
  });
  EXPECT_TRUE(log.contains("http eingineEx, no handle for resp tag, origSeq:1, ret:0, tag:999"));
  EXPECT_TRUE(log.contains("http eingineEx is idle, no handle for resp"));
}

class EngineRecorder : public IHarlHttpEngineEvent {
 public:
  void onHttpEngineFirstConnFail(std::int32_t state) override { firstFail.push_back(state); }
  void onHttpEngineConnOk() override { ++connOk; }
  void onHttpEngineResponse(const CHttpResponseSO& r, int tc, int tag) override {
    responses.push_back({r.errorCode, tc, tag});
  }
  std::vector<int> firstFail;
  int connOk = 0;
  struct R {
    int code, tc, tag;
  };
  std::vector<R> responses;
};

TEST_F(HttpEngineTest, TurnaroundIsInWholeMillisecondsAndResponsesFindTheirTags) {
  SsoHttpBehaviour slow;
  slow.delay = 400ms;
  SsoHttpServer peer(slow, Echo());
  EngineRecorder rec;
  std::unique_ptr<HarlHttpEngine> engine;
  CHttpRequestSO request;
  request.Set(1, "", {}, HttpFrame(16));
  request.seq = 3;
  int tag = 0;
  t_.run([&] {
    engine = std::make_unique<HarlHttpEngine>(&rec, &params_, &t_.clock());
    engine->PrepareConns("127.0.0.1", peer.port(), 10);
    EXPECT_EQ(engine->HttpRequest(request), -1);
  });
  ASSERT_TRUE(Until([&] { return rec.connOk == 1; }));
  t_.run([&] {
    tag = engine->HttpRequest(request);
    t_.clock().advance(std::chrono::microseconds(1'500'900));
  });
  EXPECT_EQ(tag, 1);
  ASSERT_TRUE(Until([&] { return rec.responses.size() == 1; }));
  t_.run([&] {
    EXPECT_EQ(rec.responses[0].code, 0);
    EXPECT_EQ(rec.responses[0].tc, 1500);
    EXPECT_EQ(rec.responses[0].tag, 1);
    engine->ClearConns();
    engine->PrepareConns("127.0.0.1", peer.port(), 10);
    engine->PrepareConn();
    EXPECT_NE(engine->connForTesting(1002), nullptr);
    engine.reset();
  });
}

TEST_F(HttpEngineTest, AfterTwentyAddressesTheBuildEndsFalse) {
  std::vector<int> closed;
  for (int i = 0; i < 22; ++i) {
    SsoHttpServer gone;
    closed.push_back(gone.port());
  }
  for (int p : closed) n_.http.entries.push_back(FakeLinkNeighbours::Addr(p));
  Build();
  ASSERT_TRUE(Until([&] { return !events_.calls.empty() && events_.calls.back() == "end0"; }));
  t_.run([&] {
    EXPECT_EQ(ex_->tryCount(), 20);
    EXPECT_EQ(ex_->stateForTesting(), 0);
    EXPECT_EQ(std::count(events_.calls.begin(), events_.calls.end(), "single"), 20);
    EXPECT_EQ(std::count(events_.calls.begin(), events_.calls.end(), "end0"), 1);
  });
}

}  // namespace
}  // namespace harl
