#pragma once
// The two probes that bring the framework back from HTTP to a direct TCP link. Each opens its
// own TCP connection (a probe, numbered -1, -2 ...) to an SSO server, sends hellos over it and,
// when one is answered quickly, tells the manager (TcpCheckOkConnect), which rebuilds over TCP.
//
// HarlTcpChecker runs while the manager is in HTTP mode:
//   0 idle -> 1 armed (the HTTP channel connected) -> 2 checking (a send more than `tcpCheck1`
//   seconds after arming) -> 0 (success, cancel) or 1 again (no TCP address answered).
//   While checking it sends a hello every 60 s; an answer within 9 s succeeds once `tcpCheck2`
//   seconds have passed since arming; a slower or unparsable answer fails the probe (255, 254)
//   and the next address is tried.
// HarlNetworkChecker (networkChecker.h) runs while Wi-Fi appeared over a WWAN link.
//
// Probes are disconnected at once and released later on "harlthread", never inside their own
// callback. Times are whole seconds of the injected clock's monotonic time. Lives on
// "harlthread".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/IHarlDataDelegate.h"
#include "harl/net/IHarlHttpEngineEx.h"
#include "harl/net/TcpConnect.h"

namespace platform {
class Clock;
}

namespace harl {

class HarlParamMgr;
class HarlTcpChecker;
class IHarlLinkNeighbours;

// Releases a probe on a later turn of "harlthread".
void HarlReleaseProbeLater(std::unique_ptr<HarlTcpConnect> probe);
// Whole seconds of the clock's monotonic time.
std::int64_t HarlCheckerNowSec(const platform::Clock* clock);

class HarlTcpCheckerConnAdapter : public HarlTcpStateDelegate {
 public:
  explicit HarlTcpCheckerConnAdapter(HarlTcpChecker* checker) : checker_(checker) {}
  ~HarlTcpCheckerConnAdapter() override { checker_ = nullptr; }
  void onConnect(std::int32_t connId, std::int32_t state,
                 std::optional<std::int64_t> exParam) override;

 private:
  HarlTcpChecker* checker_;
};

class HarlTcpChecker : public IHarlTcpChecker, public IHarlDataDelegate {
 public:
  static constexpr double kSendIntervalSec = 60;
  static constexpr std::int64_t kMaxAnswerSec = 9;

  // Everything is borrowed and outlives the checker.
  HarlTcpChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                 platform::Clock* clock);
  ~HarlTcpChecker() override;

  // IHarlTcpChecker.
  void arm() override;
  void tick() override;
  void cancelTcpCheck() override;

  // IHarlDataDelegate (the probe's).
  const CNetworkRequestSO* HasPacketToSend() override { return nullptr; }
  bool onToSendPacket(int channel, OutPacket* out) override;
  void OnPacketSent(int, std::uint32_t, std::uint32_t) override {}
  void onRecvPacket(int channel, const std::string& bytes) override;
  void onRecvPacket(const CNetworkResponseSO&, int) override {}
  void OnPacketSendFail(int, std::int32_t) override {}
  void TrySendQueue() override {}

  void onProbeState(std::int32_t state);

  std::uint32_t checkStateForTesting() const { return checkState_; }
  HarlTcpConnect* probeForTesting() const { return probe_.get(); }
  std::int32_t probeIdForTesting() const { return probeId_; }

 private:
  void startCheck();
  void openProbe();
  void dropProbe();
  void onProbeConnected();
  void onFailure(std::int32_t code);
  static int OnSendTimer(void* self);

  IHarlLinkNeighbours* n_;
  const HarlParamMgr* params_;
  platform::Clock* clock_;
  std::uint32_t checkState_ = 0;
  std::int32_t probeId_ = 0;
  std::unique_ptr<HarlTcpConnect> probe_;
  HarlTcpCheckerConnAdapter adapter_{this};
  std::int64_t armTime_ = 0;
  std::int64_t sendTime_ = 0;
  bool sendDue_ = false;
  TTimerCallBack sendTimerCb_{&OnSendTimer, this};
  std::unique_ptr<TimerHolder> sendTimer_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
