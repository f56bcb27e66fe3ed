/*
 * Opens blocking loopback sockets and runs a TCP listener with one thread per connection. The
 * accept loop polls the listening socket together with an eventfd, records each new descriptor in
 * openFds_ and starts a thread that runs the handler and then closes the descriptor. Stopping
 * follows a fixed order: set stopping_, wake and join the accept thread, shut down the open
 * connections, join their threads, close the listener's own descriptors. mu_ guards the set, the
 * thread list, the count and the flag.
 */
#include "tests/peer/detail/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace peer::detail {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what went out and carries on; an
    // interrupted call is retried. MSG_NOSIGNAL makes a closed peer an error return instead of a
    // SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int bindLoopback(int type, std::uint16_t* port, std::uint16_t wanted, const std::string& address) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (type == SOCK_STREAM) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  addr.sin_port = htons(wanted);
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port during bind, so it is read back with getsockname. *port
  // is written only on success.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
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

bool StopFlag::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for returns the predicate's value, so a full sleep gives true and a stop gives false, at
  // once when the flag was already set.
  return !cv_.wait_for(lock, d, [this] { return stopped_; });
}

void StopFlag::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool StopFlag::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopped_;
}

Listener::Listener(OnConnection onConnection, std::uint16_t port, const std::string& address)
    : onConnection_(std::move(onConnection)) {
  listenFd_ = bindLoopback(SOCK_STREAM, &port_, port, address);
  if (listenFd_ < 0) return;
  if (::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

Listener::~Listener() { stop(); }

size_t Listener::acceptedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

void Listener::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    // stop() may set the flag between poll and this lock; such a late connection is closed here
    // and never gets a thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    size_t index = accepted_++;
    openFds_.insert(fd);
    connectionThreads_.emplace_back([this, fd, index] { runConnection(fd, index); });
  }
}

void Listener::runConnection(int fd, size_t index) {
  onConnection_(fd, index);
  // Erasing and closing under one lock keeps openFds_ free of numbers that are already closed and
  // perhaps reused.
  std::lock_guard<std::mutex> lock(mu_);
  openFds_.erase(fd);
  ::close(fd);
}

void Listener::shutdownConnection(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only a descriptor still open here: a closed one may already name another file.
  if (openFds_.count(fd)) ::shutdown(fd, SHUT_RDWR);
}

void Listener::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    // The accept thread has been joined, so no thread can be added after this swap.
    threads.swap(connectionThreads_);
  }
  // Joined without mu_, because each connection thread needs it in runConnection to finish.
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = -1;
  wakeFd_ = -1;
}

}  // namespace peer::detail
