/*
 * Runs one loopback UDP socket on its own thread and passes traffic in both directions through the
 * fault planner. The thread reads arrivals and either delivers them at once or puts them in a
 * queue sorted by due time. Datagrams to send take the same path on the caller's thread, which
 * wakes the loop when it has queued one. The loop sleeps until the next due time, an arrival, a
 * wake-up or stop. One mutex guards the queue, the faults and the records; it is released before
 * the handler runs, so the handler can itself send from the endpoint.
 */
#include "tests/peer/UdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "tests/peer/UdpFaultPlan.h"
#include "tests/peer/detail/Net.h"

namespace peer {

struct UdpEndpoint::Impl {
  using Clock = std::chrono::steady_clock;
  // A datagram on its way: received (to be handled) or to be sent.
  struct Pending {
    Clock::time_point due;
    bool incoming = false;
    Datagram datagram;  // `from` is the destination of an outgoing one
    int behind = 0;     // later datagrams of its direction still to pass it (reorder window)
  };

  void run(UdpEndpoint& self);
  // Under mu: the copies of a datagram that survive the faults, with their due times.
  std::vector<Pending> planLocked(bool incoming, const Datagram& d);
  // Under mu: one datagram of this direction passed; the held ones it overtook count down, and
  // those at 0 leave the queue, in queue order, to be sent or handled now.
  std::vector<Pending> overtakenLocked(bool incoming);
  bool rawSend(const UdpAddress& to, std::string_view data);
  void deliver(UdpEndpoint& self, const Datagram& d);
  void kick();

  // The descriptors and ports are set before the thread starts and the descriptors change again
  // only after it is joined, so the loop reads them without the mutex.
  int fd = -1;
  int wakeFd = -1;
  int kickFd = -1;  // wakes the loop for newly delayed datagrams
  int otherFd = -1;  // the second port of `fromOtherPort`
  std::uint16_t port = 0;
  std::uint16_t otherPort = 0;
  std::thread thread;

  mutable std::mutex mu;  // guards the members below
  mutable std::condition_variable changed;
  Handler handler;
  std::vector<Datagram> received;
  size_t dropNext = 0;
  size_t dropped = 0;
  bool stopped = false;
  UdpFaults faults;
  bool faultsOn = false;
  UdpFaultPlanner planner;
  // Both directions share this queue. It must stay sorted, because the loop takes its next wake-up
  // from the front and cuts off the due part with one search.
  std::vector<Pending> pending;  // by due time
  std::vector<Datagram> held;    // outgoing, kept back by `hold`; `from` is the destination
};

// Takes exactly one planner decision per datagram, so the seeded sequence stays in step with the
// traffic. An empty result means lost; two copies share one due time and one overtaking count.
std::vector<UdpEndpoint::Impl::Pending> UdpEndpoint::Impl::planLocked(bool incoming,
                                                                      const Datagram& d) {
  std::vector<Pending> out;
  const UdpFaultDecision decision = planner.decide();
  if (decision.dropped) {
    ++dropped;
    return out;
  }
  const auto due = Clock::now() + decision.delay;
  for (int i = 0; i < decision.copies; ++i) out.push_back({due, incoming, d, decision.behind});
  return out;
}

// Example: A waits for 1 datagram and B for 2. One datagram passes, so A drops to 0 and is
// released while B drops to 1; A then passes B in the next round, which releases B too.
std::vector<UdpEndpoint::Impl::Pending> UdpEndpoint::Impl::overtakenLocked(bool incoming) {
  std::vector<Pending> out;
  // Each one released passes the others still held, so a count is exactly how many overtook.
  for (size_t passing = 1; passing > 0; --passing) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->incoming == incoming && it->behind > 0 && --it->behind == 0) {
        out.push_back(std::move(*it));
        it = pending.erase(it);
        ++passing;
      } else {
        ++it;
      }
    }
  }
  return out;
}

// Callers hold mu, since the fault settings are read here. Returns false for an address that is
// not dotted IPv4 or when the whole datagram was not sent; without a second socket the main one is
// used.
bool UdpEndpoint::Impl::rawSend(const UdpAddress& to, std::string_view data) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to.port);
  if (::inet_pton(AF_INET, to.ip.c_str(), &addr.sin_addr) != 1) return false;
  const int from = faultsOn && faults.fromOtherPort && otherFd >= 0 ? otherFd : fd;
  ssize_t n =
      ::sendto(from, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return n == static_cast<ssize_t>(data.size());
}

