#pragma once
// The SSO packet module: every request of the access layer is queued here, framed and
// enciphered when the active link asks for the next packet, matched with its reply, timed out,
// kept over a reconnect and reported exactly once upward (state 3 or 4; a cancelled request is
// never reported).
//
// Request course:
//   intake --(session-key command, account without keys)--> keyWaitList
//   intake / requeue --> sendQueue (by priority, equal priorities in arrival order)
//   sendQueue --onToSendPacket (frame built, ticket given)--> OnPacketSent
//       --answer awaited--> replyQueue --reply / error code / time-out--> reported
//       --no answer awaited--> reported (3)
//   replyQueue, sendQueue --disconnect--> resendList (or failed (4, 2) when isNotResend)
//   resendList, keyWaitList --NotifyPreSendData / OnLoginSuccess--> sendQueue
//
// Failure reasons: 1 no network (abortWhenNoNet), 2 disconnect and isNotResend, 3 cleared,
// logged out or no usable session key, 4 SSO error code or a reply whose body cannot be read
// (error text kUnreadableReplyTips), 5 time-out before a reply was awaited, 6 no reply within
// the time-out, 11 command not allowed on the active link.
//
// What the module accepts from the wire: replies to plain and zero-key requests and error-code
// replies from any frame; a success reply to a session-key request only from a frame deciphered
// under that account's key (current or previous); a push (a frame matching no waiting request)
// only from such a session-key frame and only over TCP. "SSO.HelloPush" is only echoed. A reply
// whose body cannot be read is never delivered: the request it answers (under the same rules)
// fails at once and a later reply to it is dropped; a push with such a body is dropped without
// an acknowledgement.
//
// Durations (createTime, lastCheckTime, blockedTime, the check step) run on the injected
// clock's monotonic time; sendTimeMs, recvTimeMs and the last-send record are wall time.
//
// Lives on "harlthread": every method is called there, and its timers fire there.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/IHarlDataDelegate.h"
#include "harl/net/IHarlNetworkMgrObserver.h"
#include "harl/net/IHarlPacketAdapterInterface.h"
#include "harl/net/NetworkRecords.h"

namespace platform {
class Clock;
}

namespace harl {

class CAuthModule;
class CConfigModule;
class CCookieManager;
class CRequestBase;
class CResponseBase;
class HarlParamMgr;
class IHarlCallbackAdapter;
class IHarlDataAdapter;
class IHarlNetworkEnv;
class IHarlPacketNetworkMgr;
class ISSIDMgr;
class NetSeqIdMgr;
class NetworkBlockChecker;
class SpecialCmdSets;
class TimerHolder;
struct HarlAppId;
struct HarlLastSendRecord;
struct TTimerCallBack;

struct SendQueueItem {
  std::unique_ptr<CNetworkRequestSO> request;
  std::uint32_t ticket = 0;
  std::uint64_t sendTimeMs = 0;
};

struct ClientStats {
  std::int32_t samples = 0;
  std::int64_t sumMs = 0;
  std::int32_t timeouts = 0;
};

class HarlPacketModule : public IHarlPacketAdapterInterface,
                         public IHarlDataDelegate,
                         public IHarlNetworkMgrObserver,
                         public IHarlNetworkBlockCheckResult {
 public:
  // Neighbours are borrowed and outlive the module; any may be null in tests except the clock,
  // the account module, the sequence manager and the parameters.
  struct Deps {
    platform::Clock* clock = nullptr;
    CAuthModule* auth = nullptr;
    NetSeqIdMgr* seqMgr = nullptr;
    const HarlParamMgr* params = nullptr;
    const SpecialCmdSets* cmdSets = nullptr;
    CConfigModule* config = nullptr;
    IHarlPacketNetworkMgr* networkMgr = nullptr;
    IHarlNetworkMgr* networkMgrBase = nullptr;  // the same manager, for the block checker
    IHarlNetworkEnv* networkEnv = nullptr;
    IServerListInterface* serverList = nullptr;
    ISSIDMgr* ssidMgr = nullptr;
    IHarlEventReporter* eventReporter = nullptr;
    IHarlCallbackAdapter* callback = nullptr;
    IHarlDataAdapter* dataAdapter = nullptr;
    HarlLastSendRecord* lastSend = nullptr;
    const HarlAppId* appId = nullptr;
  };

  explicit HarlPacketModule(Deps deps);
  ~HarlPacketModule() override;
  HarlPacketModule(const HarlPacketModule&) = delete;
  HarlPacketModule& operator=(const HarlPacketModule&) = delete;

  // The configuration module is created after the packet module.
  void SetConfigModule(CConfigModule* config) { d_.config = config; }

  // Framework adapter.
  void Init() override {}
  void OnLoginSuccess() override;
  void OnRefreshSigs() override {}
  void OnLogout() override;
  // The module works on its own copy.
  void HarlSendPacket(std::unique_ptr<CNetworkRequestSO> request, bool abortWhenNoNet) override;
  void HarlSendPacket(const CNetworkRequestSO& request, bool abortWhenNoNet);
  void HarlCancelPacket(std::int32_t seq) override;
  std::int32_t GetBlockPacketCount() override { return blockedCount_; }
  static bool NeedSessionKey(const std::string& command);
  static bool IsPlainCmd(const std::string& command);
  CCookieManager& GetCookieManager() { return *cookieManager_; }
  void SetMessageBlock() { messageBlock_ = true; }
  void ClearSendQueue() override;
  bool BuildHelloPacket(std::int32_t seq, std::string* frame);
  bool CanParseRespPacket(const std::string& bytes);
  CNetworkResponseSO parseRespPacket(const std::string& bytes);
  void StartBlockCheck();
  bool BuildPacketForHttp(const SendQueueItem* item, int channel, std::string* frame);

  // IHarlPacketInterface.
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> request) override;
  void QueueRequest(std::unique_ptr<CNetworkRequestSO> request) override;

