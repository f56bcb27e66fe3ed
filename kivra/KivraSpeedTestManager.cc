/*
 * Measures the network by sending numbered UDP probes to access points named by the service,
 * matching the replies and reporting the statistics. A request fetches the plan, onAnswer checks
 * and stores it, startTest opens the socket and starts a sender thread, and onReply marks answered
 * probes until all are in or a timer expires; recvComplete then ends the test and reports.
 * isCompleted_ is true while the manager is idle, and phase_ numbers the tests so late callbacks
 * can be recognised. planMu_ guards the plan, the running result and the sender handle.
 */
#include "kivra/KivraSpeedTestManager.h"

#include <chrono>
#include <limits>

#include "harl/net/HarlNetReachability.h"
#include "kivra/BuildReqBody.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraSDK.h"
#include "kivra/KivraSettings.h"
#include "orlet/OrletInt.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/UdpSocket.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {

namespace {

constexpr const char* kStPosRequest = "KivraSpeedTestManager->requestSpeedTest:";
constexpr const char* kStPosStart = "KivraSpeedTestManager->startTest:";
constexpr const char* kStPosSend = "KivraSpeedTestManager->sendPkg:";
constexpr const char* kStPosCancel = "KivraSpeedTestManager->cancelSpeedTest:";
constexpr const char* kStPosReport = "KivraSpeedTestManager->reportMeasureResult:";

void stLog(int64_t level, const char* pos, const std::string& msg, const std::string& ext = "") {
  KivraSDK::kivraLog("DEV", level, pos, msg, ext);
}

std::string stErrExt(int32_t code, const char* module) {
  return "errCode:" + std::to_string(code) + "|module:" + module;
}

// The setting, with an unset or non-positive value read as its default.
int64_t speedTestMaxProbes() {
  // Registering here makes the setting readable even when initSdk has not run yet.
  RegisterKivraSettings();
  const int64_t v = platform::Settings::getInt(kSpeedTestMaxProbesSetting);
  return v > 0 ? v : 4096;
}

// Picks the text for a refused plan. Any result other than -3, -2 or -1, positive ones included,
// gets the generic text.
const char* stRefusalText(int32_t result) {
  switch (result) {
    case -3:
      return "用户日测速超过最大次数";
    case -2:
      return "测速请求异常";
    case -1:
      return "过载";
    default:
      return "未知错误";
  }
}

}  // namespace

// Forwards datagrams from the socket to onReply, which therefore runs on the speed-test queue and
// not on the main loop.
class KivraSpeedTestManager::Sink final : public platform::UdpSocket::Delegate {
 public:
  explicit Sink(KivraSpeedTestManager* m) : m_(m) {}
  void onUdpData(platform::UdpSocket&, const std::vector<uint8_t>& data, const std::string& host,
                 uint16_t port) override {
    m_->onReply(data, host, port);
  }

 private:
  KivraSpeedTestManager* m_;  // the manager lives as long as the process
};

KivraSpeedTestManager& KivraSpeedTestManager::shareInstance() {
  // Allocated and not freed, which is what lets timers, network callbacks and the sender thread
  // capture a plain this pointer.
  static KivraSpeedTestManager* m = new KivraSpeedTestManager();
  return *m;
}

KivraSpeedTestManager::KivraSpeedTestManager()
    : main_(&platform::MainLoop::instance()), clock_(&platform::Clock::real()) {}

void KivraSpeedTestManager::configureForTesting(platform::MainLoop* main, platform::Clock* clock,
                                                ReachabilityFactory reachability) {
  complete();  // the sender joined, the reachability source stopped
  std::shared_ptr<platform::UdpSocket> socket;
  std::unique_ptr<platform::SerialQueue> queue;
  std::unique_ptr<platform::RunLoopThread> reachabilityThread;
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    socket = std::move(udpSocket_);
    queue = std::move(queue_);
    reachabilityThread = std::move(reachabilityThread_);
  }
  // The socket before the queue it delivers on; no lock is held while their threads end.
  if (socket) socket->close();
  socket.reset();
  queue.reset();
  reachabilityThread.reset();
  // Swapped only after the old socket, queue and threads are gone, since those were built with the
  // previous clock. Null selects the real main loop or clock, and an empty factory selects the
  // system reachability source.
  main_ = main ? main : &platform::MainLoop::instance();
  clock_ = clock ? clock : &platform::Clock::real();
  reachabilityFactory_ = std::move(reachability);
}