// The datagram is recorded and waiters are woken before the handler runs, so a test that wakes
// from waitForDatagrams cannot assume that the handler has finished.
void UdpEndpoint::Impl::deliver(UdpEndpoint& self, const Datagram& d) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mu);
    received.push_back(d);
    // The handler is copied out and called without the lock: mu is not recursive, so a handler
    // that calls sendTo would otherwise deadlock. A handler replaced meanwhile can still get this
    // one datagram.
    h = handler;
  }
  changed.notify_all();
  if (h) h(self, d);
}

void UdpEndpoint::Impl::kick() {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(kickFd, &one, sizeof one);
  (void)ignored;
}

void UdpEndpoint::Impl::run(UdpEndpoint& self) {
  // Large enough for the biggest UDP payload over IPv4 (65507 bytes), so nothing is cut off.
  std::string buf(64 * 1024, '\0');
  for (;;) {
    // Datagrams whose time has come, in due order.
    std::vector<Pending> due;
    // With nothing queued, poll waits without a limit, until a descriptor becomes readable.
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto now = Clock::now();
      auto split = std::find_if(pending.begin(), pending.end(),
                                [&](const Pending& p) { return p.due > now; });
      due.assign(pending.begin(), split);
      pending.erase(pending.begin(), split);
      if (!pending.empty()) {
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - now);
        // The cast rounds down, so 1 ms is added to avoid waking too early: with 19.7 ms left, the
        // wait is 20 ms, not 19.
        timeoutMs = static_cast<int>(std::max<std::int64_t>(1, wait.count() + 1));
      }
    }
    for (const Pending& p : due) {
      // A datagram that waited out its reorder window overtakes nothing itself.
      const bool passes = p.behind == 0;
      if (p.incoming) {
        deliver(self, p.datagram);
        if (!passes) continue;
        std::vector<Pending> overtaken;
        {
          std::lock_guard<std::mutex> lock(mu);
          overtaken = overtakenLocked(true);
        }
        for (const Pending& o : overtaken) deliver(self, o.datagram);
      } else {
        // Sending happens under the lock, so once stop has set its flag no delayed datagram goes
        // out any more.
        std::lock_guard<std::mutex> lock(mu);
        if (stopped) continue;
        rawSend(p.datagram.from, p.datagram.data);
        if (!passes) continue;
        for (const Pending& o : overtakenLocked(false)) rawSend(o.datagram.from, o.datagram.data);
      }
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {kickFd, POLLIN, 0}};
    int r = ::poll(fds, 3, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    // Stop is checked before the socket, so waiting arrivals cannot keep the loop alive. Whatever
    // is still queued is discarded.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (fds[2].revents & POLLIN) {
      std::uint64_t v;
      // Reading resets the eventfd counter; otherwise poll would return at once from then on.
      // Several kicks collapse into one wake-up, which is enough because the due times are worked
      // out afresh.
      ssize_t ignored = ::read(kickFd, &v, sizeof v);
      (void)ignored;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Only a failed read is skipped. A length of 0 is a valid empty datagram and is delivered.
    if (n < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Datagram d{{ip, ntohs(from.sin_port)}, buf.substr(0, static_cast<size_t>(n))};
    std::vector<Pending> now;
    {
      std::lock_guard<std::mutex> lock(mu);
      // These drops come before the planner and use no random draw, so they do not shift the
      // seeded decisions for later datagrams.
      if (dropNext > 0) {
        --dropNext;
        ++dropped;
        continue;
      }
      if (!faultsOn || !faults.arrivals) {
        now.push_back({Clock::now(), true, d});
      } else {
        for (Pending& p : planLocked(true, d)) {
          if (p.due <= Clock::now()) {
            now.push_back(std::move(p));
          } else {
            // upper_bound inserts behind entries with the same due time, so datagrams delayed
            // equally keep their order.
            pending.insert(
                std::upper_bound(pending.begin(), pending.end(), p,
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; }),
                std::move(p));
          }
        }
      }
      // Only a datagram delivered now overtakes the held ones. One that was dropped or queued
      // leaves their counts alone.
      if (!now.empty()) {
        for (Pending& o : overtakenLocked(true)) now.push_back(std::move(o));
      }
    }
    for (const Pending& p : now) deliver(self, p.datagram);
  }
}

