// The reply half of the login protocol: reading and deciphering the reply, filing its TLVs, the
// reply-code table, network errors and the step statistics.
#include <cerrno>
#include <cstring>

#include "login/Tessel64_OstrelProtocol.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tlv/TlvReplyFields.h"
#include "platform/Clock.h"

namespace gant {
namespace {

enum class ReplyCall { kSuccess, kFailed, kError, kPicture, kSmsPrompt };

struct ReplyCodeRow {
  std::uint8_t code;
  const char* log;
  bool actionType;  // sets replyCodeActionType to 1
  std::uint32_t errorCode;
  const char* wording;
  ReplyCall call;
  std::int32_t result;
};

// The reply codes. Code 2 is a picture (new image or first one, by the request's sub-command);
// 208 the SMS prompt.
constexpr ReplyCodeRow kReplyCodes[] = {
    {0, "SERVER_RETURN_SUCCESS", false, 0, nullptr, ReplyCall::kSuccess, 0},
    {1, "SERVER_RETURN_PWD_ERROR", true, 18, "Tessel64_kWordingAccountOrPasswordError",
     ReplyCall::kFailed, 16},
    {2, "Need pic", false, 0, nullptr, ReplyCall::kPicture, 0},
    {5, "SERVER_RETURN_ACCOUNT_ERROR", true, 18, "Tessel64_kWordingNeedCurrectAccount",
     ReplyCall::kFailed, 16},
    {6, "SERVER_RETURN_INFO_ERROR", false, 18, "Tessel64_kWordingTryLater", ReplyCall::kFailed, 19},
    {9, "SERVER_RETURN_OPERATE_TIMEOUT", true, 18, "Tessel64_kWordingLoginFailedAndTry",
     ReplyCall::kFailed, 16},
    {12, "SERVER_RETURN_NEED_NAME", true, 18, "Tessel64_kWordingAccountOrPasswordError",
     ReplyCall::kFailed, 16},
    {15, "SERVER_RETURN_A2_TIME_OUT", true, 18, "Tessel64_kWordingLongTimeNoSee",
     ReplyCall::kFailed, 16},
    {16, "SERVER_RETURN_TGTGT_TIME_OUT", true, 18, "Tessel64_kWordingLongTimeNoSee",
     ReplyCall::kFailed, 16},
    {18, "SERVER_RETURN_UIN_ERROR", true, 18, "Tessel64_kWordingNeedCurrectAccount",
     ReplyCall::kFailed, 16},
    {43, "SERVER_RETURN_NOT_CFT", true, 18, "Tessel64_kWordingAccountOrPasswordError",
     ReplyCall::kFailed, 16},
    {44, "SERVER_RETURN_REJECTED_CFT", true, 18, "Tessel64_kWordingAccountOrPasswordError",
     ReplyCall::kFailed, 16},
    {154, "TIME OUT", false, 18, "Tessel64_kWordingNetTimeOutAndTry", ReplyCall::kFailed, 1},
    {155, "SERVER_RETURN_OPERATE_TIMEOUT", true, 18, "Tessel64_kWordingLoginFailedAndTry",
     ReplyCall::kFailed, 16},
    {161, "SERVER_RETURN_SMS_CODE_FEQ_LMT", false, 18, "Tessel64_kWordingSmsLimitedAndTry",
     ReplyCall::kError, 18},
    {162, "SERVER_RETURN_SMS_CODE_GET_FLD", false, 18, "Tessel64_kWordingSmsGetErrAndTry",
     ReplyCall::kError, 18},
    {163, "inputSmsCode ERROR", false, 163, "Tessel64_kWordingSmsErrAndTry", ReplyCall::kError,
     163},
    {176, "SERVER_RETURN_NAME_UIN_CHGE", true, 18, "Tessel64_kWordingAccountOrPasswordError",
     ReplyCall::kFailed, 16},
    {180, "SERVER_RETURN_ECDH_DISABLE, disable ECDH", false, 256, "Tessel64_kWordingTryLater",
     ReplyCall::kFailed, 256},
    {208, "SmsVerifyLogin need inputSMScheck", false, 0, nullptr, ReplyCall::kSmsPrompt, 0},
    {216, "SERVER_RETURN_PHONE_ERROR_BY_SMS_VERIFY_LOGIN ERROR", false, 81,
     "Tessel64_kWordingSmsErrAndTry", ReplyCall::kError, 216},
};
constexpr ReplyCodeRow kOtherReplyCode = {
    0, "OTHER ERROR", false, 18, "Tessel64_kWordingLoginFailed", ReplyCall::kFailed, 19};

const ReplyCodeRow& replyRow(std::uint8_t code) {
  for (const auto& row : kReplyCodes) {
    if (row.code == code) return row;
  }
  return kOtherReplyCode;
}

// Signature tags filed in the result store under the destination app id.
constexpr std::uint16_t kResultTags[] = {0x101, 0x102, 0x103, 0x106, 0x10a, 0x10b, 0x10c, 0x10d,
                                         0x10e, 0x10f, 0x110, 0x111, 0x114, 0x115, 0x117, 0x11c,
                                         0x120, 0x121, 0x125, 0x132, 0x133, 0x134, 0x135, 0x136,
                                         0x143, 0x164, 0x16a, 0x16c, 0x16d, 0x171, 0x305, 0x503};

bool isResultTag(std::uint16_t tag) {
  for (std::uint16_t t : kResultTags) {
    if (t == tag) return true;
  }
  return false;
}

std::string word(const char* key) { return Tessel64_OstrelWording::singleton().wording(key); }

void copyText(char* out, std::size_t size, const std::string& text) {
  std::size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

bool decipher(const std::uint8_t* data, std::size_t n, const std::uint8_t key[16],
              std::vector<std::uint8_t>* plain) {
  plain->assign(Tessel64_OstrelProtocol::kBodyCipherLimit, 0);
  std::size_t cap = plain->size();
  if (!tea_decrypt(data, n, key, plain->data(), &cap)) return false;
  plain->resize(cap);
  return true;
}

}  // namespace

bool Tessel64_OstrelProtocol::addBasicTlv(TlvPtr tlv) {
  LANTREL_DCHECK_ON(checker_);
  if (!tlv) return true;
  const std::uint16_t tag = tlv->wTlvT();
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  const std::int64_t now = clock_->wallMs() / 1000;
  if (tag == 0x130) {
    if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x130>(tlv)) {
      info.setDwDiffTime(static_cast<std::int32_t>(static_cast<std::int64_t>(t->dwTime()) - now));
      TESSEL_LOG(3, "reset dwDiffTime is %d", info.dwDiffTime());
    }
    return true;
  }
  if (tag == 0x17) {
    if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x17>(tlv)) {
      info.setDwDiffTime(static_cast<std::int32_t>(static_cast<std::int64_t>(t->dwTime()) - now));
      info.setDwClientIP(t->dwClientIP());
      TESSEL_LOG(3, "set dwDiffTime is %d", info.dwDiffTime());
    }
  } else if (tag == 0x11d) {
    std::uint32_t appid = 0;
    if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x11d>(tlv)) appid = t->dwAppid();
    resultStore_[tlv->getTlvTagString()][std::to_string(appid)] = tlv;
    return true;
  } else if (isResultTag(tag)) {
    resultStore_[tlv->getTlvTagString()][std::to_string(dwDstSigAppid_)] = tlv;
    return true;
  }
  basicStore_[tlv->getTlvTagString()] = tlv;
  return true;
}

