#pragma once
// The framework modules' one way upward: turns their values into dictionaries and delivers them
// on fixed threads to the connection-state mirror (`HarlDataAdapter`) and to the upper callback
// object (`HarlSDKCallbackProtocol`, the access layer's `HarlDelegate`).
//
// Raised on "harlthread" by the packet module, the connection manager, the server-list module,
// the network environment and the configuration module. Delivery, never waiting unless said:
//   packet states (success 3, failure 4)        → upper, on "harlsafethread"
//   network state                               → mirror at once; upper on the main loop unless
//                                                 the connection owner is the background (2)
//   phone network type                          → mirror at once; upper on the main loop
//   poll-over, server time, HTTP address list   → mirror on the main loop (server time also to
//                                                 the upper object)
//   apn, socket handle, socket flow, SSO return,
//   illegal app, not-gray user                  → upper on the main loop
//   sideway TCP auth                            → upper on "harlthread", waiting
//   HTTP status                                 → upper on the serial "HarlCallbackAdapter queue"
// The upper object is held weakly: a delivery arriving after it is gone does nothing.
//
// Thread safety: any thread (the socket-flow batch is guarded by flowMu_).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlDict.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/IHarlCallbackAdapter.h"

namespace platform {
class MainLoop;
class RunLoopThread;
class SerialQueue;
}  // namespace platform

namespace harl {

class HarlDataAdapter;
class HarlSDKCallbackProtocol;

// Packet states as the framework numbers them (failure reasons: IHarlCallbackAdapter.h).
enum HarlPacketState : int {
  kPacketToSend = 1,
  kPacketSendOk = 2,
  kPacketSuccess = 3,
  kPacketFail = 4
};
// "toSend" … "fail" and "noNetOnReq" … "noResendOnResp"; "*" outside the tables.
const char* PacketStateName(int state);
const char* FailReasonName(int reason);

class HarlCallbackAdapter : public IHarlServerTimeObserver, public IHarlCallbackAdapter {
 public:
  struct Threads {
    platform::MainLoop* mainLoop = nullptr;
    platform::RunLoopThread* harlThread = nullptr;
    platform::RunLoopThread* safeThread = nullptr;
    platform::SerialQueue* callbackQueue = nullptr;  // "HarlCallbackAdapter queue"
  };

  // `connOwner` answers the connection manager's owner (1 foreground, 2 background, 0 none).
  HarlCallbackAdapter(Threads threads, HarlDataAdapter& mirror,
                      std::weak_ptr<HarlSDKCallbackProtocol> upper, std::function<int()> connOwner);
  ~HarlCallbackAdapter() override;

  void NotifyNetworkState(int reason, int connType, int state, const std::string& ip, int port,
                          int connNum);
  void NotifyApnState(int state);
  void NotifySocketHandle(int handle);
  void NotifyPacketSuccess(const std::string& cmd, std::int32_t seq, std::uint32_t totalLength,
                           std::uint64_t sendTimeMs, std::uint64_t recvTimeMs,
                           const std::string& recvUin, const std::string& body,
                           bool sentByHttp) override;
  void NotifyPacketFail(int reason, const std::string& cmd, std::int32_t seq,
                        std::uint32_t totalLength, std::uint64_t sendTimeMs,
                        std::uint64_t recvTimeMs, const std::string& errTips) override;
  // type -1 flushes the batch.
  void NotifySocketFlow(int type, std::int64_t bytes, const std::string& cmd);
  void NotifySSOReturn(const std::string& uin, std::int32_t code, const std::string& text) override;
  void NotifyPollIpOver(bool over);
  void NotifyServerTime(std::int64_t serverTimeSec, std::int64_t packetTimeCostMs,
                        std::int64_t localRecvTimeMs) override;
  void NotifyPhoneNetworkType(int type);
  // The Wi-Fi list when `isWifi`, else the other one.
  void NotifyHttpIPList(const std::vector<HarlSsoAddress>& wifiList,
                        const std::vector<HarlSsoAddress>& otherList, bool isWifi);
  void NotifyIllegalApp();
  void NotifyNotGrayUser(const std::string& uin);
  // Outputs stay untouched when the upper object does not answer or fills nothing.
  void GetAuthForSidewayTcp(std::string* uin, std::string* a2, std::string* d2, std::string* key,
                            std::string* ksid);
  void onHTTPStatus(int statusCode);

 private:
  void toMain(std::function<void(HarlSDKCallbackProtocol&)> call);
  void deliverFlowBatchLocked();

  Threads threads_;
  HarlDataAdapter& mirror_;
  std::weak_ptr<HarlSDKCallbackProtocol> upper_;
  std::function<int()> connOwner_;
  // Keeps posted mirror updates from running after this adapter is gone.
  std::shared_ptr<bool> alive_;

  std::mutex flowMu_;
  std::vector<Dict> flowBatch_;  // guarded by flowMu_
};

}  // namespace harl
