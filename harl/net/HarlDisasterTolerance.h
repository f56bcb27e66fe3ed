#pragma once
// Watches request time-outs: when at least `maxCount` time-outs spread over at least
// `maxCmdCount` different commands arrive while the link counts as connected, with no
// answered counting command in between, it asks the network manager to reconnect (reason 32,
// consecutive packet time-outs) and starts counting again.
//
// States: disconnected (initial; nothing counts) → connectSuccess → connected (counting) →
// disconnect → disconnected. Commands on the white list, or whose service part (before the
// first ".") is on it, never count.
//
// A complete unit; nothing creates it yet (the packet module would feed the packets, the
// network manager the connection events). Lives on "harlthread".

#include <cstdint>
#include <set>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/IHarlPacketNetworkMgr.h"

namespace harl {

class CNetworkRequestSO;
class CNetworkResponseSO;

class HarlDisasterTolerance {
 public:
  static constexpr int kReasonConsecutivePacketTimeout = 32;

  explicit HarlDisasterTolerance(IHarlReconnectTarget* networkMgr);

  // "maxCount|maxCmdCount"; fewer than two parts change nothing.
  void updateConfig(const std::string& config);
  void connectSuccess();
  void disconnect();
  void reset();
  void onPacketRecv(const CNetworkResponseSO& response);
  void onPacketRecvTimeout(const CNetworkRequestSO& request);
  void doReconnectCheckIfApplicable();
  bool isVailCommand(const std::string& command) const;

  std::int32_t maxCount() const { return maxCount_; }
  std::int32_t maxCmdCount() const { return maxCmdCount_; }
  std::int32_t count() const { return count_; }

 private:
  IHarlReconnectTarget* networkMgr_;
  std::int32_t maxCount_ = 10;
  std::int32_t maxCmdCount_ = 3;
  std::set<std::string> commands_;
  std::int32_t count_ = 0;
  std::set<std::string> whiteList_{"Heartbeat.Alive", "Client.CorrectTime", "PhSigLcId.Check"};
  bool disconnected_ = true;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
