#include "harl/HarlSDK/source/HarlAdapter.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/HarlSDK/source/HarlParamUpdate.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/IHarlNetworkMgrInterface.h"
#include "harl/net/IHarlPacketAdapterInterface.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/service/CAuthModule.h"
#include "platform/Crypto.h"
#include "platform/RunLoopThread.h"

namespace harl {

namespace {

constexpr char kAdapterTag[] = "@PK";
constexpr int kMaxTimeoutSec = 480;

std::mutex gFactoryMu;
// Never destroyed: an adapter may be made on any thread while the process exits.
HarlModuleFactory& Factory() {
  static auto* const factory = new HarlModuleFactory(MakeHarlTransportFactory());
  return *factory;
}

// Reads an unsigned decimal ("%u"); 0 when unreadable.
std::uint32_t ReadUnsigned(const std::string& text) {
  unsigned v = 0;
  if (std::sscanf(text.c_str(), "%u", &v) != 1) return 0;
  return v;
}

// The account record the login hand-over, the signature refresh and the quick reply carry.
struct LoginRecord {
  std::string uin, a2, d2, key, ksid;
  // The account, both tickets and the session key: what keyed requests need.
  bool complete() const { return !uin.empty() && !a2.empty() && !d2.empty() && !key.empty(); }
};
LoginRecord ReadLoginRecord(const Dict& d) {
  return {DictString(d, "uin"), FromBytes(DictBytes(d, "a2")), FromBytes(DictBytes(d, "d2")),
          FromBytes(DictBytes(d, "key")), FromBytes(DictBytes(d, "ksid"))};
}

}  // namespace

void SetHarlModuleFactory(HarlModuleFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMu);
  Factory() = std::move(factory);
}

HarlAdapter::HarlAdapter(std::uint32_t appId, std::int32_t* firstAppSeqId,
                         HarlCallbackAdapter::Threads threads,
                         std::weak_ptr<HarlSDKCallbackProtocol> upper, platform::Clock& clock)
    : set_(std::make_unique<HarlModuleSet>()) {
  HARL_LOG(1, kAdapterTag, "harl sdk version:%s", kHarlFrameworkVersion);
  HarlModuleSet& s = *set_;
  s.appId = appId;
  s.clock = &clock;
  s.appIds.appId = appId;
  HarlModuleSet* setPtr = set_.get();
  s.dataAdapter = std::make_unique<HarlDataAdapter>([setPtr]() -> int {
    return setPtr->transport.networkMgr ? setPtr->transport.networkMgr->connMode() : 0;
  });
  s.callbackAdapter = std::make_unique<HarlCallbackAdapter>(
      threads, *s.dataAdapter, std::move(upper), [setPtr]() -> int {
        return setPtr->transport.networkMgr ? setPtr->transport.networkMgr->GetBgConnState() : 0;
      });
  s.seqMgr = std::make_unique<NetSeqIdMgr>();
  s.authModule = std::make_unique<CAuthModule>(clock);
  s.authModule->loadAllUins();
  s.authModule->detachFromThread();
  s.paramMgr = std::make_unique<HarlParamMgr>();
  s.cmdSets = std::make_unique<SpecialCmdSets>();
  HarlModuleFactory factory;
  {
    std::lock_guard<std::mutex> lock(gFactoryMu);
    factory = Factory();
  }
  if (factory) s.transport = factory(s);
  if (!s.transport.packetModule) {
    HARL_LOG(1, kAdapterTag, "no packet module: requests will fail");
  }
  CConfigModule::Neighbours n;
  n.packetModule = s.transport.packetModule.get();
  n.serverList = s.transport.serverList.get();
  n.networkMgr = s.transport.networkMgr.get();
  n.httpEngine = s.transport.httpEngine.get();
  n.eventReporter = s.transport.eventReporter;
  n.serverTime = s.callbackAdapter.get();
  s.configModule = std::make_unique<CConfigModule>(n, *s.seqMgr, appId, clock);
  if (firstAppSeqId) *firstAppSeqId = s.seqMgr->GetFirstAppSeq();
}

HarlAdapter::~HarlAdapter() {
  // The manager (with its engine and connections) goes before the packet module it reports
  // to, and both before what the transport half keeps for them.
  HarlModuleSet& s = *set_;
  s.configModule.reset();
  s.transport.networkMgr.reset();
  s.transport.packetModule.reset();
  s.transport.httpEngine.reset();
  s.transport.serverList.reset();
  s.transport.keepAlive.reset();
}

