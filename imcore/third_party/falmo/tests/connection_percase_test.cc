// TCP connections against the transfer peer on 127.0.0.1, on a real loop thread with a manual
// clock. The server list, the session, the failure counter and the log sink are process-wide:
// one process per case.

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerConnection/ConnMgr.h"
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"
#include "imcore/third_party/falmo/layerConnection/TcpConnection.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "tests/peer/falmo/FalmoServer.h"

namespace openfalmo {
namespace {

namespace fp = peer::falmo;

const std::string kConnKey = "conn-session-key";
const std::string kConnTicket = "conn-ticket-0001";

sockaddr_in loopbackAddr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

// Answers the IP stack the test chose.
class FixedStack : public IConnStack {
 public:
  explicit FixedStack(int answer) : answer_(answer) {}
  int getLocalIpStack() override { return answer_; }

 private:
  int answer_;
};

class FalmoConnectionTest : public ::testing::Test {
 protected:
  FalmoConnectionTest() : server_(kConnKey, kConnTicket, "0123456789abcdef") {
    platform::Clock::setProcessClockForTesting(&clock_);
    UserConf::instance().setUserInfo("144115198000000009", 1400000001);
    SessionConf::instance().setFalmoSessionInfo(kConnTicket, kConnKey);
    ServerConf::instance().setServerAddr({loopbackAddr(server_.port())}, "");
    TcpConnection::resetFailuresForTesting();
    loop_ = std::make_unique<testing::LoopThread>(&clock_);
    loop_->run([&] {
      mgr_ = std::make_unique<ConnMgr>(&worker_, &loop_->loop());
      mgr_->setConnStack(&ipv4_);
    });
  }
  ~FalmoConnectionTest() override {
    loop_.reset();  // stops the loop: every handle is closed
    mgr_.reset();
    platform::Settings::clearOverrides();
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  int state(uint32_t id) {
    int s = -1;
    loop_->run([&] { s = mgr_->getConnectionState(id); });
    return s;
  }
  bool waitState(uint32_t id, int want) {
    return loop_->waitUntil([&] { return mgr_->getConnectionState(id) == want; });
  }
  uint32_t connect() {
    int id = -1;
    loop_->run([&] { id = mgr_->createNewConnection(); });
    EXPECT_GT(id, 0);
    return static_cast<uint32_t>(id);
  }
  // Takes the next queued request for `id`, writes it and marks it sent, as the manager does.
  int send(uint32_t id) {
    int r = -9;
    loop_->run([&] {
      TcpConnection* c = mgr_->findConnection(id);
      auto req = worker_.takeRequestForConnection(id, false);
      r = c->sendRequest(req.get());
      worker_.markSent(std::move(req), id);
    });
    return r;
  }

  platform::ManualClock clock_;
  fp::FalmoServer server_;
  testing::RecordingRequestWorker worker_;
  FixedStack ipv4_{1};
  std::unique_ptr<ConnMgr> mgr_;
  std::unique_ptr<testing::LoopThread> loop_;
};

TEST_F(FalmoConnectionTest, ConnectsWritesAFrameAndHandsTheReplyOn) {
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  const uint32_t seq = worker_.queue(kReqHeartBeat, id);
  EXPECT_EQ(send(id), 0);
  ASSERT_TRUE(worker_.waitFor("replies:", 1));
  // The write's completion and the reply come from one loop pass in either order.
  ASSERT_TRUE(worker_.waitFor("written:", 1));
  std::vector<std::string> events = worker_.events();
  std::sort(events.begin() + 1, events.end());
  EXPECT_EQ(events,
            (std::vector<std::string>{"sent:" + std::to_string(seq) + "@" + std::to_string(id),
                                      "replies:1", "written:" + std::to_string(seq)}));
  ASSERT_EQ(worker_.responses().size(), 1u);
  EXPECT_EQ(worker_.responses()[0].seq, seq);
  EXPECT_EQ(worker_.responses()[0].connectionId, id);
  EXPECT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].head.comm.command, "IMFALMO.Echo");
  EXPECT_TRUE(server_.errors().empty());
}

TEST_F(FalmoConnectionTest, RefusedConnectRotatesThenBreaks) {
  const uint16_t dead = fp::FalmoServer::unusedPort();
  ServerConf::instance().setServerAddr({loopbackAddr(dead), loopbackAddr(server_.port())}, "");
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnRefused));
  EXPECT_EQ(ntohs(ServerConf::instance().getServerAddrs()[0].sin_port), server_.port());
  // Connected again to its own address: refused again, broken for good.
  loop_->run([&] { mgr_->findConnection(id)->doConnect(); });
  ASSERT_TRUE(waitState(id, kConnBroken));
  EXPECT_EQ(TcpConnection::consecutiveFailures(), 2u);
  // A connection made now takes the rotated list's first address and succeeds.
  const uint32_t next = connect();
  ASSERT_TRUE(waitState(next, kConnReady));
  EXPECT_EQ(TcpConnection::consecutiveFailures(), 0u);
}

TEST_F(FalmoConnectionTest, Ipv6OnlyConnectsThroughThePrefix) {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 sockets here";
  close(probe);
  platform::Settings::set("falmo.nat64_prefix", "::ffff:");
  testing::CapturingSink sink;
  FixedStack ipv6Only(2);
  loop_->run([&] { mgr_->setConnStack(&ipv6Only); });
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  EXPECT_TRUE(sink.contains("[falmo]connect to ipv6:::ffff:127.0.0.1\n"));
  EXPECT_TRUE(server_.tcp().waitForAccepted(1));
  loop_->run([&] { mgr_->setConnStack(&ipv4_); });
}

