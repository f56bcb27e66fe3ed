// The asynchronous sockets on an I/O task thread against plain loopback peers; time-outs on a
// manual process clock.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "avbase/arch/xpnet.h"
#include "avbase/common/XPSocket.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"
#include "platform/Clock.h"

namespace morvane::av {
namespace {

using avbase_test::runOn;
using avbase_test::settle;
using avbase_test::waitFor;

// Records every sink call as a line.
class Recorder : public CXPITCPSocketSink,
                 public CXPITCPCnnSocketSink,
                 public CXPITCPListenSocketSink,
                 public CXPIUDPSocketSink {
 public:
  // Sink calls arrive on the task thread while the test thread reads, so each access to the list
  // takes the lock.
  void add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  // Hands out a copy taken under the lock, so a caller can walk it while the task thread goes on
  // adding lines.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  // Matches a whole line, not a prefix: "recv:hello" is found only if those five bytes came in one
  // read.
  bool has(const std::string& e) {
    for (const auto& x : events()) {
      if (x == e) return true;
    }
    return false;
  }

  void OnRecv(CXPITCPSocket* s) override {
    char buf[64];
    int n = s->Recv(buf, sizeof buf);
    add("recv:" + std::string(buf, n > 0 ? n : 0));
    // The line is recorded first and the delete comes last, because nothing may touch the socket
    // once it is gone.
    if (deleteOnRecv) delete s;
  }
  void OnSend(CXPITCPSocket*) override { add("send"); }
  void OnClose(CXPITCPSocket*) override { add("close"); }
  // A bool prints as 1 or 0, so "connect:1:0" is a success with a zero third argument and
  // "connect:0:1" a failure with 1.
  void OnConnect(bool ok, CXPITCPCnnSocket*, int closed) override {
    add("connect:" + std::to_string(ok) + ":" + std::to_string(closed));
  }
  void OnListen(std::uint32_t ip, std::uint16_t port, CXPITCPListenSocket*) override {
    // The port is stored before the line is added. A test that has seen the "listen:" line through
    // the lock therefore also sees the port.
    listenPort = port;
    add(std::string("listen:") + xpnet_iptostr(ip));
  }
  void OnAccept(CXPITCPListenSocket* s) override {
    // Accept hands the new descriptor to the sink, which has to close it. These tests only count
    // connections, so it is closed at once.
    std::int64_t fd = s->Accept();
    add(fd >= 0 ? "accept" : "accept-failed");
    if (fd >= 0) close(static_cast<int>(fd));
  }
  void OnClose(CXPITCPListenSocket*) override { add("listen-close"); }
  void OnBind(bool ok, std::uint32_t ip, std::uint16_t port, CXPIUDPSocket*) override {
    // Set before the line is added, for the same reason as listenPort.
    udpPort = port;
    add("bind:" + std::to_string(ok) + ":" + xpnet_iptostr(ip));
  }
  void OnRecv(const std::uint8_t* data, std::uint32_t len, std::uint32_t, std::uint16_t,
              CXPIUDPSocket*) override {
    add("datagram:" + std::string(reinterpret_cast<const char*>(data), len));
  }

  // Plain field without the lock: set it before the socket is attached on the task thread.
  bool deleteOnRecv = false;
  std::uint16_t listenPort = 0;
  std::uint16_t udpPort = 0;

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// A blocking loopback listener of the test's own.
struct PlainListener {
  int fd = -1;
  std::uint16_t port = 0;
  // Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one.
  // Peers can connect as soon as this returns, even before acceptOne is called, since the kernel
  // queues them.
  PlainListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~PlainListener() { close(fd); }
  // Blocks until a peer has connected; the caller owns the returned descriptor and closes it.
  int acceptOne() { return accept(fd, nullptr, nullptr); }
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock goes in before the task exists, so the task thread never runs on real time.
    platform::Clock::setProcessClockForTesting(&clock_);
    task_ = new CXPTaskIO("sdk_task_network", 1, 1);
    ASSERT_TRUE(task_->Start());
  }
  void TearDown() override {
    // The thread is stopped before the network system and the clock are reset, so it cannot see
    // either change while running.
    task_->Stop();
    task_->Release();
    xpnet_setSystemForTesting(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  bool eventually(const std::function<bool()>& pred) { return waitFor(pred); }

  platform::ManualClock clock_;
  CXPTaskIO* task_ = nullptr;
  Recorder rec_;
};

TEST_F(SocketTest, ConnectThenStreamThenPeerClose) {
  PlainListener peer;
  CXPTCPCnnSocket* cnn = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    cnn = new CXPTCPCnnSocket;
    cnn->SetSink(&rec_);
    // The 5000 ms run on the manual clock, which this test never advances, so a slow machine
    // cannot cause a time-out.
    EXPECT_TRUE(cnn->Connect("127.0.0.1", peer.port, 5000));
  }));
  int peerFd = peer.acceptOne();
  ASSERT_GE(peerFd, 0);
  ASSERT_TRUE(eventually([&] { return rec_.has("connect:1:0"); }));
  CXPTCPSocket* tcp = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    // Detach moves the descriptor out of the connecting socket. That object can then be deleted
    // and the same connection carried on by the stream socket.
    std::int64_t fd = cnn->Detach();
    EXPECT_NE(fd, -1);
    delete cnn;
    tcp = new CXPTCPSocket;
    tcp->SetSink(&rec_);
    EXPECT_TRUE(tcp->Attach(fd));
  }));
  ASSERT_TRUE(eventually([&] { return rec_.has("send"); }));  // writable once attached
  ASSERT_EQ(write(peerFd, "hello", 5), 5);
  ASSERT_TRUE(eventually([&] { return rec_.has("recv:hello"); }));
  int sent = 0;
  // A zero-length send answers -1, yet it still asks for the next writable event, which the wait
  // below counts.
  ASSERT_TRUE(runOn(task_, [&] { sent = tcp->Send("x", 0); }));
  EXPECT_EQ(sent, -1);
  ASSERT_TRUE(eventually([&] {
    int sends = 0;
    for (const auto& e : rec_.events()) sends += e == "send";
    // One "send" came from attaching and one from the empty send. Writable is reported once per
    // request, not for as long as the socket stays writable.
    return sends == 2;  // the empty send still re-armed writable interest
  }));
  // Marks where the log stands, so that only lines added after the peer closes are compared.
  const std::size_t before = rec_.events().size();
  close(peerFd);
  ASSERT_TRUE(eventually([&] { return rec_.has("close"); }));
  // Gives the task thread the chance to report anything further, such as a second close, before
  // the log is read.
  ASSERT_TRUE(settle(task_));
  const std::vector<std::string> all = rec_.events();
  std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // The end of the stream shows up as a single "close", with no empty "recv:" line ahead of it.
  EXPECT_EQ(after, (std::vector<std::string>{"close"}));
  ASSERT_TRUE(runOn(task_, [&] {
    EXPECT_EQ(tcp->GetSocket(), -1);
    delete tcp;
  }));
}

