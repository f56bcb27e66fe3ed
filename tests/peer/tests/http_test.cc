// The HTTP peer, driven by a raw socket client so that what it sends is seen byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/peer/HttpServer.h"
#include "tests/peer/detail/Net.h"

namespace peer {
namespace {

// Sends `request` and reads until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  // The marker text keeps a failed connection apart from an empty reply, which some tests expect.
  // The read below ends only when the server closes, so a request must ask for that or get a reply
  // that ends in a close; otherwise this blocks.
  int fd = detail::connectLoopback(port);
  if (fd < 0) return "<connect failed>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string bodyOf(const std::string& response) {
  // Splits at the first blank line. A response without one gives "", the same as an empty body, so
  // callers also check the head where that matters.
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(PeerHttp, RoutesRecordsAndDecodesForms) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  server.route("POST", "/User/Login", [](const HttpRequestRecord& req) {
    return HttpReply::json("{\"got\":\"" + req.formFields()["info"] + "\"}");
  });
  // Covers each decoding rule: %7C becomes "|", "+" a space, %E4%BD%A0 three UTF-8 bytes, and "x="
  // a field that is present but empty.
  std::string body = "info=a%7Cb+c%E4%BD%A0&x=";
  std::string response = exchange(server.port(),
                                  "POST /User/Login?k=v HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                  "application/x-www-form-urlencoded; charset=utf-8\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(response), "{\"got\":\"a|b c\xE4\xBD\xA0\"}");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/User/Login");
  EXPECT_EQ(reqs[0].query, "k=v");
  // The lookup ignores case: the request wrote "Content-Type". The header keeps its charset
  // parameter, while contentType() drops it.
  EXPECT_EQ(reqs[0].header("CONTENT-TYPE"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(reqs[0].contentType(), "application/x-www-form-urlencoded");
  // The record keeps the body as sent; decoding happens in formFields().
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].formFields().at("x"), "");

  // No route: 404; a route for another method does not take it.
  response = exchange(server.port(), "GET /User/Login HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 404", 0), 0u) << response;
}

