#include "harl/net/PacketModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string_view>

#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/net/PacketModuleDetail.h"
#include "harl/net/ResponseMsg.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/service/CAuthModule.h"
#include "platform/Clock.h"

// The packet module's intake, queues and frames, cancel and logout. Receiving lives in
// PacketModuleReceive.cc, time-outs and connection events in PacketModuleTimeouts.cc.

namespace harl {

namespace {

constexpr std::string_view kEmptyBody("\x00\x00\x00\x04", 4);

// Never destroyed: the access thread asks while the process exits.
const std::set<std::string>& ZeroKeyCommands() {
  static const auto* const kCommands = new std::set<std::string>{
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
  return *kCommands;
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

const std::string& HarlPacketModule::MaskedImei(const std::string& imei) {
  // The device identifier rarely changes: its digest for the log is worked out once per value,
  // not once per request.
  if (imei != maskedImeiOf_ || maskedImei_.empty()) {
    maskedImeiOf_ = imei;
    maskedImei_ = MaskForLog(imei);
  }
  return maskedImei_;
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
           MaskedImei(content.imei).c_str(), 0, 8);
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
    crypt.SetKey(packet_detail::kZeroKey, sizeof packet_detail::kZeroKey);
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
