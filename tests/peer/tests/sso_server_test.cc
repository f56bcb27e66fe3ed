// The SSO link peer's own rules against hand-written bytes: the ping check and its reply, the
// frame length rule, the tunnel request parser and answer; then one ping over a socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/ReportPeer.h"
#include "tests/peer/sso/SsoHttpServer.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace peer::sso {
namespace {

std::string ServerBytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// A 21-byte ping: total length 0x15 at 0, magic from 4, user number 10001 at 8, the byte 0x04 at
// 12, the tag "HRL" at 13, the byte 0x05 at 16 and connection number 1 at 17.
const std::string kPing = ServerBytes({0x00, 0x00, 0x00, 0x15, 0x01, 0x33, 0x52, 0x39, 0x00, 0x00, 0x27,
                                 0x11, 0x04, 0x48, 0x52, 0x4C, 0x05, 0x00, 0x00, 0x00, 0x01});

TEST(SsoLinkPeerRules, PingCheck) {
  EXPECT_TRUE(CheckPing(kPing, "HRL"));
  EXPECT_FALSE(CheckPing(kPing, "ABC"));
  struct Row {
    size_t offset;
    const char* what;
  } rows[] = {{3, "length"}, {5, "magic"}, {12, "0x04"}, {14, "tag"}, {16, "0x05"}};
  for (const auto& row : rows) {
    std::string bad = kPing;
    // Flipping one bit always changes the byte, whatever it held; the length byte 0x15 becomes
    // 0x55, for instance. Each row starts from a fresh copy, so a refusal is due to that field
    // alone.
    bad[row.offset] ^= 0x40;
    EXPECT_FALSE(CheckPing(bad, "HRL")) << row.what;
  }
  // User and connection numbers are free.
  std::string other = kPing;
  other[9] = 0x7f;
  other[20] = 0x09;
  EXPECT_TRUE(CheckPing(other, "HRL"));
  // One byte short of the 21 that the length word announces.
  EXPECT_FALSE(CheckPing(kPing.substr(0, 20), "HRL"));
}

TEST(SsoLinkPeerRules, PingReplyEchoesBytes4To15AndCarriesTheClientAddress) {
  // The address is passed as a host-order number. A 21-byte reply ends before the place where the
  // address goes, so here the size, the new length word and the echoed bytes are checked.
  std::string reply = PingReply(kPing, 21, 0x7f000001);
  ASSERT_EQ(reply.size(), 21u);
  EXPECT_EQ(reply.substr(0, 4), ServerBytes({0, 0, 0, 21}));
  EXPECT_EQ(reply.substr(4, 12), kPing.substr(4, 12));
  std::string longer = PingReply(kPing, 25, 0x0a000002);
  ASSERT_EQ(longer.size(), 25u);
  EXPECT_EQ(longer.substr(0, 4), ServerBytes({0, 0, 0, 25}));
  // The address follows the first 21 bytes, highest byte first: 0x0a000002 is written as 10, 0, 0,
  // 2.
  EXPECT_EQ(longer.substr(21, 4), ServerBytes({10, 0, 0, 2}));
  EXPECT_EQ(PingReply(kPing, 33, 1).size(), 33u);
}

TEST(SsoLinkPeerRules, FrameLengthRule) {
  // The result is the size of the first whole frame, 0 while more bytes are needed, or -1 when the
  // length can never be valid. The length word counts itself, so 4 is the smallest frame. An
  // oversized length is refused as soon as the word is there, without waiting for the body.
  struct Row {
    std::string buffered;
    long want;
  } rows[] = {
      {"", 0},
      {ServerBytes({0, 0, 0}), 0},
      {ServerBytes({0, 0, 0, 4}), 4},
      {ServerBytes({0, 0, 0, 3}), -1},
      {ServerBytes({0, 0x1f, 0x40, 0x00}), 0},   // 2,048,000 announced, incomplete
      {ServerBytes({0, 0x1f, 0x40, 0x01}), -1},  // 2,048,001
      {ServerBytes({0, 0, 0, 6, 'a', 'b', 'c'}), 6},
      {ServerBytes({0, 0, 0, 8, 'a'}), 0},
  };
  // Bytes after a complete frame do not change the result: seven buffered bytes with a length of 6
  // give 6, and the last byte belongs to the next frame.
  for (const auto& row : rows) {
    EXPECT_EQ(LinkFrameLength(row.buffered), row.want) << row.buffered.size();
  }
}

TEST(SsoLinkPeerRules, TunnelRequestParser) {
  std::string body = kPing;
  std::string request =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:14000\r\nUser-Agent: IOSHarlClient\r\n"
      "Connection: keep-alive\r\nAccept: */*\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 21\r\n\r\n" +
      body;
  // consumed covers the head and the body but not the bytes of a following request, so a caller
  // can cut the buffer there and go on parsing.
  TunnelRequest parsed = ParseTunnelRequest(request + "next");
  EXPECT_EQ(parsed.consumed, static_cast<long>(request.size()));
  EXPECT_EQ(parsed.host, "127.0.0.1:14000");
  EXPECT_EQ(parsed.body, body);
  // 0 means incomplete, whether the body lacks its last byte or the text stops within the head;
  // -1, below, means the request is refused for good.
  EXPECT_EQ(ParseTunnelRequest(request.substr(0, request.size() - 1)).consumed, 0);
  EXPECT_EQ(ParseTunnelRequest(request.substr(0, 40)).consumed, 0);

  // The last row has no blank line at all. It is refused for its length, where a short unfinished
  // head would be waited for.
  struct Row {
    std::string text;
    const char* what;
  } bad[] = {
      {"GET / HTTP/1.1\r\nHost: a:1\r\nContent-Length: 1\r\n\r\nx", "method"},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "no host"},
      {"POST / HTTP/1.1\r\nHost: a:1\r\n\r\n", "no length"},
      {"POST / HTTP/1.1\r\nHost: a:1\r\nContent-Length: 1x\r\n\r\nx", "bad length"},
      {std::string(9000, 'a'), "head too long"},
  };
  for (const auto& row : bad) EXPECT_EQ(ParseTunnelRequest(row.text).consumed, -1) << row.what;
}

