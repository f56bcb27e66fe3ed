// The HTTP peer, driven by a raw socket client so that what it sends is seen byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/peer/HttpServer.h"

namespace peer {
namespace {

int connectToHttp(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  int fd = connectToHttp(port);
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
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(PeerHttp, RoutesRecordsAndDecodesForms) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  server.route("POST", "/User/Login", [](const HttpRequestRecord& req) {
    return HttpReply::json("{\"got\":\"" + req.formFields()["info"] + "\"}");
  });
  std::string body = "info=a%7Cb+c%E4%BD%A0&x=";
  std::string response = exchange(server.port(),
                                  "POST /User/Login?k=v HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                  "application/x-www-form-urlencoded; charset=utf-8\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(response), "{\"got\":\"a|b c\xE4\xBD\xA0\"}");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/User/Login");
  EXPECT_EQ(reqs[0].query, "k=v");
  EXPECT_EQ(reqs[0].header("CONTENT-TYPE"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(reqs[0].contentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].formFields().at("x"), "");

  // No route: 404; a route for another method does not take it.
  response = exchange(server.port(), "GET /User/Login HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 404", 0), 0u) << response;
}

TEST(PeerHttp, FaultSwitchesChangeTheReply) {
  HttpServer server;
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
  EXPECT_EQ(exchange(server.port(), get), "");
  EXPECT_EQ(server.requestCount(), std::size(cases) + 1);
}

TEST(PeerHttp, KeepAliveServesSeveralRequestsOnOneConnection) {
  HttpServer server;
  server.route("GET", "/n", [](const HttpRequestRecord& r) { return HttpReply::text(r.query); });
  std::string response = exchange(server.port(),
                                  "GET /n?1 HTTP/1.1\r\n\r\nGET /n?2 HTTP/1.1\r\n"
                                  "Connection: close\r\n\r\n");
  EXPECT_NE(response.find("Connection: keep-alive\r\n\r\n1HTTP/1.1 200"), std::string::npos)
      << response;
  EXPECT_EQ(response.substr(response.size() - 1), "2");
}

TEST(PeerHttp, StopCutsADelayShortAndJoins) {
  HttpServer server;
  HttpFaults slow;
  slow.delay = std::chrono::seconds(60);
  server.setFaults(slow);
  int fd = connectToHttp(server.port());
  ASSERT_GE(fd, 0);
  std::string get = "GET / HTTP/1.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(server.waitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without a reply
  ::close(fd);
}

}  // namespace
}  // namespace peer
