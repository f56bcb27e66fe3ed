#pragma once
// Fixture of the packet module's tests: the module on its own "harlthread" run loop over a
// manual clock, recording fakes of its neighbours, and a scripted link that pulls frames the
// way the TCP and HTTP links do and answers them through the loopback SSO service
// (tests/peer/sso).
//
// Every test ends with a logout that fails whatever is still queued, then checks that each
// request the test sent (and did not cancel) got exactly one state-3 or state-4 notice.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/ISSIDMgr.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/PacketModule.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/service/CAuthModule.h"
#include "harl/tests/TestSupport.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace harl::testing {

inline const std::string kEmpty4("\x00\x00\x00\x04", 4);

struct Notice {
  int state = 0;
  int reason = 0;
  std::string cmd;
  std::int32_t seq = 0;
  std::uint32_t totalLength = 0;
  std::string uin;
  std::string data;
  std::string errTips;  // state 4
};

struct SsoReturn {
  std::string uin;
  std::int32_t code;
  std::string text;
};

class NoticeRecorder : public IHarlCallbackAdapter,
                       public IHarlDataAdapter,
                       public IHarlServerTimeObserver {
 public:
  void NotifyPacketSuccess(const std::string& cmd, std::int32_t seq, std::uint32_t totalLength,
                           std::uint64_t, std::uint64_t, const std::string& uin,
                           const std::string& data, bool) override {
    notices.push_back({3, 0, cmd, seq, totalLength, uin, data});
  }
  void NotifyPacketFail(int reason, const std::string& cmd, std::int32_t seq,
                        std::uint32_t totalLength, std::uint64_t, std::uint64_t,
                        const std::string& errTips) override {
    notices.push_back({4, reason, cmd, seq, totalLength, "", "", errTips});
  }
  void NotifySSOReturn(const std::string& uin, std::int32_t code,
                       const std::string& text) override {
    ssoReturns.push_back({uin, code, text});
  }
  void setPingSuccess(bool ok) override { pingSuccess = ok; }
  void NotifyServerTime(std::int64_t serverSec, std::int64_t costMs, std::int64_t recvMs) override {
    serverTimes.push_back(serverSec);
  }

  std::vector<Notice> For(std::int32_t seq) const {
    std::vector<Notice> out;
    for (const auto& n : notices) {
      if (n.seq == seq) out.push_back(n);
    }
    return out;
  }
  // The one notice of `seq`; fails the test when there is not exactly one.
  Notice Only(std::int32_t seq) const {
    auto all = For(seq);
    EXPECT_EQ(all.size(), 1u) << "notices of seq " << seq;
    return all.empty() ? Notice{} : all.front();
  }

  std::vector<Notice> notices;
  std::vector<SsoReturn> ssoReturns;
  std::vector<std::int64_t> serverTimes;
  bool pingSuccess = false;
};

class FakePacketNetworkMgr : public IHarlNetworkMgr, public IHarlPacketNetworkMgr {
 public:
  bool IsWifi() override { return true; }
  void onPacketTimeout() override { ++packetTimeouts; }
  bool insureConnected() override { return canSend; }
  void trySendPacket() override {
    if (onTrySend) onTrySend();
  }
  void reconnectCheck(int reason) override { checks.push_back("tcp:" + std::to_string(reason)); }
  void reconnectCheckHttp(int reason) override {
    checks.push_back("http:" + std::to_string(reason));
  }
  void reconnectCheckSidewayHttp(int reason) override {
    checks.push_back("sideway:" + std::to_string(reason));
  }
  std::int32_t connMode() override { return mode; }
  bool isTcpConnected() override { return tcpConnected; }
  bool isHttpConnected() override { return httpConnected; }
  void setUin(std::uint64_t u) override { uin = u; }
  void setAppId(std::uint32_t a) override { appId = a; }
  void setIMEI(const std::string& i) override { imei = i; }

  int mode = EHarlConnMode_Tcp;
  bool tcpConnected = true;
  bool httpConnected = false;
  bool canSend = true;
  int packetTimeouts = 0;
  std::vector<std::string> checks;
  std::uint64_t uin = 0;
  std::uint32_t appId = 0;
  std::string imei;
  std::function<void()> onTrySend;
};

struct FakeEnv : IHarlNetworkEnv {
  int netStatus() override { return status; }
  int currentNetWorkType() override { return type; }
  int status = 1;
  int type = 1;
};

