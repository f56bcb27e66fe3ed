// The proxy sockets against the loopback HTTP CONNECT and SOCKS5 proxies. One process per case:
// the proxy setting is process-wide.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"
#include "tests/peer/proxy/ProxyPeers.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;
using peer::proxy::HttpConnectProxy;
using peer::proxy::Socks5Proxy;

// One object stands in for three kinds of sink and writes each callback down as a short string. A
// test can then wait for one event, or compare the whole list to check order and number.
class Events : public CXPITCPCnnSocketSink,
               public CXPITCPListenSocketSink,
               public CXPIUDPSocketSink {
 public:
  void OnConnect(bool ok, CXPITCPCnnSocket* s, int closed) override {
    // Detach hands the raw descriptor to the test, which can then talk through the tunnel itself
    // and has to close it.
    if (ok && detachOnConnect) fd = s->Detach();
    // The event is added after fd is set. A test that has seen "connect:1" through the mutex can
    // therefore read fd; the other order would let it find -1.
    add(std::string(ok ? "connect:1" : "connect:0"));
  }
  void OnListen(std::uint32_t ip, std::uint16_t port, CXPITCPListenSocket*) override {
    add(std::string("listen:") + xpnet_iptostr(ip) + ":" + std::to_string(port));
  }
  void OnAccept(CXPITCPListenSocket* s) override {
    // As in OnConnect, the descriptor is stored before the event that announces it.
    fd = s->Accept();
    add(fd >= 0 ? "accept" : "accept-none");
  }
  void OnClose(CXPITCPListenSocket*) override { add("listen-close"); }
  void OnBind(bool ok, std::uint32_t, std::uint16_t, CXPIUDPSocket*) override {
    add(std::string(ok ? "bind:1" : "bind:0"));
  }
  void OnRecv(const std::uint8_t* data, std::uint32_t len, std::uint32_t ip, std::uint16_t port,
              CXPIUDPSocket*) override {
    add("datagram:" + std::string(reinterpret_cast<const char*>(data), len) + "@" +
        xpnet_iptostr(ip) + ":" + std::to_string(port));
  }
  void add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy, so callers can loop over it while the task's thread keeps adding events.
    return events_;
  }
  bool has(const std::string& e) {
    for (const auto& x : events()) {
      if (x == e) return true;
    }
    return false;
  }
  bool detachOnConnect = true;
  std::int64_t fd = -1;

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Reads what the tunnel gives back within a bounded wait.
std::string readTunnel(std::int64_t fd, std::size_t want) {
  std::string got;
  waitFor([&] {
    char buf[256];
    // Must not block, because waitFor calls this again and again until enough has come or its time
    // is up. Short data is returned as it is and fails the caller's comparison.
    ssize_t n = recv(static_cast<int>(fd), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    return got.size() >= want;
  });
  return got;
}

// Takes ints so that values such as 0xBB can be listed without a narrowing error. Zero bytes are
// kept, whereas a plain literal turned into a string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
  }
  void TearDown() override {
    // The socket goes first, on the task's thread and while the task still runs. Only then are the
    // descriptor closed and the task stopped.
    if (socket_ != nullptr) runOn(task_, [&] { deleteSocket(); });
    if (events_.fd >= 0) close(static_cast<int>(events_.fd));
    task_->Stop();
    task_->Release();
    // The setting belongs to the process and not to the fixture, so it would otherwise outlive the
    // test.
    ResetGlobalProxyForTesting();
  }
  // Connects through a proxy socket made by the factory from the global setting.
  void connectVia(const char* host, std::uint16_t port) {
    ASSERT_TRUE(runOn(task_, [&] {
      auto* s = CreateTCPCnnSocket();
      // Inside the lambda a failed assertion leaves only the lambda, so the rest of the test would
      // still run.
      ASSERT_NE(s, nullptr);
      s->SetSink(&events_);
      // This only tells whether the attempt began; the outcome comes later through OnConnect. The
      // sink is therefore set first.
      started_ = s->Connect(host, port, 5000);
      socket_ = s;
      deleter_ = [s] { delete s; };
    }));
  }
  // Must be called on the task's thread. Clearing socket_ keeps TearDown from deleting the same
  // socket again.
  void deleteSocket() {
    deleter_();
    socket_ = nullptr;
  }

  CXPTaskIO* task_ = nullptr;
  Events events_;
  // Holds connecting and listening sockets alike, so the type is lost here. It only marks that
  // something is left to delete; deleter_ keeps the typed pointer, because deleting through void*
  // would run no destructor.
  void* socket_ = nullptr;
  std::function<void()> deleter_;
  bool started_ = false;
};

