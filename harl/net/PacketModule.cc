#include "harl/net/PacketModule.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/ISSIDMgr.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/net/ResponseMsg.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/service/CAuthModule.h"
#include "platform/Clock.h"

namespace harl {
namespace {

const std::uint8_t kZeroKey[16] = {};
const std::string kEmptyBody("\x00\x00\x00\x04", 4);

enum ConnectReason : int {
  kReasonBlocked = 32,
  kReasonServer302 = 33,
  kReasonAddrReplaced = 34,
  kReasonForceDisconnect = 35,
};

const std::set<std::string>& ZeroKeyCommands() {
  static const std::set<std::string> kCommands = {
      "Heartbeat.Alive",
      "Heartbeat.Ping",
      "Client.CorrectTime",
      "GrayUinPro.Check",
      "ConfigService.ClientReq",
      "PhSigLcId.Check",
      "login.auth",
      "tessel.name2uin",
      "tessel.login",
      "tessel.exchange_emp",
      "tessel.trans_emp",
      "tessel.fastlogin",
      "account.RequestVerifyTessel_emp",
      "account.RequestReBindMblTessel_emp",
      "tessel64.exchange_emp",
      "tessel64.trans_emp",
      "tessel64.login",
      "tessel64.login_test",
      "tessel64.trans_emp_test",
      "tessel64.name2uin",
      "ConnAuthSvr.get_app_info_emp",
      "ConnAuthSvr.get_auth_api_list_emp",
      "ConnAuthSvr.sdk_auth_api_emp",
      "imopen_passthrough.callback_emp",
      "ombra.userdata",
      "loginfb.register",
  };
  return kCommands;
}

// Replies that end their request without a packet-state notice.
bool IsSilentReply(const std::string& cmd) {
  static const std::set<std::string> kCommands = {
      "PhSigLcId.Check", "GrayUinPro.Check", "login.auth",   "login.chgTok",
      "account.reg",     "account.search",   "login.getSid",
  };
  return kCommands.count(cmd) != 0;
}

bool IsFlushingCode(std::int32_t code) {
  switch (code) {
    case -10106:
    case -10103:
    case -10009:
    case -10006:
    case -10005:
    case -10004:
    case -10003:
    case -10001:
      return true;
    default:
      return false;
  }
}

std::string Cut63(std::string s) {
  if (s.size() > 63) s.resize(63);
  return s;
}

int CheckTimerFired(void* self) {
  static_cast<HarlPacketModule*>(self)->OnCheckRequestTimeout();
  return 0;
}

}  // namespace

struct HarlPacketModule::Decoded {
  CNetworkResponseSO response;
  std::uint8_t encryptType = 0;
  // Type 1, deciphered under the current or previous key of a known account.
  bool keyed = false;
  // The head was read but the body was not: it is never delivered.
  bool unreadable = false;
};

HarlPacketModule::HarlPacketModule(Deps deps)
    : d_(deps),
      checkCallback_(std::make_unique<TTimerCallBack>()),
      cookieManager_(std::make_unique<CCookieManager>()) {
  checkCallback_->func = &CheckTimerFired;
  checkCallback_->userData = this;
  blockChecker_ =
      std::make_unique<NetworkBlockChecker>(this, this, d_.networkMgrBase, *d_.seqMgr, *d_.params);
}

HarlPacketModule::~HarlPacketModule() { StopCheckTimer(); }

std::uint32_t HarlPacketModule::MonoSec() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(d_.clock->now().time_since_epoch()).count());
}

std::uint64_t HarlPacketModule::WallMs() const {
  return static_cast<std::uint64_t>(d_.clock->wallMs());
}

int HarlPacketModule::ActiveConnMode() const {
  return d_.networkMgr ? d_.networkMgr->connMode() : EHarlConnMode_Unknown;
}

bool HarlPacketModule::NeedSessionKey(const std::string& command) {
  return ZeroKeyCommands().count(command) == 0;
}

bool HarlPacketModule::IsPlainCmd(const std::string& command) {
  return command == "Heartbeat.Alive" || command == "Heartbeat.Ping" ||
         command == "Client.CorrectTime";
}

bool HarlPacketModule::HasKeys(const CNetworkRequestSO& request) const {
  return !NeedSessionKey(request.event.serviceCmd) ||
         d_.auth->FindAccount(request.event.uin.uin) != nullptr;
}

// ---- Intake ------------------------------------------------------------------------------

void HarlPacketModule::HarlSendPacket(std::unique_ptr<CNetworkRequestSO> request,
                                      bool abortWhenNoNet) {
  LANTREL_DCHECK_ON(checker_);
  if (request) HarlSendPacket(*request, abortWhenNoNet);
}

void HarlPacketModule::HarlSendPacket(const CNetworkRequestSO& request, bool abortWhenNoNet) {
  LANTREL_DCHECK_ON(checker_);
  if (abortWhenNoNet && d_.networkEnv && d_.networkEnv->netStatus() == 0) {
    HARL_LOG(1, "@PK", "no net, abort:%s", request.event.serviceCmd.c_str());
    OnPacketState(4, kFailNoNetOnReq, &request, nullptr, false);
    return;
  }
  sendPacketNoCombine(request);
}