void Tessel64_OstrelProtocol::protocolSetPwdFlag(std::int8_t pwdFlag) {
  if (delegate_) delegate_->protocolSetPwdFlag(pwdFlag);
}

void Tessel64_OstrelProtocol::setEcdhBackSig(const TlvBytes& sig) {
  if (delegate_ && delegate_->isUserLoginProcess()) delegate_->setEcdhBackSig(sig);
}

// ---- adapter reports ------------------------------------------------------------------------

void Tessel64_OstrelProtocol::onSocket(Tessel64_SocketNetworkAdapter&, const Bytes& data,
                                       long tag) {
  runOnQueue([data, tag](Tessel64_OstrelProtocol& self) { self.handleRead(data, tag); });
}

void Tessel64_OstrelProtocol::onSocket(Tessel64_SocketNetworkAdapter&,
                                       const TesselSocketError& error) {
  runOnQueue([error](Tessel64_OstrelProtocol& self) { self.handleNetworkError(error); });
}

void Tessel64_OstrelProtocol::onSocketDidDisconnect(Tessel64_SocketNetworkAdapter&) {
  TESSEL_LOG(3, "***********************************Disconnect from Server");
}

void Tessel64_OstrelProtocol::onSocket(Tessel64_SocketNetworkAdapter&, const std::string& host,
                                       std::uint16_t port) {
  runOnQueue([host, port](Tessel64_OstrelProtocol& self) {
    TESSEL_LOG(3, "***********************************Connect to Server  %s : %u", host.c_str(),
               port);
    self.nowHost_ = host;
    self.nowPort_ = port;
    copyText(self.stInfo_.acHostIp, sizeof self.stInfo_.acHostIp, host);
  });
}

