#pragma once
// The TCP block check: when replies stop coming, the packet module sends a "Heartbeat.Alive"
// probe to tell a blocked link from a slow one.
//
//   idle (probe seq 0) --doCheck--> checking: probe sent, 4-s switch timer, 30-s check timer
//   checking --matching response--> idle, listener told "not blocked"
//   checking --stop--> idle
//   checking --4 s, quick HTTP on--> idle (stop), connection manager's onPacketTimeout
//   checking --4 s, quick HTTP off--> nothing
//   checking --30 s--> listener told "blocked"; stays checking until stop or the late answer
//
// Lives on "harlthread"; timers fire there.

#include <cstdint>
#include <memory>

#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"

namespace harl {

class CNetworkResponseSO;
class HarlParamMgr;
class IHarlNetworkBlockCheckResult;
class IHarlNetworkMgr;
class IHarlPacketInterface;
class NetSeqIdMgr;

class NetworkBlockChecker {
 public:
  NetworkBlockChecker(IHarlNetworkBlockCheckResult* listener, IHarlPacketInterface* packetModule,
                      IHarlNetworkMgr* networkMgr, NetSeqIdMgr& seqMgr, const HarlParamMgr& params);
  ~NetworkBlockChecker();

  void doCheck();
  void onResponse(const CNetworkResponseSO& response);
  void stop();

  std::int32_t probeSeqForTesting() const { return probeSeq_; }

  static constexpr double kSwitchToHttpSec = 4;
  static constexpr double kCheckTimeoutSec = 30;

 private:
  static int OnCheckTimeout(void* self);
  static int OnSwitchToHttpTimeout(void* self);
  void StopTimers();

  IHarlNetworkBlockCheckResult* listener_;
  IHarlPacketInterface* packetModule_;
  IHarlNetworkMgr* networkMgr_;
  NetSeqIdMgr& seqMgr_;
  const HarlParamMgr& params_;

  platform::ThreadChecker checker_ = HarlThreadChecker();
  std::unique_ptr<TimerHolder> checkTimer_;
  TTimerCallBack checkCallback_;
  std::int32_t probeSeq_ = 0;
  std::unique_ptr<TimerHolder> switchTimer_;
  TTimerCallBack switchCallback_;
};

}  // namespace harl