TEST_F(SocketTest, RefusedConnectReportsOnceAndNothingAfter) {
  std::uint16_t port;
  {
    // The listener closes at the end of this scope, leaving a port on which nobody listens, so the
    // connect is refused.
    PlainListener gone;
    port = gone.port;
  }
  CXPTCPCnnSocket* cnn = nullptr;
  bool started = false;
  ASSERT_TRUE(runOn(task_, [&] {
    cnn = new CXPTCPCnnSocket;
    cnn->SetSink(&rec_);
    started = cnn->Connect("127.0.0.1", port, 5000);
  }));
  // Connect itself answers true: the refusal is reported later through the sink, not by the return
  // value.
  ASSERT_TRUE(started);
  // Waits for any line rather than the expected one, so a wrong report fails in the comparison
  // below instead of running out the wait.
  ASSERT_TRUE(eventually([&] { return !rec_.events().empty(); }));
  ASSERT_TRUE(settle(task_));
  clock_.advanceMs(6000);  // past the attempt's time-out: nothing more either
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(rec_.events(), (std::vector<std::string>{"connect:0:1"}));
  ASSERT_TRUE(runOn(task_, [&] {
    // After a failed attempt there is no descriptor left to hand over.
    EXPECT_EQ(cnn->Detach(), -1);
    delete cnn;
  }));
}

TEST_F(SocketTest, ListenTimesOutOnTheManualClock) {
  CXPTCPListenSocket* listener = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    listener = new CXPTCPListenSocket;
    listener->SetSink(&rec_);
    EXPECT_TRUE(listener->Listen(xpnet_inet_addr("127.0.0.1"), 0, 3000, 5));
  }));
  // Checked without waiting: OnListen has to have run by the time runOn returns.
  EXPECT_TRUE(rec_.has("listen:127.0.0.1"));
  // One millisecond short of the 3000 ms limit, so the listener must still be open; the single
  // millisecond added below reaches it.
  clock_.advanceMs(2999);
  ASSERT_TRUE(settle(task_));
  EXPECT_FALSE(rec_.has("listen-close"));
  clock_.advanceMs(1);
  ASSERT_TRUE(eventually([&] { return rec_.has("listen-close"); }));
  ASSERT_TRUE(runOn(task_, [&] { delete listener; }));
}