void HarlPacketModule::sendPacketNoCombine(const CNetworkRequestSO& original) {
  auto request = std::make_unique<CNetworkRequestSO>(original);
  request->createTime = MonoSec();
  if (request->timeout <= 30) request->timeout += 5;
  request->initialTimeout = request->timeout;
  OnPacketState(1, 0, request.get(), nullptr, false);

  const std::string& cmd = request->event.serviceCmd;
  int mode = ActiveConnMode();
  if (d_.cmdSets) {
    if (mode == EHarlConnMode_Tcp && d_.cmdSets->IsHttpOnly(cmd)) {
      HARL_LOG(1, "@XX", "send packet error: tcp link --- %s", cmd.c_str());
      OnPacketState(4, kFailWrongLink, request.get(), nullptr, false);
      return;
    }
    if ((mode == EHarlConnMode_Http || mode == EHarlConnMode_SidewayHttp) &&
        d_.cmdSets->IsTcpOnly(cmd)) {
      HARL_LOG(1, "@XX", "send packet error: http link --- %s", cmd.c_str());
      OnPacketState(4, kFailWrongLink, request.get(), nullptr, false);
      return;
    }
  }
  request->sendPriority = std::clamp<std::int8_t>(request->sendPriority, 0, 100);
  request->resendNum = std::clamp<std::int8_t>(request->resendNum, 0, 5);
  if (cmd.rfind("VideoSvc.", 0) == 0) request->sendPriority = 101;
  if (d_.networkMgr && (d_.networkMgr->isTcpConnected() || d_.networkMgr->isHttpConnected())) {
    request->sentWhileConnected = 1;
  }
  if (NeedSessionKey(cmd) && d_.auth->FindAccount(request->event.uin.uin) == nullptr) {
    if (cmd == "MessageSvc.PbSendMsg") {
      HARL_LOG(1, "@XX", "send MessageSvc.PbSendMsg uin:%s, ssocmd:%s, data:%d, seq:%d, timeout:%d",
               request->event.uin.uin.c_str(), cmd.c_str(),
               static_cast<int>(request->event.data.size()), request->seq, request->timeout);
    }
    HARL_LOG(1, "@XX", "without AuthPacket uin:%s, ssocmd:%s, data:%d, seq:%d, timeout:%d",
             request->event.uin.uin.c_str(), cmd.c_str(),
             static_cast<int>(request->event.data.size()), request->seq, request->timeout);
    keyWaitList_.push_back(std::move(request));
  } else {
    EnqueueRequest(std::move(request));
  }
  StartCheckTimer();
}

void HarlPacketModule::EnqueueRequest(std::unique_ptr<CNetworkRequestSO> request) {
  if (NeedSessionKey(request->event.serviceCmd) && request->event.uin.uin.empty()) {
    OnPacketState(4, kFailNoAuthOnReq, request.get(), nullptr, false);
    return;
  }
  PushToSendQueue(std::move(request));
  TrySendQueue();
}

void HarlPacketModule::PushToSendQueue(std::unique_ptr<CNetworkRequestSO> request) {
  if (request->event.uin.uin.empty()) request->event.uin.uin = "0";
  const std::int8_t priority = request->sendPriority;
  auto it = sendQueue_.end();
  while (it != sendQueue_.begin()) {
    auto prev = std::prev(it);
    if (prev->request->sendPriority >= priority) break;
    it = prev;
  }
  SendQueueItem item;
  item.request = std::move(request);
  sendQueue_.insert(it, std::move(item));
}

void HarlPacketModule::QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO> request) {
  LANTREL_DCHECK_ON(checker_);
  if (!request) return;
  request->createTime = MonoSec();
  QueueInternal(std::move(request), 110);
}

void HarlPacketModule::QueueRequest(std::unique_ptr<CNetworkRequestSO> request) {
  LANTREL_DCHECK_ON(checker_);
  if (!request) return;
  request->createTime = MonoSec();
  QueueInternal(std::move(request), 109);
}

// Also the path of requests sent again: their createTime travels with them.
void HarlPacketModule::QueueInternal(std::unique_ptr<CNetworkRequestSO> request,
                                     std::int8_t priority) {
  LANTREL_DCHECK_ON(checker_);
  request->seq = d_.seqMgr->fixSeq(request->seq);
  request->sendPriority = priority;
  PushToSendQueue(std::move(request));
  TrySendQueue();
}

void HarlPacketModule::TrySendQueue() {
  LANTREL_DCHECK_ON(checker_);
  if (sendQueue_.empty()) return;
  StartCheckTimer();
  if (d_.networkMgr && d_.networkMgr->insureConnected()) d_.networkMgr->trySendPacket();
}

// ---- Frames ------------------------------------------------------------------------------

std::list<SendQueueItem>::iterator HarlPacketModule::FirstSendable() {
  for (auto it = sendQueue_.begin(); it != sendQueue_.end(); ++it) {
    if (HasKeys(*it->request)) return it;
  }
  return sendQueue_.end();
}

const CNetworkRequestSO* HarlPacketModule::HasPacketToSend() {
  LANTREL_DCHECK_ON(checker_);
  auto it = FirstSendable();
  return it == sendQueue_.end() ? nullptr : it->request.get();
}

std::string HarlPacketModule::FormatStats() {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%lld,%d", stats_.samples,
                static_cast<long long>(stats_.sumMs), stats_.timeouts);
  stats_ = ClientStats{};
  return text;
}

std::string HarlPacketModule::FormatIdentity() const {
  return Cut63("|" + GetIMSI() + "|I" + GetHostAppVersion());
}

bool HarlPacketModule::CreateRequestBase(int channel, SendQueueItem& item, CRequestBase* base) {
  CNetworkRequestSO& request = *item.request;
  const std::string& cmd = request.event.serviceCmd;
  if (request.event.uin.uin == "0" && !d_.auth->currentUin().empty()) {
    HARL_LOG(1, "@XX", "harl fix send packet uin, %s:%d:%s - %s", cmd.c_str(), request.seq,
             request.event.uin.uin.c_str(), d_.auth->currentUin().c_str());
    request.event.uin.uin = d_.auth->currentUin();
  }
  int networkType = d_.networkEnv ? d_.networkEnv->currentNetWorkType() : 0;
  if (networkType == 0)
    HARL_LOG(1, "@XX", "FIXME: networkType is NotReachable when sending packet!");

  CRequestContent content(CRequestContent::kLayoutRequest);
  content.networkType = static_cast<std::uint8_t>(networkType);
  content.seq = request.seq;
  content.appId = d_.appId ? d_.appId->appId : 0;
  content.openAppId = d_.appId ? d_.appId->openAppId : 0;
  content.command = cmd;
  content.body = request.event.data;
  content.imei = GetIMEI();
  content.extra =
      (cmd == "PushService.get" ? Cut63(FormatStats()) : std::string()) + FormatIdentity();
  content.cookie = cookieManager_->GetCookie();
  HARL_LOG(6, "@XX", "seqno:%d, imei:%s, trim:%d, protocol:v%d", request.seq,
           MaskForLog(content.imei).c_str(), 0, 8);
  const bool keyed = NeedSessionKey(cmd);
  if (keyed) {
    const AuthAccount* account = d_.auth->FindAccount(request.event.uin.uin);
    if (account) {
      content.a2 = account->a2;
      content.ksid = account->ksid;
      if (account->a2.empty()) HARL_LOG(2, "@XX", "!!!sso pack, A2 is null");
    } else {
      HARL_LOG(1, "@XX", "FATAL ERROR:shit, sigs lost, uin:%s, pcmd:%s, seqId:%d",
               request.event.uin.uin.c_str(), cmd.c_str(), request.seq);
    }
  }
  (void)channel;
  std::string block = SerializeToString(content);
  base->seq = request.seq;
  base->uin = request.event.uin;
  if (IsPlainCmd(cmd)) return EncodeRequestContentL(base, block, kSsoEncPlain);
  return EncodeRequestContentL(base, block, keyed ? kSsoEncSessionKey : kSsoEncZeroKey);
}

