/*
 * Judges the machine's connectivity from its interface addresses and routing tables, and tells
 * observers when these may have changed. startNotifier lets the source watch for changes on the
 * current thread's run loop; a change leads to PostChanged, which hands the monitor to the
 * observers. The notice carries no status: currentReachabilityStatus asks the source for flags and
 * maps them. Each monitor owns its source, while the observer map is shared by all monitors and
 * guarded by one mutex.
 */
#include "harl/net/HarlNetReachability.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "harl/base/HarlLog.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kNetReachabilityTag[] = "@NN";

std::mutex& ObserverMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::uint64_t, HarlNetReachability::Observer>& Observers() {
  // Never deleted, so late calls during exit still find the map.
  static auto* observers = new std::map<std::uint64_t, HarlNetReachability::Observer>();
  return *observers;
}

// Interfaces that are up, not loopback, and hold a non-loopback address (IPv6 link-local
// addresses do not count: every up interface has one).
std::set<std::string> UsableInterfaces() {
  // getifaddrs lists one entry per address, so an interface can turn up several times; the set
  // keeps its name once.
  std::set<std::string> names;
  struct ifaddrs* list = nullptr;
  // A failure looks the same as having no usable interface.
  if (::getifaddrs(&list) != 0) return names;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    // An entry may have no address, so this test must come before sa_family is read.
    if (!i->ifa_addr || !i->ifa_name) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
      names.insert(i->ifa_name);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
      names.insert(i->ifa_name);
    }
  }
  ::freeifaddrs(list);
  return names;
}

// Interfaces that carry a default route (IPv4 and IPv6).
std::set<std::string> DefaultRouteInterfaces() {
  std::set<std::string> names;
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream in(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(in >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    // The flags column is hexadecimal text and bit 0x1 marks a route that is up: "0003" passes.
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (dest == "00000000" && mask == "00000000" && (f & 0x1)) names.insert(iface);
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream in(line);
    std::string dest, prefix, src, srcPrefix, next, metric, ref, use, flags, iface;
    if (!(in >> dest >> prefix >> src >> srcPrefix >> next >> metric >> ref >> use >> flags >>
          iface)) {
      continue;
    }
    // 32 zeros with prefix "00" is ::/0. The kernel can list such an entry on lo, which leads
    // nowhere.
    if (dest == std::string(32, '0') && prefix == "00" && iface != "lo") names.insert(iface);
  }
  return names;
}

// Uses a netlink socket only as a signal that links, addresses or routes changed. GetFlags reads
// the system state itself, so it also works before Start and after Stop.
class NetlinkReachabilitySource final : public IReachabilitySource {
 public:
  ~NetlinkReachabilitySource() override { Stop(); }

  bool Start(platform::RunLoopThread& loop, std::function<void()> onChange) override {
    // A second Start replaces the first, so the old socket and watch are not leaked.
    Stop();
    // Drain reads until recv fails, so a blocking socket would hang the loop's thread there.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                     RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      return false;
    }
    onChange_ = std::move(onChange);
    watch_ = loop.addWatch(fd, platform::RunLoopThread::kRead, [this](unsigned) { Drain(); });
    if (watch_ == 0) {
      ::close(fd);
      return false;
    }
    // Set only once everything has succeeded. Stop takes fd_ >= 0 to mean fully started, which is
    // why the failure paths above close the local descriptor themselves.
    fd_ = fd;
    loop_ = &loop;
    return true;
  }

  void Stop() override {
    if (fd_ < 0) return;
    // The watch goes before the descriptor is closed; otherwise the loop would still hold a number
    // the system may give to another file.
    loop_->removeWatch(watch_);
    ::close(fd_);
    fd_ = -1;
    watch_ = 0;
    loop_ = nullptr;
  }

  bool GetFlags(std::uint32_t* flags) override {
    std::set<std::string> usable = UsableInterfaces();
    std::uint32_t f = 0;
    if (!usable.empty()) f |= kReachFlagIsDirect;
    // An address and a default route on the same interface give both flags. An address without
    // such a route gives only the direct flag, and a default route on an interface without a
    // usable address adds nothing.
    for (const std::string& iface : DefaultRouteInterfaces()) {
      if (usable.count(iface)) {
        f |= kReachFlagReachable;
        break;
      }
    }
    *flags = f;
    return true;
  }

 private:
  // Reads every pending message; one change notice per wake-up.
  void Drain() {
    // The contents are thrown away, so a message cut to the buffer size does no harm.
    char buf[8192];
    bool any = false;
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // ENOBUFS: messages were lost; the state is read fresh anyway.
      if (n < 0 && errno == ENOBUFS) {
        any = true;
        continue;
      }
      // Normally reached with EAGAIN, when the queue is empty.
      break;
    }
    if (any && onChange_) onChange_();
  }

  int fd_ = -1;
  platform::RunLoopThread::WatchId watch_ = 0;
  platform::RunLoopThread* loop_ = nullptr;
  std::function<void()> onChange_;
};

