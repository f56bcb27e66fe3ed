#include "tests/peer/proxy/ProxyPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "tests/peer/detail/Net.h"

namespace peer::proxy {

namespace {

// Reads exactly n bytes; false when the connection ended first.
bool readExact(int fd, size_t n, std::string* out) {
  out->clear();
  char buf[512];
  while (out->size() < n) {
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out->size()), 0);
    if (r <= 0) return false;
    out->append(buf, static_cast<size_t>(r));
  }
  return true;
}

void echo(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return;
    if (!detail::writeAll(fd, std::string_view(buf, static_cast<size_t>(r)))) return;
  }
}

// A loopback target (127.0.0.1) is really connected and spliced; any other target is played by
// the proxy itself, echoing (tests never reach outside the machine). -1 when there is no target.
int connectLoopbackTarget(const std::string& host, std::uint16_t port) {
  if (host != "127.0.0.1") return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Pumps bytes both ways until either side closes.
void splice(int a, int b) {
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(fds, 2, 200) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!detail::writeAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

void spliceOrEcho(int fd, int target) {
  if (target < 0) {
    echo(fd);
    return;
  }
  splice(fd, target);
  close(target);
}

// "CONNECT host:port HTTP/1.1" -> host, port.
void connectTarget(const std::string& head, std::string* host, std::uint16_t* port) {
  const size_t start = head.find(' ');
  const size_t end = head.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return;
  const std::string target = head.substr(start + 1, end - start - 1);
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return;
  *host = target.substr(0, colon);
  *port = static_cast<std::uint16_t>(std::atoi(target.c_str() + colon + 1));
}

std::string reply(std::uint8_t atyp, std::uint32_t ipNetOrder, std::uint16_t port) {
  std::string r = {0x05, 0x00, 0x00, static_cast<char>(atyp)};
  r.append(reinterpret_cast<const char*>(&ipNetOrder), 4);
  r.push_back(static_cast<char>(port >> 8));
  r.push_back(static_cast<char>(port & 0xFF));
  return r;
}

}  // namespace

// ---- HTTP CONNECT ----

struct HttpConnectProxy::Impl {
  Mode mode;
  std::string authorization;
  mutable std::mutex mu;
  std::vector<std::string> heads;  // guarded by mu
  std::string rawAnswer;           // guarded by mu
  int heldFd = -1;                 // guarded by mu
  std::unique_ptr<detail::Listener> listener;

  void serve(int fd) {
    std::string head;
    char c;
    while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos) {
      if (recv(fd, &c, 1, 0) != 1) return;
      head.push_back(c);
    }
    {
      std::lock_guard<std::mutex> g(mu);
      heads.push_back(head);
    }
    std::string targetHost;
    std::uint16_t targetPort = 0;
    connectTarget(head, &targetHost, &targetPort);
    std::string raw;
    {
      std::lock_guard<std::mutex> g(mu);
      raw = rawAnswer;
    }
    switch (mode) {
      case Mode::kRawThenClose:
        detail::writeAll(fd, raw);
        return;
      case Mode::kRawThenHold: {
        {
          std::lock_guard<std::mutex> g(mu);
          detail::writeAll(fd, raw);
          heldFd = fd;
        }
        // Until the client closes (or the listener stops and shuts the connection down).
        char sink[256];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        std::lock_guard<std::mutex> g(mu);
        heldFd = -1;
        return;
      }
      case Mode::kOk: {
        const int target = connectLoopbackTarget(targetHost, targetPort);
        detail::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        spliceOrEcho(fd, target);
        return;
      }
      case Mode::kOkWithTunnelBytes:
        detail::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\nEARLY");
        echo(fd);
        return;
      case Mode::kForbidden:
        detail::writeAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      case Mode::kAuthThenOk:
        if (head.find("Proxy-Authorization: " + authorization + "\r\n") != std::string::npos) {
          const int target = connectLoopbackTarget(targetHost, targetPort);
          detail::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
          spliceOrEcho(fd, target);
        } else {
          detail::writeAll(fd,
                           "HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"lantrel\"\r\nContent-Length: 0\r\n"
                           "\r\n");
        }
        return;
    }
  }
};

