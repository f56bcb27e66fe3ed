// One TCP connection against the loopback SSO link peer, time on a manual clock: the ping on
// the wire, the state each peer behaviour leads to, framing limits, partial writes, the HTTP
// tunnel and the connect time-out choice.

#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harl/net/HarlParamMgr.h"
#include "harl/net/TcpConnect.h"
#include "harl/tests/LinkTestSupport.h"
#include "platform/StreamSocket.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
using peer::sso::SsoLinkBehaviour;
using peer::sso::SsoLinkServer;
using testing::HarlThreadFixture;
using testing::RecordingDataDelegate;
using testing::RecordingStateDelegate;

// Built byte by byte because the zeros in a ping would end a string made from a plain literal.
std::string WireBytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The big-endian length counts its own four bytes: Frame(9, 'a') is 00 00 00 09 followed by five
// 'a'. The length must be at least 4, since the header is written over the filler.
std::string Frame(std::uint32_t length, char fill = 'f') {
  std::string s(length, fill);
  s[0] = static_cast<char>(length >> 24);
  s[1] = static_cast<char>(length >> 16);
  s[2] = static_cast<char>(length >> 8);
  s[3] = static_cast<char>(length);
  return s;
}

// Each test drives one connection on the loop thread and reads what it reported from the two
// recording delegates. conn_ is declared last and is also reset on the loop in TearDown, so the
// delegates and parameters outlive it.
class TcpConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 10001 is 0x2711, which appears as bytes 8 to 11 of the golden ping.
    HarlTcpConnect::setUin(10001);
    // The setting is static and would carry over from one test to the next, so it is put back to 0
    // both here and in TearDown.
    HarlTcpConnect::setSendBufferSizeForTesting(0);
  }
  void TearDown() override {
    t_.run([&] { conn_.reset(); });
    HarlTcpConnect::setSendBufferSizeForTesting(0);
  }

  void start(const std::string& host, int port, int protocol = 1, int timeout = 10,
             int connId = 1) {
    // The delegates are set before connect() so that the first report, state 1, is recorded too.
    // Protocol 1 is the plain connection and 2 the HTTP tunnel.
    t_.run([&] {
      conn_ = std::make_unique<HarlTcpConnect>(connId, &params_);
      conn_->setDelegate(&states_);
      conn_->setDataDelegate(&data_);
      conn_->connect(host, port, static_cast<std::int8_t>(protocol), timeout, true, "test");
    });
  }
  void start(SsoLinkServer& server, int protocol = 1) {
    start("127.0.0.1", server.port(), protocol);
  }

  HarlThreadFixture t_;
  HarlParamMgr params_;
  RecordingStateDelegate states_;
  RecordingDataDelegate data_;
  std::unique_ptr<HarlTcpConnect> conn_;
};

TEST_F(TcpConnectTest, FirstBytesOnTheWireAreTheGoldenPingAndTheEchoMakesTheLinkUsable) {
  SsoLinkServer server;
  start(server);
  auto ok = states_.waitFor({7});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ex, 21);
  ASSERT_EQ(server.pings().size(), 1u);
  // The first four bytes hold the whole length, 0x15 or 21, and the last four the connection
  // number, 1.
  EXPECT_EQ(server.pings()[0],
            WireBytes({0x00, 0x00, 0x00, 0x15, 0x01, 0x33, 0x52, 0x39, 0x00, 0x00, 0x27,
                   0x11, 0x04, 0x48, 0x52, 0x4C, 0x05, 0x00, 0x00, 0x00, 0x01}));
  // In order: connecting started, socket connected, ping echoed.
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 7}));
  int handle = 0;
  std::string clientIp = "unset";
  t_.run([&] {
    handle = conn_->socketHandle();
    clientIp = conn_->clientIP();
  });
  EXPECT_GT(handle, 0);
  EXPECT_EQ(clientIp, "");                // a 21-byte reply carries no address
  EXPECT_TRUE(data_.received().empty());  // the reply never reaches the packet module
}