struct FakeServerList : IServerListInterface {
  bool IsServerListUpdated() override { return true; }
  void HandlePushServerList(const HarlSsoList&) override { ++pushed; }
  void HandleHttpServerList(const HarlSsoList&) override {}
  void DoReBuildServerList(bool isWifi, const std::string& name, const std::string& identity,
                           bool* changed) override {
    rebuilds.push_back(std::to_string(isWifi) + "|" + name + "|" + identity);
    *changed = false;
  }
  bool IsCurrAddrReplaced() override { return replaced; }
  bool replaced = false;
  int pushed = 0;
  std::vector<std::string> rebuilds;
};

struct FakeSSID : ISSIDMgr {
  void getSSID(std::string* ssid, std::string* bssid, int) override {
    *ssid = "classroom";
    *bssid = "aa:bb:cc:dd:ee:ff";
  }
};

struct FakeReporter : IHarlEventReporter {
  void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t) override {}
  void updateConnAndRecvEvent_PacketTime(std::uint64_t s, std::uint64_t r) override {
    packetTimes.push_back({s, r});
  }
  void endConnAndRecvEvent(int result) override { ends.push_back(result); }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> packetTimes;
  std::vector<int> ends;
};

// Pulls frames like a link: onToSendPacket, OnPacketSent, then the service's answers through
// onRecvPacket (at once, after the scripted delay on the loop's clock, or held back).
class ScriptedLink {
 public:
  ScriptedLink(platform::RunLoopThread& loop, peer::sso::SsoCommandRouter& router)
      : loop_(loop), router_(router) {}

  void Attach(HarlPacketModule* module) { module_ = module; }
  void Schedule() {
    if (pending_ || !module_) return;
    pending_ = true;
    loop_.post([this] {
      pending_ = false;
      Pump();
    });
  }
  void Pump() {
    IHarlDataDelegate::OutPacket out;
    while (module_ && !paused && module_->onToSendPacket(channel, &out)) {
      frames.push_back(out.frame);
      descriptions.push_back(out.description);
      module_->OnPacketSent(channel, out.ticket, static_cast<std::uint32_t>(out.frame.size()));
      peer::sso::SsoAnswer answer = router_.Handle(out.frame);
      if (holdReplies) {
        for (auto& f : answer.frames) held.push_back(f);
      } else if (answer.delayMs > 0) {
        auto frames = answer.frames;
        loop_.addTimer(std::chrono::milliseconds(answer.delayMs), [this, frames] {
          for (const auto& f : frames) Deliver(f);
        });
      } else {
        for (const auto& f : answer.frames) Deliver(f);
      }
    }
  }
  void Deliver(const std::string& frame) {
    if (module_) module_->onRecvPacket(channel, frame);
  }
  void DeliverHeld() {
    auto frames = std::move(held);
    held.clear();
    for (const auto& f : frames) Deliver(f);
  }

  int channel = kHarlChannelTcp;
  // Set by the test's thread between steps while a pump posted earlier may run on the loop.
  std::atomic<bool> paused{false};
  std::atomic<bool> holdReplies{false};
  std::vector<std::string> frames;
  std::vector<std::string> descriptions;
  std::vector<std::string> held;

 private:
  platform::RunLoopThread& loop_;
  peer::sso::SsoCommandRouter& router_;
  HarlPacketModule* module_ = nullptr;
  bool pending_ = false;
};

inline const std::string kUin = "10001";
inline const std::string kA2 = "A2-ticket-of-10001";
inline const std::string kD2 = "D2-ticket-of-10001";
inline const std::string kKey = "0123456789abcdef";
inline const std::string kOldKey = "fedcba9876543210";
inline const std::string kKsid = "ksid-10001";

class PacketFixture : public HomeFixture {
 protected:
  PacketFixture() : router_(peerAccounts_, [this] { return clock_.wallMs(); }) {}

