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

#include "harl/net/IHarlHttpEngineEx.h"
#include "harl/net/TcpChecker.h"

namespace platform {
class Clock;
}

namespace harl {

class HarlParamMgr;
class IHarlLinkNeighbours;

class HarlNetworkChecker : public IHarlNetworkChecker, public HarlProbeChecker {
 public:
  static constexpr double kSendIntervalSec = 3;
  static constexpr std::int64_t kMaxAnswerSec = 9;
  static constexpr std::int64_t kMinConnectedSec = 4;
  static constexpr std::int64_t kPendingLimitSec = 30;

  HarlNetworkChecker(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                     platform::Clock* clock);

  // IHarlNetworkChecker.
  void startTcpCheck() override;
  void cancelTcpCheck() override;

  using HarlProbeChecker::onRecvPacket;
  bool onToSendPacket(int channel, OutPacket* out) override;
  void onRecvPacket(int channel, const std::string& bytes) override;

 private:
  void openProbe();
  void onProbeConnected() override;
  void onFailure(std::int32_t code) override;
  void onSendTimer() override;

  std::int32_t probeSeq_ = 0;
  std::int64_t keyTime_ = 0;
  std::map<std::int32_t, std::int64_t> pending_;
  // Every Wi-Fi address failed: the next probe opens at the next tick.
  bool waitForTick_ = false;
};

}  // namespace harl