bool HarlPacketModule::EncodeRequestContentL(CRequestBase* base, const std::string& block,
                                             std::uint8_t type) {
  base->encryptType = type;
  base->ticket.clear();
  if (type == kSsoEncPlain) {
    base->block = block;
    return true;
  }
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  if (type == kSsoEncZeroKey) {
    crypt.SetKey(kZeroKey, sizeof kZeroKey);
  } else {
    const AuthAccount* account = d_.auth->FindAccount(base->uin.uin);
    if (!account) {
      HARL_LOG(1, "@XX", "FATAL ERROR:shit, sigs lost, uin:%s", base->uin.uin.c_str());
      return false;
    }
    if (account->key.size() != 16) {
      // Never send under a key the server cannot know (nor under a guessed one).
      HARL_LOG(2, "@XX", "!!!sso pack, key is null");
      return false;
    }
    base->ticket = account->d2;
    crypt.SetKey(account->key.data(), account->key.size());
  }
  int length = crypt.EncryptedLength(static_cast<int>(block.size()));
  std::string out(static_cast<size_t>(length), '\0');
  crypt.Encrypt(block.data(), static_cast<int>(block.size()), out.data(), length);
  out.resize(static_cast<size_t>(length));
  base->block = std::move(out);
  return true;
}

bool HarlPacketModule::onToSendPacket(int channel, OutPacket* out) {
  LANTREL_DCHECK_ON(checker_);
  for (;;) {
    auto it = FirstSendable();
    if (it == sendQueue_.end()) return false;
    CRequestBase base(2000, it->request->seq);
    if (!CreateRequestBase(channel, *it, &base)) {
      std::unique_ptr<CNetworkRequestSO> request = std::move(it->request);
      sendQueue_.erase(it);
      OnPacketState(4, kFailNoAuthOnReq, request.get(), nullptr, false);
      continue;
    }
    CNetworkRequestSO& request = *it->request;
    out->frame = SerializeToString(base);
    it->ticket = nextTicket_++;
    out->ticket = it->ticket;
    char description[256];
    std::snprintf(description, sizeof description, "[sso seq:%d, sso cmd:%s, packet size:%d]",
                  request.seq, request.event.serviceCmd.c_str(),
                  static_cast<int>(out->frame.size()));
    out->description = description;
    out->seq = request.seq;
    out->command = request.event.serviceCmd;
    out->timeout = request.timeout;
    it->sendTimeMs = WallMs();
    if (request.sendTimeMs == 0) request.sendTimeMs = it->sendTimeMs;
    if (d_.eventReporter) d_.eventReporter->updateConnAndRecvEvent_PacketTime(it->sendTimeMs, 0);
    const char* verb = channel == kHarlChannelHttp ? "send(http)" : "send";
    if (!request.msgLogStr.empty()) {
      std::string ip = d_.networkMgr ? d_.networkMgr->connIP() : std::string();
      int port = d_.networkMgr ? d_.networkMgr->connPort() : 0;
      HARL_LOG(1, "@PK",
               "%s|%s|%d|%u|%s|%d|%s, pcmd:%s, seqId:%d, send priority:%d, timeout:%d, answer "
               "flag:%d, resend num:%d, packet size:%d - %s",
               verb, ip.c_str(), port, d_.appId ? d_.appId->appId : 0u, GetIMEI().c_str(),
               request.seq, request.msgLogStr.c_str(), request.event.serviceCmd.c_str(),
               request.seq, request.sendPriority, request.timeout, request.answerFlag,
               request.resendNum, static_cast<int>(out->frame.size()), GetHostAppVersion());
    } else {
      HARL_LOG(1, "@PK",
               "%s, pcmd:%s, seqId:%d, send priority:%d, timeout:%d, answer flag:%d, resend "
               "num:%d, packet size:%d - %s",
               verb, request.event.serviceCmd.c_str(), request.seq, request.sendPriority,
               request.timeout, request.answerFlag, request.resendNum,
               static_cast<int>(out->frame.size()), GetHostAppVersion());
    }
    if (d_.cmdSets && d_.cmdSets->Contains(request.event.serviceCmd)) {
      HARL_LOG(1, "@NN", "[reg begin]+++++++++++++++++++reg packet in sdk: to send - %s",
               out->description.c_str());
    }
    return true;
  }
}

bool HarlPacketModule::BuildPacketForHttp(const SendQueueItem* item, int channel,
                                          std::string* frame) {
  LANTREL_DCHECK_ON(checker_);
  if (item == nullptr || !item->request) return false;
  CRequestBase base(2000, item->request->seq);
  if (!CreateRequestBase(channel, const_cast<SendQueueItem&>(*item), &base)) return false;
  *frame = SerializeToString(base);
  return true;
}

void HarlPacketModule::OnPacketSent(int channel, std::uint32_t ticket, std::uint32_t length) {
  LANTREL_DCHECK_ON(checker_);
  if (d_.lastSend) d_.lastSend->lastSendSec = static_cast<std::int64_t>(WallMs() / 1000);
  auto it = std::find_if(sendQueue_.begin(), sendQueue_.end(),
                         [&](const SendQueueItem& i) { return i.ticket == ticket && ticket != 0; });
  if (it == sendQueue_.end()) {
    TrySendQueue();
    return;
  }
  SendQueueItem item = std::move(*it);
  sendQueue_.erase(it);
  item.request->totalLength = length;
  OnPacketState(2, 0, item.request.get(), nullptr, channel == kHarlChannelHttp);
  if (item.request->answerFlag & CNetworkRequestSO::kAnswerAwaited) {
    replyQueue_.push_back(std::move(item));
  } else {
    RememberUnawaited(*item.request);
    OnPacketState(3, 0, item.request.get(), nullptr, channel == kHarlChannelHttp);
  }
  TrySendQueue();
}