TEST(SsoLinkPeerRules, TunnelAnswers) {
  std::string frame = ServerBytes({0, 0, 0, 5, 'x'});
  EXPECT_EQ(TunnelAnswer(frame),
            "HTTP/1.1 200 OK\r\nServer: XX\r\nContent-Length: 5\r\n\r\n" + frame);
  TunnelAnswerFaults f;
  f.http10 = true;
  EXPECT_EQ(TunnelAnswer(frame, f).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  // Resetting the switches before each fault keeps the previous one out of the next answer.
  f = {};
  f.oneLetterServer = true;
  // The line breaks on both sides matter: they keep the normal "Server: XX" from matching.
  EXPECT_NE(TunnelAnswer(frame, f).find("\r\nServer: X\r\n"), std::string::npos);
  f = {};
  f.contentLengthZero = true;
  EXPECT_NE(TunnelAnswer(frame, f).find("Content-Length: 0\r\n"), std::string::npos);
  f = {};
  f.hugeHead = true;
  std::string huge = TunnelAnswer(frame, f);
  // The head, its closing blank line included, is 2049 bytes, one more than 2048.
  EXPECT_EQ(huge.find("\r\n\r\n") + 4, 2049u);
}

TEST(SsoLinkPeerServer, EchoesAValidPingAndClosesOnABadOne) {
  SsoLinkServer server;
  ASSERT_TRUE(server.ok());
  auto dial = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // A server that stays silent makes recv fail after 5 seconds instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  };
  int fd = dial();
  ASSERT_EQ(::send(fd, kPing.data(), kPing.size(), 0), 21);
  char buf[64];
  size_t got = 0;
  // TCP may deliver the reply in pieces, so reading goes on until all 21 bytes are in.
  while (got < 21) {
    ssize_t n = ::recv(fd, buf + got, sizeof(buf) - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(buf, 21), PingReply(kPing, 21, 0x7f000001));
  ::close(fd);

  int bad = dial();
  std::string wrong = kPing;
  // Spoils the first letter of the tag and leaves the length right, so the server has a whole
  // frame to judge.
  wrong[13] = 'X';
  ASSERT_EQ(::send(bad, wrong.data(), wrong.size(), 0), 21);
  // A result of 0 is an orderly close; a timeout would give -1 and fail here.
  EXPECT_EQ(::recv(bad, buf, sizeof(buf), 0), 0);
  ::close(bad);
  // The refused ping is recorded as well as the valid one.
  EXPECT_EQ(server.pings().size(), 2u);
}

TEST(SsoHttpPeer, AnswersUnderEachFault) {
  const std::string frame = ServerBytes({0x00, 0x00, 0x00, 0x06, 'o', 'k'});
  struct Row {
    const char* what;
    SsoHttpBehaviour b;
    std::string answer;
  };
  // Returns a default behaviour with one switch changed, so each row shows a single fault.
  auto b = [](auto f) {
    SsoHttpBehaviour x;
    f(x);
    return x;
  };
  // The length word says 3, below the smallest frame of 4, so a client cannot take this for an SSO
  // frame. With the 7 letters of text the body is 11 bytes, which the expected Content-Length
  // states correctly.
  const std::string body03 = ServerBytes({0x00, 0x00, 0x00, 0x03}) + "not sso";
  Row rows[] = {
      {"plain", {}, "HTTP/1.1 200 OK\r\nServer: XX\r\nContent-Length: 6\r\n\r\n" + frame},
      {"no length", b([](auto& x) { x.noContentLength = true; }),
       "HTTP/1.1 200 OK\r\nServer: XX\r\n\r\n" + frame},
      {"HTTP/1.0", b([](auto& x) { x.faults.http10 = true; }),
       "HTTP/1.0 200 OK\r\nServer: XX\r\nContent-Length: 6\r\n\r\n" + frame},
      {"one-letter Server", b([](auto& x) { x.faults.oneLetterServer = true; }),
       "HTTP/1.1 200 OK\r\nServer: X\r\nContent-Length: 6\r\n\r\n" + frame},
      {"length 0", b([](auto& x) { x.faults.contentLengthZero = true; }),
       "HTTP/1.1 200 OK\r\nServer: XX\r\nContent-Length: 0\r\n\r\n" + frame},
      {"not an SSO body", b([](auto& x) { x.nonSsoBody = true; }),
       "HTTP/1.1 200 OK\r\nServer: XX\r\nContent-Length: 11\r\n\r\n" + body03},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SsoHttpServer::Answer(frame, row.b), row.answer) << row.what;
  }
  SsoHttpBehaviour huge;
  huge.faults.hugeHead = true;
  const std::string a = SsoHttpServer::Answer(frame, huge);
  EXPECT_EQ(a.find("\r\n\r\n") + 4, 2049u);
}

TEST(SsoHttpPeer, KeepsTheConnectionAliveAndDropsOrClosesAsSwitched) {
  // The handler returns each frame as its own single answer, so what comes back shows which
  // request it belongs to.
  SsoHttpServer server({}, [](const std::string& f) { return std::vector<std::string>{f}; });
  ASSERT_TRUE(server.ok());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  auto post = [&](const std::string& frame) {
    std::string req =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(frame.size()) +
        "\r\n\r\n" + frame;
    // ASSERT leaves just this lambda, which is why it returns nothing; the test itself goes on
    // after a failed send.
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  };
  // Returns what has arrived once `want` bytes are in, the server closes or the receive timeout
  // passes, so a short answer shows up as a mismatch.
  auto read = [&](size_t want) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  const std::string f1 = ServerBytes({0x00, 0x00, 0x00, 0x05, '1'});
  const std::string f2 = ServerBytes({0x00, 0x00, 0x00, 0x05, '2'});
  // Both frames are 5 bytes long, so this size also fits the answer to the second one.
  const std::string a1 = SsoHttpServer::Answer(f1, {});
  post(f1);
  EXPECT_EQ(read(a1.size()), a1);
  post(f2);
  EXPECT_EQ(read(a1.size()), SsoHttpServer::Answer(f2, {}));
  EXPECT_EQ(server.acceptedCount(), 1u);

  SsoHttpBehaviour drop;
  drop.dropResponse = true;
  server.setBehaviour(drop);
  post(f1);
  // The behaviour may change only after the server has received the third frame; otherwise that
  // request could be handled under the closing behaviour and get an answer.
  ASSERT_TRUE(server.waitForFrames(3));
  SsoHttpBehaviour close;
  close.closeAfterAnswer = true;
  server.setBehaviour(close);
  post(f2);
  // Asking for more than one answer keeps reading past it, so a late answer to the dropped request
  // would show here too.
  EXPECT_EQ(read(1000), SsoHttpServer::Answer(f2, {}));  // then the end of the stream
  ::close(fd);
  // Frames are recorded even when their answer is dropped, so the third one is in the list.
  EXPECT_EQ(server.frames(), (std::vector<std::string>{f1, f2, f1, f2}));
}

TEST(SsoHttpPeer, ConnectionReportUploadsDecodeByHand) {
  using detail::BytesField;
  using detail::VarintField;
  // Field 1 is the connection's time and field 10 its server address. The second connection has no
  // address and must yield an empty string, so that both result lists keep the same length and
  // order.
  std::string conn1 = VarintField(1, 1000) + BytesField(10, "127.0.0.1:14000");
  std::string conn2 = VarintField(1, 1001);
  std::string body =
      detail::Frame(VarintField(1, 77) + BytesField(2, conn1) + BytesField(2, conn2));
  ReportPeer::ConnUpload upload;
  ASSERT_TRUE(ReportPeer::ParseConnUpload(body, &upload));
  EXPECT_EQ(upload.seqno, 77u);
  EXPECT_EQ(upload.timestamps, (std::vector<std::uint32_t>{1000, 1001}));
  EXPECT_EQ(upload.serverIpPorts, (std::vector<std::string>{"127.0.0.1:14000", ""}));
  ReportPeer::ConnUpload bad;
  // Without its last byte the body no longer matches its length word. The next body has a correct
  // length of 6, but its field 2 announces 5 bytes and none follow.
  EXPECT_FALSE(ReportPeer::ParseConnUpload(body.substr(0, body.size() - 1), &bad));
  EXPECT_FALSE(ReportPeer::ParseConnUpload(ServerBytes({0x00, 0x00, 0x00, 0x06, 0x12, 0x05}), &bad));
}

}  // namespace
}  // namespace peer::sso