// The flags are read whenever the link asks for the network status, that is for every packet
// sent: the line is an event of the log file (not a warning) and is written when the flags or the
// mapping that reads them differ from the last line's.
void LogFlags(std::uint32_t flags, const char* comment) {
  // The start value has all 64 bits set, while a key uses only the low 40, so the first call
  // always logs.
  static std::atomic<std::uint64_t> lastLogged{~std::uint64_t{0}};
  // The first letter tells the two mappings apart: flags 0x2 with 'n' (0x6E) give 0x26E.
  const std::uint64_t key = (std::uint64_t{flags} << 8) |
                            static_cast<std::uint64_t>(static_cast<unsigned char>(comment[0]));
  // exchange compares and stores in one step, so two threads bringing the same new key write one
  // line.
  if (lastLogged.exchange(key, std::memory_order_relaxed) == key) return;
  HARL_LOG(5, kNetReachabilityTag, "Reachability Flag Status: %c %c%c%c%c%c%c%c %s",
           (flags & kReachFlagReachable) ? 'R' : '-',
           (flags & kReachFlagTransientConnection) ? 't' : '-',
           (flags & kReachFlagConnectionRequired) ? 'c' : '-',
           (flags & kReachFlagConnectionOnTraffic) ? 'C' : '-',
           (flags & kReachFlagInterventionRequired) ? 'i' : '-',
           (flags & kReachFlagConnectionOnDemand) ? 'D' : '-',
           (flags & kReachFlagIsLocalAddress) ? 'l' : '-', (flags & kReachFlagIsDirect) ? 'd' : '-',
           comment);
}

}  // namespace

std::unique_ptr<IReachabilitySource> IReachabilitySource::CreateSystem() {
  return std::make_unique<NetlinkReachabilitySource>();
}

HarlNetReachability::HarlNetReachability(std::unique_ptr<IReachabilitySource> source,
                                         bool localWiFi, std::string name)
    : reachabilityRef_(source ? std::move(source) : IReachabilitySource::CreateSystem()),
      localWiFiRef_(localWiFi),
      name_(std::move(name)) {}

// The change callback captures this monitor, so it must be stopped before the members go.
HarlNetReachability::~HarlNetReachability() { stopNotifier(); }

std::unique_ptr<HarlNetReachability> HarlNetReachability::reachabilityWithHostName(
    const std::string& hostName, std::unique_ptr<IReachabilitySource> source) {
  // The name is only a label: it is neither resolved nor handed to the source, so the status does
  // not tell whether this host answers.
  if (hostName.empty()) return nullptr;
  return std::unique_ptr<HarlNetReachability>(
      new HarlNetReachability(std::move(source), false, hostName));
}

std::unique_ptr<HarlNetReachability> HarlNetReachability::reachabilityWithAddress(
    const sockaddr_in& address, std::unique_ptr<IReachabilitySource> source) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return std::unique_ptr<HarlNetReachability>(
      new HarlNetReachability(std::move(source), false, text));
}