void HarlPacketModule::RememberUnawaited(const CNetworkRequestSO& request) {
  if (request.seq == 0) return;
  const std::uint32_t now = MonoSec();
  std::erase_if(unawaited_, [now](const Unawaited& u) { return u.untilSec < now; });
  if (unawaited_.size() >= kMaxUnawaited) unawaited_.pop_front();
  const std::int32_t window = std::max<std::int32_t>({request.initialTimeout, request.timeout, 1});
  unawaited_.push_back(
      {request.seq, request.event.serviceCmd, now + static_cast<std::uint32_t>(window)});
}

bool HarlPacketModule::IsUnawaitedReply(std::int32_t seq, const std::string& cmd) {
  if (seq == 0 || unawaited_.empty()) return false;
  const std::uint32_t now = MonoSec();
  std::erase_if(unawaited_, [now](const Unawaited& u) { return u.untilSec < now; });
  auto it = std::find_if(unawaited_.begin(), unawaited_.end(),
                         [&](const Unawaited& u) { return u.seq == seq && u.cmd == cmd; });
  return it != unawaited_.end();  // kept: a repeated reply is no push either
}

bool HarlPacketModule::BuildHelloPacket(std::int32_t seq, std::string* frame) {
  LANTREL_DCHECK_ON(checker_);
  CRequestContent content(CRequestContent::kLayoutHello);
  content.networkType =
      static_cast<std::uint8_t>(d_.networkEnv ? d_.networkEnv->currentNetWorkType() : 0);
  content.seq = seq;
  content.appId = d_.appId ? d_.appId->appId : 0;
  content.openAppId = d_.appId ? d_.appId->openAppId : 0;
  content.command = "Heartbeat.Alive";
  content.body = kEmptyBody;
  content.imei = GetIMEI();
  content.extra = FormatIdentity();
  CRequestBase base(2000, seq);
  base.uin = CVoUin(0, "0");
  base.encryptType = kSsoEncPlain;
  base.block = SerializeToString(content);
  *frame = SerializeToString(base);
  return true;
}

// ---- Cancel, clear, logout ---------------------------------------------------------------

void HarlPacketModule::HarlCancelPacket(std::int32_t seq) {
  LANTREL_DCHECK_ON(checker_);
  auto inQueue = std::find_if(sendQueue_.begin(), sendQueue_.end(),
                              [&](const SendQueueItem& i) { return i.request->seq == seq; });
  if (inQueue != sendQueue_.end()) {
    HARL_LOG(1, "@XX", "harl cancel packet,seq:%d", seq);
    sendQueue_.erase(inQueue);
  }
  for (auto* list : {&keyWaitList_, &resendList_}) {
    auto it =
        std::find_if(list->begin(), list->end(),
                     [&](const std::unique_ptr<CNetworkRequestSO>& r) { return r->seq == seq; });
    if (it != list->end()) {
      HARL_LOG(1, "@XX", "harl cancel packet,seq:%d", seq);
      list->erase(it);
    }
  }
}

void HarlPacketModule::FailList(std::list<SendQueueItem>& queue, int reason) {
  std::list<SendQueueItem> taken;
  taken.swap(queue);
  for (auto& item : taken) OnPacketState(4, reason, item.request.get(), nullptr, false);
}

void HarlPacketModule::FailList(std::list<std::unique_ptr<CNetworkRequestSO>>& list, int reason) {
  std::list<std::unique_ptr<CNetworkRequestSO>> taken;
  taken.swap(list);
  for (auto& request : taken) OnPacketState(4, reason, request.get(), nullptr, false);
}

void HarlPacketModule::FlushAll(int reason) {
  LANTREL_DCHECK_ON(checker_);
  FailList(replyQueue_, reason);
  FailList(sendQueue_, reason);
  FailList(resendList_, reason);
  FailList(keyWaitList_, reason);
}

void HarlPacketModule::ClearSendQueue() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## ClearSendQueue");
  FailList(sendQueue_, kFailNoAuthOnReq);
}

void HarlPacketModule::OnLogout() {
  LANTREL_DCHECK_ON(checker_);
  FlushAll(kFailNoAuthOnReq);
}

void HarlPacketModule::OnLoginSuccess() {
  LANTREL_DCHECK_ON(checker_);
  if (d_.config) d_.config->SendCorrectTimeRequest(true);
  RequeueWaitingRequests();
}

// ---- Receiving ---------------------------------------------------------------------------

bool HarlPacketModule::DecodeResponseContentL(const CResponseBase& base, std::string* plain,
                                              bool* keyed) {
  *keyed = false;
  const std::uint8_t* key = nullptr;
  const AuthAccount* account = nullptr;
  switch (base.encryptType) {
    case kSsoEncPlain:
      *plain = base.block;
      return !plain->empty();
    case kSsoEncZeroKey:
      key = kZeroKey;
      break;
    case kSsoEncSessionKey:
      account = d_.auth->FindAccount(base.uin.uin);
      if (account && account->key.size() == 16) {
        key = reinterpret_cast<const std::uint8_t*>(account->key.data());
      } else {
        HARL_LOG(2, "@XX", "VoUin: %s 's Key is NULL!", base.uin.uin.c_str());
      }
      break;
    default:
      HARL_LOG(2, "@XX", "aRspBase.Enc type unknown!");
      return false;
  }
  auto decipher = [&](const std::uint8_t* k) {
    HarlCCrypt crypt;
    crypt.SetMode(0, 0);
    crypt.SetKey(k, 16);
    std::string out(base.block.size(), '\0');
    int length = static_cast<int>(out.size());
    if (!crypt.Decrypt(base.block.data(), static_cast<int>(base.block.size()), out.data(),
                       length)) {
      return false;
    }
    out.resize(static_cast<size_t>(length));
    *plain = std::move(out);
    return true;
  };
  if (key && decipher(key)) {
    *keyed = account != nullptr;
    return true;
  }
  if (key) HARL_LOG(1, "@XX", "HARL Decrypt result false with newkey");
  if (base.encryptType == kSsoEncSessionKey && account && account->oldKey.size() == 16) {
    HARL_LOG(1, "@XX", "HARL Decrypt with oldKey");
    if (decipher(reinterpret_cast<const std::uint8_t*>(account->oldKey.data()))) {
      *keyed = true;
      return true;
    }
    HARL_LOG(1, "@XX", "HARL Decrypt result false with oldkey");
  }
  return false;
}

