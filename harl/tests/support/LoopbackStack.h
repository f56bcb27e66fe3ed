#pragma once
// The fixture of the link tests on loopback: the packet module, the network manager and the TCP
// engine over real server lists and statistics (files in a temporary home) on a "harlthread"
// of their own, the SSO command router the loopback peers answer through, Wi-Fi reachability
// on the classroom network and a manual clock. Only real socket events are awaited (bounded).
//
// A derived test starts its peers and the server lists, sets its parameters, then calls
// `StartStack`; its `TearDown` calls `StopStack` before it drops the peers. The hooks add
// neighbours the network manager may take (the HTTP channel and the checkers).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/net/NetworkMgrModule.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/TcpEngine.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/PacketTestSupport.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoPeerAccounts.h"

namespace harl::testing {

class ClassroomWifi : public WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    *ssid = "classroom";
    *bssid = "aa:bb:cc:dd:ee:ff";
  }
};

// The server list asks the manager whether the network is Wi-Fi; the manager is made later.
class WifiShim : public IHarlNetworkMgr {
 public:
  explicit WifiShim(IHarlNetworkEnv& env) : env_(env) {}
  bool IsWifi() override { return env_.netStatus() == 1; }
  void onPacketTimeout() override {}

 private:
  IHarlNetworkEnv& env_;
};

class StateNotices : public IHarlNetworkMgrNotices {
 public:
  void NotifyNetworkState(int reason, int channel, int state, const std::string&, int,
                          int) override {
    states.push_back({reason, channel, state});
  }
  void NotifyApnState(int) override {}
  void NotifyPollIpUpdated(int) override {}
  void NotifySocketHandle(int) override {}
  void NotifySocketFlowFlush() override {}
  bool isTcpConnected() override { return false; }
  void cancelConnAndRecvEvent() override {}
  struct State {
    int reason, channel, state;
  };
  std::vector<State> states;
};

class LoopbackStackTest : public HomeFixture {
 protected:
  LoopbackStackTest() : router_(accounts_, [this] { return clock_.wallMs(); }) {}

  // The router's answer to one frame; peer connections run on threads of their own.
  std::vector<std::string> Route(const std::string& frame) {
    std::lock_guard<std::mutex> lock(routerMu_);
    return router_.Handle(frame).frames;
  }

  // Makes the stack on its own "harlthread".
  void StartStack() {
    loop_ = std::make_unique<platform::RunLoopThread>("harlthread", &clock_);
    SetHarlThread(loop_.get());
    appId_.appId = 1400000001;
    Run([this] { Create(); });
  }

  // Drops the stack on its thread, then the thread (which runs the posted releases of dropped
  // connections).
  void StopStack() {
    Run([this] {
      BeforeDestroy();
      module_->OnLogout();
      mgr_->HarlDisConnect();
      mgr_.reset();
      config_.reset();
      module_.reset();
      auth_.reset();
      DestroyNeighbours();
      engineNeighbours_.reset();
      servers_.reset();
      stats_.reset();
      ssid_.reset();
    });
    loop_->shutdown();
    SetHarlThread(nullptr);
  }

  // After the server list and the engine's neighbours: adds what the manager takes besides.
  virtual void AddNeighbours(HarlNetworkMgrModule::Deps& md) {}
  // Once the packet module exists, before the manager starts.
  virtual void AfterPacketModule() {}
  // After the manager started.
  virtual void AfterCreate() {}
  // On the harlthread before the stack goes, and after the packet module went.
  virtual void BeforeDestroy() {}
  virtual void DestroyNeighbours() {}

  // The account logs in: the framework gets its tickets, the peers know them.
  void Login() {
    Run([this] { auth_->notifyLoginSuccess(kUin, kA2, kD2, kKey, kKsid); });
    accounts_.Bind(kUin, {kA2, kD2, kKey, "", false});
  }

