#include "orlet/VixAVMeasureSpeeder.h"

#include <chrono>

#include "orlet/OMCustomLogger.h"
#include "orlet/OrletInt.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/MainLoop.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"
#include "platform/UdpSocket.h"

namespace orlet {

// The socket's delegate: hands each datagram of one probing phase to the speeder, if alive.
class VixAVMeasureSpeeder::SocketSink final : public platform::UdpSocket::Delegate {
 public:
  SocketSink(std::weak_ptr<VixAVMeasureSpeeder> speeder, uint64_t phase)
      : speeder_(std::move(speeder)), phase_(phase) {}
  void onUdpData(platform::UdpSocket&, const std::vector<uint8_t>& data, const std::string& host,
                 uint16_t port) override {
    if (auto s = speeder_.lock()) s->onReply(phase_, data, host, port);
  }

 private:
  std::weak_ptr<VixAVMeasureSpeeder> speeder_;
  uint64_t phase_;
};

std::shared_ptr<VixAVMeasureSpeeder> VixAVMeasureSpeeder::create(platform::MainLoop* main,
                                                                 platform::Clock* clock) {
  return std::shared_ptr<VixAVMeasureSpeeder>(new VixAVMeasureSpeeder(
      main ? *main : platform::MainLoop::instance(), clock ? *clock : platform::Clock::process()));
}

VixAVMeasureSpeeder::VixAVMeasureSpeeder(platform::MainLoop& main, platform::Clock& clock)
    : main_(main),
      clock_(clock),
      replyQueue_(std::make_unique<platform::SerialQueue>("measure speeder", &clock)) {}

VixAVMeasureSpeeder::~VixAVMeasureSpeeder() { complete(); }

void VixAVMeasureSpeeder::setDelegate(std::weak_ptr<VixAVMeasureSpeederDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VixAVMeasureSpeederDelegate> VixAVMeasureSpeeder::delegate() const {
  std::lock_guard<std::mutex> lock(mu_);
  return delegate_.lock();
}

double VixAVMeasureSpeeder::nowSeconds() const {
  return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void VixAVMeasureSpeeder::postToMain(uint64_t phase, std::function<void(VixAVMeasureSpeeder&)> task,
                                     std::chrono::nanoseconds delay) {
  std::weak_ptr<VixAVMeasureSpeeder> weak = weak_from_this();
  auto run = [weak, phase, task = std::move(task)] {
    auto self = weak.lock();
    if (!self || self->phase_.load() != phase) return;
    task(*self);
  };
  if (delay.count() > 0) {
    main_.postDelayed(delay, std::move(run));
  } else {
    main_.post(std::move(run));
  }
}

int32_t VixAVMeasureSpeeder::requestMeasureSpeedWith(int16_t bussType, int16_t authType) {
  cancnelTest();
  const uint64_t phase = ++phase_;
  isCompleted_.store(false);
  {
    std::lock_guard<std::mutex> lock(mu_);
    recvPkgNum_ = 0;
  }
  bussType_.store(bussType);
  authType_.store(authType);
  std::weak_ptr<VixAVMeasureSpeeder> weak = weak_from_this();
  auto succ = [weak, phase](const OMCommandResp& resp) {
    auto self = weak.lock();
    if (!self || self->phase_.load() != phase) return;
    if (resp.rspbody.size() > kPlanHeadSize) {
      auto plan = VixAVTestSpeedResp_PKG::serializedFrom(resp.rspbody.substr(kPlanHeadSize));
      std::lock_guard<std::mutex> lock(self->mu_);
      if (plan) self->testSpeedResp_ = std::move(plan);
    }
    if (auto d = self->delegate()) d->onAVMeasureSpeedRequestSucc(*self);
    self->pingInterfaceMachine(phase);
  };
  auto fail = [weak, phase](const OMErrResp& error) {
    auto self = weak.lock();
    if (!self || self->phase_.load() != phase) return;
    if (auto d = self->delegate()) d->onAVMeasureSpeedRequestFailed(error);
  };
  const int32_t sent =
      OrletInt::sharedInstance().requestMeasureSpeedWith(bussType, authType, succ, fail);
  if (sent != 0) complete();
  return sent;
}

void VixAVMeasureSpeeder::pingInterfaceMachine(uint64_t phase) {
  postToMain(
      phase, [phase](VixAVMeasureSpeeder& s) { s.startTest(phase); }, std::chrono::seconds(1));
}

void VixAVMeasureSpeeder::startTest(uint64_t phase) {
  if (isCompleted_.load()) return;
  std::shared_ptr<platform::UdpSocket> socket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!testSpeedResp_) return;
    if (testSpeedThread_.joinable()) return;  // this phase already probes
    // A plan kept from an earlier test starts with fresh probe records.
    for (VixAVInterfaceMachineItem& m : testSpeedResp_->interfaceMachines) m.speedStatics.clear();
    socket = udpSocket_;
  }
  if (!socket) {
    auto sink = std::make_shared<SocketSink>(weak_from_this(), phase);
    socket = std::make_shared<platform::UdpSocket>(sink, *replyQueue_, &clock_);
    bool bound = false;
    for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
      uint32_t r = 0;
      platform::crypto::randomBytes(&r, sizeof(r));
      const auto port = static_cast<uint16_t>(1024 + r % (65536 - 1024));
      if (failBinds_.load() > 0) {
        failBinds_--;
        continue;
      }
      bound = socket->bind(port);
    }
    if (!bound) {
      VixLog(2, "measure speed: no local port could be bound");
      socket->setDelegate({});
      socket->close();
      measureSpeedPingCompleted(false, phase);
      return;
    }
    socket->beginReceiving();
    std::lock_guard<std::mutex> lock(mu_);
    udpSocket_ = socket;
    sink_ = std::move(sink);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // complete() joins the sender before the speeder goes away.
    testSpeedThread_ = std::thread([this, phase, socket] {
      platform::RunningThread running("measure speeder");
      platform::setCurrentThreadName("measure speeder");
      testSpeedMain(phase, socket);
    });
  }
  postToMain(
      phase, [phase](VixAVMeasureSpeeder& s) { s.onTimeOut(phase); },
      std::chrono::seconds(timeout_.load()));
  postToMain(phase, [](VixAVMeasureSpeeder& s) {
    if (auto d = s.delegate()) d->onAVMeasureSpeedStarted(s);
  });
}