void KivraSpeedTestManager::setDelegate(std::weak_ptr<KivraSpeedTestDelegate> delegate) {
  std::lock_guard<std::mutex> lock(delegateMu_);
  delegate_ = std::move(delegate);
}

uint64_t KivraSpeedTestManager::nowMs() const { return static_cast<uint64_t>(clock_->wallMs()); }

// Runs the call at once on the main thread and posts it otherwise. The lock is released first, so
// a delegate may call setDelegate from its callback. The posted task holds a strong reference: a
// delegate replaced in the meantime still receives that call.
void KivraSpeedTestManager::notify(std::function<void(KivraSpeedTestDelegate&)> call) {
  std::shared_ptr<KivraSpeedTestDelegate> d;
  {
    std::lock_guard<std::mutex> lock(delegateMu_);
    d = delegate_.lock();
  }
  if (!d) return;
  if (main_->isMainThread()) {
    call(*d);
  } else {
    main_->post([d, call = std::move(call)] { call(*d); });
  }
}

uint16_t KivraSpeedTestManager::localPortForTesting() {
  std::lock_guard<std::mutex> lock(socketMu_);
  return udpSocket_ ? udpSocket_->localPort() : 0;
}

bool KivraSpeedTestManager::holdsSenderForTesting() {
  std::lock_guard<std::mutex> lock(planMu_);
  return sender_.joinable();
}

// Clears what the last test left behind. The two locks are taken one after the other and not
// nested, so this adds no lock order that other methods must respect.
void KivraSpeedTestManager::initStatisticsResult() {
  SpeedTestResult fresh;
  fresh.clientType = KivraTools::getClientType();
  fresh.sdkAppid = static_cast<uint32_t>(KivraSDK::sharedInstance().getAppId());
  {
    std::lock_guard<std::mutex> lock(planMu_);
    testResult_ = fresh;
  }
  netChangeCnt_.store(0);
  recvPkgNum_.store(0);
  std::lock_guard<std::mutex> lock(mapMu_);
  accessIpToClientIp_.clear();
}

// Clears the flag that a waiting cancel checks. It is changed under reqMu_, so the waiter cannot
// miss the wake-up between testing the flag and going to sleep.
void KivraSpeedTestManager::endRequest() {
  {
    std::lock_guard<std::mutex> lock(reqMu_);
    requestOutstanding_ = false;
  }
  reqCv_.notify_all();
}

