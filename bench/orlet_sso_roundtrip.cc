// Round trip: one keyed SSO request from the caller's thread through the framework as the
// product builds it (`HarlSDK` over the product's transport factory: the packet module, the
// network manager and the TCP link on "harlthread") to the loopback SSO link peer, and its reply
// back up through "harlsafethread" to the caller's thread; against a raw blocking TCP socket
// sending the same frame to the same peer and reading its reply. The SSO case also runs the raw
// one in alternation with itself, so that its ratio holds on a busy machine. The framework runs
// on the real clock over real server lists and statistics in LANTREL_HOME (scripts/bench gives
// a temporary one). Its log lines go where the product sends them: the access layer's log at
// its default level, into its file in the cache folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/HarlSDK/source/HarlSDKCallbackProtocol.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

constexpr int kRoundTrips = 5000;
const std::string kUin = "10001";
const std::string kA2 = "A2-ticket-of-10001";
const std::string kD2 = "D2-ticket-of-10001";
const std::string kKey = "0123456789abcdef";
const std::string kKsid = "ksid-10001";
const std::string kCommand = "Bench.Echo";
const std::string kBody(
    "\x00\x00\x00\x0C"
    "request!",
    12);

class ClassroomWifi : public WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = "classroom";
    *bssid = "aa:bb:cc:dd:ee:ff";
  }
};

// Always reachable directly: the machine's own monitor has nothing to say about loopback.
class Reachable : public IReachabilitySource {
 public:
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(std::uint32_t* flags) override {
    *flags = kReachFlagReachable | kReachFlagIsDirect;
    return true;
  }
};

// The upper callback object. Packet states arrive on "harlsafethread" and are handed to the
// thread waiting in `Wait`; everything else (on the main loop) is dropped.
class AnswerHandOff : public HarlSDKCallbackProtocol {
 public:
  void onHarlIllegalApp() override {}
  void onHarlNotGrayUser(const Dict&) override {}
  void onHarlNetworkState(const Dict&) override {}
  void onHarlApnState(const Dict&) override {}
  void onHarlSocketFlow(const std::vector<Dict>&) override {}
  void onHarlSSOReturn(const Dict&) override {}
  void onHarlNetworkSocketHandle(const Dict&) override {}
  void onHarlServerTimeUpdated(const Dict&) override {}
  void onHarlPacketState(const Dict& info) override {
    const std::string seq = DictString(info, "seq");
    const bool ok = DictString(info, "state") == std::to_string(kPacketSuccess);
    Bytes body = DictBytes(info, "recvData");
    {
      std::lock_guard<std::mutex> lock(mu_);
      seq_ = seq;
      ok_ = ok;
      body_ = std::move(body);
    }
    cv_.notify_one();
  }

  // True when `seq` was answered with success within the time-out.
  bool Wait(std::int32_t seq, Bytes* body) {
    const std::string want = std::to_string(seq);
    std::unique_lock<std::mutex> lock(mu_);
    const bool answered =
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seq_ == want; });
    if (body) *body = std::move(body_);
    return answered && ok_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string seq_;  // guarded by mu_
  bool ok_ = false;  // guarded by mu_
  Bytes body_;       // guarded by mu_
};

// The framework's TCP road to one SSO link peer, logged in and connected. The calling thread
// is the framework's main loop.
class LinkRoad {
 public:
  LinkRoad()
      : router_(accounts_, [] { return platform::Clock::real().wallMs(); }),
        server_(peer::sso::SsoLinkBehaviour{}, [this](size_t, const std::string& frame) {
          std::lock_guard<std::mutex> lock(routerMu_);
          return router_.Handle(frame).frames;
        }) {
    // As the access layer's start does: its log channels in the cache folder, the framework's
    // lines into them at the hook's default level.
    OmbraLocalLog::instance().prepareChannels(platform::Paths::cacheDir());
    OmbraLocalLog::instance().installFrameworkHook();
    peer::sso::SsoScript echo;
    echo.body = std::string("\x00\x00\x00\x0Breply!!", 11);
    router_.Script(kCommand, echo);
    accounts_.Bind(kUin, {kA2, kD2, kKey, "", false});
    lists_ = std::make_unique<peer::sso::ServerListFixture>("127.0.0.1",
                                                            std::vector<int>{server_.port()});
    main_.setMainThread();
    SetHarlEnvironment({&main_, &platform::Clock::real()});
    HarlTransportOptions options;
    options.reachabilitySource = [] { return std::make_unique<Reachable>(); };
    options.wifiInfo = [] { return std::make_unique<ClassroomWifi>(); };
    SetHarlModuleFactory(MakeHarlTransportFactory(options));
    upper_ = std::make_shared<AnswerHandOff>();
    sdk_ = HarlSDK::initWithAppId(kAppId, upper_);
  }