bool HarlPacketModule::DecodeResponse(const std::string& bytes, Decoded* out) {
  LANTREL_DCHECK_ON(checker_);
  std::string buffer = bytes;
  CResponseBase base;
  CHarlBufStream stream(buffer);
  if (!base.DeSerializeL(stream)) {
    HARL_LOG(2, "@XX", "DeSerializeFromDataL error!");
    return false;
  }
  std::string plain;
  bool keyed = false;
  if (!DecodeResponseContentL(base, &plain, &keyed) || plain.empty()) {
    HARL_LOG(2, "@XX", "data decoded is empty, skip this packet");
    HARL_LOG(2, "@XX", "No NetworkResponse object created, return immediately");
    return false;
  }
  CResponseContent content;
  CHarlBufStream blockStream(plain);
  if (!content.DeSerializeL(blockStream)) {
    if (!content.bodyUnreadable) {
      HARL_LOG(2, "@XX", "DeSerializeFromDataL error!");
      HARL_LOG(2, "@XX", "No NetworkResponse object created, return immediately");
      return false;
    }
    HARL_LOG(2, "@XX", "body unreadable, pcmd:%s, seqId:%d", content.command.c_str(), content.seq);
    out->unreadable = true;
  }
  out->encryptType = base.encryptType;
  out->keyed = keyed;
  out->response.seq = content.seq;
  out->response.retCode = content.retCode;
  out->response.errMsg = content.errMsg;
  out->response.event.serviceCmd = content.command;
  out->response.event.uin = base.uin;
  out->response.event.data = std::move(content.body);
  if (!content.cookie.empty() && !out->unreadable) {
    HARL_LOG(7, "@XX", "Cookie length = %d", static_cast<int>(content.cookie.size()));
    cookieManager_->TakeReplyCookie(content.cookie);
  }
  return true;
}

void HarlPacketModule::onRecvPacket(int channel, const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  MethodTrace trace(8, LogFileName(__FILE__), __func__, __LINE__, "onRecvPacket");
  trace.Begin();
  Decoded decoded;
  if (DecodeResponse(bytes, &decoded)) Dispatch(decoded, channel);
  TrySendQueue();
}

void HarlPacketModule::onRecvPacket(const CNetworkResponseSO& response, int channel) {
  LANTREL_DCHECK_ON(checker_);
  Decoded decoded;
  decoded.response = response;
  Dispatch(decoded, channel);
}

bool HarlPacketModule::CanParseRespPacket(const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  Decoded decoded;
  if (!DecodeResponse(bytes, &decoded) || decoded.unreadable) return false;
  HARL_LOG(1, "@XX", "can parse result cmd:%s, seq:%d", decoded.response.event.serviceCmd.c_str(),
           decoded.response.seq);
  return true;
}

CNetworkResponseSO HarlPacketModule::parseRespPacket(const std::string& bytes) {
  LANTREL_DCHECK_ON(checker_);
  Decoded decoded;
  if (!DecodeResponse(bytes, &decoded) || decoded.unreadable) return CNetworkResponseSO();
  return decoded.response;
}