TEST_F(ProxyTest, FactoriesFollowTheSetting) {
  ASSERT_TRUE(runOn(task_, [&] {
    struct Row {
      std::uint32_t type;
      const char* host;
      bool cnn, listen, udp;
    };
    // Type 0 needs no host, and type 5 yields nothing even with one. Without a host, type 1 still
    // gives listening and UDP sockets but no connecting one, and type 2 gives none at all.
    const Row rows[] = {{0, nullptr, true, true, true},     {5, "127.0.0.1", false, false, false},
                        {1, nullptr, false, true, true},    {2, nullptr, false, false, false},
                        {1, "127.0.0.1", true, true, true}, {2, "127.0.0.1", true, true, true}};
    for (const Row& r : rows) {
      auto* c = CreateTCPCnnSocket(r.type, r.host, 1080, nullptr, nullptr);
      auto* l = CreateTCPListenSocket(r.type, r.host, 1080, nullptr, nullptr);
      auto* u = CreateUDPSocket(r.type, r.host, 1080, nullptr, nullptr);
      EXPECT_EQ(c != nullptr, r.cnn) << r.type;
      EXPECT_EQ(l != nullptr, r.listen) << r.type;
      EXPECT_EQ(u != nullptr, r.udp) << r.type;
      if (r.type == 0) {
        EXPECT_NE(dynamic_cast<CXPTCPCnnSocket*>(c), nullptr);
        EXPECT_NE(dynamic_cast<CXPUDPSocket*>(u), nullptr);
      }
      if (r.type == 1 && r.host != nullptr) {
        EXPECT_NE(dynamic_cast<CXPUDPSocket*>(u), nullptr);  // UDP goes direct
      }
      // Refused rows leave null pointers here, which delete ignores.
      delete c;
      delete l;
      delete u;
    }
  }));
  SetGlobalProxy(1, "proxy.example", 8080, "user", "pass");
  // The port is replaced while the empty host and the null user leave the stored values alone, so
  // the result is proxy.example, 8081 and user.
  SetGlobalProxy(1, "", 8081, nullptr, nullptr);  // an empty host keeps the stored one
  std::string host, user;
  std::uint16_t port = 0;
  GetGlobalProxy(nullptr, &host, &port, &user, nullptr);
  EXPECT_EQ(host, "proxy.example");
  EXPECT_EQ(port, 8081);
  EXPECT_EQ(user, "user");
}

