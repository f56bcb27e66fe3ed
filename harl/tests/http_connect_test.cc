// One HTTP connection of the HTTP channel against hand-written answers on loopback, time on a
// manual clock: the request bytes, the head and frame rules, byte splits, the three timers and
// the socket failures.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "harl/base/HarlFrameworkSettings.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HttpConnect.h"
#include "harl/tests/HttpLinkTestSupport.h"
#include "harl/tests/LinkTestSupport.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using testing::HarlThreadFixture;
using testing::HttpFrame;
using testing::LengthOnly;
using testing::RecordingHttpDelegate;
using testing::ScriptedHttpPeer;

const std::string kOkHead = "HTTP/1.1 200 OK\r\nServer: XX\r\nContent-Length: 12\r\n\r\n";

class HttpConnectTest : public ::testing::Test {
 protected:
  void TearDown() override {
    t_.run([&] { conn_.reset(); });
    SetFrameworkSwitch(7, 0);
  }
  void start(const std::string& host, int port, int timeout = 10, int id = 1001) {
    t_.run([&] {
      conn_ = std::make_unique<HarlHttpConnect>(id, &params_);
      conn_->setDelegate(&states_);
      conn_->connect(host, port, timeout, true, "");
    });
  }
  void connectTo(ScriptedHttpPeer& peer) {
    start("127.0.0.1", peer.port());
    ASSERT_TRUE(states_.waitFor({3}));
  }
  bool send(const std::string& frame, int timeout = 30) {
    bool ok = false;
    t_.run([&] {
      ok = conn_->setPacketData(frame, timeout, "Demo.Cmd", 77);
      conn_->tryWrite();
    });
    return ok;
  }
  int protoState() {
    int s = 0;
    t_.run([&] { s = conn_->getProtoState(); });
    return s;
  }

  HarlThreadFixture t_;
  HarlParamMgr params_;
  RecordingHttpDelegate states_;
  std::unique_ptr<HarlHttpConnect> conn_;
};

TEST_F(HttpConnectTest, RequestBytesAreExactlyTheLinesAndTheDebugLineNeedsSwitchSeven) {
  ScriptedHttpPeer peer;
  connectTo(peer);
  const std::string frame = HttpFrame(12, 'q');
  ASSERT_TRUE(send(frame));
  ASSERT_TRUE(peer.waitForRequests(1));
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());
  EXPECT_EQ(peer.requests()[0],
            "POST / HTTP/1.1\r\nHost: " + host +
                "\r\nUser-Agent: IOSHarlClient\r\nConnection: keep-alive\r\nAccept: */*\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n" +
                frame);
  // A second request waits until the first is answered.
  EXPECT_FALSE(send(frame));
  EXPECT_EQ(protoState(), 2);

  SetFrameworkSwitch(7, 1);
  std::string withDebug, at80;
  t_.run([&] { withDebug = conn_->buildHttpReqData("xy", "Demo.Cmd", 9, 20); });
  EXPECT_NE(withDebug.find("Accept: */*\r\nHARL-debug: Demo.Cmd,9,20\r\nContent-Type:"),
            std::string::npos);
  SetFrameworkSwitch(7, 0);
  HarlHttpConnect other(1002, &params_);
  t_.run([&] {
    other.connect("127.0.0.1", 80, 10, true, "");
    at80 = other.buildHttpReqData("xy", "c", 1, 20);
    other.disConnect();
  });
  EXPECT_NE(at80.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
  EXPECT_EQ(at80.find("HARL-debug"), std::string::npos);
}

TEST_F(HttpConnectTest, HeadAndFrameRules) {
  struct Row {
    const char* what;
    std::string answer;
    int state;  // 0: the frame is delivered
  };
  const std::string f12 = HttpFrame(12);
  std::string hugeHead = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(2030, 'p') + "\r\n\r\n";
  Row rows[] = {
      {"ok", kOkHead + f12, 0},
      {"no Server, no Content-Length", "HTTP/1.1 200 OK\r\n\r\n" + f12, 0},
      {"lower case status, LF only", "http/1.1 200 ok\nServer: peer\n\n" + f12, 0},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n" + f12, 11},
      {"status 404", "HTTP/1.1 404 Not Found\r\n\r\n" + f12, 11},
      {"status line of 12 characters", "HTTP/1.1 200\r\n\r\n" + f12, 0},
      {"status line of 11 characters", "HTTP/1.1 20\r\n\r\n" + f12, 11},
      {"one-letter Server", "HTTP/1.1 200 OK\r\nServer: X\r\n\r\n" + f12, 11},
      {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + f12, 11},
      {"Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n" + f12, 11},
      {"not HTTP", "XTTP/1.1 200 OK\r\n\r\n" + f12, 11},
      {"head over 2,048 bytes", hugeHead + f12, 11},
      {"frame length 3", "HTTP/1.1 200 OK\r\n\r\n" + LengthOnly(3) + "abc", 17},
      {"frame length 2,048,001", "HTTP/1.1 200 OK\r\n\r\n" + LengthOnly(2'048'001), 17},
      {"frame length 4", "HTTP/1.1 200 OK\r\n\r\n" + LengthOnly(4), 0},
      {"frame length 2,048,000", "HTTP/1.1 200 OK\r\n\r\n" + HttpFrame(2'048'000), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    states_.clear();
    ScriptedHttpPeer peer;
    peer.answer({row.answer});
    connectTo(peer);
    ASSERT_TRUE(send(HttpFrame(8)));
    if (row.state == 0) {
      ASSERT_TRUE(states_.waitForPackets(1));
      const std::string body =
          row.answer.substr(row.answer.find("\n\n") != std::string::npos &&
                                    row.answer.find("\r\n\r\n") == std::string::npos
                                ? row.answer.find("\n\n") + 2
                                : row.answer.find("\r\n\r\n") + 4);
      EXPECT_EQ(states_.packets()[0], body);
      EXPECT_EQ(protoState(), 1);
      if (body.size() > HarlHttpConnect::kInitialBufferSize) {
        int size = 0;
        t_.run([&] { size = conn_->packetBufferSizeForTesting(); });
        EXPECT_EQ(size, static_cast<int>(body.size()));
      }
    } else {
      auto r = states_.waitFor({row.state});
      ASSERT_TRUE(r);
      if (row.state == 11) {
        ASSERT_TRUE(r->ex);
        const std::string first4 = row.answer.substr(0, 4);
        std::uint32_t v = 0;
        for (char c : first4) v = v << 8 | static_cast<std::uint8_t>(c);
        EXPECT_EQ(*r->ex, v);
      }
      EXPECT_TRUE(states_.packets().empty());
    }
    t_.run([&] { conn_.reset(); });
  }
}

TEST_F(HttpConnectTest, HeadAndBodySplitAtEveryByteGiveTheSamePacketOnOneKeptAliveConnection) {
  const std::string frame = HttpFrame(16, 'z');
  const std::string answer = kOkHead + frame;
  ScriptedHttpPeer peer;
  peer.answer({answer});
  for (size_t cut = 1; cut < answer.size(); ++cut) {
    peer.answer({answer.substr(0, cut), answer.substr(cut)});
  }
  connectTo(peer);
  for (size_t i = 0; i < answer.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(send(HttpFrame(8)));
    ASSERT_TRUE(states_.waitForPackets(i + 1));
    EXPECT_EQ(states_.packets()[i], frame);
  }
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3}));
  EXPECT_EQ(peer.server().acceptedCount(), 1u);
}