  void SetUp() override {
    HomeFixture::SetUp();
    loop_ = std::make_unique<platform::RunLoopThread>("harlthread", &clock_);
    SetHarlThread(loop_.get());
    link_ = std::make_unique<ScriptedLink>(*loop_, router_);
    net_.onTrySend = [this] { link_->Schedule(); };
    appId_.appId = 1400000001;
    Run([this] {
      auth_ = std::make_unique<CAuthModule>(clock_);
      HarlPacketModule::Deps deps;
      deps.clock = &clock_;
      deps.auth = auth_.get();
      deps.seqMgr = &seqMgr_;
      deps.params = &params_;
      deps.cmdSets = &cmdSets_;
      deps.networkMgr = &net_;
      deps.networkMgrBase = &net_;
      deps.networkEnv = &env_;
      deps.serverList = &serverList_;
      deps.ssidMgr = &ssid_;
      deps.eventReporter = &reporter_;
      deps.callback = &rec_;
      deps.dataAdapter = &rec_;
      deps.lastSend = &lastSend_;
      deps.appId = &appId_;
      module_ = std::make_unique<HarlPacketModule>(deps);
      CConfigModule::Neighbours n;
      n.packetModule = module_.get();
      n.serverList = &serverList_;
      n.networkMgr = &net_;
      n.eventReporter = &reporter_;
      n.serverTime = &rec_;
      config_ = std::make_unique<CConfigModule>(n, seqMgr_, appId_.appId, clock_);
      module_->SetConfigModule(config_.get());
      link_->Attach(module_.get());
    });
    nextSeq_ = seqMgr_.GetFirstAppSeq();
  }

  void TearDown() override {
    Run([this] { module_->OnLogout(); });
    for (std::int32_t seq : sent_) {
      if (cancelled_.count(seq)) {
        EXPECT_TRUE(rec_.For(seq).empty()) << "cancelled seq " << seq << " was reported";
        continue;
      }
      int terminal = 0;
      for (const auto& n : rec_.For(seq)) terminal += (n.state == 3 || n.state == 4);
      EXPECT_EQ(terminal, 1) << "seq " << seq << " must end in exactly one notice";
    }
    Run([this] {
      link_->Attach(nullptr);
      config_.reset();
      module_.reset();
      auth_.reset();
    });
    loop_->shutdown();
    SetHarlThread(nullptr);
    HomeFixture::TearDown();
  }

  void Run(std::function<void()> fn) { loop_->postAndWait(std::move(fn)); }
  // Lets posted pulls and due timers run.
  void Sync() {
    for (int i = 0; i < 3; ++i) loop_->postAndWait([] {});
  }
  void AdvanceSec(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advanceMs(1000);
      Sync();
    }
  }

  void Login() {
    Run([this] { auth_->notifyLoginSuccess(kUin, kA2, kD2, kKey, kKsid); });
    peerAccounts_.Bind(kUin, {kA2, kD2, kKey, "", false});
  }

  CNetworkRequestSO Request(const std::string& cmd, const std::string& uin = kUin) {
    CNetworkRequestSO r;
    r.event.serviceCmd = cmd;
    r.event.uin = CVoUin(20, uin);
    r.event.data = kEmpty4;
    r.seq = nextSeq_++;
    return r;
  }
  std::int32_t Send(CNetworkRequestSO r, bool abortWhenNoNet = false) {
    sent_.push_back(r.seq);
    Run([&] { module_->HarlSendPacket(r, abortWhenNoNet); });
    Sync();
    return r.seq;
  }
  std::int32_t Send(const std::string& cmd) { return Send(Request(cmd)); }
  void Cancel(std::int32_t seq) {
    cancelled_.insert(seq);
    Run([&] { module_->HarlCancelPacket(seq); });
  }

  platform::ManualClock clock_;
  std::unique_ptr<platform::RunLoopThread> loop_;
  NetSeqIdMgr seqMgr_{500};
  HarlParamMgr params_;
  SpecialCmdSets cmdSets_;
  FakePacketNetworkMgr net_;
  FakeEnv env_;
  FakeServerList serverList_;
  FakeSSID ssid_;
  FakeReporter reporter_;
  NoticeRecorder rec_;
  HarlLastSendRecord lastSend_;
  HarlAppId appId_;
  std::unique_ptr<CAuthModule> auth_;
  std::unique_ptr<HarlPacketModule> module_;
  std::unique_ptr<CConfigModule> config_;
  peer::sso::SsoPeerAccounts peerAccounts_;
  peer::sso::SsoCommandRouter router_;
  std::unique_ptr<ScriptedLink> link_;
  std::vector<std::int32_t> sent_;
  std::set<std::int32_t> cancelled_;
  std::int32_t nextSeq_ = 0;
};

}  // namespace harl::testing
