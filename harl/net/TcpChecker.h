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
class IHarlLinkNeighbours;

// Releases a probe on a later turn of "harlthread".
void HarlReleaseProbeLater(std::unique_ptr<HarlTcpConnect> probe);
// Whole seconds of the clock's monotonic time.
std::int64_t HarlCheckerNowSec(const platform::Clock* clock);

class HarlProbeChecker;

class HarlProbeConnAdapter : public HarlTcpStateDelegate {
 public:
  explicit HarlProbeConnAdapter(HarlProbeChecker* checker) : checker_(checker) {}
  ~HarlProbeConnAdapter() override { checker_ = nullptr; }
  void onConnect(std::int32_t connId, std::int32_t state,
                 std::optional<std::int64_t> exParam) override;

 private:
  HarlProbeChecker* checker_;
};

// What both probes share: the probe connection and its numbering, the repeating send timer and
// the probe's data delegate, of which only the hello and the answer are theirs.
class HarlProbeChecker : public IHarlDataDelegate {
 public:
  ~HarlProbeChecker() override;

  // IHarlDataDelegate (the probe's).
  const CNetworkRequestSO* HasPacketToSend() override { return nullptr; }
  void OnPacketSent(int, std::uint32_t, std::uint32_t) override {}
  void onRecvPacket(const CNetworkResponseSO&, int) override {}
  void OnPacketSendFail(int, std::int32_t) override {}
  void TrySendQueue() override {}
  using IHarlDataDelegate::onRecvPacket;

  // The probe's connection state: 7 connected, 4..18 otherwise a failure.
  void onProbeState(std::int32_t state);

  std::uint32_t checkStateForTesting() const { return checkState_; }
  HarlTcpConnect* probeForTesting() const { return probe_.get(); }
  std::int32_t probeIdForTesting() const { return probeId_; }

 protected:
  // Everything is borrowed and outlives the checker.
  HarlProbeChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                   platform::Clock* clock);

  // A new probe numbered one below the last, not connected yet.
  void newProbe();
  void dropProbe();
  // Starts the repeating send timer unless it runs.
  void ensureSendTimer(double intervalSec);
  virtual void onProbeConnected() = 0;
  virtual void onFailure(std::int32_t code) = 0;
  virtual void onSendTimer() = 0;

  IHarlLinkNeighbours* n_;
  const HarlParamMgr* params_;
  platform::Clock* clock_;
  std::uint32_t checkState_ = 0;
  std::int32_t probeId_ = 0;
  std::unique_ptr<HarlTcpConnect> probe_;
  bool sendDue_ = false;
  std::int64_t sendTime_ = 0;
  std::unique_ptr<TimerHolder> sendTimer_;
  platform::ThreadChecker checker_ = HarlThreadChecker();

 private:
  static int OnSendTimer(void* self);

  HarlProbeConnAdapter adapter_{this};
  TTimerCallBack sendTimerCb_{&OnSendTimer, this};
};

class HarlTcpChecker : public IHarlTcpChecker, public HarlProbeChecker {
 public:
  static constexpr double kSendIntervalSec = 60;
  static constexpr std::int64_t kMaxAnswerSec = 9;

  HarlTcpChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                 platform::Clock* clock);

  // IHarlTcpChecker.
  void arm() override;
  void tick() override;
  void cancelTcpCheck() override;

  using HarlProbeChecker::onRecvPacket;
  bool onToSendPacket(int channel, OutPacket* out) override;
  void onRecvPacket(int channel, const std::string& bytes) override;

 private:
  void startCheck();
  void openProbe();
  void onProbeConnected() override;
  void onFailure(std::int32_t code) override;
  void onSendTimer() override;

  std::int64_t armTime_ = 0;
};

}  // namespace harl
