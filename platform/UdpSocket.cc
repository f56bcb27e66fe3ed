/*
 * Runs an IPv4 datagram socket on one I/O thread that sleeps in poll on the socket and on an
 * eventfd. Public methods that give the loop work change the shared state under mu and then write
 * the eventfd so that it looks again. Queued datagrams leave in order, and arrivals and results go
 * through post to the delivery target. A callback runs only if the delegate generation it was
 * posted under is still current. Closing stops the loop before it reports the unsent datagrams and
 * the closure.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"

namespace platform {

namespace {

// Tries the text as a dotted address first, so that literals never reach the system resolver; a
// name takes the first IPv4 result. The resolver call can block, so callers must not hold mu.
bool udpResolve(const std::string& host, std::uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

// Shared ownership lets a posted callback hold a weak reference and notice that the socket has
// gone. It must live in a shared_ptr, since post calls weak_from_this.
struct UdpSocket::Impl : std::enable_shared_from_this<Impl> {
  struct Pending {
    std::vector<std::uint8_t> data;
    std::string host;
    std::uint16_t port = 0;
    bool hasDeadline = false;
    Clock::TimePoint deadline;
    long tag = 0;
  };

  UdpSocket* owner = nullptr;
  Poster deliver;
  Clock* clock = nullptr;
  int fd = -1;
  int wakeFd = -1;
  Clock::ObserverId observer = 0;
  std::thread io;
  std::atomic<bool> closeStarted{false};

  mutable std::mutex mu;
  std::weak_ptr<Delegate> delegate;  // guarded by mu
  std::uint64_t generation = 1;      // guarded by mu; bumped when the delegate changes
  bool bound = false;                // guarded by mu
  bool receiving = false;            // guarded by mu
  bool closed = false;               // guarded by mu
  std::deque<Pending> sends;         // guarded by mu

  // The eventfd counter adds up wakes until the loop reads it, so a wake written before poll
  // starts is not lost and several collapse into one pass.
  void wake() const {
    if (wakeFd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof(one));
  }

  // Posts `call` with the delegate of this moment; dropped if the delegate changed meanwhile.
  void post(std::function<void(Delegate&, UdpSocket&)> call) {
    std::uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (delegate.expired()) return;
      gen = generation;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    deliver([weak, gen, call = std::move(call)] {
      auto self = weak.lock();
      if (!self) return;
      std::shared_ptr<Delegate> d;
      UdpSocket* sock;
      {
        // Generation, delegate and owner are read together under the lock, but the call runs after
        // its release, so a delegate may call back into the socket without deadlocking on mu.
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->generation != gen) return;
        d = self->delegate.lock();
        sock = self->owner;
      }
      if (d && sock) call(*d, *sock);
    });
  }

  void run() {
    RunningThread running("udp socket");
    setCurrentThreadName("udp socket");
    // Larger than any IPv4 UDP payload (65507 bytes), so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      bool wantRead, wantWrite, hasDeadline = false;
      Clock::TimePoint nearest{};
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closed) break;
        wantRead = receiving && bound;
        wantWrite = !sends.empty();
        for (const Pending& p : sends)
          if (p.hasDeadline && (!hasDeadline || p.deadline < nearest))
            hasDeadline = true, nearest = p.deadline;
      }
      int timeoutMs = -1;
      // Rounding up keeps poll from returning just before the deadline and spinning: 2.3 ms left
      // gives 3, a passed deadline gives 0. Ten minutes is capped at 60000, after which the loop
      // computes the rest anew. A manual clock leaves the wait at -1 and relies on the observer's
      // wake.
      if (hasDeadline && !clock->isManual()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - clock->now()).count();
        timeoutMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60000)));
      }
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, 0, 0}};
      if (wantRead) fds[1].events |= POLLIN;
      if (wantWrite) fds[1].events |= POLLOUT;
      if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof(v));
      }
      // An error event also leads to a read, because recvfrom takes the pending error off the
      // socket; left there, it would make poll return at once again.
      if (wantRead && (fds[1].revents & (POLLIN | POLLERR))) readAll(buffer);
      flushSends();
    }
  }

  // Stops after 64 attempts, failed ones included, so that a flood of arrivals cannot keep sends
  // or closing waiting. Pausing is checked before each read, which is why pauseReceiving needs no
  // wake.
  void readAll(std::vector<std::uint8_t>& buffer) {
    for (int i = 0; i < 64; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!receiving || closed) return;
      }
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        // ICMP errors of earlier sends (ECONNREFUSED) are consumed and ignored.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        continue;
      }
      std::vector<std::uint8_t> data(buffer.begin(), buffer.begin() + n);
      std::string host = hostText(from.sin_addr.s_addr);
      std::uint16_t port = ntohs(from.sin_port);
      post([data = std::move(data), host = std::move(host), port](Delegate& d, UdpSocket& s) {
        d.onUdpData(s, data, host, port);
      });
    }
  }

  // Works on a copy of the head with mu released, so resolving and sending do not block callers.
  // The head stays queued until its outcome is known; if the kernel has no room, it holds back the
  // ones behind it, which keeps the order.
  void flushSends() {
    for (;;) {
      Pending p;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closed || sends.empty()) break;
        p = sends.front();
      }
      int error = 0;
      bool retry = false;
      sockaddr_in to{};
      if (!udpResolve(p.host, p.port, &to)) {
        error = EHOSTUNREACH;
      } else if (::sendto(fd, p.data.data(), p.data.size(), MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
        error = errno;
        retry = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
      }
      if (retry) {
        // The deadline counts only when the kernel refuses for lack of room; a late datagram that
        // the kernel accepts still counts as sent.
        if (p.hasDeadline && clock->now() >= p.deadline) {
          error = ETIMEDOUT;
        } else {
          break;  // wait for room
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!sends.empty()) sends.pop_front();
        if (error == 0) bound = true;  // the kernel bound an ephemeral port
      }
      const long tag = p.tag;
      if (error == 0) {
        post([tag](Delegate& d, UdpSocket& s) { d.onUdpSent(s, tag); });
      } else {
        post([tag, error](Delegate& d, UdpSocket& s) { d.onUdpSendFailed(s, tag, error); });
      }
    }
  }
};

UdpSocket::UdpSocket(std::weak_ptr<Delegate> delegate, Poster deliver, Clock* clock)
    : impl_(std::make_shared<Impl>()) {
  impl_->owner = this;
  impl_->deliver = std::move(deliver);
  impl_->clock = clock ? clock : &Clock::real();
  impl_->delegate = std::move(delegate);
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->fd < 0 || impl_->wakeFd < 0) {
    // Without both descriptors the object starts out closed; io is never started and observer
    // stays 0, so close() skips both.
    impl_->closed = true;
    return;
  }
  Impl* raw = impl_.get();
  impl_->observer = impl_->clock->addObserver([raw] { raw->wake(); });
  impl_->io = std::thread([raw] { raw->run(); });
}

UdpSocket::UdpSocket(std::weak_ptr<Delegate> delegate, SerialQueue& queue, Clock* clock)
    : UdpSocket(
          std::move(delegate),
          [&queue](std::function<void()> t) { return queue.post(std::move(t)); }, clock) {}

UdpSocket::UdpSocket(std::weak_ptr<Delegate> delegate, ThreadPool& pool, Clock* clock)
    : UdpSocket(
          std::move(delegate), [&pool](std::function<void()> t) { return pool.post(std::move(t)); },
          clock) {}

UdpSocket::~UdpSocket() {
  // Comes first because the loop and the clock observer use the descriptors released below.
  close();
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->owner = nullptr;
  impl_->generation++;
}

bool UdpSocket::bind(std::uint16_t port, int* error) { return bind("0.0.0.0", port, error); }

bool UdpSocket::bind(const std::string& address, std::uint16_t port, int* error) {
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (impl_->closed || impl_->bound) {
      err = EINVAL;
    } else if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
      err = EINVAL;
    } else if (::bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      err = errno;
    } else {
      impl_->bound = true;
    }
  }
  if (error) *error = err;
  impl_->wake();
  return err == 0;
}

std::uint16_t UdpSocket::localPort() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->closed || !impl_->bound) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool UdpSocket::beginReceiving(int* error) {
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->closed || !impl_->bound)
      err = EINVAL;
    else
      impl_->receiving = true;
  }
  if (error) *error = err;
  impl_->wake();
  return err == 0;
}

void UdpSocket::pauseReceiving() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->receiving = false;
}

bool UdpSocket::sendTo(const std::vector<std::uint8_t>& data, const std::string& host,
                       std::uint16_t port, std::chrono::milliseconds timeout, long tag) {
  if (host.empty() || port == 0) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->closed) return false;
    Impl::Pending p;
    p.data = data;
    p.host = host;
    p.port = port;
    p.tag = tag;
    if (timeout.count() > 0) {
      p.hasDeadline = true;
      // Counted from queueing, so time spent behind other datagrams or in name resolution uses it
      // up.
      p.deadline = impl_->clock->now() + timeout;
    }
    impl_->sends.push_back(std::move(p));
  }
  impl_->wake();
  return true;
}

void UdpSocket::setDelegate(std::weak_ptr<Delegate> delegate) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->delegate = std::move(delegate);
  // Invalidates callbacks already posted under the old delegate, even when the new one is the same
  // object.
  impl_->generation++;
}

void UdpSocket::close() {
  std::deque<Impl::Pending> dropped;
  {
    if (impl_->closeStarted.exchange(true)) return;
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->closed = true;
    impl_->receiving = false;
    dropped.swap(impl_->sends);
  }
  impl_->wake();
  // The join happens without mu, which the loop needs to see closed.
  if (impl_->io.joinable()) {
    // A poster that runs its task inline can bring a delegate's close() onto the I/O thread
    // itself, and a thread cannot join itself.
    if (impl_->io.get_id() == std::this_thread::get_id()) {
      impl_->io.detach();
    } else {
      impl_->io.join();
    }
  }
  if (impl_->observer != 0) {
    impl_->clock->removeObserver(impl_->observer);
    impl_->observer = 0;
  }
  for (const Impl::Pending& p : dropped) {
    const long tag = p.tag;
    impl_->post([tag](Delegate& d, UdpSocket& s) { d.onUdpSendFailed(s, tag, ECANCELED); });
  }
  impl_->post([](Delegate& d, UdpSocket& s) { d.onUdpClosed(s, 0); });
}

bool UdpSocket::isClosed() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->closed;
}

std::string UdpSocket::hostText(std::uint32_t networkOrderAddress) {
  char text[INET_ADDRSTRLEN] = {0};
  in_addr a{};
  a.s_addr = networkOrderAddress;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace platform
