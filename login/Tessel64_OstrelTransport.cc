#include "login/Tessel64_OstrelTransport.h"

#include <string>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"

namespace gant {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::size_t kReplyHeadRead = 20;  // STX, total, server head
constexpr std::uint16_t kEcdhBackTag = 0x0172;

void putU8(Bytes* b, std::uint8_t v) { b->push_back(v); }
void putU16(Bytes* b, std::uint16_t v) { append_be(b, v, 2); }
void putU32(Bytes* b, std::uint32_t v) { append_be(b, v, 4); }
void setU32(Bytes* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void putBytes(Bytes* b, const std::uint8_t* p, std::size_t n) { b->insert(b->end(), p, p + n); }
void putBytes(Bytes* b, const Bytes& v) { putBytes(b, v.data(), v.size()); }
// An element: u32 content length + 4, then the content.
void putElement(Bytes* b, const std::uint8_t* p, std::size_t n) {
  putU32(b, static_cast<std::uint32_t>(n + 4));
  putBytes(b, p, n);
}

// Enciphers `plain` under `key` into at most `area` bytes.
bool encryptInto(const Bytes& plain, const std::uint8_t* key, std::size_t area, Bytes* out) {
  if (tea_encrypted_length(plain.size()) > area) return false;
  out->resize(tea_encrypted_length(plain.size()));
  std::size_t n = 0;
  return tea_encrypt(plain.data(), plain.size(), key, out->data(), out->size(), &n);
}

bool decryptAll(const Bytes& cipher, const std::uint8_t* key, Bytes* plain) {
  plain->assign(cipher.size(), 0);
  std::size_t cap = plain->size();
  if (!tea_decrypt(cipher.data(), cipher.size(), key, plain->data(), &cap)) return false;
  plain->resize(cap);
  return true;
}

}  // namespace

std::shared_ptr<Tessel64_OstrelTransport> Tessel64_OstrelTransport::initTranWithClientVer(
    std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
    std::weak_ptr<Tessel64_OstrelTransportDelegate> delegate, std::shared_ptr<std::mutex> mutex) {
  return std::shared_ptr<Tessel64_OstrelTransport>(new Tessel64_OstrelTransport(
      clientVer, pubNo, clientType, std::move(delegate), std::move(mutex)));
}

Tessel64_OstrelTransport::Tessel64_OstrelTransport(
    std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
    std::weak_ptr<Tessel64_OstrelTransportDelegate> delegate, std::shared_ptr<std::mutex> mutex)
    : mu_(mutex ? std::move(mutex) : std::make_shared<std::mutex>()),
      delegate_(std::move(delegate)),
      pkgHead_(clientVer, pubNo, clientType) {
  TESSEL_LOG(3, "Init Tessel64_OstrelTransport");
  std::uint16_t t = platform_info_shared().timeout();
  timeOut_ = t != 0 ? t : 10;
}

Tessel64_OstrelTransport::~Tessel64_OstrelTransport() {
  std::lock_guard<std::mutex> lock(*mu_);
  resetTransportLocked();
}

bool Tessel64_OstrelTransport::resetTransport() {
  std::lock_guard<std::mutex> lock(*mu_);
  resetTransportLocked();
  return true;
}

void Tessel64_OstrelTransport::resetTransportLocked() {
  TESSEL_LOG(3, "reset Transport");
  pkgHead_.resetHead();
  if (socketAdapter_) {
    socketAdapter_->setDelegate({});
    if (socketAdapter_->isConnected()) socketAdapter_->disconnect();
    socketAdapter_.reset();
  }
  cReplyCode_ = 0;
  saved_.reset();
  retryTimes_ = 0;
}

TesselAdapterParams Tessel64_OstrelTransport::paramDict() const {
  Tessel64_TesselPlatformInfo& info = platform_info_shared();
  std::string host = info.testHost();
  if (!host.empty()) return {{"host", host}, {"port", "8080"}};
  return {{"cmd", info.bIsTest() ? "tessel64.trans_emp_test" : "tessel64.trans_emp"}};
}

std::uint8_t Tessel64_OstrelTransport::cReplyCode() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return cReplyCode_;
}
Bytes Tessel64_OstrelTransport::ecdhBackSig() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return ecdhBackSig_;
}
std::int8_t Tessel64_OstrelTransport::isEcdhEnable() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return isEcdhEnable_;
}
bool Tessel64_OstrelTransport::savedRequestEmptyForTesting() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return !saved_;
}
std::uint16_t Tessel64_OstrelTransport::retryTimesForTesting() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return retryTimes_;
}

