#pragma once
// A server that restarts: a listener on a fixed loopback port that relays every connection to
// a peer's port. `Close` stops listening and ends every relayed connection (the client sees the
// end, and a new connect is refused); `Open` listens on the same port again.
//
// Thread safety: `Open`, `Close` and destruction on the test's thread; the relays run on
// threads of their own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace harl::testing {

class PortGate {
 public:
  explicit PortGate(int target) : target_(target) { Open(); }
  ~PortGate() { Close(); }
  PortGate(const PortGate&) = delete;
  PortGate& operator=(const PortGate&) = delete;

  int port() const { return port_; }

  bool Open() {
    if (listenFd_ >= 0) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listenFd_ = fd;
    stop_ = false;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Close() {
    if (listenFd_ < 0) return;
    stop_ = true;
    acceptor_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> relays;
    {
      std::lock_guard<std::mutex> lock(mu_);
      relays.swap(relays_);
    }
    for (auto& t : relays) t.join();
  }

  std::size_t acceptedCount() const { return accepted_.load(); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = Loopback(target_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        continue;
      }
      accepted_ += 1;
      std::lock_guard<std::mutex> lock(mu_);
      relays_.emplace_back([this, client, server] { Relay(client, server); });
    }
  }

  // Copies both ways until either side ends or the gate closes; then ends both.
  void Relay(int client, int server) {
    char buffer[16384];
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stop_) {
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          open = false;
          break;
        }
        const int to = p[1 - i].fd;
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
          if (w <= 0) {
            open = false;
            break;
          }
          done += w;
        }
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }

  const int target_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> relays_;  // guarded by mu_
};

}  // namespace harl::testing