HttpConnectProxy::HttpConnectProxy(Mode mode, std::string authorization)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->authorization = std::move(authorization);
  Impl* impl = impl_.get();
  impl_->listener = std::make_unique<detail::Listener>([impl](int fd, size_t) { impl->serve(fd); });
}

HttpConnectProxy::~HttpConnectProxy() { impl_->listener->stop(); }

void HttpConnectProxy::setRawAnswer(std::string bytes) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->rawAnswer = std::move(bytes);
}

bool HttpConnectProxy::sendMore(const std::string& bytes) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (impl_->heldFd < 0) return false;
  detail::writeAll(impl_->heldFd, bytes);
  return true;
}

std::uint16_t HttpConnectProxy::port() const { return impl_->listener->port(); }
size_t HttpConnectProxy::acceptedCount() const { return impl_->listener->acceptedCount(); }
std::vector<std::string> HttpConnectProxy::heads() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->heads;
}

// ---- SOCKS5 ----

struct Socks5Proxy::Impl {
  Options options;
  mutable std::mutex mu;
  std::vector<std::string> messages;   // guarded by mu
  std::vector<std::string> datagrams;  // guarded by mu
  std::unique_ptr<detail::Listener> listener;
  int relayFd = -1;
  std::uint16_t relayPort = 0;
  detail::StopFlag stop;
  std::thread relayThread;
  // Loopback targets the relay forwards to, and the client each answers to (relay thread only).
  std::map<std::pair<std::uint32_t, std::uint16_t>, sockaddr_in> relayClients;

  void record(std::string m) {
    std::lock_guard<std::mutex> g(mu);
    messages.push_back(std::move(m));
  }

