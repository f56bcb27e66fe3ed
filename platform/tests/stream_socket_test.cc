// The socket stand-in against real loopback sockets: open events, bytes, space after a partial
// write, end, reset and refusal, name resolution off the loop.

#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"
#include "platform/StreamSocket.h"
#include "tests/peer/TcpServer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Records the events of one socket; everything runs on the loop.
class Recorder {
 public:
  explicit Recorder(RunLoopThread& loop) : loop_(loop) {
    // The socket is created, used and destroyed on the loop's thread. postAndWait returns after
    // the lambda has run, so socket_ is set once the constructor ends.
    loop_.postAndWait([&] { socket_ = std::make_unique<StreamSocket>(&loop_); });
  }
  ~Recorder() {
    // Destruction goes through the loop so that it can't overlap an event callback, which holds
    // this Recorder's plain pointer. It also comes before the mutex and the vectors go.
    loop_.postAndWait([&] { socket_.reset(); });
  }

  bool open(const std::string& host, int port) {
    bool ok = false;
    // The result says only whether the attempt was accepted. What becomes of the connection
    // arrives later through onEvent.
    loop_.postAndWait(
        [&] { ok = socket_->open(host, port, [this](StreamSocket::Event e) { onEvent(e); }); });
    return ok;
  }
  void onEvent(StreamSocket::Event e) {
    std::string read;
    if (e == StreamSocket::kHasBytes) {
      std::uint8_t buf[4096];
      long n;
      // Reads until nothing is left, so a burst larger than the 4096-byte buffer is still taken
      // whole within one event.
      while ((n = socket_->read(buf, sizeof(buf))) > 0)
        read.append(reinterpret_cast<char*>(buf), n);
    }
    // The event and its bytes are published under one lock, so a waiter that sees the event also
    // sees what came with it. The reading above needs no lock, as it touches only loop-side state.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
    bytes_ += read;
    if (e == StreamSocket::kErrorOccurred || e == StreamSocket::kEndEncountered) {
      // The code is copied here, on the loop, so the test thread can ask for it without touching
      // the socket. It stays -1 until an end or an error, which tells "nothing yet" from a clean
      // end's 0.
      code_ = socket_->error();
    }
    cv_.notify_all();
  }
  // Counts from the start of the recording, not from the last call, so an event that came earlier
  // satisfies the wait at once. A second occurrence must be asked for with count 2. Gives false
  // after ten seconds.
  bool waitFor(StreamSocket::Event e, int count = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
      int n = 0;
      for (auto x : events_) n += x == e;
      return n >= count;
    });
  }
  bool waitForBytes(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return bytes_.size() >= n; });
  }
  std::vector<StreamSocket::Event> events() {
    // Returns a copy, so a test can walk the list while the loop goes on adding to it.
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  int code() {
    std::lock_guard<std::mutex> lock(mu_);
    return code_;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }
  // Returns how much the socket took, which may be less than the size of the data. The caller's
  // string stays alive because the call blocks until the write is done.
  long write(const std::string& data) {
    long n = 0;
    loop_.postAndWait([&] {
      n = socket_->write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    });
    return n;
  }
  StreamSocket& socket() { return *socket_; }

 private:
  RunLoopThread& loop_;
  std::unique_ptr<StreamSocket> socket_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StreamSocket::Event> events_;
  std::string bytes_;
  int code_ = -1;
};

class StreamSocketTest : public ::testing::Test {
 protected:
  // As a member of the fixture the loop outlives every Recorder in a test body, whose destructor
  // still needs it.
  RunLoopThread loop_{"sockettest"};
};

TEST_F(StreamSocketTest, OpensTwiceThenCarriesBytesBothWaysAndEndsOnFin) {
  peer::TcpServer server({}, [](size_t) {
    return [](peer::TcpServer::Connection&, const std::string& frame) {
      return peer::TcpServer::Action{"echo:" + frame, frame == "bye"};
    };
  });
  Recorder r(loop_);
  ASSERT_TRUE(r.open("127.0.0.1", server.port()));
  ASSERT_TRUE(r.waitFor(StreamSocket::kOpenCompleted, 2));
  ASSERT_TRUE(r.waitFor(StreamSocket::kHasSpace));
  EXPECT_EQ(r.write("hi"), 2);
  // "echo:hi" is 7 bytes. Waiting for the answer before the next write keeps "hi" and "bye" from
  // reaching the server joined, since TCP keeps no message borders.
  ASSERT_TRUE(r.waitForBytes(7));
  EXPECT_EQ(r.bytes(), "echo:hi");
  EXPECT_EQ(r.write("bye"), 3);
  ASSERT_TRUE(r.waitFor(StreamSocket::kEndEncountered));
  EXPECT_EQ(r.bytes(), "echo:hiecho:bye");
  EXPECT_EQ(r.code(), 0);
  auto events = r.events();
  EXPECT_EQ(events[0], StreamSocket::kOpenCompleted);
  EXPECT_EQ(events[1], StreamSocket::kOpenCompleted);
  EXPECT_EQ(events.back(), StreamSocket::kEndEncountered);
}