std::int32_t Tessel64_OstrelTransport::sendToTesselTran(std::uint64_t uin, std::uint32_t appid,
                                                        std::uint32_t role, std::int32_t tranType,
                                                        const Tessel64_MemSig* st,
                                                        const Tessel64_MemSig* a2,
                                                        const Bytes& data, std::uint32_t svrTime,
                                                        std::uint8_t isECDH) {
  std::shared_ptr<Tessel64_SocketNetworkAdapter> adapter;
  Bytes packet;
  double timeout;
  TesselAdapterParams params = paramDict();
  {
    std::lock_guard<std::mutex> lock(*mu_);
    TESSEL_LOG(3, "isECDH=%d", isECDH);
    isECDHTran_ = isECDH;
    if (!socketAdapter_ || !socketAdapter_->isConnected()) {
      TESSEL_LOG(3, "connectToRemortServer");
      if (!socketAdapter_) socketAdapter_ = makeTesselSocketAdapter(weak_from_this());
      if (!socketAdapter_) {
        TESSEL_LOG(1, "Not connect yet");
        return kSendNoConnection;
      }
    }
    Saved request;
    request.uin = uin;
    request.appid = appid;
    request.role = role;
    request.type = tranType;
    if (st) request.st = *st;
    if (a2) request.a2 = *a2;
    request.data = data;
    request.time = svrTime;
    request.isECDH = isECDH;
    std::int32_t rc = buildPacketLocked(request, &packet);
    if (rc != kSendOk) return rc;
    if (retryTimes_ == 0) {
      TESSEL_LOG(3, "Server Time=%u", svrTime);
      saved_ = std::move(request);
    }
    std::uint16_t t = platform_info_shared().timeout();
    timeOut_ = t != 0 ? t : 10;
    timeout = timeOut_;
    cReplyCode_ = 0;
    adapter = socketAdapter_;
  }
  // The reply may come back before these calls return; the state above is already in place.
  adapter->writeData(packet, timeout, params, 1);
  TESSEL_LOG(3, "Tran Send pkg and wait for return");
  adapter->readDataToLength(kReplyHeadRead, timeout, 1);
  TESSEL_LOG(3, "Tran return for async = %d", kSendOk);
  return kSendOk;
}

bool Tessel64_OstrelTransport::buildInnerLocked(const Saved& r, Bytes* inner) {
  auto structure = [&](Bytes* s) {
    Tessel64_TesselPlatformInfo& info = platform_info_shared();
    putU32(s, r.time);
    putU32(s, 0);  // #2, filled below
    putU32(s, 0);  // #3, filled below
    putU32(s, 0);
    std::string account = r.st ? std::to_string(r.uin) : "0";
    putElement(s, reinterpret_cast<const std::uint8_t*>(account.data()), account.size());
    putU32(s, info.dwMyVer());
    putU32(s, r.appid);
    putU32(s, 0);
    putU32(s, 0);
    putU32(s, 0);
    if (r.st && r.a2) {
      putElement(s, r.a2->sig.data(), r.a2->sig.size());
    } else {
      putU32(s, 4);
    }
    putU32(s, 8);
    putU32(s, r.role);
    putU32(s, 16);
    putU32(s, 0);
    putU32(s, 0);
    putU32(s, 0);
    putU8(s, 1);
    putU32(s, 0);
    auto guid = info.guid();
    putElement(s, guid.data(), guid.size());
    std::size_t guidEnd = s->size();
    putElement(s, r.data.data(), r.data.size());
    setU32(s, 4, static_cast<std::uint32_t>(s->size() - 4));
    setU32(s, 8, static_cast<std::uint32_t>(guidEnd - 8));
  };
  Bytes plain;
  bool useStructure = r.st ? r.type == 2 : r.type == 3;
  if (useStructure) {
    structure(&plain);
  } else {
    putU32(&plain, r.time);
    putBytes(&plain, r.data);
  }
  if (plain.size() > kAreaSize) {
    TESSEL_LOG(1, "PROTOCOL_TOO_LARGE_PKG return, pkg %zu", plain.size());
    return false;
  }
  if (!r.st) {
    TESSEL_LOG(3, "no ecrypt tran data len %zu", plain.size());
    *inner = std::move(plain);
    return true;
  }
  if (!encryptInto(plain, stKey_.data(), kAreaSize, inner)) {
    TESSEL_LOG(1, "PROTOCOL_TOO_LARGE_PKG return");
    return false;
  }
  TESSEL_LOG(3, "ecrypt tran data len %zu", inner->size());
  return true;
}