  // IHarlDataDelegate.
  const CNetworkRequestSO* HasPacketToSend() override;
  bool onToSendPacket(int channel, OutPacket* out) override;
  void OnPacketSent(int channel, std::uint32_t ticket, std::uint32_t length) override;
  void onRecvPacket(int channel, const std::string& bytes) override;
  // A response decoded elsewhere carries no proof of its key: it is taken as a plain frame.
  void onRecvPacket(const CNetworkResponseSO& response, int channel) override;
  void OnPacketSendFail(int channel, std::int32_t seq) override;
  void TrySendQueue() override;

  // IHarlNetworkMgrObserver.
  void NotifyConnectAttempt() override;
  void NotifyToConnect(int reason) override;
  void NotifyConnectSuccess() override;
  void NotifyConnectFail() override;
  void NotifyDisConnect() override;
  void NotifySigleDisConnect() override;
  void NotifyPreSendData() override;
  void NotifyPreSendDataFail() override;

  // IHarlNetworkBlockCheckResult.
  void onHarlNetworkBlockCheckResult(bool blocked) override;

  // Run by the check timer every 5 seconds.
  void OnCheckRequestTimeout();

  void OnPacketState(int state, int reason, const CNetworkRequestSO* request,
                     const CNetworkResponseSO* response, bool isSendByHttp,
                     const std::string& errTips = std::string());
  void HandleSSORetCode(const std::string& uin, std::int32_t code, const std::string& text);

  static constexpr double kCheckIntervalSec = 5;
  static constexpr size_t kMaxUnawaited = 1024;

  // Test views.
  size_t sendQueueSizeForTesting() const { return sendQueue_.size(); }
  size_t replyQueueSizeForTesting() const { return replyQueue_.size(); }
  size_t keyWaitSizeForTesting() const { return keyWaitList_.size(); }
  size_t resendSizeForTesting() const { return resendList_.size(); }
  bool checkTimerRunningForTesting() const { return checkTimer_ != nullptr; }
  const ClientStats& statsForTesting() const { return stats_; }
  std::deque<const CNetworkRequestSO*> sendQueueOrderForTesting() const;
  std::deque<const CNetworkRequestSO*> replyQueueOrderForTesting() const;
  std::deque<const CNetworkRequestSO*> keyWaitOrderForTesting() const;
  NetworkBlockChecker& blockCheckerForTesting() { return *blockChecker_; }

 private:
  struct Decoded;

  void sendPacketNoCombine(const CNetworkRequestSO& request);
  void EnqueueRequest(std::unique_ptr<CNetworkRequestSO> request);
  void PushToSendQueue(std::unique_ptr<CNetworkRequestSO> request);
  void QueueInternal(std::unique_ptr<CNetworkRequestSO> request, std::int8_t priority);
  bool HasKeys(const CNetworkRequestSO& request) const;
  std::list<SendQueueItem>::iterator FirstSendable();
  // False when a session-key frame has no usable key; the caller fails the request.
  bool CreateRequestBase(int channel, SendQueueItem& item, CRequestBase* base);
  bool EncodeRequestContentL(CRequestBase* base, const std::string& block, std::uint8_t type);
  std::string FormatStats();
  std::string FormatIdentity() const;
  // MaskForLog of the device identifier, kept for the last value seen.
  const std::string& MaskedImei(const std::string& imei);

  bool DecodeResponse(const std::string& bytes, Decoded* out);
  bool DecodeResponseContentL(const CResponseBase& base, std::string* plain, bool* keyed);
  void Dispatch(const Decoded& decoded, int channel);
  void FailOnUnreadableReply(const Decoded& decoded, int channel);
  void FlushAll(int reason);
  void FailList(std::list<SendQueueItem>& queue, int reason);
  void FailList(std::list<std::unique_ptr<CNetworkRequestSO>>& list, int reason);
  void ParkOrFailQueued();
  void RequeueWaitingRequests();
  void AskReconnect(int reason);
  void StartCheckTimer();
  void StopCheckTimer();
  bool AllEmpty() const;
  std::uint32_t MonoSec() const;
  std::uint64_t WallMs() const;
  int ActiveConnMode() const;
  // A request that takes no further reply (sent without awaiting one, or failed on a reply that
  // could not be read) is remembered until its time-out runs out, so that a reply the service
  // sends anyway (same number, same command) is recognised as the reply it is and never handed
  // upward as a push.
  void RememberUnawaited(const CNetworkRequestSO& request);
  bool IsUnawaitedReply(std::int32_t seq, const std::string& cmd);

  Deps d_;
  std::list<SendQueueItem> sendQueue_;
  std::list<SendQueueItem> replyQueue_;
  std::list<std::unique_ptr<CNetworkRequestSO>> keyWaitList_;
  std::list<std::unique_ptr<CNetworkRequestSO>> resendList_;
  struct Unawaited {
    std::int32_t seq;
    std::string cmd;
    std::uint32_t untilSec;  // MonoSec()
  };
  std::deque<Unawaited> unawaited_;  // oldest first, at most kMaxUnawaited
  std::uint32_t nextTicket_ = 1;
  std::unique_ptr<TimerHolder> checkTimer_;
  std::unique_ptr<TTimerCallBack> checkCallback_;
  std::uint32_t lastCheckTime_ = 0;
  std::unique_ptr<CCookieManager> cookieManager_;
  std::string maskedImeiOf_;  // "harlthread"
  std::string maskedImei_;
  ClientStats stats_;
  std::unique_ptr<NetworkBlockChecker> blockChecker_;
  std::int32_t blockedCount_ = 0;
  bool messageBlock_ = false;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
