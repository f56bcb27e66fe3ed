// Round trip: one keyed SSO request from the caller's thread through the packet module, the
// network manager and the TCP link on "harlthread" to the loopback SSO link peer, and its reply
// back to the caller's thread; against a raw blocking TCP socket sending the same frame to the
// same peer and reading its reply. The SSO case also runs the raw one in alternation with
// itself, so that its ratio holds on a busy machine. The framework runs on the real clock over
// real server lists and statistics in a temporary LANTREL_HOME. Its log lines go where the
// product sends them: the access layer's log at its default level, into its file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/base/HarlFrameworkSettings.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/PacketModule.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/net/TcpConnect.h"
#include "harl/net/TcpEngine.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/service/CAuthModule.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

// Measures a request's time through the whole framework next to a bare socket's. Each case builds
// its own LinkRoad, and Start must succeed before a RawLink is made, because the raw side copies
// the ping and request frame that the peer recorded while Start ran. The framework's modules are
// created, used and destroyed on the loop thread, while the bench thread posts a request there and
// blocks in AnswerHandOff until the answer with the same sequence number arrives. The mutex in
// AnswerHandOff guards the one slot through which answers cross between the two threads.
constexpr int kRoundTrips = 5000;
const std::string kUin = "10001";
const std::string kA2 = "A2-ticket-of-10001";
const std::string kD2 = "D2-ticket-of-10001";
const std::string kKey = "0123456789abcdef";
const std::string kKsid = "ksid-10001";
const std::string kCommand = "Bench.Echo";
// The explicit length keeps the zero bytes, at which a plain literal would end. The first four
// bytes are a big-endian count that includes itself: 4 + 8 for "request!" makes 12, or 0x0C.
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

struct WifiEnv : IHarlNetworkEnv {
  int netStatus() override { return 1; }
  int currentNetWorkType() override { return 1; }
};

// The server list asks the manager whether the network is Wi-Fi; the manager is made later.
class WifiShim : public IHarlNetworkMgr {
 public:
  bool IsWifi() override { return true; }
  void onPacketTimeout() override {}
};

class QuietNotices : public IHarlNetworkMgrNotices {
 public:
  void NotifyNetworkState(int, int, int, const std::string&, int, int) override {}
  void NotifyApnState(int) override {}
  void NotifyPollIpUpdated(int) override {}
  void NotifySocketHandle(int) override {}
  void NotifySocketFlowFlush() override {}
  // A constant that says nothing of the real link; Start asks mgr_ for that.
  bool isTcpConnected() override { return false; }
  void cancelConnAndRecvEvent() override {}
};

struct QuietReporter : IHarlEventReporter {
  void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t) override {}
};

// Raised on "harlthread"; hands each answer to the thread waiting in `Wait`.
class AnswerHandOff : public IHarlCallbackAdapter,
                      public IHarlDataAdapter,
                      public IHarlServerTimeObserver {
 public:
  void NotifyPacketSuccess(const std::string&, std::int32_t seq, std::uint32_t, std::uint64_t,
                           std::uint64_t, const std::string&, const std::string& data,
                           bool) override {
    Answer(seq, true, data);
  }
  void NotifyPacketFail(int, const std::string&, std::int32_t seq, std::uint32_t, std::uint64_t,
                        std::uint64_t, const std::string&) override {
    // A failure fills the slot too, so the waiting thread returns at once with false and does not
    // sit out its time-out.
    Answer(seq, false, {});
  }
  void NotifySSOReturn(const std::string&, std::int32_t, const std::string&) override {}
  void setPingSuccess(bool) override {}
  void NotifyServerTime(std::int64_t, std::int64_t, std::int64_t) override {}

  // True when `seq` was answered with success within the time-out.
  bool Wait(std::int32_t seq, std::string* body) {
    std::unique_lock<std::mutex> lock(mu_);
    // Testing the stored number, not just the wake-up, covers an answer that arrives before the
    // wait begins: if 1000 is already in seq_, the wait ends at once. A late answer to an earlier
    // request does not match. The slot holds only the latest answer, so callers keep one request
    // outstanding at a time.
    const bool answered = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seq_ == seq; });
    // Runs after a time-out as well, when the body is not this request's answer, so the caller
    // must check the result before using it. A null pointer means that the body is not wanted.
    if (body) *body = std::move(body_);
    return answered && ok_;
  }

 private:
  void Answer(std::int32_t seq, bool ok, const std::string& body) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      seq_ = seq;
      ok_ = ok;
      body_ = body;
    }
    // Notified after the lock is released, so that the woken thread need not block again on mu_.
    cv_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::int32_t seq_ = 0;  // guarded by mu_
  bool ok_ = false;       // guarded by mu_
  std::string body_;      // guarded by mu_
};