std::int32_t Tessel64_OstrelTransport::buildPacketLocked(const Saved& r, Bytes* packet) {
  TESSEL_LOG(3, "sendToTesselTran");
  pkgHead_.setPkgCmd(kTransCommand);
  pkgHead_.setPkgUin(r.uin);
  pkgHead_.setCmdVer(r.isECDH ? 6 : 0);
  if (r.st) {
    // A shorter St key overwrites only the first bytes.
    std::size_t n = std::min<std::size_t>(16, r.st->sigKey.size());
    std::copy(r.st->sigKey.begin(), r.st->sigKey.begin() + n, stKey_.begin());
  }
  Bytes inner;
  if (!buildInnerLocked(r, &inner)) return kSendTooLarge;

  Bytes body;
  putU8(&body, static_cast<std::uint8_t>(r.type));
  putU16(&body, static_cast<std::uint16_t>(inner.size()));
  TESSEL_LOG(4, "appid is %u", r.appid);
  putU32(&body, r.appid);
  TESSEL_LOG(4, "dwRole is %u", r.role);
  putU32(&body, r.role);
  const Bytes empty;
  const Bytes& stSig = r.st ? r.st->sig : empty;
  if (stSig.size() > 0xFFFF) return kSendTooLarge;
  putU16(&body, static_cast<std::uint16_t>(stSig.size()));
  putBytes(&body, stSig);
  if (r.isECDH && isEcdhEnable_ == 0 && ecdhBackSig_.size() + 6 <= 0xFF) {
    TESSEL_LOG(3, "ECDH back");
    putU8(&body, static_cast<std::uint8_t>(ecdhBackSig_.size() + 6));
    putU16(&body, 1);
    putU16(&body, kEcdhBackTag);
    putU16(&body, static_cast<std::uint16_t>(ecdhBackSig_.size()));
    putBytes(&body, ecdhBackSig_);
    TESSEL_LOG(3, "Tran Body ecdhBackSig length = %zu", ecdhBackSig_.size());
  } else {
    putU8(&body, 0);
  }
  putBytes(&body, inner);
  TESSEL_LOG(3, "Tran Body pack finished len = %zu", body.size());

  if (!random_bytes(sKey_.data(), sKey_.size())) {
    TESSEL_LOG(1, "no random KC key");
    return kSendTooLarge;
  }
  Bytes outerBody;
  if (r.isECDH) {
    TESSEL_LOG(3, "ECDH Tran");
    Tessel64_TesselPlatformInfo& info = platform_info_shared();
    std::uint8_t type = isEcdhEnable_ == 1 ? 1 : 3;
    Bytes shareKey = info.ecdhShareKey();
    Bytes pub = info.ecdhCliPubKey();
    if (type == 1 && shareKey.size() != 16) {
      TESSEL_LOG(1, "no shared key for an ECDH request");
      return kSendTooLarge;
    }
    TESSEL_LOG(3, type == 1 ? "start ecdh head." : "start KC head.");
    putU8(&outerBody, 1);
    putU8(&outerBody, type);
    putBytes(&outerBody, sKey_.data(), sKey_.size());
    putU16(&outerBody, type == 1 ? 0x0102 : 0);
    putU16(&outerBody, type == 1 ? static_cast<std::uint16_t>(pub.size()) : 0);
    if (type == 1) putBytes(&outerBody, pub);
    Bytes encrypted;
    if (!encryptInto(body, type == 1 ? shareKey.data() : sKey_.data(), kEcdhAreaSize, &encrypted)) {
      TESSEL_LOG(1, "PROTOCOL_TOO_LARGE_PKG return");
      return kSendTooLarge;
    }
    TESSEL_LOG(3, "Body encrypt len = %zu(%s)", encrypted.size(), type == 1 ? "ECDH" : "Kc");
    putBytes(&outerBody, encrypted);
    TESSEL_LOG(3, "transBody pack finish len = %zu", outerBody.size());
  } else {
    Bytes encrypted;
    if (!encryptInto(body, sKey_.data(), kAreaSize, &encrypted)) {
      TESSEL_LOG(1, "PROTOCOL_TOO_LARGE_PKG return");
      return kSendTooLarge;
    }
    TESSEL_LOG(3, "KC Tran Body encrypt len = %zu", encrypted.size());
    putBytes(&outerBody, sKey_.data(), sKey_.size());
    putBytes(&outerBody, encrypted);
  }
  std::size_t total = 1 + 2 + Tessel64_OstrelPkgHead::kClientHeadLen + outerBody.size() + 1;
  if (total > 0xFFFF) return kSendTooLarge;
  packet->clear();
  packet->reserve(total);
  putU8(packet, kStx);
  putU16(packet, static_cast<std::uint16_t>(total));
  pkgHead_.encode(packet);
  putBytes(packet, outerBody);
  putU8(packet, kEtx);
  TESSEL_LOG(3, "Tran Pkg pack finish len = %zu", packet->size());
  return kSendOk;
}

