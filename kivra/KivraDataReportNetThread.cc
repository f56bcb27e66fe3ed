#include "kivra/KivraDataReportNetThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "kivra/KivraSettings.h"
#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/Settings.h"

namespace kivra {

namespace {

std::atomic<int> gReportSenderLive{0};

std::mutex gReportSenderConfigMu;
bool gReportSenderConfigSet = false;  // guarded by gReportSenderConfigMu
// Never destroyed: the sender may be made on any thread while the process exits.
KivraDataReportNetThread::Config& reportSenderConfig() {
  static auto* const config = new KivraDataReportNetThread::Config;
  return *config;
}

// The configuration of the settings record: the URL and at most seven fallbacks.
KivraDataReportNetThread::Config reportSenderSettings() {
  RegisterKivraSettings();
  KivraDataReportNetThread::Config c;
  c.url = platform::Settings::getString(kReportUrlSetting);
  const std::string list = platform::Settings::getString(kReportFallbacksSetting);
  size_t at = 0;
  while (at <= list.size() && c.fallbacks.size() < 7) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) c.fallbacks.push_back(item);
    at = comma + 1;
  }
  return c;
}

std::string reportNumericText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof(text));
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof(text));
  }
  return text;
}

// The numeric texts of `host`'s IPv4 and IPv6 stream addresses, at most `limit`.
std::optional<std::vector<std::string>> reportResolve(const std::string& host, int family,
                                                      int flags, size_t limit) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = family == AF_UNSPEC ? IPPROTO_TCP : 0;
  hints.ai_flags = flags;
  addrinfo* res = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* p = res; p && out.size() < limit; p = p->ai_next) {
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    out.push_back(reportNumericText(p->ai_addr));
  }
  freeaddrinfo(res);
  return out;
}

// The host of a URL: after "://" up to the first "/" or ":"; nullopt without "://".
std::optional<std::string> reportUrlHost(const std::string& url) {
  const size_t at = url.find("://");
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = url.substr(at + 3);
  return rest.substr(0, rest.find_first_of("/:"));
}

}  // namespace

void KivraDataReportNetThread::CCycleQueue::Write(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (free_ == 0) {
      read_ = (read_ + kDiscard) % kCapacity;
      free_ += kDiscard;
    }
    ring_[write_] = bytes[i];
    write_ = (write_ + 1) % kCapacity;
    --free_;
  }
}

int KivraDataReportNetThread::CCycleQueue::Read(uint8_t* out, int count) {
  if (count <= 0 || Size() < count) return 0;
  for (int i = 0; i < count; ++i) {
    out[i] = ring_[read_];
    read_ = (read_ + 1) % kCapacity;
  }
  free_ += count;
  return count;
}

KivraDataReportNetThread& KivraDataReportNetThread::instance() {
  // Never deleted: its loop runs until the process's end (stage kFacade) ends it and joins its
  // thread; frames pushed later stay queued, unsent.
  static KivraDataReportNetThread* sender = [] {
    KivraDataReportNetThread* made;
    {
      std::lock_guard<std::mutex> lock(gReportSenderConfigMu);
      made = new KivraDataReportNetThread(gReportSenderConfigSet ? reportSenderConfig()
                                                                 : reportSenderSettings());
    }
    if (!platform::ProcessEnd::process().add(platform::EndStage::kFacade,
                                             "facade data report sender \"KivraDataReport\"",
                                             [made] { return made->EndAndJoin(); })) {
      made->EndAndJoin();
    }
    return made;
  }();
  return *sender;
}

void KivraDataReportNetThread::setInstanceConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(gReportSenderConfigMu);
  reportSenderConfig() = config;
  gReportSenderConfigSet = true;
}

KivraDataReportNetThread::KivraDataReportNetThread(Config config)
    : KivraCAbstractThread(config.clock), config_(std::move(config)) {
  ++gReportSenderLive;
  for (const std::string& literal : config_.fallbacks) {
    if (auto found = reportResolve(literal, AF_UNSPEC, 0, 64))
      addresses_.insert(addresses_.end(), found->begin(), found->end());
  }
}

KivraDataReportNetThread::~KivraDataReportNetThread() {
  closeSocket();
  --gReportSenderLive;
}

int KivraDataReportNetThread::liveCountForTesting() { return gReportSenderLive.load(); }

void KivraDataReportNetThread::PushFrame(const uint8_t* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  sendLock_.Lock();
  sendQueue_.push_back(std::make_unique<CItem>(bytes, count));
  if (sendQueue_.size() >= kQueueCutAt) {
    while (sendQueue_.size() > kQueueKeep) sendQueue_.pop_front();
  }
  sendLock_.Unlock();
  Start("KivraDataReportNetThread");
}

int32_t KivraDataReportNetThread::Read(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr) return 0;
  recvLock_.Lock();
  const int n = recvBuffer_.Read(buffer, count);
  recvLock_.Unlock();
  return n;
}