void KivraSpeedTestManager::requestSpeedTest(const SpeedTestRequestParam& param,
                                             int32_t testPurpose, KivraSucc succ, KivraFail fail) {
  stLog(3, kStPosRequest, "req start");
  bool expected = true;
  // Moves the manager from idle to running in one step, so of two simultaneous requests one wins
  // and the other fails at once. From here on, each path that gives up must set isCompleted_ back
  // to true, or later requests would be refused.
  if (!isCompleted_.compare_exchange_strong(expected, false)) {
    stLog(3, kStPosRequest, "req fail, speed ing");
    KivraHelper::mainThreadFailBlock(fail, kModuleKivra, -1, "正在测速");
    return;
  }
  isCancelTest_.store(false);
  // The callbacks below capture this number. An answer that arrives after another test has begun
  // sees a different phase_ and cannot disturb it.
  const uint64_t phase = ++phase_;
  initStatisticsResult();
  {
    std::lock_guard<std::mutex> lock(planMu_);
    // Dropping the old plan makes onReply reject leftover replies while the new plan is still
    // being fetched.
    testSpeedResp_.reset();
    testResult_.buss_type = speedtest::kBussType;
    testResult_.callType = param.callType;
  }
  commonoperate::ReqBody body;
  BuildReqBody::buildSpeedTestReqBody(&body, param.callType, param.roomId,
                                      static_cast<uint32_t>(testPurpose));
  commonoperate::GVCommOprHead head;
  BuildReqBody::buildMultiVideoCommOprHead(&head, speedtest::kRelationId, 8);
  auto frame = BuildReqBody::buildMultiVideoReq(body, head, "0", speedtest::kTestSubCmd, 0);
  if (!frame) {
    stLog(2, kStPosRequest, "req fail,buff is nil");
    isCompleted_.store(true);
    KivraHelper::mainThreadFailBlock(fail, kModuleKivra, -1, "请求包拼包失败");
    return;
  }
  {
    // Set before sending because the answer may arrive before the send call returns; setting it
    // afterwards could leave the flag on with nothing left to clear it.
    std::lock_guard<std::mutex> lock(reqMu_);
    requestOutstanding_ = true;
  }
  const int32_t sent = orlet::OrletInt::sharedInstance().requestMultiVideoInfo(
      *frame,
      [this, phase, succ, fail](const orlet::OMCommandResp& r) {
        // Comes before the cancel and phase checks in onAnswer, so that even an ignored answer
        // releases a cancel waiting for it.
        endRequest();
        onAnswer(phase, r.rspbody, succ, fail);
      },
      [this, phase, fail](const orlet::OMErrResp& e) {
        endRequest();
        stLog(1, kStPosRequest, e.errTips, stErrExt(e.errCode, kModuleOrlet));
        // A cancelled test is left for the cancel task to finish, and an outdated error must not
        // mark a newer test idle. The caller's fail is invoked in both cases.
        if (phase_.load() == phase && !isCancelTest_.load()) isCompleted_.store(true);
        KivraHelper::mainThreadFailBlock(fail, kModuleOrlet, e.errCode, e.errTips);
      });
  if (sent != 0) {
    endRequest();
    isCompleted_.store(true);
    KivraHelper::mainThreadFailBlock(fail, kModuleKivra, -1, "请求包拼包失败");
  }
}

void KivraSpeedTestManager::onAnswer(uint64_t phase, const std::string& rspbody, KivraSucc succ,
                                     KivraFail fail) {
  // A cancelled or outdated request gets neither succ nor fail from here; for a cancelled one, the
  // outcome is told through the callbacks of cancelSpeedTest.
  if (isCancelTest_.load() || phase_.load() != phase) {
    stLog(3, kStPosRequest, "speed test is cancel");
    return;
  }
  const auto failWith = [&](int32_t code, const std::string& text) {
    isCompleted_.store(true);  // a failure before probing leaves the manager idle
    KivraHelper::mainThreadFailBlock(fail, kModuleKivra, code, text);
  };
  commonoperate::RspBody body;
  uint32_t code = 0;
  std::string err;
  // The answer is checked in three layers: whether it can be parsed, the code returned with it,
  // and the result inside the plan. The plan's fields are used only when all three pass.
  if (!BuildReqBody::parseMultiVideoRsp(rspbody, &body, &code, &err)) {
    stLog(1, kStPosRequest, "request fail. parse response return fail.",
          stErrExt(speedtest::kParseFailCode, kModuleKivra));
    return failWith(speedtest::kParseFailCode, speedtest::kParseFailText);
  }
  if (code != 0) {
    stLog(1, kStPosRequest, "request fail. parse response fail.",
          stErrExt(static_cast<int32_t>(code), kModuleKivra));
    return failWith(static_cast<int32_t>(code), "request speed test succ. parse response fail");
  }
  stLog(3, kStPosRequest, "req succ,start rsp");
  const commonoperate::SpeedTestRsp_0x8& pb = body.speed_test_rsp_0x8();
  if (pb.result() != 0) return failWith(pb.result(), stRefusalText(pb.result()));
  SpeedTestRsp_0x8 rsp;
  rsp.client_ip = pb.client_ip();
  rsp.test_id = pb.test_id();
  rsp.result = static_cast<uint32_t>(pb.result());
  rsp.test_type = pb.test_type();
  // Counts come from the service: summed wide, and a plan whose total does not fit the result's
  // packet count is refused as unreadable. Every probe keeps a record until the test ends, so a
  // plan asking for more probes than kivra.speed_test_max_probes allows is refused the same way.
  int64_t planned = 0;
  for (const auto& a : pb.access_list()) planned += a.test_cnt();
  if (planned > std::numeric_limits<int32_t>::max()) {
    stLog(1, kStPosRequest, "request fail. planned packets out of range.",
          stErrExt(speedtest::kParseFailCode, kModuleKivra));
    return failWith(speedtest::kParseFailCode, speedtest::kParseFailText);
  }
  const int64_t maxProbes = speedTestMaxProbes();
  // With the default limit of 4096, 20 access points of 200 probes (4000) pass and 21 (4200) are
  // refused. The list length is checked separately because access points with a count of 0 add
  // nothing to the sum, yet still take up an entry.
  if (planned > maxProbes || pb.access_list_size() > maxProbes) {
    stLog(1, kStPosRequest, "request fail. plan too large.",
          "planned:" + std::to_string(planned) + "|max:" + std::to_string(maxProbes));
    return failWith(speedtest::kParseFailCode, speedtest::kParseFailText);
  }
  for (const auto& a : pb.access_list()) {
    SpeedAccessInf inf;
    inf.access_ip = a.access_ip();
    inf.access_port = a.access_port();
    inf.access_isp = a.access_isp();
    inf.access_country = a.access_country();
    inf.access_prov = a.access_prov();
    inf.test_cnt = a.test_cnt();
    inf.test_gap = a.test_gap();
    inf.test_timeout = a.test_timeout();
    inf.test_pkg_size = a.test_pkg_size();
    stLog(3, kStPosRequest, "rsp ip",
          "ip:" + std::to_string(a.access_ip()) + "|testCnt:" + std::to_string(a.test_cnt()));
    rsp.access_list.push_back(std::move(inf));
  }
  const std::string ext = "testId:" + std::to_string(rsp.test_id) +
                          "|testIpCnt:" + std::to_string(rsp.access_list.size());
  stLog(3, kStPosRequest, "rsp testid", ext);
  {
    std::lock_guard<std::mutex> lock(planMu_);
    // Holds the planned count, not the number sent so far. The test therefore ends early only when
    // every planned probe has been answered; a probe that is lost or cannot be built leaves the
    // ending to the timer.
    testResult_.send_pkg_num = static_cast<int32_t>(planned);
    testResult_.testId = rsp.test_id;
    testResult_.clientIp = rsp.client_ip;
    testResult_.test_type = rsp.test_type;
    testSpeedResp_ = std::move(rsp);
  }
  stLog(3, kStPosRequest, "rsp succ,start test", ext);
  // Success here means the plan was accepted. Whether probing starts is reported separately,
  // through the delegate's start callbacks.
  KivraHelper::mainThreadSuccBlock(succ);
  startTest(phase);
}