bool Tessel64_OstrelTransport::isCurrent(const Tessel64_SocketNetworkAdapter& adapter) const {
  return socketAdapter_.get() == &adapter;
}

Tessel64_OstrelTransport::Report Tessel64_OstrelTransport::packetErrorLocked() {
  retryTimes_ = 0;
  Report r;
  r.outcome = Outcome::Failed;
  r.code = kPacketError;
  r.message = kPacketErrorText;
  return r;
}

Tessel64_OstrelTransport::Report Tessel64_OstrelTransport::handleHeadLocked(
    const Bytes& data, std::size_t* bodyLength) {
  const std::uint8_t* cur = data.data();
  std::int32_t left = static_cast<std::int32_t>(data.size());
  std::uint8_t stx = 0;
  std::uint16_t total = 0;
  if (get_u8(&cur, &left, &stx) != 0 || stx != kStx || get_u16(&cur, &left, &total) != 0 ||
      pkgHead_.decode(&cur, &left) != 0) {
    TESSEL_LOG(1, "Tran Recv PkgHead error");
    return packetErrorLocked();
  }
  // A body needs at least its ETX.
  if (total <= kReplyHeadRead) {
    TESSEL_LOG(1, "Tran Recv pkglen %u too short", total);
    return packetErrorLocked();
  }
  TESSEL_LOG(3, "Tran Recv PkgHead seccess, pkglen = %d, recv body", total);
  *bodyLength = total - kReplyHeadRead;
  return {};
}