TEST_F(HttpConnectTest, TimersGiveFourNineteenTwentyAndTwentyOne) {
  // Connect time-out: the timer fires before the socket's open events are handled.
  {
    ScriptedHttpPeer peer;
    t_.run([&] {
      conn_ = std::make_unique<HarlHttpConnect>(1001, &params_);
      conn_->setDelegate(&states_);
      conn_->connect("127.0.0.1", peer.port(), 5, true, "");
      t_.clock().advance(5s);
    });
    t_.run([] {});
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 4}));
    t_.run([&] { conn_.reset(); });
  }
  // A response time-out of 5 s still waits 20 s.
  {
    states_.clear();
    ScriptedHttpPeer peer;
    connectTo(peer);
    ASSERT_TRUE(send(HttpFrame(8), 5));
    ASSERT_TRUE(peer.waitForRequests(1));
    t_.run([] {});  // the write's turn, which starts the response timer, has ended
    t_.advance(19s);
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 3}));
    t_.advance(1s);
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 19}));
    t_.run([&] { conn_.reset(); });
  }
  // Idle for 60 s after opening.
  {
    states_.clear();
    ScriptedHttpPeer peer;
    connectTo(peer);
    t_.advance(59s);
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 3}));
    t_.advance(1s);
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 20}));
    t_.run([&] { conn_.reset(); });
  }
  // A response nobody asked for completes while the idle timer runs: 21.
  {
    states_.clear();
    ScriptedHttpPeer peer;
    peer.server().setOnAccept(
        [](peer::TcpServer::Connection& c) { c.send(kOkHead + HttpFrame(12)); });
    start("127.0.0.1", peer.port());
    ASSERT_TRUE(states_.waitFor({21}));
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 21}));
  }
}

TEST_F(HttpConnectTest, PeerCloseGivesNineAndAWriteIntoAResetSocketSixteen) {
  {
    ScriptedHttpPeer peer;
    connectTo(peer);
    ASSERT_TRUE(peer.server().waitForAccepted(1));
    peer.server().closeConnection(0);
    auto r = states_.waitFor({9});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ex, 0);
  }
  // A listener that resets every connection it accepts.
  states_.clear();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  start("127.0.0.1", ntohs(addr.sin_port));
  ASSERT_TRUE(states_.waitFor({3}));
  t_.run([&] {
    int c = ::accept(fd, nullptr, nullptr);
    linger l{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(c);
    std::this_thread::sleep_for(100ms);  // the reset arrives while the loop is busy here
    ASSERT_TRUE(conn_->setPacketData(HttpFrame(8), 30, "c", 1));
    conn_->tryWrite();
  });
  ::close(fd);
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 16}));
}

TEST_F(HttpConnectTest, RefusedTargetsFailWithFiveAtOnce) {
  // "a123456789.b123456789.c123456789.d123456789.e123456789.f123:1234" is 64 characters.
  const std::string host64 = "a123456789.b123456789.c123456789.d123456789.e123456789.f123";
  struct Row {
    std::string host;
    int port;
    int want;
  } rows[] = {
      {host64, 1234, 5},       {"", 1234, 5},        {"127.0.0.1", 0, 5},
      {"127.0.0.1", 65536, 5}, {"bad host!", 80, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host + ":" + std::to_string(row.port));
    states_.clear();
    start(row.host, row.port);
    t_.run([] {});
    EXPECT_EQ(states_.states(), (std::vector<int>{1, row.want}));
    t_.run([&] { conn_.reset(); });
  }
}

}  // namespace
}  // namespace harl
