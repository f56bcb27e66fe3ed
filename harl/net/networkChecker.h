#pragma once
// The Wi-Fi probe: while a link started on WWAN is up and Wi-Fi appeared, it opens a probe
// connection (-1, -2 ...) to the Wi-Fi TCP addresses at once, sends a hello every 3 s and
// calls the manager's TcpCheckOkConnect on the first answer that matches its hello, came
// within 9 s of it and at least 4 s after the probe connected. A hello left unanswered for
// more than 30 s, a wrong answer or a failed connection moves to the next Wi-Fi address; after
// a pass where every address failed the marks are reset and the next probe waits for the next
// 3-s tick. It keeps trying until cancelled.
//
// States: 0 idle -> 1 checking (startTcpCheck) -> 0 (success, cancel).
// Lives on "harlthread"; times are whole seconds of the injected clock's monotonic time.

#include <cstdint>
#include <map>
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

class HarlNetworkChecker;
class HarlParamMgr;
class IHarlLinkNeighbours;

class HarlNetworkCheckerConnAdapter : public HarlTcpStateDelegate {
 public:
  explicit HarlNetworkCheckerConnAdapter(HarlNetworkChecker* checker) : checker_(checker) {}
  ~HarlNetworkCheckerConnAdapter() override { checker_ = nullptr; }
  void onConnect(std::int32_t connId, std::int32_t state,
                 std::optional<std::int64_t> exParam) override;

 private:
  HarlNetworkChecker* checker_;
};

class HarlNetworkChecker : public IHarlNetworkChecker, public IHarlDataDelegate {
 public:
  static constexpr double kSendIntervalSec = 3;
  static constexpr std::int64_t kMaxAnswerSec = 9;
  static constexpr std::int64_t kMinConnectedSec = 4;
  static constexpr std::int64_t kPendingLimitSec = 30;

  HarlNetworkChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                     platform::Clock* clock);
  ~HarlNetworkChecker() override;

  // IHarlNetworkChecker.
  void startTcpCheck() override;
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
  void openProbe();
  void dropProbe();
  void onProbeConnected();
  void onFailure(std::int32_t code);
  void onTick();
  static int OnSendTimer(void* self);

  IHarlLinkNeighbours* n_;
  const HarlParamMgr* params_;
  platform::Clock* clock_;
  std::uint32_t checkState_ = 0;
  std::int32_t probeId_ = 0;
  std::unique_ptr<HarlTcpConnect> probe_;
  HarlNetworkCheckerConnAdapter adapter_{this};
  bool sendDue_ = false;
  TTimerCallBack sendTimerCb_{&OnSendTimer, this};
  std::unique_ptr<TimerHolder> sendTimer_;
  std::int64_t sendTime_ = 0;
  std::int32_t probeSeq_ = 0;
  std::int64_t keyTime_ = 0;
  std::map<std::int32_t, std::int64_t> pending_;
  // Every Wi-Fi address failed: the next probe opens at the next tick.
  bool waitForTick_ = false;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