void KivraSpeedTestManager::startFailed(uint64_t phase, int32_t code, const std::string& msg) {
  // The manager goes idle only if this test is still the current one, but the delegate is told of
  // the failure either way.
  if (phase_.load() == phase) isCompleted_.store(true);
  notify([code, msg](KivraSpeedTestDelegate& d) { d.onKivraSpeedTestStartFail(code, msg); });
}

void KivraSpeedTestManager::startTest(uint64_t phase) {
  if (isCancelTest_.load()) return;
  bool havePlan;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    havePlan = testSpeedResp_.has_value();
  }
  if (!havePlan) return startFailed(phase, -1, "请求测速响应包为空");
  std::shared_ptr<platform::UdpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    // The bound socket is kept for later tests. If binding fails, udpSocket_ stays null and the
    // next test tries again with the queue already created.
    if (!udpSocket_) {
      if (!queue_)
        queue_ = std::make_unique<platform::SerialQueue>("orlet.speedtest.queue", clock_);
      sink_ = std::make_shared<Sink>(this);
      auto s = std::make_shared<platform::UdpSocket>(sink_, *queue_, clock_);
      bool bound = false;
      for (int i = 0; i < speedtest::kBindAttempts && !bound; ++i) {
        uint32_t r = 0;
        platform::crypto::randomBytes(&r, sizeof(r));
        // Lets a test simulate failed binds; each simulated failure uses up one of the attempts.
        if (failBinds_.load() > 0) {
          failBinds_--;
          continue;
        }
        // Picks a random port from 1024 to 65535. For r = 70000 the remainder by 64512 is 5488,
        // which gives port 6512.
        bound = s->bind(static_cast<uint16_t>(1024 + r % (65536 - 1024)));
      }
      if (bound) udpSocket_ = s;
    }
    socket = udpSocket_;
  }
  if (!socket) {
    stLog(2, kStPosStart, "socket bind port fail");
    return startFailed(phase, -1, "socket bind port fail");
  }
  int error = 0;
  // Receiving must begin before the sender starts, or the first replies could be missed. It is
  // needed for each test because complete() pauses the socket.
  if (!socket->beginReceiving(&error)) {
    const std::string text = "socket begin recv fail,UdpSocket";
    stLog(1, kStPosStart, text, "errCode:" + std::to_string(error) + "|module:KivraSDK");
    return startFailed(phase, error, text);
  }
  // The sender of an earlier test has ended or is ending; it may still need planMu_ to leave
  // its pause, so it is joined with no lock held.
  std::thread earlier;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    earlier = std::move(sender_);
  }
  if (earlier.joinable()) earlier.join();
  {
    std::lock_guard<std::mutex> lock(planMu_);
    sender_ = std::thread([this, phase] { sendMain(phase); });
  }
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    if (!reachabilityThread_)
      reachabilityThread_ = std::make_unique<platform::RunLoopThread>("kivra speed reach", clock_);
    // Each test gets its own reachability source, which complete() stops, while the thread it runs
    // on is reused. If no source can be made, the test goes on and counts no network changes.
    reachability_ =
        reachabilityFactory_ ? reachabilityFactory_() : harl::IReachabilitySource::CreateSystem();
    if (reachability_)
      reachability_->Start(*reachabilityThread_, [this, phase] {
        // A change reported after the test has ended, or during a later one, is not counted.
        if (phase_.load() == phase && !isCompleted_.load()) netChangeCnt_++;
      });
  }
  stLog(3, kStPosStart, "start test");
  notify([](KivraSpeedTestDelegate& d) { d.onKivraSpeedTestStartSucc(); });
}