void VixAVMeasureSpeeder::testSpeedMain(uint64_t phase,
                                        std::shared_ptr<platform::UdpSocket> socket) {
  const auto running = [this, phase] { return !isCompleted_.load() && phase_.load() == phase; };
  uint32_t s = 0;
  const auto account = static_cast<int64_t>(OrletInt::sharedInstance().getTinyId());
  size_t machines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    machines = testSpeedResp_ ? testSpeedResp_->interfaceMachines.size() : 0;
  }
  for (size_t m = 0; m < machines && running(); ++m) {
    for (uint32_t j = 0;; ++j) {
      std::string host;
      uint16_t port;
      uint32_t interval, timeOut;
      std::optional<std::string> datagram;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!testSpeedResp_ || m >= testSpeedResp_->interfaceMachines.size()) return;
        VixAVTestSpeedResp_PKG& plan = *testSpeedResp_;
        if (j >= plan.dwSendPkgNum) break;
        VixAVInterfaceMachineItem& machine = plan.interfaceMachines[m];
        VixAV_ClientToInterfaceTestSpeedReq req;
        req.datahead = VixAV_LongConnUdtDataHeadV2::initWithPkgLength(
            static_cast<int16_t>(41 + plan.dwPkgLen + 6), VixAV_LongConnUdtDataHeadV2::kProbeSubCmd,
            0, account);
        req.datahead->dwSeq = s;
        req.datahead->dwSenderSeq = s;
        req.dwTestDataLen = plan.dwPkgLen;
        req.bufferData = plan.buffPkg;
        datagram = vixAVProbeDatagram(req);
        VixAVSpeedPkgResultItem item;
        item.tag = s;
        item.timeOut = plan.dwTimeOut;
        item.sendTime = nowSeconds();
        machine.speedStatics.push_back(item);
        host = vixAVDottedAddress(machine.dwInterfaceIP);
        port = machine.wInterfacePort;
        interval = plan.dwInterval;
        timeOut = plan.dwTimeOut;
      }
      if (datagram) {
        socket->sendTo(std::vector<uint8_t>(datagram->begin(), datagram->end()), host, port,
                       std::chrono::seconds(timeOut), static_cast<long>(s));
      }
      ++s;
      {
        std::unique_lock<std::mutex> lock(mu_);
        clock_.waitFor(wake_, lock, std::chrono::milliseconds(interval),
                       [&] { return !running(); });
      }
      if (!running()) return;
    }
  }
}