void KivraDataReportNetThread::RequestClose() {
  closeLock_.Lock();
  closeAfterExchange_ = true;
  closeLock_.Unlock();
}

void KivraDataReportNetThread::AddTick(Tick tick) {
  tickLock_.Lock();
  ticks_.push_back(tick);
  tickLock_.Unlock();
}

void KivraDataReportNetThread::RemoveTick(Tick tick) {
  tickLock_.Lock();
  auto it = std::find(ticks_.begin(), ticks_.end(), tick);
  if (it != ticks_.end()) ticks_.erase(it);
  tickLock_.Unlock();
}

void KivraDataReportNetThread::Stop() {
  // Once the loop sees the stop request it may delete this object at the end of its cycle, so
  // the pause is ended first, notified under its lock, and the request is the last thing
  // touched here.
  {
    std::lock_guard<std::mutex> lock(pauseMu_);
    stopping_ = true;
    pauseCv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    socketsClosed_ = true;
    if (liveSocket_ >= 0) ::shutdown(liveSocket_, SHUT_RDWR);
  }
  KivraCAbstractThread::Stop();
}

void KivraDataReportNetThread::pause(int ms) {
  // The deadline is fixed before the pause is counted, so a test that saw the count and then
  // moves its manual clock always ends this pause.
  const auto deadline = clock().now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(pauseMu_);
  ++pauses_;
  clock().waitUntil(pauseCv_, lock, deadline, [&] { return stopping_; });
}

void KivraDataReportNetThread::closeSocket() {
  if (socket_ >= 0) {
    std::lock_guard<std::mutex> lock(socketMu_);
    liveSocket_ = -1;
    ::close(socket_);
  }
  socket_ = -1;
  state_.store(kClosed);
}

void KivraDataReportNetThread::pushFront(std::unique_ptr<CItem> item) {
  sendLock_.Lock();
  sendQueue_.push_front(std::move(item));
  sendLock_.Unlock();
}

bool KivraDataReportNetThread::ConnectTo(const std::string& address) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    family = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(config_.port);
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(config_.port);
    len = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{};
  tv.tv_sec = config_.receiveTimeoutMs / 1000;
  tv.tv_usec = (config_.receiveTimeoutMs % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    if (socketsClosed_) {
      ::close(fd);
      return false;
    }
    liveSocket_ = fd;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    std::lock_guard<std::mutex> lock(socketMu_);
    liveSocket_ = -1;
    ::close(fd);
    return false;
  }
  socket_ = fd;
  return true;
}

