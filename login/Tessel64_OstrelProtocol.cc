// The request half of the login protocol: state, the basic TLVs, the request lists, framing and
// the TGTGT signature. Replies are read in Tessel64_OstrelProtocolReplies.cc.
#include "login/Tessel64_OstrelProtocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "login/LoginSettings.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvRequestFields.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"

namespace gant {
namespace {

constexpr std::uint8_t kProtoStx = 0x02;
constexpr std::uint8_t kProtoEtx = 0x03;
constexpr std::size_t kProtoReplyHeadRead = 20;
constexpr std::size_t kProtoTgtgtCipherLimit = 1024;
constexpr long kProtoTag = 1;

// Tags the reset keeps in the basic store.
constexpr std::uint16_t kKeptOnReset[] = {0x100, 0x142, 0x107, 0x116, 0x18, 0x147, 0x149};

template <class T>
std::shared_ptr<T> basicAs(Tessel64_OstrelProtocol& p, std::uint16_t tag) {
  return std::dynamic_pointer_cast<T>(p.basicTlvByTag(tag));
}

}  // namespace

// One request body under construction.
struct Tessel64_OstrelProtocol::Request {
  Bytes body;
  std::uint16_t count = 0;
  bool failed = false;

  // Appends an encoded record; a record that does not encode fails the request.
  bool put(const TlvPtr& tlv) {
    if (failed) return false;
    if (!tlv || tlv->encode(body) != 0) {
      TESSEL_LOG(1, "tlv %s does not encode.", tlv ? tlv->getTlvTagString().c_str() : "(null)");
      failed = true;
      return false;
    }
    ++count;
    return true;
  }
};

namespace {

// A basic record that the request must carry.
bool putRequired(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req,
                 std::uint16_t tag);

}  // namespace

std::shared_ptr<Tessel64_OstrelProtocol> Tessel64_OstrelProtocol::initWithClientVer(
    std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
    Tessel64_OstrelSelfCallBackProcotol* delegate, platform::Clock* clock) {
  return std::shared_ptr<Tessel64_OstrelProtocol>(
      new Tessel64_OstrelProtocol(clientVer, pubNo, clientType, delegate, clock));
}

Tessel64_OstrelProtocol::Tessel64_OstrelProtocol(std::uint16_t clientVer, std::uint32_t pubNo,
                                                 std::uint32_t clientType,
                                                 Tessel64_OstrelSelfCallBackProcotol* delegate,
                                                 platform::Clock* clock)
    : delegate_(delegate),
      clock_(clock ? clock : &platform::Clock::process()),
      pkgHead_(Tessel64_OstrelPkgHead::initWithVerWithEcdh(clientVer, pubNo, clientType)) {
  TESSEL_LOG(3, "Init Tessel64_OstrelProtocol");
  std::uint16_t t = platform_info_shared().timeout();
  timeOut_ = t != 0 ? t : 10;
  addBasicTlvsAtCreation(clientVer, pubNo);
}

Tessel64_OstrelProtocol::~Tessel64_OstrelProtocol() {
  if (socketAdapter_) {
    socketAdapter_->setDelegate({});
    if (socketAdapter_->isConnected()) socketAdapter_->disconnect();
  }
}

void Tessel64_OstrelProtocol::addBasicTlvsAtCreation(std::uint16_t clientVer, std::uint32_t pubNo) {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  auto t100 = std::make_shared<Tessel64_OstrelTlv_0x100>();
  t100->setWDBBufVer(0);
  t100->setDwAppClientVer(pubNo);
  t100->setDwSSOVer(info.tesselBigVer());
  t100->setDwGetSig(0xC0);
  t100->setDwSubAppID(1);
  addBasicTlv(t100);
  auto t142 = std::make_shared<Tessel64_OstrelTlv_0x142>();
  t142->setSIdentifier(Tessel64_TesselPlatformInfo::appMainBundleIndentify());
  addBasicTlv(t142);
  auto t147 = std::make_shared<Tessel64_OstrelTlv_0x147>();
  t147->setSAppVer(Tessel64_TesselPlatformInfo::appBundleShortVersionString());
  t147->setSAppSig(Tessel64_TesselPlatformInfo::appMainBundleIndentify());
  addBasicTlv(t147);
  auto t116 = std::make_shared<Tessel64_OstrelTlv_0x116>();
  t116->setDwMiscBitmap(0x3FFC);
  addBasicTlv(t116);
  auto t107 = std::make_shared<Tessel64_OstrelTlv_0x107>();
  t107->setWPicType(1);
  t107->setCCapType(1);
  t107->setCPicRetType(1);
  addBasicTlv(t107);
  auto t18 = std::make_shared<Tessel64_OstrelTlv_0x18>();
  t18->setDwSSOVer(info.tesselBigVer());
  t18->setDwAppClientVer(clientVer);
  addBasicTlv(t18);
}

bool Tessel64_OstrelProtocol::resetProtocol() {
  LANTREL_DCHECK_ON(checker_);
  TESSEL_LOG(3, "reset Protocol");
  pkgHead_.resetHead();
  if (socketAdapter_) {
    socketAdapter_->setDelegate({});
    if (socketAdapter_->isConnected()) socketAdapter_->disconnect();
    socketAdapter_.reset();
  }
  cReplyCode_ = 0;
  replyCodeActionType_ = 0;
  std::map<std::string, TlvPtr> kept;
  for (std::uint16_t tag : kKeptOnReset) {
    auto it = basicStore_.find(Tessel64_OstrelTlv::tagString(tag));
    if (it != basicStore_.end()) kept.insert(*it);
  }
  basicStore_.swap(kept);
  if (auto t116 = basicAs<Tessel64_OstrelTlv_0x116>(*this, 0x116)) {
    t116->setDwGetAppSig(0);
    t116->setCAppidNum(0);
  }
  resultStore_.clear();
  nowHost_.clear();
  nowPort_ = 0;
  retryTimes_ = 0;
  nowFunction_ = 0;
  retryPara_.reset();
  retryPara2_.reset();
  return true;
}

void Tessel64_OstrelProtocol::setSrcAppid(std::uint32_t srcAppid, std::uint32_t srcSubAppid,
                                          std::uint32_t dstAppid, std::uint32_t dstSubAppid) {
  LANTREL_DCHECK_ON(checker_);
  TESSEL_LOG(3, "tagappid setSrcAppid: 0x%x dwSrcSubAppid: %u dwDstAppid: 0x%x dwDstSubAppid: %u",
             srcAppid, srcSubAppid, dstAppid, dstSubAppid);
  dwSrcSigAppid_ = srcAppid;
  dwSrcSigSubAppid_ = srcSubAppid;
  dwDstSigAppid_ = dstAppid;
  dwDstSigSubAppid_ = dstSubAppid;
  if (auto t147 = basicAs<Tessel64_OstrelTlv_0x147>(*this, 0x147)) t147->setDwAppVerID(srcAppid);
  if (auto t100 = basicAs<Tessel64_OstrelTlv_0x100>(*this, 0x100)) {
    t100->setDwAppID(dstAppid);
    t100->setDwSubAppID(dstSubAppid);
  }
}

void Tessel64_OstrelProtocol::setPkgHeadUin(std::uint64_t uin) {
  LANTREL_DCHECK_ON(checker_);
  pkgHead_.setPkgUin(uin);
  if (auto t18 = basicAs<Tessel64_OstrelTlv_0x18>(*this, 0x18)) t18->setDdwUin(uin);
}

void Tessel64_OstrelProtocol::setOtherAppidList(const std::vector<std::uint32_t>& appids,
                                                std::uint32_t num, std::uint32_t bitmap) {
  if (appids.empty() || num == 0 || bitmap == 0) return;
  auto t116 = basicAs<Tessel64_OstrelTlv_0x116>(*this, 0x116);
  if (!t116) return;
  t116->setDwGetAppSig(bitmap);
  t116->setCAppidNum(static_cast<std::uint8_t>(num));
  for (std::uint32_t i = 0; i < num && i < appids.size(); ++i) {
    t116->setAdwAppidList(appids[i], static_cast<int>(i));
  }
}

void Tessel64_OstrelProtocol::setProtocolDispatchQueue(platform::SerialQueue* queue) {
  queue_ = queue;
  if (queue) checker_ = platform::ThreadChecker(*queue);
}

TesselAdapterParams Tessel64_OstrelProtocol::paramDict() const {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  std::string host = info.testHost();
  if (!host.empty()) {
    registerLoginSettings();
    std::int64_t port = platform::Settings::getInt(kSettingDirectPort);
    if (port <= 0 || port > 0xFFFF) port = 443;
    return {{"host", host}, {"port", std::to_string(port)}};
  }
  return {{"cmd", info.bIsTest() ? "tessel64.login_test" : "tessel64.login"}};
}

void Tessel64_OstrelProtocol::fillRandom(std::uint8_t* out, std::size_t n) {
  if (random_) {
    random_(out, n);
    return;
  }
  if (!random_bytes(out, n)) {
    // The secure source failed: letters and digits, never a fixed key.
    random_alnum(reinterpret_cast<char*>(out), n);
  }
}

// ---- requests -------------------------------------------------------------------------------

namespace {

bool putRequired(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req,
                 std::uint16_t tag) {
  TlvPtr tlv = p.basicTlvByTag(tag);
  if (!tlv) {
    TESSEL_LOG(1, "tlv %s not exist.", Tessel64_OstrelTlv::tagString(tag).c_str());
    req.failed = true;
    return false;
  }
  return req.put(tlv);
}

void putIfPresent(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req,
                  std::uint16_t tag) {
  if (TlvPtr tlv = p.basicTlvByTag(tag)) req.put(tlv);
}

// A record made for this request; `keep` files it in the basic store too.
void putNew(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req, TlvPtr tlv,
            bool keep) {
  if (!tlv) return;
  if (keep) p.addBasicTlv(tlv);
  req.put(tlv);
}

TlvPtr bytesTlv(std::uint16_t tag, const std::vector<std::uint8_t>& bytes) {
  auto tlv = std::make_shared<Tessel64_OstrelTlv_Buff>(tag);
  tlv->setAcSigBuff(bytes);
  return tlv;
}

TlvPtr make0x141() {
  auto t = std::make_shared<Tessel64_OstrelTlv_0x141>();
  std::string op = Tessel64_TesselPlatformInfo::crtCarrierName();
  t->setSOperator(op.empty() ? "Unknown" : op);
  t->setWNetType(static_cast<std::uint16_t>(platform_info_shared().netState()));
  t->setWDataVer(0);
  t->setWResvLen(0);
  return t;
}

// How a request carries one record: from the basic store (required or when present), or made
// for it by the record factory and kept.
enum class TlvUse { kRequired, kIfPresent, kMadeKept };
struct TlvPut {
  TlvUse use;
  std::uint16_t tag;
};

void putTlvs(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req,
             std::initializer_list<TlvPut> puts) {
  for (const TlvPut& put : puts) {
    switch (put.use) {
      case TlvUse::kRequired:
        putRequired(p, req, put.tag);
        break;
      case TlvUse::kIfPresent:
        putIfPresent(p, req, put.tag);
        break;
      case TlvUse::kMadeKept:
        putNew(p, req, Tessel64_OstrelTlvFactory::initTlvWithTag(put.tag), true);
        break;
    }
  }
}

constexpr TlvPut required(std::uint16_t tag) { return {TlvUse::kRequired, tag}; }
constexpr TlvPut ifPresent(std::uint16_t tag) { return {TlvUse::kIfPresent, tag}; }
constexpr TlvPut madeKept(std::uint16_t tag) { return {TlvUse::kMadeKept, tag}; }

// 0x108 for `user`, kept; none when the platform holds no KSID for the user.
void put0x108(Tessel64_OstrelProtocol& p, Tessel64_OstrelProtocol::Request& req,
              const std::string& user) {
  TlvPtr t108 = Tessel64_OstrelTlvFactory::initTlvWithTag(0x108, user);
  if (t108) putNew(p, req, t108, true);
}

}  // namespace

void Tessel64_OstrelProtocol::beginRequest(std::int32_t step, std::uint16_t subCmd, Request& req) {
  LANTREL_DCHECK_ON(checker_);
  stInfo_ = TesselStepInfo{};
  if (!socketAdapter_ || !socketAdapter_->isConnected()) {
    if (!socketAdapter_) socketAdapter_ = makeTesselSocketAdapter(weak_from_this());
  }
  startMs_ = clock_->nowMs();
  nowFunction_ = step;
  nowSubCmd_ = subCmd;
  pkgHead_.setPkgCmd(kLoginCommand);
  append_be(&req.body, subCmd, 2);
  append_be(&req.body, 0, 2);
  stInfo_.wCmd = kLoginCommand;
  stInfo_.wSubCmd = subCmd;
  stInfo_.wTry = retryTimes_;
}

bool Tessel64_OstrelProtocol::frame(const Bytes& body, Bytes* packet) {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  fillRandom(sKey_.data(), sKey_.size());
  bool back = delegate_ && delegate_->isUserLoginProcess() && delegate_->isEcdhBack();
  Bytes key, pub;
  if (back) {
    key.assign(sKey_.begin(), sKey_.end());
  } else {
    key = info.ecdhShareKey();
    pub = info.ecdhCliPubKey();
    if (key.size() != 16) {
      TESSEL_LOG(1, "no key-agreement share key; request not sent");
      return false;
    }
  }
  std::size_t cipherLen = tea_encrypted_length(body.size());
  if (cipherLen > kBodyCipherLimit || 55 + pub.size() + cipherLen > 0xFFFF) {
    TESSEL_LOG(1, "body too long to send (%zu bytes)", body.size());
    return false;
  }
  Bytes cipher(cipherLen);
  std::size_t written = 0;
  std::function<std::uint8_t()> pad;
  if (random_) {
    pad = [this] {
      std::uint8_t b;
      random_(&b, 1);
      return b;
    };
  }
  if (!tea_encrypt(body.data(), body.size(), key.data(), cipher.data(), cipher.size(), &written,
                   pad)) {
    return false;
  }
  cipher.resize(written);
  TESSEL_LOG(3, back ? "Body encrypt len = %zu(Kc)" : "Body encrypt len = %zu(ECDH)", written);
  packet->clear();
  packet->push_back(kProtoStx);
  append_be(packet, 55 + pub.size() + cipher.size(), 2);
  pkgHead_.encode(packet);
  packet->push_back(1);
  packet->push_back(back ? 2 : 1);
  packet->insert(packet->end(), sKey_.begin(), sKey_.end());
  packet->push_back(0x01);
  packet->push_back(0x02);
  append_be(packet, pub.size(), 2);
  packet->insert(packet->end(), pub.begin(), pub.end());
  packet->insert(packet->end(), cipher.begin(), cipher.end());
  packet->push_back(kProtoEtx);
  TESSEL_LOG(3, "Pkg pack finish len = %zu", packet->size());
  return true;
}

std::int32_t Tessel64_OstrelProtocol::finishRequest(Request& req) {
  if (req.failed) return kCannotBuild;
  TESSEL_LOG(3, "total tlv num = %u", req.count);
  req.body[2] = static_cast<std::uint8_t>(req.count >> 8);
  req.body[3] = static_cast<std::uint8_t>(req.count);
  Bytes packet;
  if (!frame(req.body, &packet)) return kCannotBuild;
  stInfo_.wSendDataLen = static_cast<std::uint16_t>(packet.size());
  std::shared_ptr<Tessel64_SocketNetworkAdapter> adapter = socketAdapter_;
  if (!adapter) {
    TESSEL_LOG(1, "Not connect yet");
    nowFunction_ = kStepNone;
    return kNoConnection;
  }
  adapter->writeData(packet, timeOut_, paramDict(), kProtoTag);
  TESSEL_LOG(3, "Send pkg and wait for return (%zu bytes)", packet.size());
  adapter->readDataToLength(kProtoReplyHeadRead, timeOut_, kProtoTag);
  cReplyCode_ = 0;
  return kSent;
}

void Tessel64_OstrelProtocol::useTgtgtKey(const Tessel64_MemSig& tgtgt) {
  // The key of a TGTGT opens the 0x119 of the reply; a short key covers the start only.
  std::size_t n = std::min<std::size_t>(tgtgt.sigKey.size(), 16);
  std::copy(tgtgt.sigKey.begin(), tgtgt.sigKey.begin() + n, a1Key_.begin());
}

std::int32_t Tessel64_OstrelProtocol::loginOrExchange(bool login, const Tessel64_MemSig& tgtgt,
                                                      const std::optional<Bytes>& noPicSig,
                                                      std::int8_t loginFlag) {
  Request req;
  if (login) {
    retryPara_ = tgtgt;
    retryPara2_ = noPicSig;
    cRetryFlag_ = loginFlag;
    TESSEL_LOG(3, "login with passwd (sig %zu bytes, no-pic sig %zu bytes)", tgtgt.sig.size(),
               noPicSig ? noPicSig->size() : 0);
    beginRequest(kStepLogin, 9, req);
  } else {
    TESSEL_LOG(3, "Exchage sig");
    beginRequest(kStepExchangeSig, 15, req);
  }
  const bool sms = static_cast<std::uint8_t>(loginFlag) == 0x20;
  std::string user = std::to_string(pkgHead_.pkgUin());
  putNew(*this, req, Tessel64_OstrelTlvFactory::initTlvWithTag(0x509), true);
  if (login) {
    if (TlvPtr t104 = basicTlvByTag(0x104)) {
      req.put(t104);
      if (sms) {
        putRequired(*this, req, 0x100);
        putRequired(*this, req, 0x107);
        putRequired(*this, req, 0x116);
      }
    } else {
      TESSEL_LOG(3, "Can not find 0x104, first req");
      put0x108(*this, req, user);
      putRequired(*this, req, 0x100);
      putRequired(*this, req, 0x107);
      putRequired(*this, req, 0x116);
    }
    putIfPresent(*this, req, 0x166);
    putIfPresent(*this, req, 0x112);
    putRequired(*this, req, 0x142);
  } else {
    put0x108(*this, req, user);
    putIfPresent(*this, req, 0x166);
    putRequired(*this, req, 0x100);
    putRequired(*this, req, 0x142);
  }
  putNew(*this, req, Tessel64_OstrelTlvFactory::initTlvWithTag(0x16e), true);
  putIfPresent(*this, req, 0x147);
  if (delegate_ && delegate_->isUserLoginProcess() && delegate_->isEcdhBack()) {
    putRequired(*this, req, 0x172);
  }
  if (req.failed) return kCannotBuild;
  std::uint8_t key[16] = {};
  std::copy_n(tgtgt.sigKey.begin(), std::min<std::size_t>(16, tgtgt.sigKey.size()), key);
  if (!genEncryptBody_0x144(key, *this)) {
    TESSEL_LOG(1, "tlv 0x144 cannot be made.");
    return kCannotBuild;
  }
  putRequired(*this, req, 0x144);
  if (!login) putRequired(*this, req, 0x107);
  putNew(*this, req, Tessel64_OstrelTlvFactory::initTlvWithTag(0x145), true);
  if (!login) putRequired(*this, req, 0x116);
  putRequired(*this, req, 0x18);
  if (login && sms) {
    auto t185 = std::make_shared<Tessel64_OstrelTlv_0x185>();
    t185->setCVer(1);
    t185->setCFlag(1);
    req.put(t185);
  }
  req.put(make0x141());
  req.put(bytesTlv(0x106, tgtgt.sig));
  if (noPicSig) req.put(bytesTlv(0x16a, *noPicSig));
  putIfPresent(*this, req, 0x8);
  putIfPresent(*this, req, 0x177);
  if (!login) putRequired(*this, req, 0x112);
  putRequired(*this, req, 0x502);
  if (req.failed) return kCannotBuild;
  TESSEL_LOG(3, login ? "loginWithPasswd change A1_Key" : "exchange sig change A1_Key");
  useTgtgtKey(tgtgt);
  TESSEL_LOG(3, "Body pack finished len = %zu", req.body.size());
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::loginWithPasswd(const Tessel64_MemSig& tgtgt,
                                                      const std::optional<Bytes>& noPicSig,
                                                      std::int8_t loginFlag) {
  return loginOrExchange(true, tgtgt, noPicSig, loginFlag);
}

std::int32_t Tessel64_OstrelProtocol::exchangeSig(const Tessel64_MemSig& tgtgt,
                                                  const std::optional<Bytes>& noPicSig) {
  return loginOrExchange(false, tgtgt, noPicSig, 0);
}

std::int32_t Tessel64_OstrelProtocol::getRandSalt() {
  Request req;
  TESSEL_LOG(3, "get rand salt");
  beginRequest(kStepGetRandSalt, 25, req);
  std::string name;
  if (auto t112 = basicAs<Tessel64_OstrelTlv_String>(*this, 0x112)) name = t112->sString();
  put0x108(*this, req, name);
  putTlvs(*this, req,
          {madeKept(0x509), required(0x100), required(0x107), required(0x116), required(0x112),
           ifPresent(0x8), required(0x502)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::checkPic() {
  Request req;
  TESSEL_LOG(3, "check pic");
  beginRequest(kStepCheckPic, 2, req);
  putTlvs(*this, req, {required(0x104), required(0x2), ifPresent(0x8), required(0x116)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::refreshPic() {
  Request req;
  TESSEL_LOG(3, "refresh pic");
  beginRequest(kStepRefreshPic, 3, req);
  putTlvs(*this, req, {required(0x104), ifPresent(0x8), required(0x116)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::refreshSmsCode() {
  Request req;
  TESSEL_LOG(3, "refresh sms");
  beginRequest(kStepRefreshSms, 8, req);
  putTlvs(*this, req,
          {required(0x104), required(0x17a), required(0x174), ifPresent(0x8), required(0x116)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::checkSmsVerifyLoginAccount() {
  Request req;
  TESSEL_LOG(3, "check SMS_VERIRY_LOGIN_CHECK_ACCOUNT");
  beginRequest(kStepSmsCheckAccount, 17, req);
  putTlvs(*this, req,
          {required(0x100), madeKept(0x509), ifPresent(0x112), ifPresent(0x8), required(0x116),
           required(0x142), madeKept(0x145), required(0x502)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::checkSmsVerifyLoginCode() {
  Request req;
  TESSEL_LOG(3, "checkSmsVerifyLoginCode");
  beginRequest(kStepSmsCheckCode, 18, req);
  if (TlvPtr t104 = basicTlvByTag(0x104)) {
    req.put(t104);
  } else {
    TESSEL_LOG(3, "Can not find 0x104, first req");
  }
  putTlvs(*this, req,
          {required(0x127), required(0x184), ifPresent(0x8), required(0x116), required(0x142)});
  return finishRequest(req);
}

std::int32_t Tessel64_OstrelProtocol::refreshSmsVerifyLoginCode() {
  Request req;
  TESSEL_LOG(3, "refreshSmsVerifyLoginCode");
  beginRequest(kStepSmsRefreshCode, 19, req);
  putTlvs(*this, req, {required(0x104), ifPresent(0x8), required(0x116)});
  return finishRequest(req);
}

// ---- TGTGT ----------------------------------------------------------------------------------

bool Tessel64_OstrelProtocol::genTGTGTbyPasswd(const std::uint8_t passwdMd5[16], std::uint8_t flag,
                                               Tessel64_MemSig* out, std::uint32_t sigSrc,
                                               std::uint64_t salt, const std::string& userId,
                                               std::uint32_t last) {
  LANTREL_DCHECK_ON(checker_);
  TESSEL_LOG(3, "genTGTGTbyPasswd");
  if (!out) return false;
  auto t100 = basicAs<Tessel64_OstrelTlv_0x100>(*this, 0x100);
  if (!t100) return false;
  out->sigName = "TGTGT";
  Bytes keyIn(passwdMd5, passwdMd5 + 16);
  append_be(&keyIn, salt, 8);
  std::uint8_t key[16];
  md5_digest(key, keyIn.data(), keyIn.size());
  out->dwAppid = t100->dwAppID();

  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  std::uint32_t rnd = 0;
  fillRandom(reinterpret_cast<std::uint8_t*>(&rnd), sizeof rnd);
  std::uint32_t now = static_cast<std::uint32_t>(clock_->wallMs() / 1000);
  std::uint32_t time;
  std::uint64_t regTime = info.ddwRegTime();
  if (regTime != 0) {
    time = now > regTime ? now : static_cast<std::uint32_t>(regTime + 1);
    info.setDdwRegTime(0);
  } else {
    time = now + static_cast<std::uint32_t>(info.dwDiffTime());
  }
  Bytes plain;
  append_be(&plain, 4, 2);
  append_be(&plain, rnd & 0x7FFFFFFF, 4);
  append_be(&plain, t100->wDBBufVer(), 4);
  append_be(&plain, t100->dwAppID(), 4);
  append_be(&plain, t100->dwAppClientVer(), 4);
  append_be(&plain, time, 4);
  append_be(&plain, info.dwClientIP(), 4);
  plain.push_back(flag);
  plain.insert(plain.end(), passwdMd5, passwdMd5 + 16);
  fillRandom(a1Key_.data(), a1Key_.size());
  TESSEL_LOG(3, "genTGTGTbyPasswd change A1_Key");
  plain.insert(plain.end(), a1Key_.begin(), a1Key_.end());
  append_be(&plain, 0, 4);
  plain.push_back(info.cIsGetGuid());
  auto guid = info.guid();
  plain.insert(plain.end(), guid.begin(), guid.end());
  append_be(&plain, t100->dwSubAppID(), 4);
  append_be(&plain, sigSrc, 4);
  append_be(&plain, userId.size(), 2);
  plain.insert(plain.end(), userId.begin(), userId.end());
  append_be(&plain, last, 4);
  out->sigKey.assign(a1Key_.begin(), a1Key_.end());

  Bytes cipher(tea_encrypted_length(plain.size()));
  if (cipher.size() > kProtoTgtgtCipherLimit) return false;
  std::size_t written = 0;
  std::function<std::uint8_t()> pad;
  if (random_) {
    pad = [this] {
      std::uint8_t b;
      random_(&b, 1);
      return b;
    };
  }
  if (!tea_encrypt(plain.data(), plain.size(), key, cipher.data(), cipher.size(), &written, pad)) {
    return false;
  }
  cipher.resize(written);
  TESSEL_LOG(3, "******************* Gen A1 len = %zu", written);
  out->sig = std::move(cipher);
  return true;
}

// ---- stores ---------------------------------------------------------------------------------

TlvPtr Tessel64_OstrelProtocol::basicTlvByTag(std::uint16_t tag) {
  LANTREL_DCHECK_ON(checker_);
  auto it = basicStore_.find(Tessel64_OstrelTlv::tagString(tag));
  return it == basicStore_.end() ? nullptr : it->second;
}

std::map<std::string, TlvPtr> Tessel64_OstrelProtocol::sigTlvDictByTag(std::uint16_t tag) const {
  auto it = resultStore_.find(Tessel64_OstrelTlv::tagString(tag));
  return it == resultStore_.end() ? std::map<std::string, TlvPtr>{} : it->second;
}

void Tessel64_OstrelProtocol::runOnQueue(std::function<void(Tessel64_OstrelProtocol&)> task) {
  if (!queue_) {
    task(*this);
    return;
  }
  std::weak_ptr<Tessel64_OstrelProtocol> weak = weak_from_this();
  queue_->post([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

}  // namespace gant