TEST_F(TcpConnectTest, StateByPeerBehaviour) {
  struct Row {
    const char* what;
    SsoLinkBehaviour behaviour;
    int state;
    // An empty value means the report must carry no extra number, which differs from a reported 0.
    std::optional<std::int64_t> ex;
    // Set where only the state is checked and the number that comes with it may vary.
    bool anyEx = false;
  };
  // Starts from the default behaviour and applies one setter, so each row names only what differs
  // from a normal peer.
  auto b = [](auto f) {
    SsoLinkBehaviour x;
    f(x);
    return x;
  };
  // Ping replies of 21 to 32 bytes are accepted, so 20 and 33 are the nearest lengths that fail.
  // After the ping, a length of 3 is less than the header itself and 2,048,001 is one over the
  // limit. A reset gives 12 with the errno, an orderly end 13 with 0.
  Row rows[] = {
      {"http instead of ping", b([](auto& x) { x.httpInsteadOfPing = true; }), 10, 0x48545450},
      {"20-byte reply", b([](auto& x) { x.pingReplyLength = 20; }), 11, 20},
      {"33-byte reply", b([](auto& x) { x.pingReplyLength = 33; }), 11, 33},
      {"21 bytes, byte 8 differs", b([](auto& x) { x.badEcho = true; }), 11, 21},
      {"32-byte reply", b([](auto& x) { x.pingReplyLength = 32; }), 7, 21},
      {"length 3 after ping", b([](auto& x) { x.illegalLengthAfterPing = 3; }), 17, std::nullopt},
      {"length 2,048,001 after ping", b([](auto& x) { x.illegalLengthAfterPing = 2'048'001; }), 17,
       std::nullopt},
      {"reset after ping", b([](auto& x) {
         x.closeAfterFrames = 0;
         x.resetOnClose = true;
       }),
       12, ECONNRESET},
      {"fin after ping", b([](auto& x) { x.closeAfterFrames = 0; }), 13, 0},
      {"close at accept", b([](auto& x) { x.closeAtAccept = true; }), 9, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // waitFor could otherwise be satisfied by a state left from the row before.
    states_.clear();
    SsoLinkServer server(row.behaviour);
    start(server);
    auto final = states_.waitFor({row.state});
    ASSERT_TRUE(final);
    if (!row.anyEx) { EXPECT_EQ(final->ex, row.ex); }
    // The connection goes before the row's server does, so the server's shutdown cannot add a
    // report to the next row.
    t_.run([&] { conn_.reset(); });
  }
}

TEST_F(TcpConnectTest, ClosedPortGivesFiveWithTheErrno) {
  std::uint16_t port;
  {
    // The server lives only in this block, so nothing listens on the port once it ends.
    SsoLinkServer gone;
    port = gone.port();
  }
  start("127.0.0.1", port);
  auto failed = states_.waitFor({5});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->ex, ECONNREFUSED);
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 5}));
}

TEST_F(TcpConnectTest, SilentServerEndsInEightAfterPingTimeoutAndBlockCheckStartsEarlier) {
  int blockChecks = 0;
  // The handler is static and captures a local counter by reference, so it has to be cleared
  // before the test returns.
  HarlTcpConnect::setBlockCheckHandler([&] { ++blockChecks; });
  SsoLinkBehaviour silent;
  silent.silent = true;
  SsoLinkServer server(silent);
  start(server);
  ASSERT_TRUE(states_.waitFor({3}));
  t_.run([] {});  // the ping write, and its timers, follow the report
  // The block check only calls the handler. The connection stays in state 3 and its ping timer
  // runs on.
  t_.advance(std::chrono::seconds(params_.pingBlockCheckTimeout()));
  EXPECT_EQ(blockChecks, 1);
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3}));
  // The two steps add up to exactly the ping time-out, which is enough for state 8.
  t_.advance(std::chrono::seconds(params_.pingTimeout() - params_.pingBlockCheckTimeout()));
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 8}));
  HarlTcpConnect::setBlockCheckHandler(nullptr);
}