void HarlAdapter::doInitImpl() {
  LANTREL_DCHECK_ON(checker_);
  auto& t = set_->transport;
  if (t.packetModule) t.packetModule->Init();
  if (t.networkMgr) t.networkMgr->Init(t.packetModule.get());
  HARL_LOG(1, kAdapterTag, "#################### harl sdk init finished!!! App:%s-%s",
           GetHostBundleId(), GetHostAppVersion());
}

void HarlAdapter::assignSSOSvrImpl(const std::string& ip, int port, int protocol) {
  LANTREL_DCHECK_ON(checker_);
  set_->configModule->AssignSSOServer(ip, static_cast<std::uint32_t>(port),
                                      static_cast<std::uint8_t>(protocol));
}

void HarlAdapter::connectImpl() {
  LANTREL_DCHECK_ON(checker_);
  if (auto* m = set_->transport.networkMgr.get()) {
    m->HarlConnect(false);
  } else {
    HARL_LOG(1, kAdapterTag, "connectImpl: no connection manager");
  }
}

void HarlAdapter::switchIPConnectImpl() {
  LANTREL_DCHECK_ON(checker_);
  auto* m = set_->transport.networkMgr.get();
  if (m && m->GetBgConnState() != 2) m->HarlSwitchIPConnect();
}

void HarlAdapter::disconnectImpl() {
  LANTREL_DCHECK_ON(checker_);
  if (auto* m = set_->transport.networkMgr.get()) m->HarlDisConnect();
}

void HarlAdapter::switchHttpConnImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const int isHttp = static_cast<int>(DictInt(d, "isHttp"));
  HARL_LOG(1, kAdapterTag, "switchHttpConnImpl,isHttp:%d", isHttp);
  if (set_->transport.setForceHttp) set_->transport.setForceHttp(isHttp != 0);
  disconnectImpl();
  connectImpl();
}

void HarlAdapter::bgConnectImpl() {
  LANTREL_DCHECK_ON(checker_);
  auto* m = set_->transport.networkMgr.get();
  if (m && m->GetBgConnState() != 1) m->HarlConnect(true);
}

void HarlAdapter::bgDisconnectImpl() {
  LANTREL_DCHECK_ON(checker_);
  auto* m = set_->transport.networkMgr.get();
  if (m && m->GetBgConnState() != 1) m->HarlDisConnect();
}

void HarlAdapter::notifyPreLoginImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const std::string account = DictString(d, "account");
  HARL_LOG(1, kAdapterTag, "notifyPreLoginImpl, account:%s", account.c_str());
  if (!account.empty()) set_->authModule->notifyPreLogin(account);
}

void HarlAdapter::notifyLoginSuccessImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const LoginRecord r = ReadLoginRecord(d);
  HARL_LOG(1, kAdapterTag, "notifyLoginSuccessImpl, uin=%s,%d:%d:%d:%d", r.uin.c_str(),
           static_cast<int>(r.a2.size()), static_cast<int>(r.d2.size()),
           static_cast<int>(r.key.size()), static_cast<int>(r.ksid.size()));
  if (!r.complete()) return;
  set_->authModule->notifyLoginSuccess(r.uin, r.a2, r.d2, r.key, r.ksid);
  if (auto* p = set_->transport.packetModule.get()) p->OnLoginSuccess();
}

void HarlAdapter::notifyRefreshSigsImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const LoginRecord r = ReadLoginRecord(d);
  HARL_LOG(1, kAdapterTag, "notifyRefreshSigsImpl, uin=%s,%d:%d:%d", r.uin.c_str(),
           static_cast<int>(r.a2.size()), static_cast<int>(r.d2.size()),
           static_cast<int>(r.key.size()));
  if (!r.complete()) return;
  set_->authModule->notifyRefreshSigs(r.uin, r.a2, r.d2, r.key);
  if (auto* p = set_->transport.packetModule.get()) p->OnRefreshSigs();
}

void HarlAdapter::notifyClearSigsImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const std::string uin = DictString(d, "uin");
  HARL_LOG(1, kAdapterTag, "notifyClearSigsImpl, uin=%s", uin.c_str());
  set_->authModule->notifyClearSigs(uin);
}

void HarlAdapter::notifyLogoutImpl() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kAdapterTag, "notifyLogoutImpl");
  set_->authModule->notifyLogout();
  if (auto* p = set_->transport.packetModule.get()) p->OnLogout();
}

void HarlAdapter::rejectRequest(const std::string& cmd, std::int32_t seq, const char* why) {
  set_->callbackAdapter->NotifyPacketFail(kFailNoAuthOnReq, cmd, seq, 0, 0, 0, why);
}