TEST_F(FalmoConnectionTest, EndOfStreamBadFramesAndEmptyReadsLeaveItOpen) {
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  // An empty read changes nothing.
  loop_->run([&] {
    TcpConnection* c = mgr_->findConnection(id);
    uv_buf_t buf;
    TcpConnection::alloc_cb(reinterpret_cast<uv_handle_t*>(c->stream()), 64, &buf);
    TcpConnection::read_cb(c->stream(), 0, &buf);
  });
  EXPECT_EQ(state(id), kConnReady);
  ASSERT_TRUE(server_.tcp().waitForAccepted(1));
  server_.tcp().closeConnection(0);
  ASSERT_TRUE(waitState(id, kConnBroken));
  loop_->run([&] { EXPECT_NE(mgr_->findConnection(id), nullptr); });  // the manager closes it

  // A spoiled reply frame breaks the stream the same way.
  using Reply = fp::PeerFaults::Reply;
  for (Reply spoiled : {Reply::kBadMarkers, Reply::kNoCommHead, Reply::kOversized,
                        Reply::kWrongKey}) {
    fp::PeerFaults f;
    f.reply = spoiled;
    server_.setFaults(f);
    const uint32_t other = connect();
    ASSERT_TRUE(waitState(other, kConnReady));
    // The wrong key shows only where a reply carries an encrypted part.
    worker_.queue(spoiled == Reply::kWrongKey ? kReqDataDown : kReqHeartBeat, other,
                  spoiled == Reply::kWrongKey ? "IMFALMO.ApplyDownload" : "IMFALMO.Echo");
    send(other);
    EXPECT_TRUE(waitState(other, kConnBroken)) << static_cast<int>(spoiled);
  }
  EXPECT_EQ(worker_.count("replies:"), 0u);
}

TEST_F(FalmoConnectionTest, RepliesInOneByteWritesOrCoalescedArriveWhole) {
  peer::TcpServer::Faults dribble;
  dribble.splitWrites = 1;
  dribble.splitPause = std::chrono::milliseconds(0);
  server_.tcp().setFaults(dribble);
  server_.setCoalesce(2);
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  worker_.queue(kReqHeartBeat, id);
  worker_.queue(kReqHeartBeat, id);
  send(id);
  send(id);
  ASSERT_TRUE(worker_.waitFor("written:", 2));
  ASSERT_TRUE(loop_->waitUntil([&] { return worker_.responses().size() == 2; }));
  EXPECT_EQ(state(id), kConnReady);
}

TEST_F(FalmoConnectionTest, UnencodableRequestCountsAsWrittenAtOnce) {
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  const uint32_t seq = worker_.queue(kReqDataUp);  // no segment: encodes to nothing
  loop_->run([&] {
    mgr_->activate();
    mgr_->handle();
  });
  const std::string s = std::to_string(seq);
  EXPECT_EQ(worker_.events(), (std::vector<std::string>{"sent:" + s + "@" + std::to_string(id),
                                                        "written:" + s}));
  EXPECT_EQ(server_.seen().size(), 0u);
}

TEST_F(FalmoConnectionTest, ReencodingWhileTheFirstWriteIsPendingIsSafe) {
  const uint32_t id = connect();
  ASSERT_TRUE(waitState(id, kConnReady));
  const uint32_t seq = worker_.queue(kReqDataDown, 0, "IMFALMO.PicDown");
  loop_->run([&] {
    TcpConnection* c = mgr_->findConnection(id);
    auto req = worker_.takeRequestForConnection(id, false);
    c->sendRequest(req.get());
    req->setSendCount(1);
    c->sendRequest(req.get());  // a new frame replaces the request's while the first is queued
    req.reset();                // and the request goes away before either write completes
  });
  ASSERT_TRUE(worker_.waitFor("written:" + std::to_string(seq), 2));
  ASSERT_TRUE(server_.waitForSeen(2));
  EXPECT_EQ(server_.seen()[0].head.comm.retryTimes, 0u);
  EXPECT_EQ(server_.seen()[1].head.comm.retryTimes, 1u);
}

TEST_F(FalmoConnectionTest, BackOffAfterTheSeventhFailureInARow) {
  ServerConf::instance().setServerAddr({loopbackAddr(fp::FalmoServer::unusedPort())}, "");
  worker_.queue(kReqDataDown);
  loop_->run([&] { mgr_->activate(); });
  // Passes reconnect refused connections, close broken ones and create new ones.
  ASSERT_TRUE(loop_->waitUntil([&] {
    mgr_->handle();
    return TcpConnection::consecutiveFailures() >= 8;
  }));
  const uint64_t until = TcpConnection::backoffUntil();
  uint64_t now = 0;
  loop_->run([&] { now = loop_->loop().now(); });
  EXPECT_EQ(until, now + 2000);
  // During the back-off passes go on but connect nothing.
  loop_->waitUntil([&] {
    mgr_->handle();
    for (const auto& [cid, c] : mgr_->connections()) {
      if (c->getState() == kConnConnecting) return false;
    }
    return true;
  });
  size_t connecting = 0;
  loop_->run([&] {
    mgr_->handle();
    mgr_->handle();
    for (const auto& [cid, c] : mgr_->connections()) connecting += c->getState() == kConnConnecting;
  });
  EXPECT_EQ(connecting, 0u);
  clock_.advanceMs(2001);
  loop_->run([&] {
    mgr_->handle();
    for (const auto& [cid, c] : mgr_->connections()) connecting += c->getState() == kConnConnecting;
  });
  EXPECT_GT(connecting, 0u);
}

}  // namespace
}  // namespace openfalmo