  void Run(std::function<void()> fn) { loop_->postAndWait(std::move(fn)); }
  // Real socket events arrive in real time: poll the loop until `pred` holds.
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      Run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    Run([] {});
  }
  CNetworkRequestSO Request(const std::string& cmd, int timeout) {
    CNetworkRequestSO r;
    r.event.serviceCmd = cmd;
    r.event.uin = CVoUin(20, kUin);
    r.event.data = kEmpty4;
    r.seq = nextSeq_++;
    r.timeout = r.initialTimeout = timeout;
    return r;
  }
  std::int32_t SendWithin(const std::string& cmd, int timeout) {
    CNetworkRequestSO r = Request(cmd, timeout);
    Run([&] { module_->HarlSendPacket(r, false); });
    return r.seq;
  }
  std::vector<Notice> NoticesOf(std::int32_t seq) {
    std::vector<Notice> out;
    Run([&] { out = rec_.For(seq); });
    return out;
  }
  // How many frames of the request `seq` the router saw.
  std::size_t FramesWithSeq(std::int32_t seq) {
    std::lock_guard<std::mutex> lock(routerMu_);
    std::size_t n = 0;
    for (const auto& r : router_.requests()) n += r.seq == static_cast<std::uint32_t>(seq);
    return n;
  }
  void Script(const std::string& cmd, const peer::sso::SsoScript& script) {
    std::lock_guard<std::mutex> lock(routerMu_);
    router_.Script(cmd, script);
  }

  platform::ManualClock clock_;
  std::unique_ptr<platform::RunLoopThread> loop_;
  peer::sso::SsoPeerAccounts accounts_;
  std::mutex routerMu_;
  peer::sso::SsoCommandRouter router_;
  std::unique_ptr<peer::sso::ServerListFixture> lists_;

  HarlParamMgr params_;
  NetSeqIdMgr seqMgr_{500};
  SpecialCmdSets cmdSets_;
  FakeEnv env_;  // Wi-Fi
  WifiShim shim_{env_};
  CHarlConnModeInfo mode_;
  HarlLastSendRecord lastSend_;
  HarlAppId appId_;
  FakeReporter reporter_;
  NoticeRecorder rec_;
  StateNotices notices_;
  std::unique_ptr<SSIDMgr> ssid_;
  std::unique_ptr<CHarlServerListInfoTable> stats_;
  std::unique_ptr<CServerListModule> servers_;
  std::unique_ptr<HarlTcpEngineModules> engineNeighbours_;
  std::unique_ptr<HarlNetworkMgrModule> mgr_;
  std::unique_ptr<CAuthModule> auth_;
  std::unique_ptr<HarlPacketModule> module_;
  std::unique_ptr<CConfigModule> config_;
  std::int32_t nextSeq_ = 1000;

 private:
  void Create() {
    ssid_ = std::make_unique<SSIDMgr>(std::make_unique<ClassroomWifi>());
    CHarlServerListInfoTable::Neighbours tn;
    tn.nameString = [this](const std::string& id) { return GetCurrentWifiName(&shim_, id); };
    tn.failRateWeight = [this] { return servers_ ? servers_->GetConnFailRateWeight() : 5; };
    tn.clock = &clock_;
    stats_ = std::make_unique<CHarlServerListInfoTable>(tn);
    CServerListModule::Neighbours sn;
    sn.networkMgr = &shim_;
    sn.statsTable = stats_.get();
    sn.connMode = &mode_;
    sn.ssidMgr = ssid_.get();
    sn.hasTestServer = [] { return false; };
    sn.imsi = [] { return std::string(); };
    sn.draw = [] { return 100; };  // always the first valid address
    sn.clock = &clock_;
    servers_ = std::make_unique<CServerListModule>(sn);

    HarlTcpEngineModules::Modules em;
    em.servers = servers_.get();
    em.stats = stats_.get();
    em.env = &env_;
    em.appId = &appId_;
    engineNeighbours_ = std::make_unique<HarlTcpEngineModules>(em);

    HarlNetworkMgrModule::Deps md;
    md.clock = &clock_;
    md.params = &params_;
    md.env = &env_;
    md.connModeInfo = &mode_;
    md.lastSend = &lastSend_;
    md.notices = &notices_;
    md.engineNeighbours = engineNeighbours_.get();
    AddNeighbours(md);
    mgr_ = std::make_unique<HarlNetworkMgrModule>(md);

    auth_ = std::make_unique<CAuthModule>(clock_);
    HarlPacketModule::Deps deps;
    deps.clock = &clock_;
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
    deps.callback = &rec_;
    deps.dataAdapter = &rec_;
    deps.lastSend = &lastSend_;
    deps.appId = &appId_;
    module_ = std::make_unique<HarlPacketModule>(deps);
    AfterPacketModule();
    CConfigModule::Neighbours cn;
    cn.packetModule = module_.get();
    cn.serverList = servers_.get();
    cn.networkMgr = mgr_.get();
    cn.eventReporter = &reporter_;
    cn.serverTime = &rec_;
    config_ = std::make_unique<CConfigModule>(cn, seqMgr_, appId_.appId, clock_);
    module_->SetConfigModule(config_.get());
    mgr_->Init(module_.get(), module_.get());
    AfterCreate();
  }
};

}  // namespace harl::testing