Tessel64_OstrelTransport::Report Tessel64_OstrelTransport::handleBodyLocked(const Bytes& data) {
  if (data.empty() || data.back() != kEtx) {
    TESSEL_LOG(1, "can not find ETX");
    return packetErrorLocked();
  }
  Bytes cipher(data.begin(), data.end() - 1);
  TESSEL_LOG(3, "Tran Recv PkgHead recv body len %zu, decode", cipher.size());
  Bytes plain;
  TESSEL_LOG(3, "try KCKey decrypt,%zu", cipher.size());
  if (!decryptAll(cipher, sKey_.data(), &plain)) {
    TESSEL_LOG(3, "KC decrypt ERROR, try ECDHKey:%zu.", cipher.size());
    TESSEL_LOG(3, "try ECDHKey decrypt");
    Bytes shareKey = platform_info_shared().ecdhShareKey();
    if (shareKey.size() != 16 || !decryptAll(cipher, shareKey.data(), &plain)) {
      // Key material stays out of the log: lengths only.
      TESSEL_LOG(1, "ECDH decrypt ERROR");
      TESSEL_LOG(1, "sKey: %zu bytes", sKey_.size());
      TESSEL_LOG(1, "ECDHkey: %zu bytes", shareKey.size());
      TESSEL_LOG(1, "Content[%zu]", cipher.size());
      TESSEL_LOG(1, "ECDH Key Decrypt error again!!");
      return packetErrorLocked();
    }
  }
  TESSEL_LOG(3, "pkg decrypt success!!!");
  const std::uint8_t* cur = plain.data();
  std::int32_t left = static_cast<std::int32_t>(plain.size());
  std::uint8_t code = 0, subCmd = 0, reservedLen = 0;
  std::uint16_t dataLen = 0;
  if (get_u8(&cur, &left, &code) != 0) return packetErrorLocked();
  cReplyCode_ = code;
  TESSEL_LOG(3, "Tran Rsp cReplyCode = 0x%x", code);
  if (get_u8(&cur, &left, &subCmd) != 0 || get_u16(&cur, &left, &dataLen) != 0 ||
      get_u8(&cur, &left, &reservedLen) != 0) {
    return packetErrorLocked();
  }
  TESSEL_LOG(3, "Tran Rsp SubCmd = %d", subCmd);
  TESSEL_LOG(4, "Tran Rsp wDatalen = %d", dataLen);
  TESSEL_LOG(3, "Tran Rsp cReserverLen = %d", reservedLen);
  if (reservedLen > left) return packetErrorLocked();
  cur += reservedLen;
  left -= reservedLen;
  Bytes replyData(cur, cur + left);
  if (subCmd == 1 || subCmd == 2) {
    Bytes inner;
    if (!decryptAll(replyData, stKey_.data(), &inner)) {
      TESSEL_LOG(1, "Tran Decrypt error");
      return packetErrorLocked();
    }
    replyData = std::move(inner);
  }
  retryTimes_ = 0;
  saved_.reset();

  Report r;
  r.data = std::move(replyData);
  if (code == 0) {
    r.outcome = Outcome::Success;
  } else if (code == kEcdhDisabled) {
    TESSEL_LOG(1, "ecdh disabled");
    // Only whole TLVs of the reply data are read.
    const std::uint8_t* t = r.data.data();
    std::int32_t tl = static_cast<std::int32_t>(r.data.size());
    std::uint16_t count = 0;
    if (get_u16(&t, &tl, &count) == 0) {
      TESSEL_LOG(3, "Tran Rsp wTlvNum = %d", count);
      for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t tag = 0, len = 0;
        if (get_u16(&t, &tl, &tag) != 0 || get_u16(&t, &tl, &len) != 0 || len > tl) break;
        TESSEL_LOG(4, "Tran Rsp wTlvT = 0x%x", tag);
        if (tag == kEcdhBackTag) {
          TESSEL_LOG(3, "Tran Rsp wLen = %d", len);
          ecdhBackSig_.assign(t, t + len);
        }
        t += len;
        tl -= len;
      }
    }
    isEcdhEnable_ = 0;
    r.outcome = Outcome::FailedWithData;
    r.code = kEcdhDisabled;
  } else {
    isEcdhEnable_ = 1;
    r.outcome = Outcome::Failed;
    r.code = kPacketError;
  }
  return r;
}

