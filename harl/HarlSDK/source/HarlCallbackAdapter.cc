#include "harl/HarlSDK/source/HarlCallbackAdapter.h"

#include <cinttypes>

#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/HarlSDK/source/HarlIPInfo.h"
#include "harl/HarlSDK/source/HarlSDKCallbackProtocol.h"
#include "harl/base/HarlLog.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace harl {

namespace {

constexpr size_t kFlowBatch = 10;

std::string Lld(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, v);
  return buf;
}

}  // namespace

const char* PacketStateName(int state) {
  static const char* const kNames[] = {"toSend", "sendOk", "success", "fail"};
  return state >= 1 && state <= 4 ? kNames[state - 1] : "*";
}

const char* FailReasonName(int reason) {
  static const char* const kNames[] = {"noNetOnReq",    "noNetOnResp",   "noAuthOnReq",
                                       "SSOError",      "timeoutOnReq",  "timeoutOnResp",
                                       "noResendOnReq", "noResendOnResp"};
  return reason >= 1 && reason <= 8 ? kNames[reason - 1] : "*";
}

HarlCallbackAdapter::HarlCallbackAdapter(Threads threads, HarlDataAdapter& mirror,
                                         std::weak_ptr<HarlSDKCallbackProtocol> upper,
                                         std::function<int()> connOwner)
    : threads_(threads),
      mirror_(mirror),
      upper_(std::move(upper)),
      connOwner_(std::move(connOwner)),
      alive_(std::make_shared<bool>(true)) {
  flowBatch_.reserve(kFlowBatch);
}

HarlCallbackAdapter::~HarlCallbackAdapter() { *alive_ = false; }

void HarlCallbackAdapter::toMain(std::function<void(HarlSDKCallbackProtocol&)> call) {
  std::weak_ptr<HarlSDKCallbackProtocol> upper = upper_;
  threads_.mainLoop->post([upper, call = std::move(call)] {
    if (auto u = upper.lock()) call(*u);
  });
}

void HarlCallbackAdapter::NotifyNetworkState(int reason, int connType, int state,
                                             const std::string& ip, int port, int connNum) {
  const int owner = connOwner_ ? connOwner_() : 0;
  Dict mirror{{"isBg", std::to_string(owner == 2 ? 1 : 0)},
              {"connType", std::to_string(connType)},
              {"state", std::to_string(state)}};
  mirror_.onHarlNetworkStateUpdated(mirror);
  if (owner == 2) return;
  Dict upper{{"isShowUI", std::to_string(reason == 2 || reason == 3 ? 1 : 0)},
             {"connType", std::to_string(connType)},
             {"state", std::to_string(state)},
             {"ssoip", ip},
             {"ssoport", std::to_string(port)},
             {"connNum", std::to_string(connNum)},
             {"isAppInvoke", std::to_string(reason == 2 ? 1 : 0)}};
  toMain([upper](HarlSDKCallbackProtocol& u) { u.onHarlNetworkState(upper); });
}

void HarlCallbackAdapter::NotifyApnState(int state) {
  Dict d{{"state", std::to_string(state)}};
  toMain([d](HarlSDKCallbackProtocol& u) { u.onHarlApnState(d); });
}

void HarlCallbackAdapter::NotifySocketHandle(int handle) {
  Dict d{{"socketHandle", std::to_string(handle)}};
  toMain([d](HarlSDKCallbackProtocol& u) { u.onHarlNetworkSocketHandle(d); });
}

void HarlCallbackAdapter::NotifyPacketSuccess(const std::string& cmd, std::int32_t seq,
                                              std::uint32_t totalLength, std::uint64_t sendTimeMs,
                                              std::uint64_t recvTimeMs, const std::string& recvUin,
                                              const std::string& body, bool sentByHttp) {
  Dict d{{"state", std::to_string(kPacketSuccess)},
         {"serviceCmd", cmd},
         {"seq", std::to_string(seq)},
         {"totalLength", std::to_string(totalLength)},
         {"sendTime", Lld(static_cast<std::int64_t>(sendTimeMs))},
         {"recvTime", Lld(static_cast<std::int64_t>(recvTimeMs))},
         {"recvUin", recvUin},
         {"recvData", ToBytes(body)},
         {"isSendByHTTP", platform::Value(sentByHttp ? 1 : 0)}};
  std::weak_ptr<HarlSDKCallbackProtocol> upper = upper_;
  threads_.safeThread->post([upper, d = std::move(d)] {
    if (auto u = upper.lock()) u->onHarlPacketState(d);
  });
}

void HarlCallbackAdapter::NotifyPacketFail(int reason, const std::string& cmd, std::int32_t seq,
                                           std::uint32_t totalLength, std::uint64_t sendTimeMs,
                                           std::uint64_t recvTimeMs, const std::string& errTips) {
  Dict d{{"state", std::to_string(kPacketFail)},
         {"failReason", std::to_string(reason)},
         {"serviceCmd", cmd},
         {"seq", std::to_string(seq)},
         {"totalLength", std::to_string(totalLength)},
         {"sendTime", Lld(static_cast<std::int64_t>(sendTimeMs))},
         {"recvTime", Lld(static_cast<std::int64_t>(recvTimeMs))},
         {"errTips", errTips}};
  std::weak_ptr<HarlSDKCallbackProtocol> upper = upper_;
  threads_.safeThread->post([upper, d = std::move(d)] {
    if (auto u = upper.lock()) u->onHarlPacketState(d);
  });
}