TEST_F(StreamSocketTest, RefusedPortGivesOneErrorEvent) {
  std::uint16_t port;
  {
    // The server lives just long enough to obtain a port. Once it is gone nobody listens there,
    // and a connection attempt is refused.
    peer::TcpServer closed;
    port = closed.port();
  }
  Recorder r(loop_);
  ASSERT_TRUE(r.open("127.0.0.1", port));
  ASSERT_TRUE(r.waitFor(StreamSocket::kErrorOccurred));
  EXPECT_EQ(r.code(), ECONNREFUSED);
  // An empty task gives events already queued on the loop their turn, so a second event would show
  // in the count.
  loop_.postAndWait([] {});
  EXPECT_EQ(r.events().size(), 1u);
}

TEST_F(StreamSocketTest, ResetByPeerGivesEconnreset) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The port was left 0, so the kernel chose one at bind. getsockname writes it back into addr for
  // the open below.
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  Recorder r(loop_);
  ASSERT_TRUE(r.open("127.0.0.1", ntohs(addr.sin_port)));
  int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(r.waitFor(StreamSocket::kOpenCompleted, 2));
  ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
  // The bytes must be read before the reset, because a reset may discard data still waiting in the
  // receive buffer.
  ASSERT_TRUE(r.waitForBytes(3));
  // Lingering switched on with a time of zero makes close send a reset instead of the usual FIN.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  ::close(fd);
  ::close(listener);
  ASSERT_TRUE(r.waitFor(StreamSocket::kErrorOccurred));
  EXPECT_EQ(r.code(), ECONNRESET);
}

TEST_F(StreamSocketTest, PartialWriteReportsSpaceOnceThePeerReads) {
  peer::TcpServer server;  // records, answers nothing
  Recorder r(loop_);
  loop_.postAndWait([&] { r.socket().setSendBufferSize(4096); });
  ASSERT_TRUE(r.open("127.0.0.1", server.port()));
  ASSERT_TRUE(r.waitFor(StreamSocket::kHasSpace));
  // Large enough to fill the capped send buffer and the peer's receive buffer.
  std::string big(32 * 1024 * 1024, 'x');
  long n = r.write(big);
  ASSERT_GT(n, 0);
  // A write that took all 33554432 bytes would leave no partial write to recover from, so the wait
  // below would prove nothing.
  ASSERT_LT(n, static_cast<long>(big.size()));
  // The server's reader drains the socket; space is reported again.
  ASSERT_TRUE(r.waitFor(StreamSocket::kHasSpace, 2));
}

TEST_F(StreamSocketTest, ResolvesHostNamesAndRefusesBadTargets) {
  peer::TcpServer server;
  Recorder r(loop_);
  ASSERT_TRUE(r.open("localhost", server.port()));
  ASSERT_TRUE(r.waitFor(StreamSocket::kOpenCompleted, 2));

  struct Row {
    const char* host;
    int port;
  } rows[] = {{"", 80}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -1}};
  for (const auto& row : rows) {
    Recorder bad(loop_);
    // An empty host or a port outside 1 to 65535 is turned down by the return value, whereas a
    // failed lookup is accepted first and reported as an event.
    EXPECT_FALSE(bad.open(row.host, row.port)) << row.host << ":" << row.port;
  }
  Recorder unknown(loop_);
  // A name whose first label is longer than a DNS name allows (63 bytes): the lookup fails on
  // this machine without asking a name server, which a test cannot count on answering.
  ASSERT_TRUE(unknown.open(std::string(64, 'n') + ".invalid", 80));
  ASSERT_TRUE(unknown.waitFor(StreamSocket::kErrorOccurred));
  EXPECT_EQ(unknown.code(), EHOSTUNREACH);
}

// A lookup still running when its loop is destroyed: its answer must not reach the freed loop.
// The resolver is a one-thread pool held shut, so the lookup runs only after the loop is gone.
TEST_F(StreamSocketTest, LookupOutlivingItsLoopTouchesNothing) {
  ThreadPool resolver("resolver", 1);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  resolver.post([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
  });
  auto loop = std::make_unique<RunLoopThread>("doomed");
  loop->postAndWait([&] {
    // The socket dies at the end of this task while its lookup is still queued behind the blocked
    // job.
    StreamSocket socket(loop.get(), &resolver);
    EXPECT_TRUE(socket.open("localhost", 80, [](StreamSocket::Event) {}));
  });
  // The loop must go before the gate opens, or the lookup could answer while the loop is still
  // alive.
  loop.reset();
  {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
  }
  cv.notify_all();
  resolver.shutdown();  // returns once the lookup has answered (into nothing)
}

TEST_F(StreamSocketTest, ClosedSocketReportsNothingMore) {
  peer::TcpServer server;
  Recorder r(loop_);
  ASSERT_TRUE(r.open("127.0.0.1", server.port()));
  ASSERT_TRUE(r.waitFor(StreamSocket::kOpenCompleted, 2));
  loop_.postAndWait([&] {
    // Error and close share one task, so the loop gets no turn between them to report the error.
    r.socket().injectErrorForTesting(EAGAIN);
    r.socket().close();
  });
  server.closeConnection(0);
  // Two passes, so that work queued during the first also gets its turn before the events are
  // checked.
  loop_.postAndWait([] {});
  loop_.postAndWait([] {});
  for (auto e : r.events()) EXPECT_NE(e, StreamSocket::kErrorOccurred);
}

}  // namespace
}  // namespace platform