// The framework's TCP road to one SSO link peer, logged in and connected.
class LinkRoad {
 public:
  LinkRoad()
      : router_(accounts_,
                [] {
                  return std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                      .count();
                }),
        server_(peer::sso::SsoLinkBehaviour{}, [this](size_t, const std::string& frame) {
          // The handler runs on the server's side, not on the loop thread, so it takes the
          // router's lock for the whole of each frame.
          std::lock_guard<std::mutex> lock(routerMu_);
          return router_.Handle(frame).frames;
        }) {
    char pattern[] = "/tmp/lantrel_bench_XXXXXX";
    // mkdtemp rewrites the pattern in place, hence the writable array. On failure home_ stays
    // empty, and the destructor then removes nothing.
    if (mkdtemp(pattern)) home_ = pattern;
    // Has to come before the log, the server lists and the modules are made, since their files
    // belong under this directory.
    setenv("LANTREL_HOME", home_.c_str(), 1);
    SetHarlFilePath("");
    OmbraLocalLog::instance().prepareChannels(home_ + "/log");
    OmbraLocalLog::instance().installFrameworkHook();
    peer::sso::SsoScript echo;
    // Same layout as kBody: 4 bytes of count plus 7 of "reply!!" give 11, or 0x0B.
    echo.body = std::string("\x00\x00\x00\x0Breply!!", 11);
    // The router is set up without its lock here because the peer's port is handed out only
    // further down, through lists_.
    router_.Script(kCommand, echo);
    // The tickets and key must equal those that Start passes to notifyLoginSuccess, or the two
    // ends would not share a key.
    accounts_.Bind(kUin, {kA2, kD2, kKey, "", false});
    lists_ = std::make_unique<peer::sso::ServerListFixture>("127.0.0.1",
                                                            std::vector<int>{server_.port()});
    loop_ = std::make_unique<platform::RunLoopThread>("harlthread");
    SetHarlThread(loop_.get());
    // Set before Create, which reads it when it makes the config module.
    appId_.appId = 1400000001;
    // Waits for Create to finish, so the modules exist before the constructor returns.
    loop_->postAndWait([this] { Create(); });
  }