TEST(PeerHttp, FaultSwitchesChangeTheReply) {
  HttpServer server;
  // "*" takes any method.
  server.route("*", "/a", [](const HttpRequestRecord&) { return HttpReply::json("{\"r\":1}"); });
  const std::string get = "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n";

  struct Case {
    const char* name;
    HttpFaults faults;
    const char* statusLine;
    const char* contentType;
    const char* body;
  };
  HttpFaults status500;
  status500.status = 500;
  HttpFaults html;
  html.contentType = "text/html";
  HttpFaults empty;
  empty.emptyBody = true;
  HttpFaults nonJson;
  // Only the body changes; the type still says JSON, which is the mismatch a client has to cope
  // with.
  nonJson.nonJsonBody = true;
  const Case cases[] = {
      {"none", {}, "HTTP/1.1 200 OK", "application/json", "{\"r\":1}"},
      {"status", status500, "HTTP/1.1 500 Internal Server Error", "application/json", "{\"r\":1}"},
      {"content type", html, "HTTP/1.1 200 OK", "text/html", "{\"r\":1}"},
      {"empty body", empty, "HTTP/1.1 200 OK", "application/json", ""},
      {"non-JSON body", nonJson, "HTTP/1.1 200 OK", "application/json",
       "<html><body>Service unavailable</body></html>"},
  };
  for (const Case& c : cases) {
    // Replaces the earlier faults as a whole: the row after the 500 expects 200 again.
    server.setFaults(c.faults);
    std::string response = exchange(server.port(), get);
    EXPECT_EQ(response.rfind(c.statusLine, 0), 0u) << c.name << "\n" << response;
    EXPECT_NE(response.find(std::string("Content-Type: ") + c.contentType + "\r\n"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(bodyOf(response), c.body) << c.name;
  }

  // A path's own faults win over the server's.
  server.clearFaults();
  HttpFaults closeNow;
  closeNow.closeWithoutReply = true;
  server.setFaults("/a", closeNow);
  // Empty, not "<connect failed>": the connection was accepted and then closed.
  EXPECT_EQ(exchange(server.port(), get), "");
  // Five rows and the request closed without a reply make 6, so a request is recorded even when it
  // gets no answer.
  EXPECT_EQ(server.requestCount(), std::size(cases) + 1);
}

TEST(PeerHttp, KeepAliveServesSeveralRequestsOnOneConnection) {
  HttpServer server;
  server.route("GET", "/n", [](const HttpRequestRecord& r) { return HttpReply::text(r.query); });
  // Both requests go out in one send, so the server must keep the bytes left after the first head
  // and parse them as the second request.
  std::string response = exchange(server.port(),
                                  "GET /n?1 HTTP/1.1\r\n\r\nGET /n?2 HTTP/1.1\r\n"
                                  "Connection: close\r\n\r\n");
  // The first reply's body is its query, "1", and the next status line follows directly: nothing
  // may stand between two replies.
  EXPECT_NE(response.find("Connection: keep-alive\r\n\r\n1HTTP/1.1 200"), std::string::npos)
      << response;
  EXPECT_EQ(response.substr(response.size() - 1), "2");
}

TEST(PeerHttp, StopCutsADelayShortAndJoins) {
  HttpServer server;
  HttpFaults slow;
  // Far above the 30 s bound below, so a stop that waited the delay out would fail the test.
  slow.delay = std::chrono::seconds(60);
  server.setFaults(slow);
  int fd = detail::connectLoopback(server.port());
  ASSERT_GE(fd, 0);
  std::string get = "GET / HTTP/1.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  // Makes sure the server has the request before the stop; otherwise stop could come before the
  // delay and prove nothing.
  ASSERT_TRUE(server.waitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  char c;
  // 0 is an orderly close, and it also shows that no reply byte was sent before it.
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without a reply
  ::close(fd);
}

TEST(PeerHttp, FramingsRangesAndRawHeads) {
  HttpServer server;
  const std::string entity = "0123456789";
  server.route("GET", "/chunked", [&](const HttpRequestRecord&) {
    HttpReply r = HttpReply::text(entity, "");
    r.framing = HttpReply::Framing::kChunked;
    // Cuts the 10 bytes into chunks of 4, 4 and 2; the zero chunk and the trailer follow, as the
    // expected body below spells out.
    r.chunkSize = 4;
    r.announceTrailer = true;
    r.trailers = {{"X-Sum", "45"}};
    return r;
  });
  server.route("GET", "/close", [&](const HttpRequestRecord&) {
    HttpReply r = HttpReply::text(entity, "");
    // The end of the connection marks the end of the body, so there is no Content-Length, and
    // exchange returns without asking for a close.
    r.framing = HttpReply::Framing::kClose;
    r.bytePerWrite = true;
    return r;
  });
  server.route("GET", "/range",
               [&](const HttpRequestRecord& req) { return HttpReply::ranged(req, entity); });
  server.route("GET", "/cut", [&](const HttpRequestRecord&) {
    HttpReply r = HttpReply::text(entity, "");
    // The head still promises 10 bytes, but the connection ends after 3, so a client can notice
    // the loss only by comparing the two.
    r.cutAfter = 3;
    return r;
  });
  server.route("GET", "/moved",
               [](const HttpRequestRecord&) { return HttpReply::redirect(307, "/range"); });
  const std::string close = "Connection: close\r\n\r\n";
  std::string chunked = exchange(server.port(), "GET /chunked HTTP/1.1\r\n" + close);
  EXPECT_NE(chunked.find("Transfer-Encoding: chunked\r\nTrailer: X-Sum\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(chunked), "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\nX-Sum: 45\r\n\r\n");
  std::string byClose = exchange(server.port(), "GET /close HTTP/1.1\r\n\r\n");
  EXPECT_EQ(byClose.find("Content-Length"), std::string::npos);
  EXPECT_EQ(bodyOf(byClose), entity);
  // The open range from 7 runs to the last byte, index 9 of 10, and so yields three bytes.
  std::string partial =
      exchange(server.port(), "GET /range HTTP/1.1\r\nRange: bytes=7-\r\n" + close);
  EXPECT_EQ(partial.rfind("HTTP/1.1 206 ", 0), 0u);
  EXPECT_NE(partial.find("Content-Range: bytes 7-9/10\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(partial), "789");
  // Offset 10 is one past the last index, the smallest start that cannot be satisfied.
  std::string past = exchange(server.port(), "GET /range HTTP/1.1\r\nRange: bytes=10-\r\n" + close);
  EXPECT_EQ(past.rfind("HTTP/1.1 416 ", 0), 0u);
  std::string cut = exchange(server.port(), "GET /cut HTTP/1.1\r\n\r\n");
  EXPECT_NE(cut.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(cut), "012");
  // The raw client does not follow the redirect, so /moved adds one request and not two.
  std::string moved = exchange(server.port(), "GET /moved HTTP/1.1\r\n" + close);
  EXPECT_NE(moved.find("Location: /range\r\n"), std::string::npos);

  auto reqs = server.requests();
  // One each for /chunked, /close, /cut and /moved and two for /range, in the order sent; index 2
  // is the first range request.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[2].rawHead, "GET /range HTTP/1.1\r\nRange: bytes=7-\r\n" + close);
  EXPECT_EQ(server.acceptCount(), 6u);
}

TEST(PeerHttp, KeptConnectionFaultsAndCounters) {
  HttpServer server;
  server.route("POST", "/p", [](const HttpRequestRecord& req) {
    HttpReply r = HttpReply::text("got " + std::to_string(req.body.size()), "");
    // Sent after a complete reply on a connection that stays open: bytes that belong to no
    // request.
    r.afterReply = "UNSOLICITED";
    r.afterReplyDelay = std::chrono::milliseconds(1);
    return r;
  });
  int fd = detail::connectLoopback(server.port());
  ASSERT_GE(fd, 0);
  std::string req = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  // TCP may deliver the reply and the extra bytes in separate pieces. Reading until the extra text
  // is in also empties the socket, so the later recv can see only the close.
  while (got.find("UNSOLICITED") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("got 5"), std::string::npos);
  // The second request on the connection is closed without an answer.
  HttpFaults f;
  f.closeKeptBeforeReply = true;
  // Set after the first exchange is over, so it can touch only the second request.
  server.setFaults(f);
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  // Two bodies of 5 bytes: the one that got no answer was still read and counted.
  EXPECT_EQ(server.bodyBytesReceived(), 10u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The index on a connection counts from 0, so 1 is the second request.
  EXPECT_EQ(reqs[1].onConnection, 1u);
  EXPECT_EQ(server.acceptCount(), 1u);
}

}  // namespace
}  // namespace peer