TEST_F(ProxyTest, HttpConnectOpensATunnel) {
  HttpConnectProxy proxy(HttpConnectProxy::Mode::kOk);
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
  connectVia("room.example", 8000);
  ASSERT_TRUE(started_);
  ASSERT_TRUE(waitFor([&] { return events_.has("connect:1"); }));
  ASSERT_EQ(proxy.heads().size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test and later header
  // lines are left open. The host name reaches the proxy as a name, not resolved beforehand.
  EXPECT_EQ(proxy.heads()[0].rfind(
                "CONNECT room.example:8000 HTTP/1.1\r\nHost: room.example:8000\r\n", 0),
            0u);
  ASSERT_GE(events_.fd, 0);
  // The proxy's side sends the bytes back, so reading "ping" again proves both directions of the
  // tunnel.
  ASSERT_EQ(send(static_cast<int>(events_.fd), "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readTunnel(events_.fd, 4), "ping");
}

TEST_F(ProxyTest, HttpConnectRetriesOnceWithBasicCredentials) {
  HttpConnectProxy proxy(HttpConnectProxy::Mode::kAuthThenOk, "Basic dXNlcjpwYXNz");
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), "user", "pass");
  connectVia("10.0.0.1", 443);
  ASSERT_TRUE(waitFor([&] { return events_.has("connect:1"); }));
  // Credentials are held back until the proxy asks: the first head has none although a user is
  // set, and the second carries them. Two accepted connections show that the retry opens a new
  // one.
  ASSERT_EQ(proxy.heads().size(), 2u);
  EXPECT_EQ(proxy.heads()[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(proxy.heads()[1].find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"),
            std::string::npos);
  EXPECT_EQ(proxy.acceptedCount(), 2u);
}

TEST_F(ProxyTest, HttpConnectFailures) {
  struct Row {
    HttpConnectProxy::Mode mode;
    const char* user;
  };
  // The first row is asked for credentials but has no user, and a password alone is not enough.
  // The second has a user but is refused outright. Neither may lead to a retry.
  const Row rows[] = {{HttpConnectProxy::Mode::kAuthThenOk, nullptr},
                      {HttpConnectProxy::Mode::kForbidden, "user"}};
  for (const Row& r : rows) {
    HttpConnectProxy proxy(r.mode, "Basic dXNlcjpwYXNz");
    ResetGlobalProxyForTesting();
    SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), r.user, "pass");
    // A new recorder for each row, so an event left from the row before cannot satisfy the wait.
    Events fresh;
    ASSERT_TRUE(runOn(task_, [&] {
      auto* s = CreateTCPCnnSocket();
      s->SetSink(&fresh);
      EXPECT_TRUE(s->Connect("10.0.0.1", 443, 5000));
      socket_ = s;
      deleter_ = [s] { delete s; };
    }));
    ASSERT_TRUE(waitFor([&] { return fresh.has("connect:0"); }));
    EXPECT_EQ(proxy.acceptedCount(), 1u);  // no second attempt
    // The socket still points at fresh, so it has to go before this round ends. It also frees
    // socket_ for the next round.
    ASSERT_TRUE(runOn(task_, [&] { deleteSocket(); }));
  }
  // A target host that would break the request line is refused before anything is sent.
  HttpConnectProxy proxy(HttpConnectProxy::Mode::kOk);
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
  connectVia("evil\r\nX-Injected: 1", 80);
  EXPECT_FALSE(started_);
  EXPECT_EQ(proxy.acceptedCount(), 0u);
}

TEST_F(ProxyTest, HttpConnectKeepsTunnelBytesThatCameWithTheAnswer) {
  HttpConnectProxy proxy(HttpConnectProxy::Mode::kOkWithTunnelBytes);
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
  connectVia("10.0.0.1", 443);
  ASSERT_TRUE(waitFor([&] { return events_.has("connect:1"); }));
  // These bytes arrive together with the proxy's answer but are read from the detached descriptor.
  // So the socket must not consume anything behind the blank line that ends the head.
  EXPECT_EQ(readTunnel(events_.fd, 5), "EARLY");
}

// Answers that never end their head: each fails the attempt once, instead of a read that looks at
// the same bytes for ever while the close goes unnoticed.
TEST_F(ProxyTest, HttpConnectHeadsWithoutAnEndFail) {
  struct Row {
    const char* what;
    std::string answer;
  };
  // The lengths 29 and 13 are given because a plain literal would be cut at its NUL. The last
  // row's 5000 padding bytes take the head past 4096 although it does end properly.
  const Row rows[] = {
      {"status line, then close", "HTTP/1.1 200 OK\r\n"},
      {"NUL inside the head", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 29)},
      {"NUL, head still open", std::string("HTTP/1.1 200\0", 13)},
      {"nothing at all", ""},
      {"head past 4 KiB", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'a') + "\r\n\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HttpConnectProxy proxy(HttpConnectProxy::Mode::kRawThenClose);
    proxy.setRawAnswer(r.answer);
    ResetGlobalProxyForTesting();
    SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
    Events fresh;
    ASSERT_TRUE(runOn(task_, [&] {
      auto* s = CreateTCPCnnSocket();
      s->SetSink(&fresh);
      // The time-out is a full minute, so the failure should come from the answer or the close and
      // not from the timer.
      EXPECT_TRUE(s->Connect("10.0.0.1", 443, 60000));
      socket_ = s;
      deleter_ = [s] { delete s; };
    }));
    ASSERT_TRUE(waitFor([&] { return fresh.has("connect:0"); }));
    // Gives a second report time to arrive; the comparison of the whole list would then show it.
    ASSERT_TRUE(settle(task_));
    EXPECT_EQ(fresh.events(), std::vector<std::string>{"connect:0"});  // answered once
    ASSERT_TRUE(runOn(task_, [&] { deleteSocket(); }));
  }
}