TEST_F(TcpConnectTest, LegalLengthsAtTheLimitsAreDeliveredWhole) {
  SsoLinkServer server;
  start(server);
  ASSERT_TRUE(states_.waitFor({7}));
  // Four is the smallest legal length, a header with no body, and 2,048,000 is the largest.
  ASSERT_TRUE(server.push(0, Frame(4)));
  ASSERT_TRUE(server.push(0, Frame(2'048'000, 'm')));
  ASSERT_TRUE(data_.waitForReceived(2));
  EXPECT_EQ(data_.received()[0], Frame(4));
  EXPECT_EQ(data_.received()[1], Frame(2'048'000, 'm'));
  EXPECT_EQ(states_.states().back(), 7);
}

TEST_F(TcpConnectTest, OneByteSplitWritesGiveTheSamePackets) {
  SsoLinkBehaviour split;
  // With one byte per write even the length header arrives in pieces, so the reader has to keep
  // partial input between reads.
  split.splitWrites = 1;
  SsoLinkServer server(split, [](size_t, const std::string& frame) {
    // Two answers to one request put a packet boundary inside the byte stream: the 9-byte frame
    // must end before the 12-byte echo begins.
    return std::vector<std::string>{Frame(9, 'a'), frame};
  });
  start(server);
  ASSERT_TRUE(states_.waitFor({7}));
  // The connection fetches packets from its data delegate, so the test queues one there and then
  // prompts it with tryWrite().
  data_.queue(Frame(12, 'q'), 1);
  t_.run([&] { conn_->tryWrite(); });
  ASSERT_TRUE(data_.waitForReceived(2));
  EXPECT_EQ(data_.received(), (std::vector<std::string>{Frame(9, 'a'), Frame(12, 'q')}));
}

TEST_F(TcpConnectTest, PartialWriteCompletesOnTheNextSpaceEventAndOnlyThenIsSent) {
  // Set before start() so that the new socket gets the small buffer, far below the 1,500,000 bytes
  // to be sent.
  HarlTcpConnect::setSendBufferSizeForTesting(4096);
  SsoLinkServer server;
  start(server);
  ASSERT_TRUE(states_.waitFor({7}));
  const std::string big = Frame(1'500'000, 'b');
  data_.queue(big, 77);
  // 99 is a value the call cannot leave behind, so a 0 below shows that the count was really read.
  size_t sentInCall = 99;
  // The count is taken in the same loop task as the write, before a space event can send the rest.
  t_.run([&] {
    conn_->tryWrite();
    sentInCall = data_.sent().size();
  });
  EXPECT_EQ(sentInCall, 0u);  // the socket took only part of it
  ASSERT_TRUE(data_.waitForSent(1));
  // The report holds the queued packet's number, 77, and its full size, not the size of the last
  // piece.
  EXPECT_EQ(data_.sent()[0], (std::pair<std::uint32_t, std::uint32_t>{77, 1'500'000}));
  ASSERT_TRUE(server.waitForFrames(1));
  EXPECT_EQ(server.frames()[0], big);
}

TEST_F(TcpConnectTest, ConnectTimeoutArgument) {
  // Connection 1 falls back to 7 s on wifi and 8 s otherwise, while other connections fall back to
  // the 9 s set by the next call.
  params_.HarlUpdateConnTimeout(7, 8);
  params_.HarlUpdateParams(9, 20, 5);
  struct Row {
    int given;
    int connId;
    bool wifi;
    int chosen;
  } rows[] = {{1, 1, true, 7},   {31, 1, false, 8}, {1, 2, true, 9},
              {31, 5, false, 9}, {2, 1, true, 2},   {30, 2, false, 30}};
  for (const auto& row : rows) {
    int chosen = 0;
    // Connecting, reading the value and disconnecting happen in one loop task, so the outcome of
    // the attempt to port 9 plays no part.
    t_.run([&] {
      HarlTcpConnect c(row.connId, &params_);
      c.connect("127.0.0.1", 9, 1, row.given, row.wifi, "t");
      chosen = c.connectTimeoutForTesting();
      c.disConnect();
    });
    EXPECT_EQ(chosen, row.chosen) << row.given << " " << row.connId;
  }
  // The timer runs with the chosen value: it fires before the socket's events are handled.
  SsoLinkServer server;
  t_.run([&] {
    conn_ = std::make_unique<HarlTcpConnect>(3, &params_);
    conn_->setDelegate(&states_);
    conn_->connect("127.0.0.1", server.port(), 1, 30, true, "t");
    t_.clock().advance(std::chrono::seconds(30));
  });
  // An empty task lets work already queued on the loop finish before the states are read.
  t_.run([] {});
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 4}));
}

