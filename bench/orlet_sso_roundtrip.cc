// Round trip: one keyed SSO request from the caller's thread through the layers the messaging
// SDK sends it through: the access layer (`OmbraSDKProxy::sendMsgWithID`, its tables and its
// `HarlDelegate`) over the framework as the product builds it (`HarlSDK` over the product's
// transport factory: the packet module, the network manager and the TCP link on "harlthread")
// to the loopback SSO link peer, and its reply back up through "harlsafethread" to the request's
// callback and from there to the waiting caller.
//
// The client's threads are fixed by its design: the caller (the main thread) hands the request
// to "harlthread", which owns the socket and reads the reply, and "harlthread" hands every
// reply to "harlsafethread", which calls the request's callback; the caller then takes the
// answer from there. So the request costs three hand-offs between threads besides the socket's
// own wake-up, where a raw blocking socket wakes only the caller. A sleeping thread's wake-up
// costs from about a microsecond on a busy machine to tens of microseconds on an idle core, so
// against the raw socket (`tcp_roundtrip`, kept as a reference row) the ratio follows the load.
// The anchor is therefore the floor of the same work with the same hand-offs
// (`tcp_relay_roundtrip`): the caller hands the frame to a network thread of its own, which
// sends it on a raw blocking socket and reads the reply, then hands the reply to a delivery
// thread, which hands it back to the caller, each hand-off a bare condition variable. The SSO
// case runs that anchor in alternation with itself, so that its ratio holds on a busy machine.
//
// The process starts as the client does: the messaging SDK's start-up registrations
// (`registerOrletStartup`), then its initialisation (`VixManager::initSdk`), which opens the
// SDK's logger at its default level and installs its listener on the access layer, so every
// framework line goes to the SDK's log as well as to the access layer's own file. Everything
// runs on the real clock over real server lists and statistics in LANTREL_HOME (scripts/bench
// gives a temporary one).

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
#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/OMBRASDK/OmbraProtocols.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/WifiInfoProvider.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

constexpr int kRoundTrips = 5000;
const std::string kIdentifier = "student-10001";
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

// The request's callback. Answers arrive on "harlsafethread" and are handed to the thread
// waiting in `Wait`.
class AnswerHandOff : public OmbraReqCallbackProtocol {
 public:
  void onReqSucc(const platform::Bytes& body) override { answer(true, body); }
  void onReqFail(int) override { answer(false, {}); }

  // True when the request was answered with success within the time-out.
  bool Wait(Bytes* body) {
    std::unique_lock<std::mutex> lock(mu_);
    const bool answered = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    if (body) *body = std::move(body_);
    return answered && ok_;
  }

 private:
  void answer(bool ok, const platform::Bytes& body) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      ok_ = ok;
      body_ = body;
    }
    cv_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  bool ok_ = false;    // guarded by mu_
  Bytes body_;         // guarded by mu_
};

// The messaging SDK's road to one SSO link peer, logged in and connected. The calling thread
// is the client's main loop. Made once per process (the SDK initialises once).
class LinkRoad {
 public:
  static LinkRoad& Get() {
    static LinkRoad* road = new LinkRoad;
    return *road;
  }

  // Binds the account, connects and sends one request; false when the link does not come up.
  bool Start() {
    if (started_) return true;
    auto& proxy = OmbraSDKProxy::sharedInstance();
    if (!proxy.isInit() || !proxy.harlSDK()) return false;
    // The account's tickets go to the framework and its identifier to the access layer's
    // table, as binding does once the login SDK has them.
    proxy.harlSDK()->notifyLoginSuccess(Dict{{"uin", kUin},
                                             {"a2", ToBytes(kA2)},
                                             {"d2", ToBytes(kD2)},
                                             {"key", ToBytes(kKey)},
                                             {"ksid", ToBytes(kKsid)}});
    proxy.connDic().setObject(kUin, kIdentifier);
    proxy.harlSDK()->connect();
    if (!main_.runUntil([&] { return proxy.isConnected(); })) return false;
    // The first request also sends the access layer's one-off user report; the second leaves
    // the echo request as the link's last frame, for the raw socket to replay.
    started_ = RoundTrip(nullptr) && RoundTrip(nullptr);
    return started_;
  }

  // One request from the calling thread to its answer on the calling thread.
  bool RoundTrip(Bytes* body) {
    auto answer = std::make_shared<AnswerHandOff>();
    if (OmbraSDKProxy::sharedInstance().sendMsgWithID(kIdentifier, kCommand, data_, 10, answer) <=
        0) {
      return false;
    }
    return answer->Wait(body);
  }

  // Runs what the framework posted to the main loop (network states, socket flows), as the
  // product's main thread would between requests.
  void RunMainLoop() { main_.runPending(); }