class ProxyClockTest : public ProxyTest {
 protected:
  void SetUp() override {
    // The manual clock is installed before the task starts and removed after it has stopped, so
    // the task's thread does not see the clock change under it.
    platform::Clock::setProcessClockForTesting(&clock_);
    ProxyTest::SetUp();
  }
  void TearDown() override {
    ProxyTest::TearDown();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  platform::ManualClock clock_;
};

// A proxy that trickles its head keeps the attempt no longer than its time-out.
TEST_F(ProxyClockTest, HttpConnectDeadlineIsNotMovedByATricklingHead) {
  HttpConnectProxy proxy(HttpConnectProxy::Mode::kRawThenHold);
  proxy.setRawAnswer("HTTP/1.1 200 OK\r\n");
  SetGlobalProxy(XP_PROXY_HTTP, "127.0.0.1", proxy.port(), nullptr, nullptr);
  connectVia("10.0.0.1", 443);  // 5000 ms
  ASSERT_TRUE(started_);
  ASSERT_TRUE(waitFor([&] { return proxy.sendMore(""); }));  // the status line was sent
  ASSERT_TRUE(settle(task_, 5));
  // One millisecond short of the limit. If the bytes sent next restarted the timer, the attempt
  // would last until 9999 ms and the single millisecond added below would not end it.
  clock_.advanceMs(4999);
  ASSERT_TRUE(settle(task_, 5));
  ASSERT_TRUE(proxy.sendMore("X-Slow: 1\r\n"));
  ASSERT_TRUE(settle(task_, 5));
  EXPECT_TRUE(events_.events().empty());
  clock_.advanceMs(1);
  ASSERT_TRUE(waitFor([&] { return events_.has("connect:0"); }));
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(events_.events().size(), 1u);
}

TEST_F(ProxyTest, Socks5GoldenBytes) {
  {
    Socks5Proxy proxy({});
    SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), nullptr, nullptr);
    connectVia("10.0.0.1", 443);
    ASSERT_TRUE(waitFor([&] { return events_.has("connect:1"); }));
    EXPECT_EQ(proxy.messages(), (std::vector<std::string>{bytes({0x05, 0x01, 0x00}),
                                                          bytes({0x05, 0x01, 0x00, 0x01, 0x0A, 0x00,
                                                                 0x00, 0x01, 0x01, 0xBB})}));
    ASSERT_EQ(send(static_cast<int>(events_.fd), "ping", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(readTunnel(events_.fd, 4), "ping");
    ASSERT_TRUE(runOn(task_, [&] { deleteSocket(); }));
    close(static_cast<int>(events_.fd));
    // Closed by hand here, so the field is cleared to keep TearDown from closing a number that may
    // by then belong to another descriptor.
    events_.fd = -1;
  }
  Socks5Proxy::Options withAuth;
  withAuth.user = "user";
  withAuth.password = "pass";
  Socks5Proxy proxy(withAuth);
  ResetGlobalProxyForTesting();
  SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), "user", "pass");
  Events second;
  ASSERT_TRUE(runOn(task_, [&] {
    auto* s = CreateTCPCnnSocket();
    s->SetSink(&second);
    EXPECT_TRUE(s->Connect("room.example", 8000, 5000));
    socket_ = s;
    deleter_ = [s] { delete s; };
  }));
  ASSERT_TRUE(waitFor([&] { return second.has("connect:1"); }));
  const std::string name = "room.example";
  // With a user set, only method 02 is offered. The login carries each text behind its length, 04
  // and "user", then 04 and "pass". The target goes as type 03, length 12 and the name, so it is
  // not resolved locally; port 8000 is 1F 40.
  EXPECT_EQ(proxy.messages(),
            (std::vector<std::string>{
                bytes({0x05, 0x01, 0x02}),
                bytes({0x01, 0x04, 0x75, 0x73, 0x65, 0x72, 0x04, 0x70, 0x61, 0x73, 0x73}),
                bytes({0x05, 0x01, 0x00, 0x03, static_cast<int>(name.size())}) + name +
                    bytes({0x1F, 0x40})}));
  // TearDown closes only the descriptor in events_, so this one has to be closed here.
  if (second.fd >= 0) close(static_cast<int>(second.fd));
}

TEST_F(ProxyTest, Socks5Failures) {
  struct Row {
    const char* what;
    Socks5Proxy::Options options;
  };
  std::vector<Row> rows(3);
  rows[0].what = "wrong method";
  rows[0].options.wrongMethod = true;
  rows[1].what = "reply address type 03";
  rows[1].options.replyDomainType = true;
  rows[2].what = "short reply";
  rows[2].options.shortReply = true;
  for (const Row& r : rows) {
    Socks5Proxy proxy(r.options);
    ResetGlobalProxyForTesting();
    SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), nullptr, nullptr);
    Events fresh;
    // Should an attempt wrongly succeed, the descriptor stays with the socket and goes when the
    // socket is deleted.
    fresh.detachOnConnect = false;
    ASSERT_TRUE(runOn(task_, [&] {
      auto* s = CreateTCPCnnSocket();
      s->SetSink(&fresh);
      EXPECT_TRUE(s->Connect("10.0.0.1", 443, 5000));
      socket_ = s;
      deleter_ = [s] { delete s; };
    }));
    ASSERT_TRUE(waitFor([&] { return fresh.has("connect:0"); })) << r.what;
    // A broken reply must not be reported as success first and as failure afterwards.
    EXPECT_FALSE(fresh.has("connect:1")) << r.what;
    ASSERT_TRUE(runOn(task_, [&] { deleteSocket(); }));
  }
}