void HarlCallbackAdapter::deliverFlowBatchLocked() {
  std::vector<Dict> batch;
  batch.swap(flowBatch_);
  flowBatch_.reserve(kFlowBatch);
  toMain([batch](HarlSDKCallbackProtocol& u) { u.onHarlSocketFlow(batch); });
}

void HarlCallbackAdapter::NotifySocketFlow(int type, std::int64_t bytes, const std::string& cmd) {
  std::lock_guard<std::mutex> lock(flowMu_);
  if (type == -1) {
    if (!flowBatch_.empty()) deliverFlowBatchLocked();
    return;
  }
  if (flowBatch_.size() >= kFlowBatch) deliverFlowBatchLocked();
  flowBatch_.push_back(
      Dict{{"type", std::to_string(type)}, {"bytes", Lld(bytes)}, {"serviceCmd", cmd}});
}

void HarlCallbackAdapter::NotifySSOReturn(const std::string& uin, std::int32_t code,
                                          const std::string& text) {
  Dict d{{"uin", uin}, {"errCode", std::to_string(code)}, {"errStr", text}};
  toMain([d](HarlSDKCallbackProtocol& u) { u.onHarlSSOReturn(d); });
}

void HarlCallbackAdapter::NotifyPollIpOver(bool over) {
  Dict d{{"isOver", std::to_string(over ? 1 : 0)}};
  std::weak_ptr<bool> alive = alive_;
  HarlDataAdapter* mirror = &mirror_;
  threads_.mainLoop->post([alive, mirror, d] {
    if (auto a = alive.lock(); a && *a) mirror->onHarlPollIpUpdated(d);
  });
}

void HarlCallbackAdapter::NotifyServerTime(std::int64_t serverTimeSec,
                                           std::int64_t packetTimeCostMs,
                                           std::int64_t localRecvTimeMs) {
  Dict d{{"serverTime", platform::Value(serverTimeSec)},
         {"packetTimeCost", platform::Value(packetTimeCostMs)},
         {"localRecvTime", platform::Value(localRecvTimeMs)}};
  std::weak_ptr<bool> alive = alive_;
  HarlDataAdapter* mirror = &mirror_;
  threads_.mainLoop->post([alive, mirror, d] {
    if (auto a = alive.lock(); a && *a) mirror->onHarlServerTimeUpdated(d);
  });
  toMain([d](HarlSDKCallbackProtocol& u) { u.onHarlServerTimeUpdated(d); });
}

void HarlCallbackAdapter::NotifyPhoneNetworkType(int type) {
  mirror_.onHarlPhoneNetworkTypeUpdated(Dict{{"type", std::to_string(type)}});
  toMain([type](HarlSDKCallbackProtocol& u) { u.onHarlPhoneNetworkType(type); });
}

void HarlCallbackAdapter::NotifyHttpIPList(const std::vector<HarlSsoAddress>& wifiList,
                                           const std::vector<HarlSsoAddress>& otherList,
                                           bool isWifi) {
  std::vector<HarlIPInfo> list;
  for (const auto& a : isWifi ? wifiList : otherList) list.push_back(HarlIPInfo{a.ip, a.port, 0});
  std::weak_ptr<bool> alive = alive_;
  HarlDataAdapter* mirror = &mirror_;
  threads_.mainLoop->post([alive, mirror, list] {
    if (auto a = alive.lock(); a && *a) mirror->onHarlHttpIPListUpdated(list);
  });
}

void HarlCallbackAdapter::NotifyIllegalApp() {
  toMain([](HarlSDKCallbackProtocol& u) { u.onHarlIllegalApp(); });
}

void HarlCallbackAdapter::NotifyNotGrayUser(const std::string& uin) {
  Dict d{{"uin", uin}};
  toMain([d](HarlSDKCallbackProtocol& u) { u.onHarlNotGrayUser(d); });
}

void HarlCallbackAdapter::GetAuthForSidewayTcp(std::string* uin, std::string* a2, std::string* d2,
                                               std::string* key, std::string* ksid) {
  auto upper = upper_.lock();
  if (!upper || !upper->answersGetAuthForSidewayTcp()) return;
  Dict auth;
  threads_.harlThread->postAndWait([&] { upper->getAuthForSidewayTcp(auth); });
  if (auth.empty()) return;
  *uin = DictString(auth, "uin");
  *a2 = FromBytes(DictBytes(auth, "a2"));
  *d2 = FromBytes(DictBytes(auth, "d2"));
  *key = FromBytes(DictBytes(auth, "key"));
  *ksid = FromBytes(DictBytes(auth, "ksid"));
}

void HarlCallbackAdapter::onHTTPStatus(int statusCode) {
  std::weak_ptr<HarlSDKCallbackProtocol> upper = upper_;
  threads_.callbackQueue->post([upper, statusCode] {
    HARL_LOG(1, "@NN", "onHTTPStatus:%d", statusCode);
    auto u = upper.lock();
    if (u && u->answersOnHTTPStatus()) u->onHTTPStatus(Dict{{"statusCode", statusCode}});
  });
}

}  // namespace harl