void HarlAdapter::sendPacketImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const int type = static_cast<int>(DictInt(d, "type"));
  if (type < 1 || type > 4) return;
  const std::string uin = DictString(d, "uin");
  if (type == 4) {
    HARL_LOG(1, kAdapterTag, "sendPacketImpl, afterLogoutEnd");
    if (uin.empty()) HARL_LOG(1, kAdapterTag, "send packet after logout end, uin null error");
    return;
  }
  const std::string cmd = DictString(d, "cmd");
  const Bytes data = DictBytes(d, "data");
  const auto seq = static_cast<std::int32_t>(DictInt(d, "seqId"));
  const auto timeout = static_cast<std::int32_t>(DictInt(d, "timeout"));
  const auto sendPriority = static_cast<std::int32_t>(DictInt(d, "sendPriority"));
  const auto answerFlag = static_cast<std::int32_t>(DictInt(d, "answerFlag"));
  const auto resendNum = static_cast<std::int32_t>(DictInt(d, "resendNum"));
  const auto isNotResend = static_cast<std::int32_t>(DictInt(d, "isNotResend"));
  const std::string msgLogStr = DictString(d, "msgLogStr");
  const bool abortWhenNoNet = DictInt(d, "abortWhenNoNet") != 0;
  HARL_LOG(5, kAdapterTag,
           "sendPacketImpl, type:%d, uin:%s, ssocmd:%s, data:%d, seq:%d, timeout:%d, pri:%d, "
           "ans:%d, resend:%d, isNotResend:%d, abortWhenNoNet:%d",
           type, uin.c_str(), cmd.c_str(), static_cast<int>(data.size()), seq, timeout,
           sendPriority, answerFlag, resendNum, isNotResend, abortWhenNoNet ? 1 : 0);
  if (cmd.empty() || data.empty()) {
    HARL_LOG(1, kAdapterTag, "send packet, param error: cmd or data is nil");
    rejectRequest(cmd, seq, "param error: cmd or data is nil");
    return;
  }
  if (!set_->seqMgr->IsValidSeq(seq)) {
    HARL_LOG(1, kAdapterTag, "send packet, param error: seqId is invalid");
    rejectRequest(cmd, seq, "param error: seqId is invalid");
    return;
  }
  if (type == 2) {
    const std::string a2 = FromBytes(DictBytes(d, "a2"));
    const std::string d2 = FromBytes(DictBytes(d, "d2"));
    const std::string key = FromBytes(DictBytes(d, "key"));
    if (uin.empty() || a2.empty() || d2.empty() || key.empty()) {
      HARL_LOG(1, kAdapterTag, "send packet with uin, auth error, a2:%d, d2:%d, key:%d",
               static_cast<int>(a2.size()), static_cast<int>(d2.size()),
               static_cast<int>(key.size()));
      rejectRequest(cmd, seq, "auth error");
      return;
    }
    set_->authModule->setSendAuth(uin, a2, d2, key);
  }
  auto* packet = set_->transport.packetModule.get();
  if (!packet) {
    rejectRequest(cmd, seq, "no packet module");
    return;
  }
  const bool wifi = set_->transport.networkMgr && set_->transport.networkMgr->IsWifi();
  const int defaultTimeout =
      wifi ? set_->paramMgr->wifiPkgTimeout() : set_->paramMgr->xgPkgTimeout();
  auto request = std::make_unique<CNetworkRequestSO>();
  request->event = CNetworkEvent(cmd, CVoUin(20, uin), FromBytes(data));
  request->seq = seq;
  request->timeout = timeout > kMaxTimeoutSec ? kMaxTimeoutSec
                     : timeout < 2            ? defaultTimeout
                                              : timeout;
  request->initialTimeout = request->timeout;
  request->sendPriority = static_cast<std::int8_t>(sendPriority & 0xff);
  request->resendNum = static_cast<std::int8_t>(resendNum & 0xff);
  request->isNotResend = static_cast<std::uint8_t>(isNotResend & 0xff);
  request->answerFlag = timeout < 0 ? 0 : static_cast<std::uint8_t>(answerFlag & 0xff);
  request->msgLogStr = msgLogStr;
  packet->HarlSendPacket(std::move(request), abortWhenNoNet);
}

void HarlAdapter::cancelPacketImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  if (auto* p = set_->transport.packetModule.get()) {
    p->HarlCancelPacket(static_cast<std::int32_t>(DictInt(d, "seqId")));
  }
}

void HarlAdapter::checkHarlHistorySigsImpl(Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  d["ret"] = "0";
}