void KivraDataReportNetThread::Connect() {
  if (socket_ >= 0) {
    state_.store(kConnected);
    return;
  }
  std::vector<std::string> candidates;
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    if (!hostResolved_) {
      ++resolutions_;
      auto host = reportUrlHost(config_.url);
      if (host) {
        if (auto found = reportResolve(*host, AF_UNSPEC, 0, kMaxResolved)) {
          // Each result goes to the front, so the last stands first; an address already
          // listed moves instead of being listed twice.
          for (const std::string& a : *found) {
            addresses_.erase(std::remove(addresses_.begin(), addresses_.end(), a),
                             addresses_.end());
            addresses_.insert(addresses_.begin(), a);
          }
        }
      }
      hostResolved_ = true;
    }
    candidates = addresses_;
  }
  for (const std::string& a : candidates) {
    if (ConnectTo(a)) {
      state_.store(kConnected);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(stateMu_);
  hostResolved_ = false;
  socket_ = -1;
  state_.store(kClosed);
}

bool KivraDataReportNetThread::Run() {
  closeLock_.Lock();
  const bool closeRequested = closeAfterExchange_;
  closeLock_.Unlock();
  if (closeRequested && state_.load() == kConnected) {
    closeSocket();
    return true;
  }
  tickLock_.Lock();
  const std::vector<Tick> ticks = ticks_;
  tickLock_.Unlock();
  for (Tick t : ticks) t();

  sendLock_.Lock();
  std::unique_ptr<CItem> item;
  if (!sendQueue_.empty()) {
    item = std::move(sendQueue_.front());
    sendQueue_.pop_front();
  }
  sendLock_.Unlock();

  if (!item) {
    const bool longIdle = idleCycles_.load() >= kIdleCyclesBeforeClose;
    pause(kIdlePauseMs);
    ++idleCycles_;
    if (longIdle && state_.load() == kConnected) closeSocket();
    return true;
  }
  idleCycles_.store(0);
  if (state_.load() == kClosed) Connect();
  if (state_.load() != kConnected) {
    pushFront(std::move(item));
    pause(kBackoffMs);
    return true;
  }
  const ssize_t sent = ::send(socket_, item->bytes().data(), item->bytes().size(), MSG_NOSIGNAL);
  if (sent < static_cast<ssize_t>(item->bytes().size())) {
    closeSocket();
    pushFront(std::move(item));
    return true;
  }
  item.reset();
  uint8_t reply[kReplyReadBytes];
  const ssize_t got = ::recv(socket_, reply, sizeof(reply), 0);
  if (got <= 0) {
    closeSocket();
    return true;
  }
  recvLock_.Lock();
  recvBuffer_.Write(reply, static_cast<int>(got));
  recvLock_.Unlock();
  pause(kReplyPauseMs);
  return true;
}

std::vector<std::string> KivraDataReportNetThread::queuedForTesting() {
  sendLock_.Lock();
  std::vector<std::string> out;
  for (const auto& i : sendQueue_) out.emplace_back(i->bytes().begin(), i->bytes().end());
  sendLock_.Unlock();
  return out;
}

std::vector<std::string> KivraDataReportNetThread::addressesForTesting() {
  std::lock_guard<std::mutex> lock(stateMu_);
  return addresses_;
}

int32_t KivraDataReportNetThread::stateForTesting() { return state_.load(); }
int32_t KivraDataReportNetThread::idleCyclesForTesting() { return idleCycles_.load(); }
uint64_t KivraDataReportNetThread::pausesForTesting() { return pauses_.load(); }
uint64_t KivraDataReportNetThread::resolutionsForTesting() { return resolutions_.load(); }

int KivraDRLookupUrlHost(const std::string& url, char (*table)[128], int* lengths, int* count) {
  if (count == nullptr) return -3;
  const int capacity = std::clamp(*count, 0, 10);
  *count = 0;
  const size_t at = url.find("://");
  if (at == std::string::npos) return -1;
  auto host = reportUrlHost(url);
  if (!host || host->empty()) return -2;
  auto found = reportResolve(*host, AF_UNSPEC, 0, static_cast<size_t>(capacity));
  if (!found) return -3;
  int n = 0;
  for (const std::string& a : *found) {
    const size_t len = std::min<size_t>(a.size(), 127);
    std::memcpy(table[n], a.data(), len);
    table[n][len] = '\0';
    lengths[n] = static_cast<int>(len);
    ++n;
  }
  *count = n;
  return 0;
}

int KivraDRProbeUdpThroughput(uint32_t ipNetworkOrder, uint16_t port, int rateKbps,
                              int* throughputKbps, int* lossPermille, int* rttUs) {
  using SteadyClock = std::chrono::steady_clock;
  if (rateKbps < 8 || rateKbps > 100000) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -3;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(9000);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return -4;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ipNetworkOrder;
  to.sin_port = htons(port);

  const int total = rateKbps / 8;
  const int intervalMs = 1000 / total;
  const auto start = SteadyClock::now();
  const auto micros = [](SteadyClock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  int sentCount = 0, echoes = 0;
  int64_t rttSum = 0, elapsedUs = 0;
  bool lastEchoed = false;
  uint8_t packet[1000] = {};
  uint8_t in[2048];
  const auto put32 = [](uint8_t* at, uint32_t v) {
    at[0] = v >> 24;
    at[1] = v >> 16;
    at[2] = v >> 8;
    at[3] = v;
  };
  const auto get32 = [](const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  };
  while (!lastEchoed) {
    elapsedUs = micros(SteadyClock::now() - start);
    if (sentCount >= total && elapsedUs >= 1'200'000) break;
    if (sentCount < total) {
      timeval now{};
      gettimeofday(&now, nullptr);
      put32(packet, 1000);
      put32(packet + 4, static_cast<uint32_t>(sentCount + 1));
      put32(packet + 8, static_cast<uint32_t>(now.tv_sec));
      put32(packet + 12, static_cast<uint32_t>(now.tv_usec));
      if (::sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
        return -5;
      ++sentCount;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, intervalMs);
    if (ready < 0) return -6;
    if (ready == 0) {
      usleep(1000);
      continue;
    }
    const ssize_t n = ::recv(fd, in, sizeof(in), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
      return -6;
    }
    if (n < 16) continue;
    timeval now{};
    gettimeofday(&now, nullptr);
    const int64_t sentUs = int64_t{get32(in + 8)} * 1'000'000 + get32(in + 12);
    rttSum += int64_t{now.tv_sec} * 1'000'000 + now.tv_usec - sentUs;
    ++echoes;
    if (get32(in + 4) == static_cast<uint32_t>(total)) lastEchoed = true;
  }
  elapsedUs = std::max<int64_t>(1, micros(SteadyClock::now() - start));
  if (echoes == 0) return -7;
  if (!lastEchoed) return -8;
  if (throughputKbps)
    *throughputKbps = static_cast<int>(int64_t{echoes} * 8 * 1'000'000 / elapsedUs);
  if (lossPermille) *lossPermille = (total - echoes) * 1000 / total;
  if (rttUs) *rttUs = static_cast<int>(rttSum / echoes);
  return 0;
}

}  // namespace kivra