  ~LinkRoad() {
    sdk_.reset();
    HarlSDK::resetForTesting();
    SetHarlModuleFactory(MakeHarlTransportFactory());
    SetHarlEnvironment({});
    OmbraLocalLog::instance().flushForTesting();
    lists_.reset();
  }

  // Logs in, connects and sends one request; false when the link does not come up.
  bool Start() {
    sdk_->notifyLoginSuccess(Dict{{"uin", kUin},
                                  {"a2", ToBytes(kA2)},
                                  {"d2", ToBytes(kD2)},
                                  {"key", ToBytes(kKey)},
                                  {"ksid", ToBytes(kKsid)}});
    sdk_->connect();
    if (!main_.runUntil([&] { return sdk_->isConnected(); })) return false;
    return RoundTrip(nullptr);
  }

  // One request from the calling thread to its answer on the calling thread.
  bool RoundTrip(Bytes* body) {
    const std::int32_t seq = sdk_->sendPacket(Dict{{"type", "1"},
                                                   {"uin", kUin},
                                                   {"cmd", kCommand},
                                                   {"data", data_},
                                                   {"timeout", "10"},
                                                   {"answerFlag", "1"}});
    return upper_->Wait(seq, body);
  }

  // Runs what the framework posted to the main loop (network states, socket flows), as the
  // product's main thread would between requests.
  void RunMainLoop() { main_.runPending(); }

  peer::sso::SsoLinkServer& server() { return server_; }

 private:
  static constexpr int kAppId = 1400000001;
  peer::sso::SsoPeerAccounts accounts_;
  std::mutex routerMu_;
  peer::sso::SsoCommandRouter router_;  // guarded by routerMu_ once the server runs
  peer::sso::SsoLinkServer server_;
  std::unique_ptr<peer::sso::ServerListFixture> lists_;
  platform::MainLoop main_{platform::Clock::real()};
  std::shared_ptr<AnswerHandOff> upper_;
  std::shared_ptr<HarlSDK> sdk_;
  const Bytes data_ = ToBytes(kBody);
};

bool ReadExactly(int fd, std::string* out, size_t n) {
  out->resize(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out->data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

// A blocking TCP connection to the road's peer that replays the framework's own ping and last
// request frame, so the peer does the same work for it.
class RawLink {
 public:
  explicit RawLink(LinkRoad& road) {
    auto& server = road.server();
    if (server.pings().empty() || server.frames().empty()) return;
    const std::string ping = server.pings().front();
    frame_ = server.frames().back();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string reply;
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          WriteAll(fd_, ping) && ReadExactly(fd_, &reply, 21);
  }
  ~RawLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool ok() const { return ok_; }

  bool RoundTrip() {
    if (!WriteAll(fd_, frame_) || !ReadExactly(fd_, &head_, 4)) return false;
    const std::uint32_t length = (std::uint32_t{static_cast<std::uint8_t>(head_[0])} << 24) |
                                 (std::uint32_t{static_cast<std::uint8_t>(head_[1])} << 16) |
                                 (std::uint32_t{static_cast<std::uint8_t>(head_[2])} << 8) |
                                 std::uint32_t{static_cast<std::uint8_t>(head_[3])};
    if (length < 4 || length > peer::sso::kLinkMaxFrame) return false;
    return ReadExactly(fd_, &rest_, length - 4);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string frame_;
  std::string head_, rest_;
};

void tcp_roundtrip(benchmark::State& state) {
  LinkRoad road;
  if (!road.Start()) {
    state.SkipWithError("the link did not come up");
    return;
  }
  RawLink raw(road);
  if (!raw.ok()) {
    state.SkipWithError("raw connection failed");
    return;
  }
  bench::LatencySamples samples(state);
  for (auto _ : state) {
    const std::int64_t t0 = bench::NowNs();
    if (!raw.RoundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    samples.Add(bench::NowNs() - t0);
  }
  samples.Report();
  state.SetItemsProcessed(state.iterations());
}

// Each iteration also makes one raw round trip (untimed for the case), so the case carries the
// anchor's p50 over the same stretch of time.
void sso_roundtrip(benchmark::State& state) {
  LinkRoad road;
  if (!road.Start()) {
    state.SkipWithError("the link did not come up");
    return;
  }
  RawLink raw(road);
  if (!raw.ok()) {
    state.SkipWithError("raw connection failed");
    return;
  }
  bench::LatencySamples samples(state);
  bench::LatencySamples rawSamples(state, false);
  for (auto _ : state) {
    const std::int64_t r0 = bench::NowNs();
    if (!raw.RoundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    rawSamples.Add(bench::NowNs() - r0);
    const std::int64_t t0 = bench::NowNs();
    Bytes body;
    if (!road.RoundTrip(&body)) {
      state.SkipWithError("a request was not answered");
      break;
    }
    samples.Add(bench::NowNs() - t0);
    road.RunMainLoop();
  }
  samples.Report();
  bench::InterleavedAnchor(state, rawSamples);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "tcp_roundtrip", false);
}

BENCHMARK(tcp_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(sso_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace harl
