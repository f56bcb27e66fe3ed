#pragma once
// Socket plumbing shared by the loopback peers: a listener that hands each accepted connection
// to its own thread, and small blocking I/O helpers. Internal to tests/peer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace peer::detail {

// Writes every byte (MSG_NOSIGNAL); false when the peer is gone.
bool writeAll(int fd, std::string_view data);

// Creates a socket bound to 127.0.0.1:`wanted` of the given type (SOCK_STREAM, SOCK_DGRAM); -1
// on failure. `port` receives the bound port (the one the system picked when `wanted` is 0).
// `address` picks another loopback address (127.x.y.z). A TCP socket gets SO_REUSEADDR, so a port
// held only by connections in TIME-WAIT binds; one another socket listens on still refuses.
int bindLoopback(int type, std::uint16_t* port, std::uint16_t wanted = 0,
                 const std::string& address = "127.0.0.1");

// A blocking TCP connection to 127.0.0.1:`port`; -1 when it is refused.
int connectLoopback(std::uint16_t port);

// Interruptible real-time waits for the peers' own delays.
class StopFlag {
 public:
  // Sleeps up to `d`; returns false if stopped meanwhile.
  bool sleepFor(std::chrono::milliseconds d);
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Listens on 127.0.0.1:`port` (0: a port the system picks). Each accepted connection runs
// `onConnection(fd, index)` on a thread of its own; when it returns, the listener closes the
// descriptor. `stop()` closes the listener, shuts every open connection down (so blocked reads
// return), and joins all threads. The handler must not close the descriptor itself.
class Listener {
 public:
  using OnConnection = std::function<void(int fd, size_t index)>;

  explicit Listener(OnConnection onConnection, std::uint16_t port = 0,
                    const std::string& address = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return listenFd_ >= 0; }
  std::uint16_t port() const { return port_; }
  size_t acceptedCount() const;
  // Shuts the connection down (both directions); its thread then ends and closes it.
  void shutdownConnection(int fd);
  void stop();

 private:
  void acceptLoop();
  void runConnection(int fd, size_t index);

  OnConnection onConnection_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that ends the accept loop
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;  // guards the members below
  std::set<int> openFds_;
  std::vector<std::thread> connectionThreads_;
  size_t accepted_ = 0;
  bool stopping_ = false;
};

}  // namespace peer::detail