void HarlPacketModule::Dispatch(const Decoded& decoded, int channel) {
  LANTREL_DCHECK_ON(checker_);
  CNetworkResponseSO response = decoded.response;
  const std::string& cmd = response.event.serviceCmd;
  const bool listed = d_.cmdSets && d_.cmdSets->Contains(cmd);
  if (listed) HARL_LOG(1, "@LO", "recved - %s", cmd.c_str());

  auto match = std::find_if(replyQueue_.begin(), replyQueue_.end(),
                            [&](const SendQueueItem& i) { return i.request->seq == response.seq; });
  if (decoded.unreadable) {
    FailOnUnreadableReply(decoded, channel);
    return;
  }
  const std::int32_t code = response.retCode;
  const bool success = code == 0 || code == -10000 || code == -10007;
  if (success && match != replyQueue_.end()) {
    // A success reply to a session-key request must come under that account's key; anything
    // else is dropped before it touches the request, which then ends by its time-out.
    const std::string& requestCmd = match->request->event.serviceCmd;
    const bool sameCmd =
        !(match->request->answerFlag & CNetworkRequestSO::kAnswerSameCmd) || requestCmd == cmd;
    if (sameCmd && NeedSessionKey(requestCmd) && !IsPlainCmd(requestCmd) && !decoded.keyed) {
      HARL_LOG(1, "@XX", "drop reply without the session key, pcmd:%s, seqId:%d, enc:%d",
               cmd.c_str(), response.seq, decoded.encryptType);
      return;
    }
  }
  const std::uint64_t now = WallMs();
  std::int64_t timeCost = -1;
  if (match != replyQueue_.end()) {
    timeCost = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(match->sendTimeMs);
    match->request->recvTimeMs = now;
    stats_.samples += 1;
    if (now >= match->request->sendTimeMs) {
      stats_.sumMs += static_cast<std::int64_t>(now - match->request->sendTimeMs);
    }
    if (d_.eventReporter) {
      d_.eventReporter->updateConnAndRecvEvent_PacketTime(match->request->sendTimeMs, now);
      d_.eventReporter->endConnAndRecvEvent(1);
    }
  }
  HARL_LOG(1, "@PK", "%s, pcmd:%s, time cost:%d, seqId:%d, uin:%s, retCode:%d, packet size:%d - %s",
           channel == kHarlChannelHttp ? "recv(http)" : "recv", cmd.c_str(),
           static_cast<int>(timeCost), response.seq, response.event.uin.uin.c_str(),
           response.retCode, static_cast<int>(response.event.data.size()), GetHostAppVersion());
  if (listed) {
    HARL_LOG(1, "@NN", "[reg end]+++++++++++++++++++reg packet in sdk: recved - %s", cmd.c_str());
  }
  if (cmd == "QualityTestNew.iPhonePushList") return;
  if (cmd == "CliLogSvc.OmbraUpload") {
    Serialize(GetConnReportPath(), std::string(), false);
    return;
  }

  if (!success) {
    if (code == -10008) {
      if (match != replyQueue_.end()) {
        std::unique_ptr<CNetworkRequestSO> request = std::move(match->request);
        replyQueue_.erase(match);
        HARL_LOG(1, "@XX", "process complete header required:%d", request->seq);
        request->blockedTime = 0;
        QueueInternal(std::move(request), 109);
      }
      return;
    }
    if (match != replyQueue_.end()) {
      std::unique_ptr<CNetworkRequestSO> request = std::move(match->request);
      replyQueue_.erase(match);
      OnPacketState(4, kFailSSOError, request.get(), &response, channel == kHarlChannelHttp);
    } else {
      HARL_LOG(2, "@XX", "this is impossible");
    }
    HARL_LOG(1, "@XX", "process sso error code:%d", code);
    HandleSSORetCode(response.event.uin.uin, code, response.errMsg);
    return;
  }

  const bool isReply = match != replyQueue_.end() &&
                       (!(match->request->answerFlag & CNetworkRequestSO::kAnswerSameCmd) ||
                        match->request->event.serviceCmd == cmd);
  if (isReply) {
    std::unique_ptr<CNetworkRequestSO> request = std::move(match->request);
    replyQueue_.erase(match);
    response.seq = request->seq;
    bool report = true;
    if (cmd == "Client.CorrectTime") {
      if (d_.config) {
        d_.config->HandleConfigPacket(response, std::max<std::int64_t>(timeCost, 0),
                                      static_cast<std::int64_t>(now));
      }
      report = false;
    } else if (IsSilentReply(cmd)) {
      report = false;
    } else if (cmd == "Heartbeat.Alive") {
      blockChecker_->onResponse(response);
      report = false;
    }
    // The framework's own requests end silently here; a caller's request (numbered from the
    // application's range) is always answered.
    if (report || request->seq >= d_.seqMgr->GetFirstAppSeq()) {
      OnPacketState(3, 0, request.get(), &response, channel == kHarlChannelHttp);
    }
    return;
  }

  // The reply to a request that awaited none: that request was already reported complete when
  // it was sent, and its reply is no push.
  if (match == replyQueue_.end() && IsUnawaitedReply(response.seq, cmd)) {
    HARL_LOG(2, "@XX", "drop reply to a request that awaited none, pcmd:%s, seqId:%d", cmd.c_str(),
             response.seq);
    return;
  }

  // A push, or a reply that failed the command check (its request waits for its time-out).
  if (ActiveConnMode() != EHarlConnMode_Tcp || channel == kHarlChannelHttp) {
    HARL_LOG(2, "@XX", "drop push over a non-TCP link, pcmd:%s", cmd.c_str());
    return;
  }
  if (cmd == "SSO.HelloPush") {
    if (d_.config) d_.config->HandleConfigPacket(response, 0, static_cast<std::int64_t>(now));
    return;
  }
  if (!decoded.keyed) {
    HARL_LOG(1, "@XX", "drop push without the session key, pcmd:%s, enc:%d", cmd.c_str(),
             decoded.encryptType);
    return;
  }
  if (cmd == "ConfigPushSvc.PushReq") {
    if (d_.config && d_.config->HandleConfigPacket(response, 0, static_cast<std::int64_t>(now))) {
      return;
    }
    OnPacketState(3, 0, nullptr, &response, false);
    return;
  }
  const CNetworkRequestSO* mismatched = match != replyQueue_.end() ? match->request.get() : nullptr;
  OnPacketState(3, 0, mismatched, &response, false);
}

void HarlPacketModule::FailOnUnreadableReply(const Decoded& decoded, int channel) {
  const CNetworkResponseSO& response = decoded.response;
  const std::string& cmd = response.event.serviceCmd;
  auto match = std::find_if(replyQueue_.begin(), replyQueue_.end(),
                            [&](const SendQueueItem& i) { return i.request->seq == response.seq; });
  // The reply must be one its request would take: the same command where that is asked, and
  // under the account's key for a session-key request. Anything else touches no request.
  bool answers = false;
  if (match != replyQueue_.end()) {
    const CNetworkRequestSO& request = *match->request;
    const std::string& requestCmd = request.event.serviceCmd;
    const bool sameCmd =
        !(request.answerFlag & CNetworkRequestSO::kAnswerSameCmd) || requestCmd == cmd;
    const bool keyOk = !NeedSessionKey(requestCmd) || IsPlainCmd(requestCmd) || decoded.keyed;
    answers = sameCmd && keyOk;
  }
  if (!answers) {
    HARL_LOG(1, "@XX", "drop unreadable packet, pcmd:%s, seqId:%d", cmd.c_str(), response.seq);
    return;
  }
  std::unique_ptr<CNetworkRequestSO> request = std::move(match->request);
  replyQueue_.erase(match);
  request->recvTimeMs = WallMs();
  RememberUnawaited(*request);
  HARL_LOG(1, "@XX", "fail request on unreadable reply, pcmd:%s, seqId:%d", cmd.c_str(),
           request->seq);
  OnPacketState(4, kFailSSOError, request.get(), nullptr, channel == kHarlChannelHttp,
                kUnreadableReplyTips);
}

void HarlPacketModule::OnPacketSendFail(int channel, std::int32_t seq) {
  LANTREL_DCHECK_ON(checker_);
  auto it = std::find_if(replyQueue_.begin(), replyQueue_.end(),
                         [&](const SendQueueItem& i) { return i.request->seq == seq; });
  if (it == replyQueue_.end()) return;
  std::unique_ptr<CNetworkRequestSO> request = std::move(it->request);
  replyQueue_.erase(it);
  QueueInternal(std::move(request), 109);
}