  ~LinkRoad() {
    // Teardown runs on the loop thread, where the modules were made and used. The block check
    // handler goes first because it holds a bare pointer to module_, and logout and disconnect
    // come while all the modules still exist. engineNeighbours_ goes before servers_, and servers_
    // before stats_ and ssid_, as each was given pointers to the later ones.
    loop_->postAndWait([this] {
      HarlTcpConnect::setBlockCheckHandler(nullptr);
      module_->OnLogout();
      mgr_->HarlDisConnect();
      mgr_.reset();
      config_.reset();
      module_.reset();
      auth_.reset();
      engineNeighbours_.reset();
      servers_.reset();
      stats_.reset();
      ssid_.reset();
    });
    // Stopped only after the modules are gone, since their teardown needs the loop.
    loop_->shutdown();
    SetHarlThread(nullptr);
    // The log's file lies under home_, so it is flushed before the directory is removed.
    OmbraLocalLog::instance().flushForTesting();
    lists_.reset();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

  // Logs in, connects and sends one request; false when the link does not come up.
  bool Start() {
    // Login comes before connecting, in one task, so the link starts with the account's keys in
    // place. The wait covers only the calls themselves; the connection comes up later, hence the
    // polling below.
    loop_->postAndWait([this] {
      auth_->notifyLoginSuccess(kUin, kA2, kD2, kKey, kKsid);
      mgr_->HarlConnect(false);
    });
    // 500 tries with 10 ms between them give the link about five seconds.
    for (int i = 0; i < 500; ++i) {
      bool up = false;
      // Asked on the loop thread, because the manager's state belongs to it.
      loop_->postAndWait([&] { up = mgr_->isTcpConnected(); });
      // This request proves that login and link work, and leaves in the peer the frame that
      // RawLink replays.
      if (up) return RoundTrip(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // One request from the calling thread to its answer on the calling thread.
  bool RoundTrip(std::string* body) {
    CNetworkRequestSO r;
    r.event.serviceCmd = kCommand;
    r.event.uin = CVoUin(20, kUin);
    r.event.data = kBody;
    r.seq = nextSeq_++;
    // The request is captured by value, so the task still has its own copy if it runs after the
    // wait has timed out and r is gone.
    loop_->post([this, r] { module_->HarlSendPacket(r, false); });
    return answers_.Wait(r.seq, body);
  }

  peer::sso::SsoLinkServer& server() { return server_; }

 private:
  // Builds the modules in order of need, since each is handed bare pointers to those made before
  // it. Where two need each other, the second link is closed at the end, by SetConfigModule and
  // Init.
  void Create() {
    ssid_ = std::make_unique<SSIDMgr>(std::make_unique<ClassroomWifi>());
    CHarlServerListInfoTable::Neighbours tn;
    tn.nameString = [this](const std::string& id) { return GetCurrentWifiName(&shim_, id); };
    // servers_ is still null when this table is made, and null again once the destructor has reset
    // it; the weight is then 5.
    tn.failRateWeight = [this] { return servers_ ? servers_->GetConnFailRateWeight() : 5; };
    stats_ = std::make_unique<CHarlServerListInfoTable>(tn);
    CServerListModule::Neighbours sn;
    sn.networkMgr = &shim_;
    sn.statsTable = stats_.get();
    sn.connMode = &mode_;
    sn.ssidMgr = ssid_.get();
    sn.hasTestServer = [] { return false; };
    sn.imsi = [] { return std::string(); };
    sn.draw = [] { return 100; };  // always the first valid address
    servers_ = std::make_unique<CServerListModule>(sn);

    HarlTcpEngineModules::Modules em;
    em.servers = servers_.get();
    em.stats = stats_.get();
    em.env = &env_;
    em.appId = &appId_;
    engineNeighbours_ = std::make_unique<HarlTcpEngineModules>(em);

    HarlNetworkMgrModule::Deps md;
    md.clock = &platform::Clock::real();
    md.params = &params_;
    md.env = &env_;
    md.connModeInfo = &mode_;
    md.lastSend = &lastSend_;
    md.notices = &notices_;
    md.engineNeighbours = engineNeighbours_.get();
    mgr_ = std::make_unique<HarlNetworkMgrModule>(md);

    auth_ = std::make_unique<CAuthModule>(platform::Clock::real());
    HarlPacketModule::Deps deps;
    deps.clock = &platform::Clock::real();
    deps.auth = auth_.get();
    deps.seqMgr = &seqMgr_;
    deps.params = &params_;
    deps.cmdSets = &cmdSets_;
    deps.networkMgr = mgr_.get();
    deps.networkMgrBase = mgr_.get();
    deps.networkEnv = &env_;
    deps.serverList = servers_.get();
    deps.ssidMgr = ssid_.get();
    deps.eventReporter = &reporter_;
    deps.callback = &answers_;
    deps.dataAdapter = &answers_;
    deps.lastSend = &lastSend_;
    deps.appId = &appId_;
    module_ = std::make_unique<HarlPacketModule>(deps);
    CConfigModule::Neighbours cn;
    cn.packetModule = module_.get();
    cn.serverList = servers_.get();
    cn.networkMgr = mgr_.get();
    cn.eventReporter = &reporter_;
    cn.serverTime = &answers_;
    config_ = std::make_unique<CConfigModule>(cn, seqMgr_, appId_.appId, platform::Clock::real());
    module_->SetConfigModule(config_.get());
    // The manager was made before the packet module that points to it, so it learns of the module
    // only here. This must precede HarlConnect.
    mgr_->Init(module_.get(), module_.get());
    HarlPacketModule* module = module_.get();
    // The handler is set on the class, not on one connection, so it outlasts this object unless
    // cleared. Two roads alive at once would replace each other's handler.
    HarlTcpConnect::setBlockCheckHandler([module] { module->StartBlockCheck(); });
  }

  std::string home_;
  peer::sso::SsoPeerAccounts accounts_;
  std::mutex routerMu_;
  peer::sso::SsoCommandRouter router_;  // guarded by routerMu_ once the server runs
  // Declared after the router and its mutex, so it is destroyed before them; its handler uses
  // both.
  peer::sso::SsoLinkServer server_;
  std::unique_ptr<peer::sso::ServerListFixture> lists_;
  std::unique_ptr<platform::RunLoopThread> loop_;

  // The modules keep the addresses of these plain members, which outlive them because the
  // destructor's body resets the modules first.
  HarlParamMgr params_;
  NetSeqIdMgr seqMgr_{500};
  SpecialCmdSets cmdSets_;
  WifiEnv env_;
  WifiShim shim_;
  CHarlConnModeInfo mode_;
  HarlLastSendRecord lastSend_;
  HarlAppId appId_;
  QuietReporter reporter_;
  AnswerHandOff answers_;
  QuietNotices notices_;
  std::unique_ptr<SSIDMgr> ssid_;
  std::unique_ptr<CHarlServerListInfoTable> stats_;
  std::unique_ptr<CServerListModule> servers_;
  std::unique_ptr<HarlTcpEngineModules> engineNeighbours_;
  std::unique_ptr<HarlNetworkMgrModule> mgr_;
  std::unique_ptr<CAuthModule> auth_;
  std::unique_ptr<HarlPacketModule> module_;
  std::unique_ptr<CConfigModule> config_;
  // Starts away from 0, the initial seq_ in AnswerHandOff, so the first wait cannot be met by an
  // empty slot. Only the calling thread touches it.
  std::int32_t nextSeq_ = 1000;
};

bool ReadExactly(int fd, std::string* out, size_t n) {
  out->resize(n);
  size_t got = 0;
  // recv may return fewer bytes than asked, so it repeats until n have come. With n of 0 it
  // succeeds without reading.
  while (got < n) {
    const ssize_t r = ::recv(fd, out->data() + got, n - got, 0);
    // 0 means that the peer closed and a negative value is an error; both fail, and out may then
    // be only partly filled.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the process.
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
    // Without a recorded ping and frame there is nothing to replay; ok_ stays false and the case
    // is skipped.
    if (server.pings().empty() || server.frames().empty()) return;
    const std::string ping = server.pings().front();
    frame_ = server.frames().back();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // TCP_NODELAY sends small frames at once, so Nagle's algorithm adds no delay to the raw
    // figure.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string reply;
    // The ping's 21-byte reply is read off here, so that the first RoundTrip starts at a frame's
    // length field.
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          WriteAll(fd_, ping) && ReadExactly(fd_, &reply, 21);
  }
  ~RawLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close it twice.
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  bool ok() const { return ok_; }

  bool RoundTrip() {
    if (!WriteAll(fd_, frame_) || !ReadExactly(fd_, &head_, 4)) return false;
    // The length is big-endian; 00 00 00 64 gives 100. Each byte is made unsigned first, since a
    // signed char of 0x80 or more would spread its sign into the higher bits.
    const std::uint32_t length = (std::uint32_t{static_cast<std::uint8_t>(head_[0])} << 24) |
                                 (std::uint32_t{static_cast<std::uint8_t>(head_[1])} << 16) |
                                 (std::uint32_t{static_cast<std::uint8_t>(head_[2])} << 8) |
                                 std::uint32_t{static_cast<std::uint8_t>(head_[3])};
    // The length counts its own four bytes, so 100 leaves 96 to read. A value below 4 would wrap
    // in the subtraction, and the upper bound limits how far rest_ can be resized.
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
  // Needed here only as the running peer and the source of the frames; it is declared before raw
  // so that it outlives it.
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
      // SkipWithError does not leave the loop by itself, hence the break.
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
    // Taken after the raw trip has ended, so the anchor's time stays out of the framework's
    // sample.
    const std::int64_t t0 = bench::NowNs();
    std::string body;
    if (!road.RoundTrip(&body)) {
      state.SkipWithError("a request was not answered");
      break;
    }
    samples.Add(bench::NowNs() - t0);
  }
  samples.Report();
  bench::InterleavedAnchor(state, rawSamples);
  state.SetItemsProcessed(state.iterations());
  bench::Versus(state, "tcp_roundtrip", false);
}

// A fixed count keeps the library from calling the case again and again to find one, which would
// build a new road each time.
BENCHMARK(tcp_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(sso_roundtrip)->Iterations(kRoundTrips)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace harl