void HarlAdapter::endImpl() {
  LANTREL_DCHECK_ON(checker_);
  if (auto* p = set_->transport.packetModule.get()) p->OnLogout();
}

void HarlAdapter::clearSendQueueImpl() {
  LANTREL_DCHECK_ON(checker_);
  if (auto* p = set_->transport.packetModule.get()) p->ClearSendQueue();
}

void HarlAdapter::SSOPackImpl(Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const std::string cmd = DictString(d, "cmd");
  const Bytes data = DictBytes(d, "data");
  if (cmd.empty() || data.empty()) {
    HARL_LOG(1, kAdapterTag, "SSOPackImpl, param error: cmd or data is nil");
    return;
  }
  CNetworkRequestSO discarded;
  discarded.event = CNetworkEvent(cmd, CVoUin(20, DictString(d, "uin")), FromBytes(data));
  discarded.seq = static_cast<std::int32_t>(DictInt(d, "seqId"));
}

void HarlAdapter::SSOUnpackImpl(Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const Bytes stream = DictBytes(d, "packetStreamData");
  if (stream.empty()) {
    HARL_LOG(1, kAdapterTag, "SSOUnpackImpl,param error");
    return;
  }
}

void HarlAdapter::updateHarlParamImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  UpdateHarlParamImpl(d, *set_->paramMgr, set_->transport.networkMgr.get(),
                      set_->transport.packetModule.get());
}

void HarlAdapter::updateVoDataInHarlImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  UpdateVoDataInHarlImpl(&d, *set_->cmdSets);
}

void HarlAdapter::setExternalIMEIImpl(const std::string& imei) {
  LANTREL_DCHECK_ON(checker_);
  SetExternalIMEI(imei);
}

std::string HarlAdapter::GetClientIPImpl() {
  auto* m = set_->transport.networkMgr.get();
  return m ? m->GetClientIP() : std::string();
}

void HarlAdapter::getIMEIImpl(Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  d["ret"] = GetIMEI();
}

void HarlAdapter::getBlockPakcetCountImpl(Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  auto* p = set_->transport.packetModule.get();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", p ? p->GetBlockPacketCount() : 0);
  d["ret"] = std::string(buf);
}

void HarlAdapter::getClientSecurityImpl(Dict& d) {
  const std::string uin = DictString(d, "uin");
  const Bytes a2 = DictBytes(d, "a2");
  if (uin.empty() || a2.empty()) {
    HARL_LOG(1, kAdapterTag, "getClientSecurityImpl,param error,uin len:%d, a2 len:%d",
             static_cast<int>(uin.size()), static_cast<int>(a2.size()));
    return;
  }
  std::uint8_t inner[16];
  Md5Digest(inner, uin.data(), uin.size());
  const std::string text = platform::crypto::hexLower(inner, sizeof inner) + uin;
  std::uint8_t outer[16];
  Md5Digest(outer, text.data(), text.size());
  d["ret"] = platform::crypto::hexLower(outer, sizeof outer);
}

void HarlAdapter::refreshSSOServerListImpl() {
  LANTREL_DCHECK_ON(checker_);
  set_->configModule->RequestHttpServerList(CConfigModule::kListHostRefresh);
}

void HarlAdapter::setLanguageLCIDImpl(const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  if (text.empty()) return;
  const std::uint32_t v = ReadUnsigned(text);
  HARL_LOG(1, kAdapterTag, "setLanguageLCIDImpl,lcid:%u", v);
  if (v != 0) set_->languageId.store(static_cast<std::uint16_t>(v & 0xffff));
}

void HarlAdapter::setOpenAppidImpl(const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  if (text.empty()) return;
  const std::uint32_t v = ReadUnsigned(text);
  HARL_LOG(1, kAdapterTag, "setOpenAppid,lcid:%u", v);
  if (v != 0) {
    set_->openAppId.store(v);
    set_->appIds.openAppId = v;
  }
}

void HarlAdapter::assignAuthForQuickReplyImpl(const Dict& d) {
  LANTREL_DCHECK_ON(checker_);
  const LoginRecord r = ReadLoginRecord(d);
  HARL_LOG(5, kAdapterTag,
           "quick reply assignAuthForQuick a2's len=%d, d2's len=%d, key's len=%d, ksid's len=%d",
           static_cast<int>(r.a2.size()), static_cast<int>(r.d2.size()),
           static_cast<int>(r.key.size()), static_cast<int>(r.ksid.size()));
  set_->authModule->notifyLoginSuccess(r.uin, r.a2, r.d2, r.key, r.ksid);
}

void SSOPushCrash::ohNo() { std::_Exit(-1); }

}  // namespace harl