void HarlPacketModule::OnPacketState(int state, int reason, const CNetworkRequestSO* request,
                                     const CNetworkResponseSO* response, bool isSendByHttp,
                                     const std::string& errTips) {
  LANTREL_DCHECK_ON(checker_);
  (void)isSendByHttp;  // the upper layer is always told 0
  if (!d_.callback) return;
  if (state == 4) {
    if (!request) {
      HARL_LOG(2, "@XX", "this is impossible");
      return;
    }
    d_.callback->NotifyPacketFail(reason, request->event.serviceCmd, request->seq,
                                  request->totalLength, request->sendTimeMs, request->recvTimeMs,
                                  errTips);
  } else if (state == 3) {
    if (response) {
      d_.callback->NotifyPacketSuccess(
          response->event.serviceCmd, response->seq, request ? request->totalLength : 0,
          request ? request->sendTimeMs : 0, request ? request->recvTimeMs : 0,
          response->event.uin.uin, response->event.data, false);
    } else if (request) {
      d_.callback->NotifyPacketSuccess(request->event.serviceCmd, request->seq,
                                       request->totalLength, request->sendTimeMs,
                                       request->recvTimeMs, std::string(), std::string(), false);
    }
  }
}

void HarlPacketModule::AskReconnect(int reason) {
  if (!d_.networkMgr) return;
  if (ActiveConnMode() == EHarlConnMode_Tcp) {
    d_.networkMgr->reconnectCheck(reason);
  } else {
    d_.networkMgr->reconnectCheckHttp(reason);
  }
}

void HarlPacketModule::HandleSSORetCode(const std::string& uin, std::int32_t code,
                                        const std::string& text) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@UA", "SSO error code:%d, str:%s", code, text.c_str());
  auto report = [&] {
    if (d_.callback) d_.callback->NotifySSOReturn(uin, code, text);
  };
  if (code == -10104 || code == -10105) {
    // The server ends this client's session: everything queued fails and the link stays down
    // until the application connects again. The process keeps running.
    HARL_LOG(1, "@XX", "server force quit");
    report();
    FlushAll(kFailSSOError);
    AskReconnect(kReasonForceDisconnect);
  } else if (code == -10102) {
    AskReconnect(kReasonForceDisconnect);
    if (!text.empty()) report();
  } else if (IsFlushingCode(code)) {
    report();
    FlushAll(kFailSSOError);
  } else if (code == -302) {
    AskReconnect(kReasonServer302);
  } else {
    report();
  }
}

// ---- Time-outs and connection events -----------------------------------------------------

bool HarlPacketModule::AllEmpty() const {
  return sendQueue_.empty() && replyQueue_.empty() && keyWaitList_.empty() && resendList_.empty();
}

void HarlPacketModule::StartCheckTimer() {
  if (checkTimer_) return;
  lastCheckTime_ = MonoSec();
  checkTimer_ = std::make_unique<TimerHolder>();
  checkTimer_->Start(true, checkCallback_.get(), kCheckIntervalSec);
}

void HarlPacketModule::StopCheckTimer() { checkTimer_.reset(); }

void HarlPacketModule::OnCheckRequestTimeout() {
  LANTREL_DCHECK_ON(checker_);
  const auto started = d_.clock->now();
  if (sendQueue_.size() >= 11) {
    HARL_LOG(5, "@XX", "OnCheckRequestTimeout, too many packets in send queue!!! - %d",
             static_cast<int>(sendQueue_.size()));
  }
  if (replyQueue_.size() >= 11) {
    HARL_LOG(5, "@XX", "OnCheckRequestTimeout, too many packets in recv queue!!! - %d",
             static_cast<int>(replyQueue_.size()));
  }
  const std::uint32_t now = MonoSec();
  const std::uint32_t step = std::max<std::uint32_t>(now - lastCheckTime_, 5);
  lastCheckTime_ = now;
  auto decrementOf = [&](const CNetworkRequestSO& r) -> std::int32_t {
    std::uint32_t age = now >= r.createTime ? now - r.createTime : 0;
    return static_cast<std::int32_t>(std::min(step, age));
  };
  // Returns true when the request ran out.
  auto runDown = [&](CNetworkRequestSO& r, std::int32_t dec) {
    r.timeout -= dec;
    if (r.timeout > 0) return false;
    if (r.resendNum > 0) {
      r.timeout = r.initialTimeout;
      r.resendNum -= 1;
      return false;
    }
    return true;
  };
  const char* version = GetHostAppVersion();

  for (auto it = sendQueue_.begin(); it != sendQueue_.end();) {
    CNetworkRequestSO& r = *it->request;
    if (!runDown(r, decrementOf(r))) {
      ++it;
      continue;
    }
    HARL_LOG(1, "@PK", "process request timeout(not sent), pcmd:%s, seqId:%d - %s",
             r.event.serviceCmd.c_str(), r.seq, version);
    std::unique_ptr<CNetworkRequestSO> owned = std::move(it->request);
    it = sendQueue_.erase(it);
    OnPacketState(4, kFailTimeoutOnReq, owned.get(), nullptr, false);
  }

  bool runBlockCheck = false;
  std::int32_t blocked = 0;
  for (auto& item : replyQueue_) {
    CNetworkRequestSO& r = *item.request;
    if (r.sentWhileConnected) r.blockedTime += static_cast<std::uint32_t>(decrementOf(r));
    if (r.blockedTime > 10) ++blocked;
  }
  for (auto it = replyQueue_.begin(); it != replyQueue_.end();) {
    CNetworkRequestSO& r = *it->request;
    if (!runDown(r, decrementOf(r))) {
      ++it;
      continue;
    }
    if (r.sentWhileConnected) {
      stats_.timeouts += 1;
      runBlockCheck = true;
    }
    HARL_LOG(1, "@PK", "process request timeout(recv), pcmd:%s, seqId:%d - %s",
             r.event.serviceCmd.c_str(), r.seq, version);
    std::unique_ptr<CNetworkRequestSO> owned = std::move(it->request);
    it = replyQueue_.erase(it);
    OnPacketState(4, kFailTimeoutOnResp, owned.get(), nullptr, false);
  }

  auto runList = [&](std::list<std::unique_ptr<CNetworkRequestSO>>& list, const char* what) {
    for (auto it = list.begin(); it != list.end();) {
      CNetworkRequestSO& r = **it;
      if (!runDown(r, decrementOf(r))) {
        ++it;
        continue;
      }
      HARL_LOG(1, "@PK", "process request timeout(%s), pcmd:%s, seqId:%d - %s", what,
               r.event.serviceCmd.c_str(), r.seq, version);
      std::unique_ptr<CNetworkRequestSO> owned = std::move(*it);
      it = list.erase(it);
      OnPacketState(4, kFailTimeoutOnReq, owned.get(), nullptr, false);
    }
  };
  runList(resendList_, "to resend");
  runList(keyWaitList_, "to send");

  if (runBlockCheck) blockChecker_->doCheck();

  if (AllEmpty()) {
    StopCheckTimer();
    if (d_.serverList && d_.serverList->IsCurrAddrReplaced()) AskReconnect(kReasonAddrReplaced);
    blockedCount_ = 0;
  } else {
    blockedCount_ = blocked;
  }
  TrySendQueue();
  auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(d_.clock->now() - started).count();
  if (tookMs >= 201) HARL_LOG(1, "@PK", "too long!!!!%ld", static_cast<long>(tookMs));
}

