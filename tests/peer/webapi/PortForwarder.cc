#include "tests/peer/webapi/PortForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace peer {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct PortForwarder::Impl {
  std::uint16_t targetPort = 0;
  int listenFd = -1;
  int stopFd = -1;  // eventfd: readable once stopping
  std::string error;
  std::thread acceptThread;
  std::mutex mu;  // guards connections
  std::vector<std::thread> connections;

  void acceptLoop() {
    while (true) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int client = ::accept(listenFd, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      connections.emplace_back([this, client] { pump(client); });
    }
  }

  // Copies bytes both ways; an end of stream on one side is passed on as a half close, and the
  // connection ends when both directions have ended, on an error, or on stop.
  void pump(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = loopback(targetPort);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    bool open[2] = {true, true};  // client→server, server→client
    const int from[2] = {client, server};
    const int to[2] = {server, client};
    char buf[16384];
    while (open[0] || open[1]) {
      pollfd fds[3] = {{open[0] ? client : -1, POLLIN, 0},
                       {open[1] ? server : -1, POLLIN, 0},
                       {stopFd, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[2].revents != 0) break;
      bool failed = false;
      for (int d = 0; d < 2 && !failed; ++d) {
        if (!open[d] || fds[d].revents == 0) continue;
        const ssize_t n = ::recv(from[d], buf, sizeof buf, 0);
        if (n > 0) {
          failed = !writeAll(to[d], buf, static_cast<size_t>(n));
        } else if (n == 0) {
          open[d] = false;
          ::shutdown(to[d], SHUT_WR);
        } else if (errno != EINTR) {
          failed = true;
        }
      }
      if (failed) break;
    }
    ::close(server);
    ::close(client);
  }
};

PortForwarder::PortForwarder(std::uint16_t listenPort, std::uint16_t targetPort)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.targetPort = targetPort;
  d.stopFd = ::eventfd(0, EFD_CLOEXEC);
  d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  const sockaddr_in addr = loopback(listenPort);
  if (d.stopFd < 0 || d.listenFd < 0 ||
      ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(d.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(d.listenFd, 64) != 0) {
    d.error =
        "cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ": " + std::strerror(errno);
    return;
  }
  d.acceptThread = std::thread([&d] { d.acceptLoop(); });
}

PortForwarder::~PortForwarder() {
  stop();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

bool PortForwarder::ok() const { return impl_->error.empty(); }
const std::string& PortForwarder::error() const { return impl_->error; }

void PortForwarder::stop() {
  Impl& d = *impl_;
  if (d.stopFd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(d.stopFd, &one, sizeof one);
  }
  if (d.acceptThread.joinable()) d.acceptThread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    connections.swap(d.connections);
  }
  for (auto& t : connections) t.join();
}

}  // namespace peer