UdpEndpoint::UdpEndpoint(Handler handler) : UdpEndpoint(std::move(handler), 0) {}

UdpEndpoint::UdpEndpoint(Handler handler, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->fd = detail::bindLoopback(SOCK_DGRAM, &impl_->port, port);
  // Without a socket no thread is started and the other descriptors stay at -1, which stop and
  // sendTo check for.
  if (impl_->fd < 0) return;
  impl_->otherFd = detail::bindLoopback(SOCK_DGRAM, &impl_->otherPort);
  // This one is never read, so once stop has written to it, it stays readable and the loop cannot
  // miss it.
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  impl_->kickFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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

// Replaces the count rather than adding to it: dropNext(3) followed by dropNext(1) drops one
// datagram.
void UdpEndpoint::dropNext(size_t count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->dropNext = count;
}

// Affects later decisions only: datagrams already queued keep their due times, and held ones stay
// until released. Passing default faults ends the disturbance, though traffic still goes through
// the planner.
void UdpEndpoint::setFaults(const UdpFaults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
  impl_->faultsOn = true;
  impl_->planner.reset(faults);
}

bool UdpEndpoint::sendTo(const UdpAddress& to, std::string_view data) {
  bool delayed = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopped || impl_->fd < 0) return false;
    if (!impl_->faultsOn) return impl_->rawSend(to, data);
    // Holding comes before the planner, so a held datagram uses no random draw and is later sent
    // without loss or delay.
    if (impl_->faults.hold) {
      impl_->held.push_back(Datagram{to, std::string(data)});
      return true;
    }
    bool sentNow = false;
    for (Impl::Pending& p : impl_->planLocked(false, Datagram{to, std::string(data)})) {
      if (p.due <= Impl::Clock::now()) {
        impl_->rawSend(to, data);
        sentNow = true;
      } else {
        impl_->pending.insert(std::upper_bound(impl_->pending.begin(), impl_->pending.end(), p,
                                               [](const Impl::Pending& a, const Impl::Pending& b) {
                                                 return a.due < b.due;
                                               }),
                              std::move(p));
        delayed = true;
      }
    }
    if (sentNow) {
      for (const Impl::Pending& o : impl_->overtakenLocked(false)) {
        impl_->rawSend(o.datagram.from, o.datagram.data);
      }
    }
  }
  // The loop may be sleeping without a limit or towards a later due time, so it has to recompute
  // its wait.
  if (delayed) impl_->kick();
  return true;  // a datagram lost on the way still left the sender
}

// Empties the list even after stop, when nothing is sent and 0 is returned. The result counts the
// datagrams taken from the list, whether or not each send succeeded.
size_t UdpEndpoint::releaseHeld() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<Datagram> out;
  out.swap(impl_->held);
  if (impl_->stopped) return 0;
  for (const Datagram& d : out) impl_->rawSend(d.from, d.data);
  return out.size();
}

size_t UdpEndpoint::heldCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->held.size();
}

std::uint16_t UdpEndpoint::otherPort() const { return impl_->otherPort; }

std::vector<Datagram> UdpEndpoint::received() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}

std::vector<Datagram> UdpEndpoint::receivedFrom(size_t first) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Keeps the start iterator within the vector. With 5 recorded, first = 3 gives the last two and
  // first = 5 gives none.
  if (first >= impl_->received.size()) return {};
  return std::vector<Datagram>(impl_->received.begin() + static_cast<std::ptrdiff_t>(first),
                               impl_->received.end());
}

size_t UdpEndpoint::receivedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received.size();
}

size_t UdpEndpoint::droppedCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->dropped;
}

// Counts what is recorded at the moment, so clearReceived starts the count again. Returns false
// when the time runs out first.
bool UdpEndpoint::waitForDatagrams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

void UdpEndpoint::clearReceived() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->received.clear();
}

// The order matters: set the flag, wake the loop, join it, and only then close the descriptors it
// polls. Must not be called from the handler, because the thread would then join itself. Later
// calls return at once.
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
  if (impl_->kickFd >= 0) ::close(impl_->kickFd);
  if (impl_->otherFd >= 0) ::close(impl_->otherFd);
  impl_->otherFd = -1;
  impl_->fd = -1;
  impl_->wakeFd = -1;
  impl_->kickFd = -1;
}

}  // namespace peer