TEST_F(TcpConnectTest, StreamErrorsThatMeanWaitChangeNothing) {
  SsoLinkServer server;
  start(server);
  ASSERT_TRUE(states_.waitFor({7}));
  // These codes only mean that the call should be tried again later, so the link stays in state 7.
  // EPIPE below is a real failure and ends it with 13.
  for (int code : {EINTR, EAGAIN, ENOBUFS}) {
    t_.run([&] { conn_->socketForTesting()->injectErrorForTesting(code); });
    t_.run([] {});
  }
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3, 7}));
  t_.run([&] { conn_->socketForTesting()->injectErrorForTesting(EPIPE); });
  auto failed = states_.waitFor({13});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->ex, EPIPE);
}

TEST_F(TcpConnectTest, DisConnectSilencesEveryLaterReport) {
  SsoLinkBehaviour silent;
  silent.silent = true;
  SsoLinkServer server(silent);
  start(server);
  ASSERT_TRUE(states_.waitFor({3}));
  t_.run([&] { conn_->disConnect(); });
  // The peer's close and the 60 s on the clock would each be a reason for a report if the
  // connection were still listening.
  server.closeConnection(0);
  t_.advance(60s);
  EXPECT_EQ(states_.states(), (std::vector<int>{1, 3}));
  int state = -1;
  t_.run([&] { state = conn_->state(); });
  EXPECT_EQ(state, 0);
}

TEST_F(TcpConnectTest, BadAddressesFailAtOnceWithFive) {
  struct Row {
    const char* host;
    // An int, so that 65536, one above the largest port, reaches connect() without wrapping to 0.
    int port;
  } rows[] = {{"", 14000},
              {"bad host!", 14000},
              {"-x.example", 80},
              {"127.0.0.1", 0},
              {"127.0.0.1", 65536}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.host) + ":" + std::to_string(row.port));
    states_.clear();
    start(row.host, row.port);
    ASSERT_TRUE(states_.waitFor({5}));
    // State 1 is reported even for an address that is refused before any socket is connected.
    EXPECT_EQ(states_.states(), (std::vector<int>{1, 5}));
    t_.run([&] { conn_.reset(); });
  }
}

TEST_F(TcpConnectTest, ReplyOfTwentyFiveBytesGivesTheClientAddress) {
  SsoLinkBehaviour b;
  // Four bytes beyond the plain 21 leave room for an IPv4 address, which clientIP() returns as
  // text.
  b.pingReplyLength = 25;
  SsoLinkServer server(b);
  start(server);
  ASSERT_TRUE(states_.waitFor({7}));
  std::string ip;
  t_.run([&] { ip = conn_->clientIP(); });
  EXPECT_EQ(ip, "127.0.0.1");
}

TEST_F(TcpConnectTest, LongDeviceIdentifierIsCutTo128) {
  HarlTcpConnect::setIMEI(std::string(200, 'i'));
  EXPECT_EQ(HarlTcpConnect::imei(), std::string(128, 'i'));
  // The identifier is static, so it is cleared for the tests that follow.
  HarlTcpConnect::setIMEI("");
}

TEST_F(TcpConnectTest, TunnelRequestIsByteForByteAndCarriesPackets) {
  SsoLinkBehaviour tunnel;
  tunnel.tunnel = true;
  SsoLinkServer server(
      tunnel, [](size_t, const std::string& frame) { return std::vector<std::string>{frame}; });
  start(server, 2);
  ASSERT_TRUE(states_.waitFor({7}));
  // The length is passed explicitly because the ping contains zero bytes.
  std::string ping(reinterpret_cast<const char*>(HarlTcpConnect::pingTemplate().data()), 21);
  ASSERT_FALSE(server.rawRequests().empty());
  // Content-Length covers only the ping in the body. The Host line carries the port, which differs
  // from run to run.
  EXPECT_EQ(server.rawRequests()[0],
            "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: IOSHarlClient\r\nConnection: keep-alive\r\nAccept: */*\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 21\r\n\r\n" +
                ping);
  data_.queue(Frame(10, 'a'), 1);
  data_.queue(Frame(11, 'b'), 2);
  t_.run([&] { conn_->tryWrite(); });
  ASSERT_TRUE(data_.waitForReceived(2));
  EXPECT_EQ(data_.received(), (std::vector<std::string>{Frame(10, 'a'), Frame(11, 'b')}));
}