void HarlPacketModule::NotifyConnectAttempt() {
  LANTREL_DCHECK_ON(checker_);
  blockedCount_ = 0;
  blockChecker_->stop();
}

void HarlPacketModule::NotifyToConnect(int reason) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyToConnect");
  SetCountedLogLimit(30);
  (void)reason;
  if (d_.networkMgr) {
    const auto& uins = d_.auth->historyUins();
    if (!uins.empty() && !uins.front().empty()) {
      d_.networkMgr->setUin(std::strtoull(uins.front().c_str(), nullptr, 10));
    }
    d_.networkMgr->setAppId(d_.appId ? d_.appId->appId : 0);
    d_.networkMgr->setIMEI(GetIMEI());
  }
  const bool isWifi = d_.networkEnv && d_.networkEnv->netStatus() == 1;
  std::string name;
  std::string identity;
  if (isWifi) {
    if (d_.ssidMgr) d_.ssidMgr->getSSID(&name, &identity, 64);
  } else {
    name = GetIMSI();
    identity = GetIMSI();
  }
  if (d_.serverList) {
    bool changed = false;
    d_.serverList->DoReBuildServerList(isWifi, name, identity, &changed);
    if (changed && d_.config) d_.config->RequestHttpServerList(CConfigModule::kListBeforeConnect);
  }
  blockedCount_ = 0;
  blockChecker_->stop();
}

void HarlPacketModule::NotifyConnectSuccess() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyConnectSuccess");
  if (d_.lastSend) d_.lastSend->Clear();
  if (d_.dataAdapter) d_.dataAdapter->setPingSuccess(true);
  stats_ = ClientStats{};
  TrySendQueue();
}

void HarlPacketModule::NotifyConnectFail() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyConnectFail");
  if (d_.config) d_.config->RequestHttpServerList(CConfigModule::kListConnectFailed);
}

void HarlPacketModule::NotifyDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyDisConnect");
  if (d_.lastSend) d_.lastSend->Clear();
  ParkOrFailQueued();
}

void HarlPacketModule::NotifySigleDisConnect() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "sigle dis conn");
  ParkOrFailQueued();
}

void HarlPacketModule::ParkOrFailQueued() {
  LANTREL_DCHECK_ON(checker_);
  for (auto* queue : {&replyQueue_, &sendQueue_}) {
    std::list<SendQueueItem> taken;
    taken.swap(*queue);
    for (auto& item : taken) {
      if (item.request->isNotResend) {
        OnPacketState(4, kFailNoNetOnResp, item.request.get(), nullptr, false);
      } else {
        resendList_.push_back(std::move(item.request));
      }
    }
  }
}

void HarlPacketModule::NotifyPreSendData() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyPreSendData");
  cookieManager_->ClearForNewConnection();
  RequeueWaitingRequests();
}

void HarlPacketModule::NotifyPreSendDataFail() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@NC", "==## NotifyPreSendDataFail");
}

void HarlPacketModule::RequeueWaitingRequests() {
  LANTREL_DCHECK_ON(checker_);
  std::list<std::unique_ptr<CNetworkRequestSO>> ready;
  for (auto it = resendList_.begin(); it != resendList_.end();) {
    if (HasKeys(**it)) {
      ready.push_back(std::move(*it));
      it = resendList_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& request : ready) {
    request->blockedTime = 0;
    request->sentWhileConnected = 0;
    QueueInternal(std::move(request), 109);
  }
  ready.clear();
  for (auto it = keyWaitList_.begin(); it != keyWaitList_.end();) {
    if (HasKeys(**it)) {
      ready.push_back(std::move(*it));
      it = keyWaitList_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& request : ready) EnqueueRequest(std::move(request));
}

void HarlPacketModule::StartBlockCheck() {
  LANTREL_DCHECK_ON(checker_);
  blockChecker_->doCheck();
}

void HarlPacketModule::onHarlNetworkBlockCheckResult(bool blocked) {
  LANTREL_DCHECK_ON(checker_);
  if (!blocked || !d_.networkMgr) return;
  switch (ActiveConnMode()) {
    case EHarlConnMode_Tcp:
      d_.networkMgr->reconnectCheck(kReasonBlocked);
      break;
    case EHarlConnMode_Http:
      d_.networkMgr->reconnectCheckHttp(kReasonBlocked);
      break;
    case EHarlConnMode_SidewayHttp:
      d_.networkMgr->reconnectCheckSidewayHttp(kReasonBlocked);
      break;
    default:
      HARL_LOG(1, "@NC", "error:EHarlConnMode_Unknown");
      break;
  }
}

std::deque<const CNetworkRequestSO*> HarlPacketModule::sendQueueOrderForTesting() const {
  std::deque<const CNetworkRequestSO*> order;
  for (const auto& item : sendQueue_) order.push_back(item.request.get());
  return order;
}

std::deque<const CNetworkRequestSO*> HarlPacketModule::replyQueueOrderForTesting() const {
  std::deque<const CNetworkRequestSO*> order;
  for (const auto& item : replyQueue_) order.push_back(item.request.get());
  return order;
}

std::deque<const CNetworkRequestSO*> HarlPacketModule::keyWaitOrderForTesting() const {
  std::deque<const CNetworkRequestSO*> order;
  for (const auto& request : keyWaitList_) order.push_back(request.get());
  return order;
}

}  // namespace harl