TEST_F(SocketTest, ListenWithoutTimeOutAcceptsAndReportsTheChosenAddress) {
  XPNetSystem fixture;
  fixture.interfaces = [] {
    XPNetInterface eth;
    eth.name = "eth0";
    eth.up = true;
    // An address given only by this fixture, so finding it in the "listen:" line proves that the
    // interface list was consulted.
    eth.addr = xpnet_inet_addr("10.1.2.3");
    return std::vector<XPNetInterface>{eth};
  };
  xpnet_setSystemForTesting(&fixture);
  CXPTCPListenSocket* listener = nullptr;
  ASSERT_TRUE(runOn(task_, [&] {
    listener = new CXPTCPListenSocket;
    listener->SetSink(&rec_);
    // Address 0 listens on all interfaces, port 0 lets the system choose, and -1 means no
    // time-out.
    EXPECT_TRUE(listener->Listen(0, 0, -1, 5));
  }));
  EXPECT_TRUE(rec_.has("listen:10.1.2.3"));
  for (int i = 0; i < 2; ++i) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(rec_.listenPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The connection is already complete and queued, so closing the client end does not keep the
    // listener from accepting it.
    close(c);
  }
  ASSERT_TRUE(eventually([&] {
    int accepts = 0;
    for (const auto& e : rec_.events()) accepts += e == "accept";
    return accepts == 2;
  }));
  ASSERT_TRUE(runOn(task_, [&] { delete listener; }));
}

TEST_F(SocketTest, EmptyDatagramIsDroppedAndTheSocketKept) {
  CXPUDPSocket* udp = nullptr;
  std::int64_t fdBefore = -1;
  ASSERT_TRUE(runOn(task_, [&] {
    udp = new CXPUDPSocket;
    udp->SetSink(&rec_);
    EXPECT_TRUE(udp->Create(0, xpnet_inet_addr("127.0.0.1"), 0));
    fdBefore = udp->GetSocket();
  }));
  ASSERT_TRUE(rec_.has("bind:1:127.0.0.1"));
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(rec_.udpPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Reading this datagram yields 0 bytes. On a stream that would mean the peer has closed, but on
  // UDP it is an ordinary datagram and must not end the socket.
  ASSERT_EQ(sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(sendto(s, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
  close(s);
  // "abc" was sent second, so once it is recorded the empty datagram has been dealt with as well.
  ASSERT_TRUE(eventually([&] { return rec_.has("datagram:abc"); }));
  EXPECT_EQ(rec_.events(), (std::vector<std::string>{"bind:1:127.0.0.1", "datagram:abc"}));
  ASSERT_TRUE(runOn(task_, [&] {
    // The same descriptor as before shows that the socket was neither closed nor made anew.
    EXPECT_EQ(udp->GetSocket(), fdBefore);
    delete udp;
  }));
}

TEST_F(SocketTest, DeletingTheSocketInsideOnRecvEndsTheEvent) {
  PlainListener peer;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(peer.port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  int server = peer.acceptOne();
  ASSERT_EQ(write(server, "bye", 3), 3);  // data waits before the socket registers
  rec_.deleteOnRecv = true;
  ASSERT_TRUE(runOn(task_, [&] {
    // Not deleted by the test: the sink deletes it inside OnRecv.
    auto* tcp = new CXPTCPSocket;
    tcp->SetSink(&rec_);
    EXPECT_TRUE(tcp->Attach(client));  // readable and writable fire in one event
  }));
  ASSERT_TRUE(eventually([&] { return rec_.has("recv:bye"); }));
  // Lets the writable half of the event, if it were still delivered, reach the log before the
  // comparison.
  ASSERT_TRUE(settle(task_));
  EXPECT_EQ(rec_.events(), (std::vector<std::string>{"recv:bye"}));  // no OnSend after it
  close(server);
}

// Runs without the fixture, so the calling thread has no task loop to register with. Attach fails
// and the descriptor stays the caller's.
TEST(SocketOffTask, CloseWithoutAPumpLeavesTheDescriptor) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    CXPTCPSocket s;
    EXPECT_FALSE(s.Attach(fds[0]));
    EXPECT_FALSE(s.Close());
  }
  // fcntl answers -1 for a closed descriptor, so this shows that neither Close nor the destructor
  // closed it.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace morvane::av