void Tessel64_OstrelProtocol::handleRead(const Bytes& data, long tag) {
  LANTREL_DCHECK_ON(checker_);
  if (nowFunction_ == kStepNone) {
    TESSEL_LOG(2, "reply bytes with no request under way (%zu bytes), dropped", data.size());
    return;
  }
  if (tag == 1) {
    stInfo_.wResvDataLen = static_cast<std::uint16_t>(data.size());
    const std::uint8_t* cur = data.data();
    std::int32_t left = static_cast<std::int32_t>(data.size());
    std::uint8_t stx = 0;
    std::uint16_t len = 0;
    if (get_u8(&cur, &left, &stx) != 0 || stx != 0x02 || get_u16(&cur, &left, &len) != 0 ||
        pkgHead_.decode(&cur, &left) != 0 || len < 21) {
      recvPkgError(data);
      return;
    }
    TESSEL_LOG(3, "Recv PkgHead seccess, pkglen = %u, recv body", len);
    if (socketAdapter_) socketAdapter_->readDataToLength(len - 20, timeOut_, 2);
    return;
  }
  if (tag == 2) {
    stInfo_.wResvDataLen = static_cast<std::uint16_t>(stInfo_.wResvDataLen + data.size());
    handleReplyBody(data);
  }
}

void Tessel64_OstrelProtocol::handleReplyBody(const Bytes& data) {
  if (data.empty() || data.back() != 0x03) {
    TESSEL_LOG(1, "can not find ETX");
    recvPkgError(data);
    return;
  }
  TESSEL_LOG(3, "Recv PkgHead recv body len %zu, decode", data.size() - 1);
  Bytes plain;
  Bytes share = platform_info_shared().ecdhShareKey();
  TESSEL_LOG(3, "try ECDHKey decrypt");
  bool ok = share.size() == 16 && decipher(data.data(), data.size() - 1, share.data(), &plain);
  if (!ok) {
    TESSEL_LOG(1, "ECDH decrypt ERROR, try DefaultKey:%d.", 16);
    ok = decipher(data.data(), data.size() - 1, sKey_.data(), &plain);
  }
  if (!ok) {
    // Keys and content are secrets: lengths only.
    TESSEL_LOG(1, "Default Key Decrypt error again!! (content %zu bytes)", data.size() - 1);
    recvPkgError(data);
    return;
  }
  TESSEL_LOG(3, "pkg decrypt success!!!");
  const std::uint8_t* cur = plain.data();
  std::int32_t left = static_cast<std::int32_t>(plain.size());
  std::uint16_t subCmd = 0;
  std::uint8_t code = 0;
  if (get_u16(&cur, &left, &subCmd) != 0 || get_u8(&cur, &left, &code) != 0) {
    recvPkgError(data);
    return;
  }
  TESSEL_LOG(3, "Rsp SubCmd = %u", subCmd);
  cReplyCode_ = code;
  TESSEL_LOG(3, "Rsp cReplyCode = 0x%x", code);
  // The server's error text belongs to the reply that carries it.
  basicStore_.erase(Tessel64_OstrelTlv::tagString(0x146));
  if (!decodeTlvList(&cur, &left, a1Key_.data(), *this)) {
    recvPkgError(data);
    return;
  }
  TESSEL_LOG(3, "Decode TLV list end");
  std::uint16_t requestSubCmd = nowSubCmd_;
  networkInfoReport(static_cast<std::int16_t>(code), nullptr);
  endRequest();
  actOnReplyCode(requestSubCmd, errInfoOfReply());
}

Tessel64_OstrelErrInfo Tessel64_OstrelProtocol::errInfoOfReply() const {
  Tessel64_OstrelErrInfo err;
  auto it = basicStore_.find(Tessel64_OstrelTlv::tagString(0x146));
  if (it != basicStore_.end()) {
    if (auto t = std::dynamic_pointer_cast<Tessel64_OstrelTlv_0x146>(it->second)) {
      err.dwErrorCode = t->dwErrorCode();
      err.sErrorTitle = t->sErrorTitle();
      err.sErrorMsg = t->sErrorMsg();
      err.wErrorAddType = t->wErrorInfoType();
      err.sErrorAdd = t->sErrorInfo();
      return err;
    }
  }
  const ReplyCodeRow& row = replyRow(cReplyCode_);
  err.sErrorTitle = word("Tessel64_kWordingLoginFailed");
  err.dwErrorCode = row.errorCode;
  if (row.wording) err.sErrorMsg = word(row.wording);
  return err;
}