// Works through the access points in turn, sending each one's probes numbered from 0. planMu_ is
// taken anew for each probe because onReply updates the same records from the queue. The thread
// ends when the plan is done or when the test is completed, cancelled or replaced.
void KivraSpeedTestManager::sendMain(uint64_t phase) {
  platform::RunningThread runningThread("kivra speed test");
  platform::setCurrentThreadName("kivra speed test");
  stLog(3, kStPosSend, "begin");
  const auto running = [this, phase] {
    return !isCompleted_.load() && !isCancelTest_.load() && phase_.load() == phase;
  };
  std::shared_ptr<platform::UdpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    socket = udpSocket_;
  }
  size_t count;
  uint64_t testId;
  int16_t bussType;
  // The wait after the last probe is the last access point's timeout, or the fixed value when the
  // list is empty, so an empty plan still comes to an end.
  int64_t lastTimeoutMs = speedtest::kEmptyListTimeoutMs;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    count = testSpeedResp_ ? testSpeedResp_->access_list.size() : 0;
    testId = testSpeedResp_ ? testSpeedResp_->test_id : 0;
    bussType = testResult_.buss_type;
    if (count > 0) lastTimeoutMs = testSpeedResp_->access_list.back().test_timeout;
  }
  for (size_t i = 0; i < count && running(); ++i) {
    for (uint32_t seq = 0; running(); ++seq) {
      uint32_t ip, port, gap, timeout, cnt;
      uint16_t size;
      std::optional<std::string> packet;
      {
        std::lock_guard<std::mutex> lock(planMu_);
        if (!testSpeedResp_ || i >= testSpeedResp_->access_list.size()) return;
        SpeedAccessInf& a = testSpeedResp_->access_list[i];
        cnt = a.test_cnt;
        // Ends this access point once all its probes are sent; with a count of 0 it breaks at once
        // and sends nothing.
        if (seq >= cnt) break;
        ip = a.access_ip;
        port = a.access_port;
        gap = a.test_gap;
        timeout = a.test_timeout;
        size = static_cast<uint16_t>(a.test_pkg_size);
        commonoperate::SpeedTestHeadPkt head;
        SpeedTestPbPkg item =
            BuildReqBody::buildSpeedTestPkgHead(&head, testId, seq, bussType, ip, nowMs());
        item.isRecv = false;
        // Recorded before the send, so even a very fast reply finds its entry. One entry is added
        // per number, which keeps the index equal to seq; onReply relies on that.
        a.send_pkg_items.push_back(item);  // a probe that cannot be built counts as lost
        packet = BuildReqBody::buildSpeedTestPkg(head, &size);
      }
      if (packet && socket) {
        socket->sendTo(std::vector<uint8_t>(packet->begin(), packet->end()), kivraDottedAddress(ip),
                       static_cast<uint16_t>(port), std::chrono::milliseconds(timeout),
                       static_cast<long>(seq));
      }
      // There is no gap after an access point's last probe. Three probes with a gap of 20 ms go
      // out at about 0, 20 and 40 ms, and the next access point follows at once.
      if (seq + 1 == cnt) continue;
      std::unique_lock<std::mutex> lock(planMu_);
      // The wait releases planMu_, so replies can be recorded during the gap, and it ends early
      // when the test stops.
      clock_->waitFor(pauseCv_, lock, std::chrono::milliseconds(gap), [&] { return !running(); });
    }
  }
  // Runs on the main loop, where the timers live. If the test has ended in the meantime, the check
  // drops it.
  main_->post([this, phase, lastTimeoutMs] {
    if (phase_.load() == phase && !isCompleted_.load()) armTimer(phase, lastTimeoutMs);
  });
}