  peer::sso::SsoLinkServer& server() { return server_; }

 private:
  LinkRoad()
      : router_(accounts_, [] { return platform::Clock::real().wallMs(); }),
        server_(peer::sso::SsoLinkBehaviour{}, [this](size_t, const std::string& frame) {
          std::lock_guard<std::mutex> lock(routerMu_);
          return router_.Handle(frame).frames;
        }) {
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
    // As the client starts the messaging SDK.
    orlet::registerOrletStartup();
    orlet::VixManager::sharedInstance().initSdk(kSdkAppId, "0");
  }

  static constexpr int kSdkAppId = 1400012345;
  peer::sso::SsoPeerAccounts accounts_;
  std::mutex routerMu_;
  peer::sso::SsoCommandRouter router_;  // guarded by routerMu_ once the server runs
  peer::sso::SsoLinkServer server_;
  std::unique_ptr<peer::sso::ServerListFixture> lists_;
  platform::MainLoop main_{platform::Clock::real()};
  bool started_ = false;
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

// Round trips over a raw link of kind `Link` (made from the road), each timed.
template <typename Link>
void TimeRawRoundTrips(benchmark::State& state) {
  LinkRoad& road = LinkRoad::Get();
  if (!road.Start()) {
    state.SkipWithError("the link did not come up");
    return;
  }
  Link link(road);
  if (!link.ok()) {
    state.SkipWithError("raw connection failed");
    return;
  }
  bench::LatencySamples samples(state);
  for (auto _ : state) {
    const std::int64_t t0 = bench::NowNs();
    if (!link.RoundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    samples.Add(bench::NowNs() - t0);
  }
  samples.Report();
  state.SetItemsProcessed(state.iterations());
}

void tcp_roundtrip(benchmark::State& state) { TimeRawRoundTrips<RawLink>(state); }

// The raw socket behind the client's thread hand-offs: the caller hands the request to the
// network thread, which sends the frame and blocks on the reply, then hands it to the delivery
// thread, which hands it to the waiting caller.
class RelayLink {
 public:
  explicit RelayLink(LinkRoad& road) : raw_(road) {}

  bool ok() const { return raw_.ok(); }

  bool RoundTrip() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = false;
    }
    network_([this] {
      const bool ok = raw_.RoundTrip();
      delivery_([this, ok] {
        {
          std::lock_guard<std::mutex> lock(mu_);
          done_ = true;
          ok_ = ok;
        }
        cv_.notify_one();
      });
    });
    std::unique_lock<std::mutex> lock(mu_);
    const bool answered = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    return answered && ok_;
  }

 private:
  RawLink raw_;  // used on the network thread once it runs
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  bool ok_ = false;    // guarded by mu_
  // Declared last: their threads stop (joined) before the link and the flags go.
  bench::CondvarReceiver delivery_;
  bench::CondvarReceiver network_;
};

void tcp_relay_roundtrip(benchmark::State& state) { TimeRawRoundTrips<RelayLink>(state); }

// Each iteration also makes one relayed raw round trip (untimed for the case, the order
// alternating), so the case is judged on pairs taken back to back.
void sso_roundtrip(benchmark::State& state) {
  LinkRoad& road = LinkRoad::Get();
  if (!road.Start()) {
    state.SkipWithError("the link did not come up");
    return;
  }
  RelayLink relay(road);
  if (!relay.ok()) {
    state.SkipWithError("raw connection failed");
    return;
  }
  bench::LatencySamples samples(state);
  bench::LatencySamples relaySamples(state, false);
  auto relayed = [&] {
    const std::int64_t r0 = bench::NowNs();
    if (!relay.RoundTrip()) return false;
    relaySamples.Add(bench::NowNs() - r0);
    return true;
  };
  bool caseFirst = true;
  for (auto _ : state) {
    if (!caseFirst && !relayed()) {
      state.SkipWithError("relayed round trip failed");
      break;
    }
    const std::int64_t t0 = bench::NowNs();
    Bytes body;
    if (!road.RoundTrip(&body)) {
      state.SkipWithError("a request was not answered");
      break;
    }
    samples.Add(bench::NowNs() - t0);
    road.RunMainLoop();
    if (caseFirst && !relayed()) {
      state.SkipWithError("relayed round trip failed");
      break;
    }
    caseFirst = !caseFirst;
  }
  samples.Report();
  bench::InterleavedAnchor(state, samples, relaySamples);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "tcp_relay_roundtrip", false);
  bench::Goal(state, 2.5);  // p50 against the same hand-offs over raw TCP, the product's logging on
}

BENCHMARK(tcp_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(tcp_relay_roundtrip)
    ->Iterations(kRoundTrips)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(sso_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace harl