void Tessel64_OstrelProtocol::actOnReplyCode(std::uint16_t requestSubCmd,
                                             Tessel64_OstrelErrInfo err) {
  const ReplyCodeRow& row = replyRow(cReplyCode_);
  const bool has146 = basicStore_.count(Tessel64_OstrelTlv::tagString(0x146)) != 0;
  if (!has146 && row.call != ReplyCall::kFailed && row.call != ReplyCall::kError) {
    err = Tessel64_OstrelErrInfo{};
  }
  if (row.actionType) replyCodeActionType_ = 1;
  if (!delegate_) return;
  switch (row.call) {
    case ReplyCall::kSuccess:
      TESSEL_LOG(3, "%s", row.log);
      delegate_->protocolLoginSuccess();
      return;
    case ReplyCall::kPicture:
      if (requestSubCmd == 3) {
        TESSEL_LOG(3, "refresh pic succ");
        delegate_->protocolRefreshPictureSucc();
      } else {
        TESSEL_LOG(3, "%s", row.log);
        delegate_->protocolShowPicture();
      }
      return;
    case ReplyCall::kSmsPrompt:
      TESSEL_LOG(3, "%s", row.log);
      delegate_->protocolInputSmsCodeBySmsVerifyLogin(requestSubCmd == 19 ? 1 : 0);
      return;
    case ReplyCall::kError:
      TESSEL_LOG(2, "%s", row.log);
      delegate_->protocolLoginError(row.result, err);
      return;
    case ReplyCall::kFailed:
      TESSEL_LOG(2, "%s (0x%x)", row.log, cReplyCode_);
      delegate_->protocolLoginFailed(row.result, err);
      return;
  }
}

void Tessel64_OstrelProtocol::endRequest() {
  retryTimes_ = 0;
  nowFunction_ = kStepNone;
  retryPara_.reset();
  retryPara2_.reset();
}

void Tessel64_OstrelProtocol::recvPkgError(const Bytes& data) {
  networkInfoReport(-2006, "return pkg error");
  TESSEL_LOG(1, "recvPkgError: data.length: %zu", data.size());
  endRequest();
  Tessel64_OstrelErrInfo err;
  err.dwErrorCode = 6;
  err.sErrorTitle = word("Tessel64_kWordingLoginFailed");
  err.sErrorMsg = word("Tessel64_kWordingReturnPkgErr");
  if (delegate_) delegate_->protocolLoginFailed(kResultBadReply, err);
}

void Tessel64_OstrelProtocol::handleNetworkError(const TesselSocketError& error) {
  LANTREL_DCHECK_ON(checker_);
  if (nowFunction_ == kStepNone) {
    TESSEL_LOG(2, "network error with no request under way (%d), dropped", error.code);
    return;
  }
  TESSEL_LOG(2, "PROTOCOL_NETWORK_ERROR  called  error %d %s", error.code, error.text.c_str());
  networkInfoReport(-2001, error.text.c_str());
  Tessel64_OstrelErrInfo err;
  err.sErrorTitle = word("Tessel64_kWordingLoginFailed");
  if (error.code == EHOSTUNREACH || error.code == ENETUNREACH) {
    TESSEL_LOG(2, "No connect return");
    err.dwErrorCode = 5;
    err.sErrorMsg = word("Tessel64_kWordingNetNotConnect");
    TESSEL_LOG(2, "nowFunction=%d", nowFunction_);
    endRequest();
    if (delegate_) delegate_->protocolLoginFailed(kResultUnreachable, err);
    return;
  }
  if (nowFunction_ == kStepLogin && retryTimes_ == 0 && retryPara_) {
    retryTimes_ = 1;
    TESSEL_LOG(3, "LOGIN_WITH_PASSWD  trying %u times", retryTimes_);
    Tessel64_MemSig tgtgt = *retryPara_;
    std::optional<Bytes> noPic = retryPara2_;
    if (loginWithPasswd(tgtgt, noPic, cRetryFlag_) == kSent) return;
  } else if (nowFunction_ == kStepGetRandSalt && retryTimes_ == 0) {
    retryTimes_ = 1;
    TESSEL_LOG(3, "GET_RAND_SALT  trying %u times", retryTimes_);
    if (getRandSalt() == kSent) return;
  }
  TESSEL_LOG(2, "PROTOCOL_NETWORK_ERROR  return");
  endRequest();
  err.dwErrorCode = 1;
  err.sErrorMsg = word("Tessel64_kWordingNetTimeOutAndTry");
  if (delegate_) delegate_->protocolLoginFailed(kResultNetwork, err);
}

void Tessel64_OstrelProtocol::networkInfoReport(std::int16_t result, const char* errorText) {
  std::int64_t used = clock_->nowMs() - startMs_;
  stInfo_.dwUsed = static_cast<std::uint32_t>(used < 0 ? 0 : used);
  stInfo_.wRst = result;
  if (errorText) copyText(stInfo_.acErrorStr, sizeof stInfo_.acErrorStr, errorText);
  if (delegate_) delegate_->networkInfo(stInfo_);
}

}  // namespace gant