void Tessel64_OstrelTransport::deliver(const Report& report) {
  std::shared_ptr<Tessel64_OstrelTransportDelegate> delegate = delegate_.lock();
  if (delegate) {
    switch (report.outcome) {
      case Outcome::Success:
        delegate->tranSelfSuccess(*this, report.data);
        break;
      case Outcome::Failed:
        delegate->tranSelfFailed(*this, report.code, report.message);
        break;
      case Outcome::FailedWithData:
        delegate->tranSelfFailedWithData(*this, report.code, report.data);
        break;
      case Outcome::None:
        break;
    }
  }
  if (report.outcome == Outcome::Success || report.outcome == Outcome::FailedWithData) {
    std::lock_guard<std::mutex> lock(*mu_);
    isEcdhEnable_ = 1;
    TESSEL_LOG(3, "isEcdhEnable=%hhd", isEcdhEnable_);
  }
}

void Tessel64_OstrelTransport::onSocket(Tessel64_SocketNetworkAdapter& adapter, const Bytes& data,
                                        long tag) {
  // Keeps this object and the adapter alive while the trans SDK resets us from the callback.
  std::shared_ptr<Tessel64_OstrelTransport> self = shared_from_this();
  std::shared_ptr<Tessel64_SocketNetworkAdapter> keep;
  Report report;
  std::size_t bodyLength = 0;
  double timeout;
  {
    std::lock_guard<std::mutex> lock(*mu_);
    if (!isCurrent(adapter) || (tag != 1 && tag != 2)) return;
    keep = socketAdapter_;
    timeout = timeOut_;
    report = tag == 1 ? handleHeadLocked(data, &bodyLength) : handleBodyLocked(data);
  }
  if (report.outcome == Outcome::None) {
    if (tag == 1) keep->readDataToLength(bodyLength, timeout, 2);
    return;
  }
  deliver(report);
}

void Tessel64_OstrelTransport::onSocket(Tessel64_SocketNetworkAdapter& adapter,
                                        const TesselSocketError& error) {
  std::shared_ptr<Tessel64_OstrelTransport> self = shared_from_this();
  std::shared_ptr<Tessel64_SocketNetworkAdapter> keep;
  std::optional<Saved> retry;
  {
    std::lock_guard<std::mutex> lock(*mu_);
    if (!isCurrent(adapter)) return;
    keep = socketAdapter_;
    TESSEL_LOG(2, "OSTREL_TRAN_NETWORK_ERROR  called  error %s %d %s", error.domain.c_str(),
               error.code, error.text.c_str());
    if (retryTimes_ == 0 && saved_) {
      retryTimes_ = 1;
      TESSEL_LOG(3, "Transport  trying %u times,isECDHTran=%d", retryTimes_, isECDHTran_);
      retry = saved_;
    }
  }
  if (retry) {
    const Saved& s = *retry;
    std::int32_t rc = sendToTesselTran(s.uin, s.appid, s.role, s.type, s.st ? &*s.st : nullptr,
                                       s.a2 ? &*s.a2 : nullptr, s.data, s.time, s.isECDH);
    if (rc == kSendOk) return;
  }
  {
    std::lock_guard<std::mutex> lock(*mu_);
    saved_.reset();
    TESSEL_LOG(2, "OSTREL_TRAN_NETWORK_ERROR  return");
    retryTimes_ = 0;
  }
  Report r;
  r.outcome = Outcome::Failed;
  r.code = kNetworkFailure;
  deliver(r);
}

void Tessel64_OstrelTransport::onSocketDidDisconnect(Tessel64_SocketNetworkAdapter&) {
  TESSEL_LOG(3, "***********************************Tran Disconnect from Server");
}

void Tessel64_OstrelTransport::onSocket(Tessel64_SocketNetworkAdapter&, const std::string& host,
                                        std::uint16_t port) {
  TESSEL_LOG(3, "***********************************Tran Connect to Server  %s : %u", host.c_str(),
             port);
}

}  // namespace gant
