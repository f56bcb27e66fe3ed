#pragma once
// Recording fakes of the transport half for the framework adapter's tests, installed through
// the module factory. The packet module keeps what it was given and can fail its queue through
// the real callback adapter, as the real module does on logout.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/net/IHarlNetworkMgrInterface.h"
#include "harl/net/IHarlPacketAdapterInterface.h"
#include "harl/net/NetworkRecords.h"

namespace harl::testing {

struct FakeLog {
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<CNetworkRequestSO> requests;
  std::vector<bool> abortFlags;
  void add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(c);
  }
  int count(const std::string& c) {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (auto& x : calls) n += x == c;
    return n;
  }
};

class FakePacketModule : public IHarlPacketAdapterInterface {
 public:
  FakePacketModule(std::shared_ptr<FakeLog> log, HarlModuleSet& set) : log_(log), set_(set) {}
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> r) override {
    log_->add("QueuePriorityRequest:" + r->event.serviceCmd);
  }
  void QueueRequest(std::unique_ptr<CNetworkRequestSO> r) override {
    log_->add("QueueRequest:" + r->event.serviceCmd);
  }
  void Init() override { log_->add("Init"); }
  void OnLoginSuccess() override { log_->add("OnLoginSuccess"); }
  void OnRefreshSigs() override { log_->add("OnRefreshSigs"); }
  void OnLogout() override {
    log_->add("OnLogout");
    failQueue();
  }
  void HarlSendPacket(std::unique_ptr<CNetworkRequestSO> r, bool abortWhenNoNet) override {
    std::lock_guard<std::mutex> lock(log_->mu);
    log_->requests.push_back(*r);
    log_->abortFlags.push_back(abortWhenNoNet);
    queued_.push_back(*r);
  }
  void HarlCancelPacket(std::int32_t seq) override { log_->add("Cancel:" + std::to_string(seq)); }
  std::int32_t GetBlockPacketCount() override { return 7; }
  void ClearSendQueue() override {
    log_->add("ClearSendQueue");
    failQueue();
  }

 private:
  void failQueue() {
    for (const auto& r : queued_) {
      set_.callbackAdapter->NotifyPacketFail(kFailNoAuthOnReq, r.event.serviceCmd, r.seq, 0, 0, 0,
                                             "cleared");
    }
    queued_.clear();
  }
  std::shared_ptr<FakeLog> log_;
  HarlModuleSet& set_;
  std::vector<CNetworkRequestSO> queued_;
};

class FakeNetworkMgr : public IHarlNetworkMgrInterface {
 public:
  explicit FakeNetworkMgr(std::shared_ptr<FakeLog> log) : log_(log) {}
  bool IsWifi() override { return wifi; }
  void onPacketTimeout() override { log_->add("onPacketTimeout"); }
  void Init(IHarlPacketAdapterInterface* p) override { log_->add(p ? "NetInit" : "NetInit:null"); }
  void HarlConnect(bool bg) override {
    log_->add(bg ? "HarlConnect:bg" : "HarlConnect:fg");
    owner = bg ? 2 : 1;
  }
  void HarlSwitchIPConnect() override { log_->add("HarlSwitchIPConnect"); }
  void HarlDisConnect() override {
    log_->add("HarlDisConnect");
    owner = 0;
  }
  std::int32_t GetBgConnState() override { return owner; }
  std::string GetClientIP() override { return "192.168.1.9"; }
  std::int32_t connMode() override { return 1; }

  bool wifi = false;
  int owner = 0;

 private:
  std::shared_ptr<FakeLog> log_;
};

// Installs the two fakes; `log` records what they are asked.
inline void InstallFakeModules(std::shared_ptr<FakeLog> log, FakeNetworkMgr** netOut = nullptr,
                               int* builds = nullptr) {
  SetHarlModuleFactory([log, netOut, builds](HarlModuleSet& set) {
    HarlTransportModules m;
    m.packetModule = std::make_unique<FakePacketModule>(log, set);
    auto net = std::make_unique<FakeNetworkMgr>(log);
    if (netOut) *netOut = net.get();
    m.networkMgr = std::move(net);
    m.setForceHttp = [log](bool f) { log->add(f ? "ForceHttp:1" : "ForceHttp:0"); };
    if (builds) ++*builds;
    return m;
  });
}

}  // namespace harl::testing