// Replaces any pending timer by raising the generation. If timer 5 is waiting and a reply arms
// timer 6, timer 5 still fires but finds 6 and does nothing, so the deadline moves with each
// accepted reply.
void KivraSpeedTestManager::armTimer(uint64_t phase, int64_t ms) {
  const uint64_t gen = ++timerGen_;
  main_->postDelayed(std::chrono::milliseconds(ms), [this, phase, gen] {
    if (timerGen_.load() == gen && phase_.load() == phase) recvComplete(phase);
  });
}

void KivraSpeedTestManager::onReply(const std::vector<uint8_t>& data, const std::string& host,
                                    uint16_t port) {
  if (isCompleted_.load()) return;
  // Read before parsing, so that parsing time does not count towards the measured delay.
  const uint64_t now = nowMs();
  auto pkt = BuildReqBody::parseSpeedTestRsp(std::string(data.begin(), data.end()));
  if (!pkt) return;
  const uint64_t phase = phase_.load();
  bool accepted = false, all = false;
  int64_t slideMs = 0;
  int32_t planned = 0, received = 0;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    // The test id ties a reply to the current plan; a late reply to an earlier test is dropped
    // here.
    if (!testSpeedResp_ || pkt->test_id != testSpeedResp_->test_id) return;
    const uint64_t seq = pkt->pbPkg.seq;
    for (SpeedAccessInf& a : testSpeedResp_->access_list) {
      // The sender's address and port must both match, so a known test id sent from elsewhere is
      // not counted.
      if (kivraDottedAddress(a.access_ip) != host || a.access_port != port) continue;
      // With three probes sent the valid numbers are 0 to 2; number 3 is refused, and so is a
      // second reply to number 1. Leaving the loop here keeps accepted false, so neither changes
      // any count.
      if (seq >= a.send_pkg_items.size() || a.send_pkg_items[seq].isRecv) break;
      SpeedTestPbPkg& item = a.send_pkg_items[seq];
      item.recv_timestamp = now;
      item.up_seqs = pkt->pbPkg.up_seqs;
      item.isRecv = true;
      a.recv_pkg_seq.push_back(static_cast<uint32_t>(seq));
      accepted = true;
      slideMs = a.test_timeout;
      break;
    }
    if (!accepted) return;  // a stranger, a duplicate or a probe never sent
    received = ++testResult_.recv_pkg_num;
    planned = testResult_.send_pkg_num;
    // The count rises by one under the lock, so exactly one reply can make it equal the plan and
    // start the completion.
    all = planned == received;
  }
  {
    std::lock_guard<std::mutex> lock(mapMu_);
    // Keyed by address without port: access points that share an address share this entry, and the
    // latest reply wins.
    accessIpToClientIp_[host] = pkt->pbPkg.access_client_ip;
  }
  // The last reply's progress goes out before the completion it starts, so the delegate
  // never hears "completed" ahead of the progress that led to it.
  SpeedTestProgressItem progress{static_cast<uint32_t>(received), static_cast<uint32_t>(planned)};
  notify([progress](KivraSpeedTestDelegate& d) { d.onKivraSpeedTestProgress(progress); });
  if (all) {
    recvComplete(phase);
  } else {
    // Posted because timers are armed on the main loop. The new deadline is the timeout of the
    // access point that just answered.
    main_->post([this, phase, slideMs] {
      if (phase_.load() == phase && !isCompleted_.load()) armTimer(phase, slideMs);
    });
  }
}