TEST_F(ProxyTest, Socks5BindReportsListenThenAccept) {
  Socks5Proxy::Options options;
  options.bindPort = 4242;
  Socks5Proxy proxy(options);
  SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), nullptr, nullptr);
  ASSERT_TRUE(runOn(task_, [&] {
    auto* l = CreateTCPListenSocket();
    l->SetSink(&events_);
    EXPECT_TRUE(l->Listen(0, 0, 5000, 5));
    socket_ = l;
    deleter_ = [l] { delete l; };
  }));
  ASSERT_TRUE(waitFor([&] { return events_.has("accept"); }));
  // One BIND request gets two answers from the proxy: the first names the address it listens on
  // and becomes OnListen, the second reports the peer and becomes OnAccept. The full comparison
  // fixes their order and that nothing else was reported.
  EXPECT_EQ(events_.events(), (std::vector<std::string>{"listen:127.0.0.1:4242", "accept"}));
  ASSERT_GE(events_.fd, 0);
  ASSERT_EQ(send(static_cast<int>(events_.fd), "hi", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(readTunnel(events_.fd, 2), "hi");
}

TEST_F(ProxyTest, Socks5UdpAssociateAddsAndStripsTheHeader) {
  struct Row {
    Socks5Proxy::RelayFault fault;
    bool delivered;
  };
  const Row rows[] = {{Socks5Proxy::RelayFault::kNone, true},
                      {Socks5Proxy::RelayFault::kNonZeroFragment, false},
                      {Socks5Proxy::RelayFault::kTenBytes, false}};
  for (const Row& r : rows) {
    Socks5Proxy::Options options;
    options.relayFault = r.fault;
    Socks5Proxy proxy(options);
    ResetGlobalProxyForTesting();
    SetGlobalProxy(XP_PROXY_SOCKS5, "127.0.0.1", proxy.port(), nullptr, nullptr);
    Events fresh;
    CXPIUDPSocket* udp = nullptr;
    ASSERT_TRUE(runOn(task_, [&] {
      udp = CreateUDPSocket();
      udp->SetSink(&fresh);
      // Before the proxy has set up the relay there is nowhere to send to, so the datagram is
      // dropped and 0 returned.
      EXPECT_EQ(udp->SendTo(xpnet_inet_addr("10.0.0.1"), 9000, "early", 5), 0);  // not yet
      EXPECT_TRUE(udp->Create(5000, xpnet_inet_addr("127.0.0.1"), 0));
    }));
    ASSERT_TRUE(waitFor([&] { return fresh.has("bind:1"); }));
    int sent = 0;
    ASSERT_TRUE(runOn(task_, [&] { sent = udp->SendTo("10.0.0.1", 9000, "hello", 5); }));
    // The result counts the caller's payload only, not the ten header bytes put in front of it.
    EXPECT_EQ(sent, 5);
    ASSERT_TRUE(waitFor([&] { return !proxy.datagrams().empty(); }));
    EXPECT_EQ(proxy.datagrams()[0], bytes({0, 0, 0, 0x01, 10, 0, 0, 1, 0x23, 0x28}) + "hello");
    if (r.delivered) {
      ASSERT_TRUE(waitFor([&] { return fresh.has("datagram:hello@10.0.0.1:9000"); }));
    } else {
      // There is no event to wait for when a datagram is dropped. The proxy is known to have
      // received it by now, so letting the task settle gives a faulty reply time to show up.
      ASSERT_TRUE(settle(task_, 20));
      EXPECT_FALSE(fresh.has("datagram:hello@10.0.0.1:9000"));
    }
    // The socket points at fresh, so it is deleted on its task before fresh and the proxy go at
    // the end of the round.
    ASSERT_TRUE(runOn(task_, [&] { delete udp; }));
  }
}

}  // namespace
}  // namespace morvane::av
