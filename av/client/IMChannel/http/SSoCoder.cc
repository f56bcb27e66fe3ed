#include "av/client/IMChannel/http/SSoCoder.h"

#include <cstring>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AvclientSettings.h"
#include "avbase/common/BIPack.h"
#include "avbase/common/xptea.h"

namespace morvane::av {

namespace {

constexpr std::uint32_t kSSoExtraBytes = 16;
// The inner head's fixed part before the app block: head length, first word, zero word ... as
// the service counts it (34 + the app block and the counted fields).
constexpr std::uint32_t kSSoHeadBase = 34;

struct SSoKey {
  bool ok = false;
  std::uint8_t bytes[16] = {};
};

const SSoKey& Key() {
  static const SSoKey key = [] {
    SSoKey k;
    k.ok = AvclientSsoKey(k.bytes);
    if (!k.ok) AVLOG(1, "CmdCode", "avclient.sso_key is not 32 hex digits");
    return k;
  }();
  return key;
}

bool PutLV32(CBIPack& pack, const std::uint8_t* data, std::uint32_t n) {
  if (!pack.PutUInt32(n + 4, true)) return false;
  return n == 0 || pack.PutBytes(data, n);
}

bool PutLV32(CBIPack& pack, const std::string& text) {
  return PutLV32(pack, reinterpret_cast<const std::uint8_t*>(text.data()),
                 static_cast<std::uint32_t>(text.size()));
}

// A u32 length counting itself, then its bytes; a length below 4 or past the end refuses.
bool GetLV32(CBIPack& pack, const std::uint8_t** data, std::uint32_t* n) {
  std::uint32_t len = 0;
  if (!pack.GetUInt32(&len, true)) return false;
  if (len < 4 || len - 4 > pack.GetRemainLen()) return false;
  *n = len - 4;
  if (*n == 0) {
    *data = nullptr;
    return true;
  }
  return pack.GetBytesPtr(data, static_cast<std::int32_t>(*n));
}

bool GetLV32(CBIPack& pack, std::string* out) {
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  if (!GetLV32(pack, &data, &n)) return false;
  out->assign(reinterpret_cast<const char*>(data), n);
  return true;
}

bool GetLV32(CBIPack& pack, CBIBuffer* out) {
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  if (!GetLV32(pack, &data, &n)) return false;
  if (n == 0) return out->Clear();
  return out->SetBuffer(data, n);
}

}  // namespace

const char* SSoCommandName(std::uint32_t cmdType) {
  switch (cmdType) {
    case 0:
      return "tarsk.videoapp";
    case 1:
      return "tarsk.videoinfo";
    case 3:
      return "AVQualityReportSvc.C2S";
    case 4:
      return "OpenPttTrans.PttTrans";
    case 5:
      return "OpenPttTrans.qualityReport";
    case 6:
      return "CliLogSvc.UploadReq";
    default:
      return "VideoCCSvc.brisahttp_emp";
  }
}

void SSoEncodec::EncodeBody(SSoEncode& send, CBIPack& pack) {
  const std::uint64_t total = 18ull + send.identifier.size() + send.inner.GetSize();
  if (total > 0xFFFFFFFFull) {
    m_bResult = false;
    return;
  }
  bool ok =
      pack.PutUInt32(static_cast<std::uint32_t>(total), true) &&
      pack.PutUInt32(send.fixedWord, true) && pack.PutUInt8(send.kind) &&
      PutLV32(pack, nullptr, 0) && pack.PutUInt8(send.flag) && PutLV32(pack, send.identifier) &&
      (send.inner.GetSize() == 0 || pack.PutBytes(send.inner.GetNativeBuf(), send.inner.GetSize()));
  if (!ok) m_bResult = false;
}

void SSoEncodec::DecodeBody(SSoDecode& reply, CBIPack& pack) {
  bool ok = pack.GetUInt32(&reply.totalLength, true) && pack.GetUInt32(&reply.fixedWord, true) &&
            pack.GetUInt8(&reply.kind) && pack.GetUInt8(&reply.flag) && GetLV32(pack, &reply.field);
  if (!ok) {
    m_bResult = false;
    return;
  }
  const std::uint32_t rest = pack.GetRemainLen();
  if (rest == 0) {
    reply.inner.Clear();
    return;
  }
  const std::uint8_t* data = nullptr;
  if (!pack.GetBytesPtr(&data, static_cast<std::int32_t>(rest)) ||
      !reply.inner.SetBuffer(data, rest)) {
    m_bResult = false;
  }
}

void SSoReqCodec::EncodeBody(SSoReqEncode& send, CBIPack& pack) {
  const std::uint64_t head =
      kSSoHeadBase + 16ull + send.command.size() + send.cookie.GetSize() + send.extra.size();
  std::uint8_t appBlock[16] = {};
  appBlock[0] = static_cast<std::uint8_t>(send.appId);
  appBlock[1] = static_cast<std::uint8_t>(send.appId >> 8);
  appBlock[2] = static_cast<std::uint8_t>(send.appId >> 16);
  appBlock[3] = static_cast<std::uint8_t>(send.appId >> 24);
  bool ok = head <= 0xFFFFFFFFull && pack.PutUInt32(static_cast<std::uint32_t>(head), true) &&
            pack.PutUInt32(send.firstWord, true) && pack.PutUInt32(0, true) &&
            pack.PutBytes(appBlock, sizeof appBlock) && PutLV32(pack, nullptr, 0) &&
            PutLV32(pack, send.command) &&
            PutLV32(pack, send.cookie.GetNativeBuf(), send.cookie.GetSize()) &&
            PutLV32(pack, send.extra) && PutLV32(pack, nullptr, 0) && pack.PutUInt16(2, true) &&
            send.body.GetSize() <= 0xFFFFFFFBu &&
            PutLV32(pack, send.body.GetNativeBuf(), send.body.GetSize());
  if (!ok) m_bResult = false;
}

void SSoReqCodec::DecodeBody(SSoReqDecode& reply, CBIPack& pack) {
  bool ok = pack.GetUInt32(&reply.headLength, true) && pack.GetUInt32(&reply.firstWord, true) &&
            pack.GetUInt32(&reply.status, true) && GetLV32(pack, &reply.text) &&
            GetLV32(pack, &reply.command) && GetLV32(pack, &reply.cookie) &&
            pack.GetUInt32(&reply.status2, true) && GetLV32(pack, &reply.body);
  if (!ok) m_bResult = false;
}

bool EncodeSSoPacket(const CBIBuffer& cookie, const SSoPacketInfo& info, const std::uint8_t* body,
                     std::uint32_t bodyLength, CBIBuffer* out) {
  if (out == nullptr) return false;
  out->Clear();
  const SSoKey& key = Key();
  if (!key.ok) return false;

  TagObjPtr<SSoReqEncode> inner;
  inner.Adopt(new SSoReqEncode);
  inner->firstWord = info.firstWord;
  inner->appId = info.appId;
  inner->command = SSoCommandName(info.cmdType);
  AVLOG(1, "CmdCode", "sso cmd type: %s", inner->command.c_str());
  if (!info.extra.empty()) {
    // Exactly 16 bytes go out; a shorter text is padded with zero bytes, never over-read.
    inner->extra = info.extra.substr(0, kSSoExtraBytes);
    inner->extra.resize(kSSoExtraBytes, '\0');
  }
  if (cookie.GetSize() != 0) inner->cookie = cookie;
  if (bodyLength != 0 && body != nullptr) inner->body.SetBuffer(body, bodyLength);

  CBIBuffer plain;
  SSoReqCodec reqCodec;
  if (!reqCodec.Encode(inner.Get(), &plain)) return false;

  // Room for the padded form: at most 17 bytes more than the plain text (the caller's + 50).
  std::vector<std::uint8_t> cipher(static_cast<std::size_t>(plain.GetSize()) + 50);
  std::uint32_t cipherLength = 0;
  TeaEncrypt(plain.GetNativeBuf(), plain.GetSize(), key.bytes, cipher.data(), &cipherLength);
  if (cipherLength == 0) return false;

  TagObjPtr<SSoEncode> outer;
  outer.Adopt(new SSoEncode);
  outer->identifier = info.identifier;
  outer->inner.SetBuffer(cipher.data(), cipherLength);
  SSoEncodec codec;
  if (!codec.Encode(outer.Get(), out)) {
    out->Clear();
    return false;
  }
  return true;
}

bool DecodeSSoReply(const std::uint8_t* data, std::uint32_t length, CBIBuffer* out) {
  if (out == nullptr) return false;
  out->Clear();
  const SSoKey& key = Key();
  if (!key.ok || data == nullptr) return false;

  SSoEncodec codec;
  SSoDecode* rawOuter = nullptr;
  if (!codec.DecodeNew(data, length, &rawOuter)) return false;
  TagObjPtr<SSoDecode> outer;
  outer.Adopt(rawOuter);
  const std::uint32_t cipherLength = outer->inner.GetSize();
  if (cipherLength == 0) return false;

  std::vector<std::uint8_t> plain(static_cast<std::size_t>(cipherLength) + 128);
  std::uint32_t plainLength = static_cast<std::uint32_t>(plain.size());
  if (!TeaDecrypt(outer->inner.GetNativeBuf(), cipherLength, key.bytes, plain.data(),
                  &plainLength) ||
      plainLength == 0) {
    return false;
  }

  SSoReqCodec reqCodec;
  SSoReqDecode* rawInner = nullptr;
  if (!reqCodec.DecodeNew(plain.data(), plainLength, &rawInner)) return false;
  TagObjPtr<SSoReqDecode> inner;
  inner.Adopt(rawInner);
  if (inner->body.GetSize() == 0) return false;
  return out->SetBuffer(inner->body.GetNativeBuf(), inner->body.GetSize());
}

}  // namespace morvane::av