std::unique_ptr<HarlNetReachability> HarlNetReachability::reachabilityForInternetConnection(
    std::unique_ptr<IReachabilitySource> source) {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(zero, std::move(source));
}

std::unique_ptr<HarlNetReachability> HarlNetReachability::reachabilityForLocalWiFi(
    std::unique_ptr<IReachabilitySource> source) {
  sockaddr_in linkLocal{};
  linkLocal.sin_family = AF_INET;
  linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
  auto monitor = reachabilityWithAddress(linkLocal, std::move(source));
  // Set afterwards because reachabilityWithAddress creates its monitors with the flag off.
  if (monitor) monitor->localWiFiRef_ = true;
  return monitor;
}

bool HarlNetReachability::startNotifier() {
  platform::RunLoopThread* loop = platform::RunLoopThread::current();
  // Fails on a thread without a run loop, and leaves a notifier that is already running in place.
  if (!loop) return false;
  stopNotifier();
  started_ = reachabilityRef_->Start(*loop, [this] { PostChanged(); });
  return started_;
}

void HarlNetReachability::stopNotifier() {
  if (!started_) return;
  reachabilityRef_->Stop();
  started_ = false;
}

int HarlNetReachability::currentReachabilityStatus() {
  std::uint32_t flags = 0;
  // Flags that cannot be read count as no network.
  if (!reachabilityRef_->GetFlags(&flags)) return kNotReachable;
  return localWiFiRef_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool HarlNetReachability::connectionRequired() {
  std::uint32_t flags = 0;
  if (!reachabilityRef_->GetFlags(&flags)) return false;
  return (flags & kReachFlagConnectionRequired) != 0;
}

int HarlNetReachability::networkStatusForFlags(std::uint32_t flags) {
  LogFlags(flags, "networkStatusForFlags");
  if (!(flags & kReachFlagReachable)) return kNotReachable;
  // There is no separate result for wired links. The netlink source never sets the
  // connection-required flag, so with it the reachable flag alone decides.
  if (!(flags & kReachFlagConnectionRequired)) return kReachableViaWiFi;
  // A connection still to be made counts if it comes up on demand or on traffic without the user:
  // required plus on-demand is reachable, but adding intervention-required makes it not reachable.
  if ((flags & (kReachFlagConnectionOnDemand | kReachFlagConnectionOnTraffic)) &&
      !(flags & kReachFlagInterventionRequired)) {
    return kReachableViaWiFi;
  }
  return kNotReachable;
}

int HarlNetReachability::localWiFiStatusForFlags(std::uint32_t flags) {
  LogFlags(flags, "localWiFiStatusForFlags");
  // Needs both flags, so an interface with an address but no default route is not reachable here
  // either.
  return ((flags & kReachFlagReachable) && (flags & kReachFlagIsDirect)) ? kReachableViaWiFi
                                                                         : kNotReachable;
}

std::uint64_t HarlNetReachability::AddChangeObserver(Observer observer) {
  static std::uint64_t next = 1;
  std::lock_guard<std::mutex> lock(ObserverMutex());
  // Incremented under the lock, so ids are unique across threads; they start at 1.
  std::uint64_t id = next++;
  Observers()[id] = std::move(observer);
  return id;
}

// An unknown id is ignored. A PostChanged that has already copied the list may still call the
// observer after this returns.
void HarlNetReachability::RemoveChangeObserver(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(ObserverMutex());
  Observers().erase(id);
}

void HarlNetReachability::PostChanged() {
  std::vector<Observer> observers;
  {
    // The observers are copied under the lock and called without it, so one may add or remove
    // observers; with the lock held, that would deadlock on the non-recursive mutex. They run in
    // id order, that is, in order of registration.
    std::lock_guard<std::mutex> lock(ObserverMutex());
    for (const auto& entry : Observers()) observers.push_back(entry.second);
  }
  for (const auto& o : observers) o(this);
}

}  // namespace harl