void VixAVMeasureSpeeder::onReply(uint64_t phase, const std::vector<uint8_t>& data,
                                  const std::string& host, uint16_t port) {
  if (isCompleted_.load() || phase_.load() != phase) return;
  if (data.size() < 2) return;
  auto resp = VixAV_ClientToInterfaceTestSpeedResp::serializedFrom(
      std::string(data.begin() + 1, data.end() - 1));
  if (!resp) return;
  VixAVMeasureProgressItem progress;
  uint32_t tag = 0;
  double delay = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!testSpeedResp_ || testSpeedResp_->dwSendPkgNum == 0) return;
    VixAVTestSpeedResp_PKG& plan = *testSpeedResp_;
    const uint32_t s = resp->dataHead.dwSeq;
    const uint32_t m = s / plan.dwSendPkgNum, k = s % plan.dwSendPkgNum;
    if (m >= plan.interfaceMachines.size()) return;
    VixAVInterfaceMachineItem& machine = plan.interfaceMachines[m];
    if (k >= machine.speedStatics.size()) return;
    VixAVSpeedPkgResultItem& probe = machine.speedStatics[k];
    // Only the probed machine's first answer counts.
    if (probe.tag != s || probe.isReceive) return;
    if (host != vixAVDottedAddress(machine.dwInterfaceIP) || port != machine.wInterfacePort) return;
    probe.recvTime = nowSeconds();
    probe.isReceive = true;
    ++recvPkgNum_;
    progress.recvPkgNum = static_cast<uint32_t>(recvPkgNum_);
    progress.totalPkgNum = plan.dwSendPkgNum * static_cast<uint32_t>(plan.interfaceMachines.size());
    tag = s;
    delay = probe.recvTime - probe.sendTime;
  }
  VixLogf(4, "recvPkgNum = %d", static_cast<int>(progress.recvPkgNum));
  VixLogf(4, "ack.tag = %d, 延时为：%f", static_cast<int>(tag), delay);
  postToMain(phase, [progress](VixAVMeasureSpeeder& s) {
    if (auto d = s.delegate()) d->onAVMeasureSpeedProgress(progress);
  });
  if (progress.recvPkgNum == progress.totalPkgNum) {
    postToMain(phase,
               [phase](VixAVMeasureSpeeder& s) { s.measureSpeedPingCompleted(false, phase); });
  }
}

void VixAVMeasureSpeeder::onTimeOut(uint64_t phase) { measureSpeedPingCompleted(false, phase); }

void VixAVMeasureSpeeder::cancelMeasureSpeed() {
  cancnelTest();
  if (auto d = delegate()) d->onAVMeasureSpeedPingCompleted(*this, true);
}

void VixAVMeasureSpeeder::measureSpeedPingCompleted(bool byUser, uint64_t phase) {
  if (isCompleted_.load() || phase_.load() != phase) return;
  if (auto d = delegate()) d->onAVMeasureSpeedPingCompleted(*this, byUser);
  complete();
}

void VixAVMeasureSpeeder::complete() {
  isCompleted_.store(true);
  ++phase_;  // timers, starts and notices of the ended phase fall silent
  std::shared_ptr<platform::UdpSocket> socket;
  std::thread sender;
  {
    std::lock_guard<std::mutex> lock(mu_);
    recvPkgNum_ = 0;
    socket = std::move(udpSocket_);
    sink_.reset();
    sender = std::move(testSpeedThread_);
  }
  wake_.notify_all();
  if (socket) {
    socket->setDelegate({});
    socket->pauseReceiving();
    socket->close();
  }
  if (sender.joinable()) {
    if (sender.get_id() == std::this_thread::get_id()) {
      sender.detach();
    } else {
      sender.join();
    }
  }
}

std::optional<std::vector<VixAVMeasureSpeederItem>> VixAVMeasureSpeeder::getMeasureResult() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!testSpeedResp_) return std::nullopt;
  testSpeedResp_->statisticalSpeedResult();
  std::vector<VixAVMeasureSpeederItem> out;
  for (const VixAVInterfaceMachineItem& m : testSpeedResp_->interfaceMachines) {
    VixAVMeasureSpeederItem item;
    item.interfaceIP = m.reportItem.dwInterfaceIP1;
    item.interfacePort = m.reportItem.wInterfacePort1;
    item.sendPkgNum = m.reportItem.dwSendPkgNum;
    item.recvPkgNum = m.reportItem.dwRecvPkgNum;
    item.averageDelay = m.reportItem.dwDelay;
    item.idc = IDCSwitch(m.cIdcId);
    item.isp = ISPSwitch(m.cIsp);
    out.push_back(std::move(item));
  }
  return out;
}

int32_t VixAVMeasureSpeeder::reportMeasureResult(ReportSucc succ, ReportFail fail) {
  VixAVTestSpeedResp_PKG plan;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (testSpeedResp_) plan = *testSpeedResp_;
  }
  return OrletInt::sharedInstance().reportMeasureSpeedResult(
      plan, bussType_.load(), authType_.load(),
      [succ](const OMCommandResp& r) {
        if (succ) succ(r.rspbody);
      },
      [fail](const OMErrResp& e) {
        if (fail) fail(e.errCode, e.errTips);
      });
}

std::string VixAVMeasureSpeeder::IDCSwitch(uint8_t code) {
  static const char* const kIdcNames[] = {"上海", "深圳", "成都", "天津", "南京", "杭州", "广州"};
  if (code >= 1 && code <= 7) return kIdcNames[code - 1];
  return "归属地不明";
}

std::optional<std::string> VixAVMeasureSpeeder::ISPSwitch(uint8_t code) {
  switch (code) {
    case 2:
      return "电信";
    case 3:
      return "联通";
    case 5:
      return "移动";
    default:
      return std::nullopt;
  }
}

std::optional<VixAVTestSpeedResp_PKG> VixAVMeasureSpeeder::testSpeedRespForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return testSpeedResp_;
}

uint16_t VixAVMeasureSpeeder::localPortForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return udpSocket_ ? udpSocket_->localPort() : 0;
}

}  // namespace orlet