  void serve(int fd) {
    std::string head, methods;
    if (!readExact(fd, 2, &head) || head[0] != 0x05) return;
    if (!readExact(fd, static_cast<std::uint8_t>(head[1]), &methods)) return;
    record(head + methods);
    const bool wantAuth = !options.user.empty();
    char method = wantAuth ? 0x02 : 0x00;
    if (options.wrongMethod) method = methods.find('\x02') != std::string::npos ? 0x00 : 0x02;
    if (methods.find(method) == std::string::npos && !options.wrongMethod) {
      detail::writeAll(fd, std::string{0x05, static_cast<char>(0xFF)});
      return;
    }
    detail::writeAll(fd, std::string{0x05, method});
    if (options.wrongMethod) return;
    if (method == 0x02) {
      std::string ver, ulen, user, plen, pass;
      if (!readExact(fd, 2, &ver)) return;
      if (!readExact(fd, static_cast<std::uint8_t>(ver[1]), &user)) return;
      if (!readExact(fd, 1, &plen)) return;
      if (!readExact(fd, static_cast<std::uint8_t>(plen[0]), &pass)) return;
      record(ver + user + plen + pass);
      const bool ok = user == options.user && pass == options.password;
      detail::writeAll(fd, std::string{0x01, ok ? '\0' : '\x01'});
      if (!ok) return;
    }
    std::string req, addr, port;
    if (!readExact(fd, 4, &req)) return;
    if (req[3] == 0x01) {
      if (!readExact(fd, 4, &addr)) return;
    } else if (req[3] == 0x03) {
      std::string len;
      if (!readExact(fd, 1, &len) || !readExact(fd, static_cast<std::uint8_t>(len[0]), &addr)) {
        return;
      }
      addr = len + addr;
    } else {
      return;
    }
    if (!readExact(fd, 2, &port)) return;
    record(req + addr + port);
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (options.shortReply) {
      detail::writeAll(fd, std::string{0x05, 0x00, 0x00});
      return;
    }
    const std::uint8_t atyp = options.replyDomainType ? 0x03 : 0x01;
    switch (req[1]) {
      case 0x01: {  // connect
        std::string targetHost;
        if (req[3] == 0x01) {
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, addr.data(), text, sizeof text);
          targetHost = text;
        }
        const std::uint16_t targetPort = static_cast<std::uint16_t>(
            static_cast<std::uint8_t>(port[0]) << 8 | static_cast<std::uint8_t>(port[1]));
        const int target = connectLoopbackTarget(targetHost, targetPort);
        detail::writeAll(fd, reply(atyp, loopback, 1234));
        spliceOrEcho(fd, target);
        return;
      }
      case 0x02:  // bind: the listening reply, then the peer's arrival
        detail::writeAll(fd, reply(atyp, loopback, options.bindPort));
        if (!stop.sleepFor(std::chrono::milliseconds(20))) return;
        detail::writeAll(fd, reply(0x01, inet_addr("10.0.0.7"), 5555));
        echo(fd);
        return;
      case 0x03: {  // UDP associate: the relay; the association lives while the connection does
        detail::writeAll(fd, reply(atyp, loopback, relayPort));
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
        return;
      }
      default:
        return;
    }
  }

  void relayLoop() {
    char buf[65536];
    while (!stop.stopped()) {
      pollfd p{relayFd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(relayFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      // An answer from a loopback target: back to its client behind the header.
      auto target = relayClients.find({from.sin_addr.s_addr, from.sin_port});
      if (target != relayClients.end()) {
        std::string back("\x00\x00\x00\x01", 4);
        back.append(reinterpret_cast<const char*>(&from.sin_addr.s_addr), 4);
        back.append(reinterpret_cast<const char*>(&from.sin_port), 2);
        back.append(buf, static_cast<size_t>(n));
        sendto(relayFd, back.data(), back.size(), 0,
               reinterpret_cast<const sockaddr*>(&target->second), sizeof target->second);
        continue;
      }
      if (n == 0) continue;
      {
        std::lock_guard<std::mutex> g(mu);
        datagrams.emplace_back(buf, static_cast<size_t>(n));
      }
      if (n <= 10 || buf[3] != 0x01) continue;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      std::memcpy(&to.sin_addr.s_addr, buf + 4, 4);
      std::memcpy(&to.sin_port, buf + 8, 2);
      if (to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && options.relayFault == RelayFault::kNone) {
        // A loopback target is reached for real: the payload goes on without the header.
        relayClients[{to.sin_addr.s_addr, to.sin_port}] = from;
        sendto(relayFd, buf + 10, static_cast<size_t>(n) - 10, 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
        continue;
      }
      // Any other target is played by the relay: the payload comes back as if from it.
      std::string back(buf, static_cast<size_t>(n));
      if (options.relayFault == RelayFault::kNonZeroFragment) back[2] = 0x01;
      if (options.relayFault == RelayFault::kTenBytes) back.resize(10);
      sendto(relayFd, back.data(), back.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
};

Socks5Proxy::Socks5Proxy(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->relayFd = detail::bindLoopback(SOCK_DGRAM, &impl_->relayPort);
  Impl* impl = impl_.get();
  impl_->relayThread = std::thread([impl] { impl->relayLoop(); });
  impl_->listener = std::make_unique<detail::Listener>([impl](int fd, size_t) { impl->serve(fd); });
}

Socks5Proxy::~Socks5Proxy() {
  impl_->stop.stop();
  impl_->listener->stop();
  impl_->relayThread.join();
  close(impl_->relayFd);
}

std::uint16_t Socks5Proxy::port() const { return impl_->listener->port(); }
std::uint16_t Socks5Proxy::relayPort() const { return impl_->relayPort; }
size_t Socks5Proxy::acceptedCount() const { return impl_->listener->acceptedCount(); }
std::vector<std::string> Socks5Proxy::messages() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->messages;
}
std::vector<std::string> Socks5Proxy::datagrams() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->datagrams;
}

}  // namespace peer::proxy
