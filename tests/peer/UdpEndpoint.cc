#include "tests/peer/UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/peer/detail/Net.h"

namespace peer {

struct UdpEndpoint::Impl {
  void run(UdpEndpoint& self);

  int fd = -1;
  int wakeFd = -1;
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;  // guards the members below
  mutable std::condition_variable changed;
  Handler handler;
  std::vector<Datagram> received;
  size_t dropNext = 0;
  size_t dropped = 0;
  bool stopped = false;
};

void UdpEndpoint::Impl::run(UdpEndpoint& self) {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Datagram d{{ip, ntohs(from.sin_port)}, buf.substr(0, static_cast<size_t>(n))};
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (dropNext > 0) {
        --dropNext;
        ++dropped;
        continue;
      }
      received.push_back(d);
      h = handler;
    }
    changed.notify_all();
    if (h) h(self, d);
  }
}

UdpEndpoint::UdpEndpoint(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->fd = detail::bindLoopback(SOCK_DGRAM, &impl_->port);
  if (impl_->fd < 0) return;
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  impl_->thread = std::thread([this] { impl_->run(*this); });
}

UdpEndpoint::~UdpEndpoint() { stop(); }

bool UdpEndpoint::ok() const { return impl_->fd >= 0; }
std::uint16_t UdpEndpoint::port() const { return impl_->port; }
UdpAddress UdpEndpoint::address() const { return {"127.0.0.1", impl_->port}; }

void UdpEndpoint::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void UdpEndpoint::dropNext(size_t count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->dropNext = count;
}

bool UdpEndpoint::sendTo(const UdpAddress& to, std::string_view data) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to.port);
  if (::inet_pton(AF_INET, to.ip.c_str(), &addr.sin_addr) != 1) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->stopped || impl_->fd < 0) return false;
  ssize_t n = ::sendto(impl_->fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                       sizeof addr);
  return n == static_cast<ssize_t>(data.size());
}

std::vector<Datagram> UdpEndpoint::received() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}

size_t UdpEndpoint::receivedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received.size();
}

size_t UdpEndpoint::droppedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->dropped;
}

bool UdpEndpoint::waitForDatagrams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

void UdpEndpoint::clearReceived() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->received.clear();
}

void UdpEndpoint::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  if (impl_->wakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(impl_->wakeFd, &one, sizeof one);
    (void)ignored;
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
  impl_->fd = -1;
  impl_->wakeFd = -1;
}

}  // namespace peer
