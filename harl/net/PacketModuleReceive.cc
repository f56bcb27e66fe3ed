#include <algorithm>
#include <set>

#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/IHarlCallbackAdapter.h"
#include "harl/net/IHarlPacketNetworkMgr.h"
#include "harl/net/NetworkBlockChecker.h"
#include "harl/net/PacketModule.h"
#include "harl/net/PacketModuleDetail.h"
#include "harl/net/ResponseMsg.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/service/CAuthModule.h"

// The packet module's receiving side: decoding, wire acceptance and dispatch to the waiting
// request.

namespace harl {

namespace {

// Replies that end their request without a packet-state notice.
bool IsSilentReply(const std::string& cmd) {
  // Never destroyed: the access thread asks while the process exits.
  static const auto* const kCommands = new std::set<std::string>{
      "PhSigLcId.Check", "GrayUinPro.Check", "login.auth",   "login.chgTok",
      "account.reg",     "account.search",   "login.getSid",
  };
  return kCommands->count(cmd) != 0;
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

}  // namespace

struct HarlPacketModule::Decoded {
  CNetworkResponseSO response;
  std::uint8_t encryptType = 0;
  // Type 1, deciphered under the current or previous key of a known account.
  bool keyed = false;
  // The head was read but the body was not: it is never delivered.
  bool unreadable = false;
};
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
      key = packet_detail::kZeroKey;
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
    AskReconnect(packet_detail::kReasonForceDisconnect);
  } else if (code == -10102) {
    AskReconnect(packet_detail::kReasonForceDisconnect);
    if (!text.empty()) report();
  } else if (IsFlushingCode(code)) {
    report();
    FlushAll(kFailSSOError);
  } else if (code == -302) {
    AskReconnect(packet_detail::kReasonServer302);
  } else {
    report();
  }
}
}  // namespace harl