TEST_F(TcpConnectTest, IllegalTunnelHeadsGiveElevenBeforeThePingReplyAndEighteenAfter) {
  struct Row {
    const char* what;
    peer::sso::TunnelAnswerFaults faults;
  };
  auto f = [](auto set) {
    peer::sso::TunnelAnswerFaults x;
    set(x);
    return x;
  };
  Row rows[] = {
      {"head of 2,049 bytes", f([](auto& x) { x.hugeHead = true; })},
      {"HTTP/1.0 200", f([](auto& x) { x.http10 = true; })},
      {"Server: X", f([](auto& x) { x.oneLetterServer = true; })},
      {"Content-Length: 0", f([](auto& x) { x.contentLengthZero = true; })},
  };
  for (const auto& row : rows) {
    // With 0 the fault is already in the answer to the ping, so the link does not become usable.
    // With 1 the ping is answered properly and the next answer is faulty.
    for (int from : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (from == 0 ? " on the ping reply" : " afterwards"));
      states_.clear();
      SsoLinkBehaviour b;
      b.tunnel = true;
      b.tunnelFaults = row.faults;
      b.tunnelFaultsFrom = from;
      SsoLinkServer server(
          b, [](size_t, const std::string& frame) { return std::vector<std::string>{frame}; });
      start(server, 2);
      // The peer answers only what it is sent, so a packet has to go out to draw the faulty
      // answer.
      if (from == 1) {
        ASSERT_TRUE(states_.waitFor({7}));
        data_.queue(Frame(8), 1);
        t_.run([&] { conn_->tryWrite(); });
      }
      int want = from == 0 ? 11 : 18;
      auto bad = states_.waitFor({want});
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->ex, 0x48545450);  // "HTTP"
      t_.run([&] { conn_.reset(); });
    }
  }
  EXPECT_FALSE(data_.illegal().empty());
}

TEST_F(TcpConnectTest, TunnelGoesThroughTheHttpProxyExceptForLoopbackHosts) {
  SsoLinkBehaviour tunnel;
  tunnel.tunnel = true;
  SsoLinkServer proxy(tunnel);
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
  // The variable belongs to the whole process, so it is set before the connection starts and
  // removed at the end of the test.
  setenv("http_proxy", proxyUrl.c_str(), 1);
  // Names under .test are reserved and do not resolve publicly, so reaching state 7 shows that the
  // peer acting as proxy took the connection.
  start("sso.example.test", 14000, 2);
  ASSERT_TRUE(states_.waitFor({7}));
  bool viaProxy = false;
  t_.run([&] { viaProxy = conn_->useProxy(); });
  EXPECT_TRUE(viaProxy);
  ASSERT_FALSE(proxy.rawRequests().empty());
  EXPECT_NE(proxy.rawRequests()[0].find("\r\nHost: sso.example.test:14000\r\n"), std::string::npos);
  t_.run([&] { conn_.reset(); });

  // A loopback server is reached directly even with a proxy set.
  states_.clear();
  SsoLinkServer direct(tunnel);
  start(direct, 2);
  ASSERT_TRUE(states_.waitFor({7}));
  t_.run([&] { viaProxy = conn_->useProxy(); });
  EXPECT_FALSE(viaProxy);
  // The first connection's ping is still the proxy's only request, so the second connection did
  // not pass through it.
  EXPECT_EQ(proxy.rawRequests().size(), 1u);
  unsetenv("http_proxy");
}

}  // namespace
}  // namespace harl
