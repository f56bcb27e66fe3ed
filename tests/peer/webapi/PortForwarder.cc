#include "tests/peer/webapi/PortForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/peer/detail/Net.h"

namespace peer {

struct PortForwarder::Impl {
  std::uint16_t targetPort = 0;
  int stopFd = -1;  // eventfd: readable once stopping
  std::string error;
  std::unique_ptr<detail::Listener> listener;

  // Copies bytes both ways; an end of stream on one side is passed on as a half close, and the
  // connection ends when both directions have ended, on an error, or on stop. The listener owns
  // (and closes) `client`.
  void pump(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(targetPort);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) ::close(server);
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
          failed = !detail::writeAll(to[d], std::string_view(buf, static_cast<size_t>(n)));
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
  }
};

PortForwarder::PortForwarder(std::uint16_t listenPort, std::uint16_t targetPort)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.targetPort = targetPort;
  d.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (d.stopFd < 0) {
    d.error = std::string("eventfd: ") + std::strerror(errno);
    return;
  }
  d.listener = std::make_unique<detail::Listener>([&d](int fd, size_t) { d.pump(fd); }, listenPort);
  if (!d.listener->ok()) {
    d.error =
        "cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ": " + std::strerror(errno);
  }
}

PortForwarder::~PortForwarder() {
  stop();
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

bool PortForwarder::ok() const { return impl_->error.empty(); }
const std::string& PortForwarder::error() const { return impl_->error; }
std::uint16_t PortForwarder::port() const { return impl_->listener ? impl_->listener->port() : 0; }

void PortForwarder::stop() {
  Impl& d = *impl_;
  if (d.stopFd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(d.stopFd, &one, sizeof one);
  }
  // Shuts every client connection down (a pump blocked writing to its client returns) and joins
  // the threads.
  if (d.listener) d.listener->stop();
}

}  // namespace peer