// Stops everything a test has running and may be called again, since what it stops has by then
// been moved out or paused. It blocks until the sender ends, so it must not be called on the
// sender thread or with planMu_ held.
void KivraSpeedTestManager::complete() {
  isCompleted_.store(true);
  // Makes any timer already scheduled do nothing when it fires.
  ++timerGen_;
  std::shared_ptr<platform::UdpSocket> socket;
  std::unique_ptr<harl::IReachabilitySource> reach;
  {
    std::lock_guard<std::mutex> lock(socketMu_);
    // The socket is only copied, because it stays bound for the next test; the reachability source
    // is moved out, because it belongs to this test alone.
    socket = udpSocket_;
    reach = std::move(reachability_);
  }
  if (socket) socket->pauseReceiving();
  if (reach) reach->Stop();
  // The sender leaves its pause and its loop once it sees the completion; it is joined here so
  // that no finished test leaves a thread behind (the manager itself is never destroyed). The
  // sender never completes a test itself, and no lock is held while it ends.
  std::thread sender;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    // Notifying under planMu_ ensures that a sender which has just found the test running is
    // already asleep, and so is woken, instead of sitting out the whole gap.
    pauseCv_.notify_all();
    sender = std::move(sender_);
  }
  if (sender.joinable()) sender.join();
}

void KivraSpeedTestManager::recvComplete(uint64_t phase) {
  bool expected = false;
  // The timer and the last reply can get here at the same time; the exchange lets one of them
  // through, so the result is reported once.
  if (phase_.load() != phase || !isCompleted_.compare_exchange_strong(expected, true)) return;
  complete();
  // A test cancelled while it was finishing is stopped but not reported.
  if (isCancelTest_.load()) return;
  reportMeasureResult(phase);
}

// Works on copies taken under the locks, so the calculation does not hold up other threads. Each
// access point gives one item, even if it never answered; its client address is then 0.
std::vector<SpeedTestResultItem> KivraSpeedTestManager::statisticsTestResults() {
  std::optional<SpeedTestRsp_0x8> rsp;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    rsp = testSpeedResp_;
  }
  std::map<std::string, uint32_t> clients;
  {
    std::lock_guard<std::mutex> lock(mapMu_);
    clients = accessIpToClientIp_;
  }
  std::vector<SpeedTestResultItem> out;
  if (!rsp) return out;
  for (const SpeedAccessInf& a : rsp->access_list) {
    SpeedTestResultItem item;
    item.accessIp = a.access_ip;
    item.accessPort = a.access_port;
    auto it = clients.find(kivraDottedAddress(a.access_ip));
    item.clientIp = it == clients.end() ? 0 : it->second;
    item.testCnt = a.test_cnt;
    item.testPkgSize = a.test_pkg_size;
    KivraTools::statistics(a, item);
    out.push_back(std::move(item));
  }
  return out;
}

// Combines the stored counts with values read at this moment: testTime and netType describe when
// the result is built, not when the test began.
SpeedTestResult KivraSpeedTestManager::createSpeedTestResult(
    const std::vector<SpeedTestResultItem>& items) {
  SpeedTestResult r;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    const SpeedTestResult& t = testResult_;
    r.testId = t.testId;
    r.clientType = t.clientType;
    r.clientIp = t.clientIp;
    r.callType = t.callType;
    r.sdkAppid = t.sdkAppid;
    r.buss_type = t.buss_type;
    r.test_type = t.test_type;
    r.send_pkg_num = t.send_pkg_num;
    r.recv_pkg_num = t.recv_pkg_num;
  }
  r.netChangeCnt = netChangeCnt_.load();
  r.testTime = nowMs();
  r.netType = KivraTools::getNetType();
  r.results = items;
  return r;
}

void KivraSpeedTestManager::reportMeasureResult(uint64_t phase) {
  stLog(3, kStPosReport, "report start");
  // Computed once and captured by the success callback, so the delegate receives the same figures
  // that were sent to the service.
  const std::vector<SpeedTestResultItem> items = statisticsTestResults();
  commonoperate::ReqBody body;
  {
    std::lock_guard<std::mutex> lock(planMu_);
    BuildReqBody::buildReportReqBody(&body, testSpeedResp_.value_or(SpeedTestRsp_0x8{}),
                                     testResult_.callType, testResult_.testTime, items,
                                     netChangeCnt_.load(), 0, 0);
  }
  commonoperate::GVCommOprHead head;
  BuildReqBody::buildMultiVideoCommOprHead(&head, speedtest::kRelationId, 9);
  auto frame = BuildReqBody::buildMultiVideoReq(body, head, "0", speedtest::kReportSubCmd, 0);
  // A failed report still ends in the completed callback, with no result but with a code and text,
  // so the delegate hears that the test is over.
  const auto failed = [this](int32_t code, const std::string& text) {
    notify([code, text](KivraSpeedTestDelegate& d) {
      d.onKivraSpeedTestCompleted(std::nullopt, code, text);
    });
  };
  if (!frame) {
    stLog(3, kStPosReport, "report fail,buff is nil");
    complete();
    return failed(-1, "上报测速结果拼包失败");
  }
  const int32_t sent = orlet::OrletInt::sharedInstance().requestMultiVideoInfo(
      *frame,
      [this, items](const orlet::OMCommandResp&) {
        SpeedTestResult result = createSpeedTestResult(items);
        stLog(3, kStPosReport, "report succ",
              "testId:" + std::to_string(result.testId) +
                  "|testTime:" + std::to_string(result.testTime) + "|clientType:" +
                  std::to_string(result.clientType) + "|netType:" + std::to_string(result.netType) +
                  "|netChangeCnt:" + std::to_string(result.netChangeCnt) + "|clientIp:" +
                  std::to_string(result.clientIp) + "|callType:" + std::to_string(result.callType) +
                  "|sdkAppid:" + std::to_string(result.sdkAppid) +
                  "|resultsCnt:" + std::to_string(result.results.size()));
        notify([result](KivraSpeedTestDelegate& d) {
          d.onKivraSpeedTestCompleted(result, 0, "测速完成，上报成功");
        });
      },
      [failed](const orlet::OMErrResp& e) {
        stLog(3, kStPosReport, "report fail", stErrExt(e.errCode, kModuleOrlet));
        failed(e.errCode, "上报测速失败");
      });
  if (sent != 0) failed(-1, "上报测速结果拼包失败");
}

void KivraSpeedTestManager::cancelSpeedTest(KivraSucc succ, CancelFail fail) {
  stLog(3, kStPosCancel, "cancel begin");
  // Refused when nothing is running or a cancel is already under way. The cancel flag stays set
  // until the next request, and fail is called directly on the calling thread.
  if (isCancelTest_.load() || isCompleted_.load()) {
    stLog(3, kStPosCancel, "cancel end",
          "isCancel:" + std::to_string(isCancelTest_.load() ? 1 : 0) +
              "|isComplete:" + std::to_string(isCompleted_.load() ? 1 : 0));
    if (fail) fail(-1, "已经处于取消状态，或测速已完成");
    return;
  }
  isCancelTest_.store(true);
  pauseCv_.notify_all();
  // Waiting for the request and joining the sender can block, so both happen on a pool thread.
  // Until complete() runs there, the manager still counts as running and refuses new requests.
  platform::ThreadPool::global().post([this, succ] {
    {
      std::unique_lock<std::mutex> lock(reqMu_);
      // Gives an outstanding request a limited time to be answered. If the time runs out the
      // cancel goes on anyway, and an answer arriving later is dropped by the checks in onAnswer.
      clock_->waitFor(reqCv_, lock, std::chrono::milliseconds(speedtest::kCancelWaitMs),
                      [&] { return !requestOutstanding_; });
    }
    stLog(3, kStPosCancel, "cancel end");
    complete();
    // Reported last, so that by the time the caller hears of the success the sender has ended and
    // a new test can be requested.
    KivraHelper::mainThreadSuccBlock(succ);
  });
}

}  // namespace kivra
