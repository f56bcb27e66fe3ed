#include "tests/peer/login/TlvPeerCodec.h"

#include "platform/Tea.h"

namespace peer::login {

namespace {

Tlv mk(std::uint16_t tag, Bytes value) {
  Tlv t;
  t.tag = tag;
  t.value = std::move(value);
  return t;
}

}  // namespace

void putBigEndian(Bytes* out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

ValueWriter& ValueWriter::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}
ValueWriter& ValueWriter::u16(std::uint16_t v) {
  putBigEndian(&out_, v, 2);
  return *this;
}
ValueWriter& ValueWriter::u32(std::uint32_t v) {
  putBigEndian(&out_, v, 4);
  return *this;
}
ValueWriter& ValueWriter::u64(std::uint64_t v) {
  putBigEndian(&out_, v, 8);
  return *this;
}
ValueWriter& ValueWriter::raw(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}
ValueWriter& ValueWriter::raw(const std::string& s) {
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
ValueWriter& ValueWriter::lv16(const Bytes& b) { return u16(std::uint16_t(b.size())).raw(b); }
ValueWriter& ValueWriter::lv16(const std::string& s) { return u16(std::uint16_t(s.size())).raw(s); }
ValueWriter& ValueWriter::lv8(const std::string& s) { return u8(std::uint8_t(s.size())).raw(s); }

bool ValueParser::raw(std::size_t n, Bytes* out) {
  if (left() < n) return false;
  if (out) out->assign(p_, p_ + n);
  p_ += n;
  return true;
}
bool ValueParser::u8(std::uint8_t* v) {
  if (left() < 1) return false;
  *v = *p_++;
  return true;
}
bool ValueParser::u16(std::uint16_t* v) {
  std::uint8_t a, b;
  if (left() < 2) return false;
  u8(&a), u8(&b);
  *v = std::uint16_t(a << 8 | b);
  return true;
}
bool ValueParser::u32(std::uint32_t* v) {
  std::uint16_t a, b;
  if (left() < 4) return false;
  u16(&a), u16(&b);
  *v = std::uint32_t(a) << 16 | b;
  return true;
}
bool ValueParser::u64(std::uint64_t* v) {
  std::uint32_t a, b;
  if (left() < 8) return false;
  u32(&a), u32(&b);
  *v = std::uint64_t(a) << 32 | b;
  return true;
}
bool ValueParser::lv16(Bytes* out) {
  std::uint16_t n;
  return u16(&n) && raw(n, out);
}
bool ValueParser::lv16(std::string* out) {
  Bytes b;
  if (!lv16(&b)) return false;
  out->assign(b.begin(), b.end());
  return true;
}

Bytes encodeTlv(const Tlv& tlv) {
  ValueWriter w;
  w.u16(tlv.tag).u16(tlv.lengthOverride ? *tlv.lengthOverride : std::uint16_t(tlv.value.size()));
  w.raw(tlv.value);
  return w.take();
}

Bytes encodeList(const std::vector<Tlv>& tlvs, std::optional<std::uint16_t> countOverride) {
  ValueWriter w;
  w.u16(countOverride ? *countOverride : std::uint16_t(tlvs.size()));
  for (const Tlv& t : tlvs) w.raw(encodeTlv(t));
  return w.take();
}

std::optional<std::vector<Tlv>> parseList(const Bytes& list) {
  ValueParser p(list);
  std::uint16_t count;
  if (!p.u16(&count)) return std::nullopt;
  std::vector<Tlv> out;
  for (int i = 0; i < count; ++i) {
    Tlv t;
    if (!p.u16(&t.tag) || !p.lv16(&t.value)) return std::nullopt;
    out.push_back(std::move(t));
  }
  if (p.left() != 0) return std::nullopt;
  return out;
}

std::optional<RequestBody> parseRequestBody(const Bytes& body) {
  if (body.size() < 2) return std::nullopt;
  RequestBody r;
  r.subCmd = std::uint16_t(body[0] << 8 | body[1]);
  auto list = parseList(Bytes(body.begin() + 2, body.end()));
  if (!list) return std::nullopt;
  r.tlvs = std::move(*list);
  return r;
}

// ---- request decoders -----------------------------------------------------------------------

#define NEED(x) \
  if (!(x)) return std::nullopt
#define END_OF(p) \
  if ((p).left() != 0) return std::nullopt

// A value read whole by `read`: nothing when it is short, refused or leaves bytes over.
template <class T, class Read>
std::optional<T> decodeWhole(const Bytes& v, Read read) {
  ValueParser p(v);
  T r;
  NEED(read(p, r));
  END_OF(p);
  return r;
}

std::optional<Req0x100> decodeReq0x100(const Bytes& v) {
  return decodeWhole<Req0x100>(v, [](ValueParser& p, Req0x100& r) {
    return p.u16(&r.dbBufVer) && p.u32(&r.ssoVer) && p.u32(&r.appId) && p.u32(&r.subAppId) &&
           p.u32(&r.appClientVer) && p.u32(&r.getSig);
  });
}

std::optional<Req0x18> decodeReq0x18(const Bytes& v) {
  return decodeWhole<Req0x18>(v, [](ValueParser& p, Req0x18& r) {
    return p.u16(&r.pingVer) && p.u32(&r.ssoVer) && p.u32(&r.appId) && p.u32(&r.appClientVer) &&
           p.u64(&r.uin) && p.u16(&r.redirectCount) && p.u16(&r.resvLen);
  });
}

std::optional<Req0x107> decodeReq0x107(const Bytes& v) {
  return decodeWhole<Req0x107>(v, [](ValueParser& p, Req0x107& r) {
    return p.u16(&r.picType) && p.u8(&r.capType) && p.u16(&r.picSize) && p.u8(&r.picRetType);
  });
}

std::optional<Req0x116> decodeReq0x116(const Bytes& v) {
  ValueParser p(v);
  Req0x116 r;
  std::uint8_t n;
  NEED(p.u8(&r.ver) && p.u32(&r.miscBitmap) && p.u32(&r.getAppSig) && p.u8(&n));
  for (int i = 0; i < n; ++i) {
    std::uint32_t id;
    NEED(p.u32(&id));
    r.appids.push_back(id);
  }
  END_OF(p);
  return r;
}

std::optional<Req0x141> decodeReq0x141(const Bytes& v) {
  return decodeWhole<Req0x141>(v, [](ValueParser& p, Req0x141& r) {
    return p.u16(&r.dataVer) && p.lv16(&r.op) && p.u16(&r.netType) && p.u16(&r.resvLen);
  });
}

std::optional<Req0x142> decodeReq0x142(const Bytes& v) {
  return decodeWhole<Req0x142>(
      v, [](ValueParser& p, Req0x142& r) { return p.u16(&r.idVer) && p.lv16(&r.identifier); });
}

std::optional<Req0x147> decodeReq0x147(const Bytes& v) {
  return decodeWhole<Req0x147>(v, [](ValueParser& p, Req0x147& r) {
    return p.u32(&r.appVerId) && p.lv16(&r.appVer) && p.lv16(&r.appSig);
  });
}

std::optional<Req0x8> decodeReq0x8(const Bytes& v) {
  return decodeWhole<Req0x8>(v, [](ValueParser& p, Req0x8& r) {
    return p.u16(&r.tzVer) && p.u32(&r.localeId) && p.u16(&r.tzOffset);
  });
}

std::optional<std::uint32_t> decodeReqU32(const Bytes& v) {
  ValueParser p(v);
  std::uint32_t x;
  NEED(p.u32(&x));
  END_OF(p);
  return x;
}

std::optional<Req0x509> decodeReq0x509(const Bytes& v) {
  ValueParser p(v);
  Bytes zeros;
  Req0x509 r;
  NEED(p.raw(16, &zeros) && p.lv16(&r.packageName));
  for (auto b : zeros) NEED(b == 0);
  END_OF(p);
  return r;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> decodeReqU8Pair(const Bytes& v) {
  ValueParser p(v);
  std::uint8_t a, b;
  NEED(p.u8(&a) && p.u8(&b));
  END_OF(p);
  return std::make_pair(a, b);
}

std::optional<Req0x128> decodeReq0x128(const Bytes& v) {
  return decodeWhole<Req0x128>(v, [](ValueParser& p, Req0x128& r) {
    std::uint16_t tail;
    return p.u16(&r.ver) && p.u8(&r.newInstall) && p.u8(&r.readGuid) && p.u8(&r.guidChg) &&
           p.u8(&r.guidSrc) && p.u8(&r.readFailFlag) && p.u8(&r.devChgFlag) && p.u8(&r.resvFlag) &&
           p.lv16(&r.deviceType) && p.lv16(&r.guid) && p.u16(&tail) && tail == 0;
  });
}

std::optional<Req0x124> decodeReq0x124(const Bytes& v) {
  return decodeWhole<Req0x124>(v, [](ValueParser& p, Req0x124& r) {
    std::uint16_t tail;
    return p.lv16(&r.os) && p.lv16(&r.osVer) && p.u16(&r.netInfo) && p.lv16(&r.netDetail) &&
           p.lv16(&r.addr) && p.u16(&tail) && tail == 0;
  });
}

std::optional<Req0x2> decodeReq0x2(const Bytes& v) {
  return decodeWhole<Req0x2>(v, [](ValueParser& p, Req0x2& r) {
    return p.u16(&r.picSigVer) && p.lv16(&r.code) && p.lv16(&r.encryptKey);
  });
}

std::optional<Req0x127> decodeReq0x127(const Bytes& v) {
  return decodeWhole<Req0x127>(v, [](ValueParser& p, Req0x127& r) {
    return p.u16(&r.ver) && p.lv16(&r.code) && p.lv16(&r.randData);
  });
}

std::optional<std::vector<Tlv>> decodeReq0x144(const Bytes& v, const std::uint8_t key[16]) {
  Bytes plain;
  NEED(platform::tea::decrypt(v, key, &plain));
  return parseList(plain);
}

// ---- request encoders -----------------------------------------------------------------------

Tlv encodeReq0x100(const Req0x100& r) {
  ValueWriter w;
  w.u16(r.dbBufVer).u32(r.ssoVer).u32(r.appId).u32(r.subAppId).u32(r.appClientVer).u32(r.getSig);
  return mk(0x100, w.take());
}

Tlv encodeReq0x18(const Req0x18& r) {
  ValueWriter w;
  w.u16(r.pingVer).u32(r.ssoVer).u32(r.appId).u32(r.appClientVer).u64(r.uin);
  w.u16(r.redirectCount).u16(r.resvLen);
  return mk(0x18, w.take());
}

Tlv encodeReq0x116(const Req0x116& r) {
  ValueWriter w;
  w.u8(r.ver).u32(r.miscBitmap).u32(r.getAppSig).u8(std::uint8_t(r.appids.size()));
  for (auto id : r.appids) w.u32(id);
  return mk(0x116, w.take());
}

Tlv encodeReq0x141(const Req0x141& r) {
  ValueWriter w;
  w.u16(r.dataVer).lv16(r.op).u16(r.netType).u16(r.resvLen);
  return mk(0x141, w.take());
}

Tlv encodeReq0x147(const Req0x147& r) {
  ValueWriter w;
  w.u32(r.appVerId).lv16(r.appVer).lv16(r.appSig);
  return mk(0x147, w.take());
}

Tlv encodeReq0x128(const Req0x128& r) {
  ValueWriter w;
  w.u16(r.ver).u8(r.newInstall).u8(r.readGuid).u8(r.guidChg).u8(r.guidSrc).u8(r.readFailFlag);
  w.u8(r.devChgFlag).u8(r.resvFlag).lv16(r.deviceType).lv16(r.guid).u16(0);
  return mk(0x128, w.take());
}

Tlv encodeReq0x124(const Req0x124& r) {
  ValueWriter w;
  w.lv16(r.os).lv16(r.osVer).u16(r.netInfo).lv16(r.netDetail).lv16(r.addr).u16(0);
  return mk(0x124, w.take());
}

Tlv encodeReq0x2(const Req0x2& r) {
  ValueWriter w;
  w.u16(r.picSigVer).lv16(r.code).lv16(r.encryptKey);
  return mk(0x2, w.take());
}

Tlv encodeReq0x127(const Req0x127& r) {
  ValueWriter w;
  w.u16(r.ver).lv16(r.code).lv16(r.randData);
  return mk(0x127, w.take());
}

// ---- reply encoders -------------------------------------------------------------------------

Tlv reply0xa(std::uint16_t ver, std::uint16_t code, const std::string& info) {
  ValueWriter w;
  w.u16(ver).u16(code).lv16(info);
  return mk(0xa, w.take());
}

Tlv reply0x146v1(std::uint32_t code, const std::string& msg) {
  ValueWriter w;
  w.u16(1).u32(code).lv16(msg);
  return mk(0x146, w.take());
}

Tlv reply0x146Long(std::uint16_t ver, std::uint16_t code, const std::string& title,
                   const std::string& msg, std::uint16_t infoType, const std::string& info) {
  ValueWriter w;
  w.u16(ver).u16(code).lv16(title).lv16(msg).u16(infoType).lv16(info);
  return mk(0x146, w.take());
}

Tlv replyTime(std::uint16_t tag, std::uint32_t time, std::uint32_t ip, std::uint16_t port,
              const Bytes& reserved) {
  ValueWriter w;
  w.u16(0).u32(time).u32(ip).u16(port).u16(std::uint16_t(reserved.size())).raw(reserved);
  return mk(tag, w.take());
}

Tlv reply0x113(std::uint64_t uin, std::uint16_t nameTag, const std::string& name) {
  ValueWriter w;
  w.u64(uin).u16(nameTag).lv16(name);
  return mk(0x113, w.take());
}

Tlv reply0x118(std::uint32_t flag, const std::string& name) {
  ValueWriter w;
  w.u32(flag).lv8(name);
  return mk(0x118, w.take());
}

Tlv reply0x11a(std::uint16_t faceId, std::uint8_t age, std::uint8_t gender,
               const std::string& nick) {
  ValueWriter w;
  w.u16(faceId).u8(age).u8(gender).lv8(nick);
  return mk(0x11a, w.take());
}

Tlv reply0x167(std::uint8_t imgType, std::uint8_t imgFormat, const std::string& url) {
  ValueWriter w;
  w.u8(imgType).u8(imgFormat).lv16(url);
  return mk(0x167, w.take());
}

Tlv reply0x11d(std::uint32_t appid, const Bytes& key16, const Bytes& sig) {
  ValueWriter w;
  w.u32(appid).raw(key16).lv16(sig);
  return mk(0x11d, w.take());
}

Tlv reply0x11f(std::uint32_t exchangeTime, std::uint32_t priority, const Bytes& extra) {
  ValueWriter w;
  w.u32(exchangeTime).u32(priority).u16(0).raw(extra);
  return mk(0x11f, w.take());
}

Tlv reply0x125(const Bytes& openId, const Bytes& openKey) {
  ValueWriter w;
  w.lv16(openId).lv16(openKey);
  return mk(0x125, w.take());
}

Tlv reply0x132(const Bytes& token, std::uint32_t expire, const Bytes& openId) {
  ValueWriter w;
  w.lv16(token).u32(expire).lv16(openId);
  return mk(0x132, w.take());
}

Tlv reply0x138(const std::vector<SigLifetime>& entries) {
  ValueWriter w;
  w.u32(std::uint32_t(entries.size()));
  for (const auto& e : entries) w.u16(e.type).u32(e.validity).u32(0);
  return mk(0x138, w.take());
}

Tlv reply0x122(const Bytes& g, const Bytes& n, const Bytes& y, const Bytes& s, const Bytes& extra) {
  ValueWriter w;
  w.lv16(g).lv16(n).lv16(y).lv16(s).lv16(extra);
  return mk(0x122, w.take());
}

Tlv reply0x140(std::uint16_t ver, const std::string& host, std::uint16_t port,
               const Bytes& reserved) {
  ValueWriter w;
  w.u16(ver).lv16(host).u16(port).u16(std::uint16_t(reserved.size())).raw(reserved);
  return mk(0x140, w.take());
}

Tlv reply0x150(std::uint32_t bitmap, std::int8_t net) {
  ValueWriter w;
  w.u32(bitmap).u8(std::uint8_t(net));
  return mk(0x150, w.take());
}

Tlv reply0x173(const std::vector<ServerAddress>& entries) {
  ValueWriter w;
  w.u8(0).u8(std::uint8_t(entries.size()));
  for (const auto& e : entries) w.u8(e.type).lv16(e.host).u16(e.port);
  return mk(0x173, w.take());
}

Tlv reply0x105(const Bytes& sig, const Bytes& pic) {
  ValueWriter w;
  w.lv16(sig).lv16(pic);
  return mk(0x105, w.take());
}

Tlv reply0x504(const Bytes& text) { return mk(0x504, text); }

Tlv reply0x126(std::uint16_t ver, const Bytes& rand) {
  ValueWriter w;
  w.u16(ver).lv16(rand);
  return mk(0x126, w.take());
}

Tlv reply0x129(std::uint32_t timeout, std::uint32_t hold, const std::string& phone) {
  ValueWriter w;
  w.u32(timeout).u32(hold).lv16(phone);
  return mk(0x129, w.take());
}

Tlv reply0x505(std::uint16_t refresh, std::uint16_t expiration) {
  ValueWriter w;
  w.u16(refresh).u16(expiration);
  return mk(0x505, w.take());
}

Tlv reply0x149(std::uint16_t type, const std::string& title, const std::string& content,
               const std::string& other) {
  ValueWriter w;
  w.u16(type).lv16(title).lv16(content).lv16(other);
  return mk(0x149, w.take());
}

Tlv reply0x186(std::uint8_t ver, std::uint8_t flag) {
  ValueWriter w;
  w.u8(ver).u8(flag);
  return mk(0x186, w.take());
}

Tlv reply0x17a(std::uint32_t smsAppId) {
  ValueWriter w;
  w.u32(smsAppId);
  return mk(0x17a, w.take());
}

Tlv replyBytes(std::uint16_t tag, const Bytes& bytes) { return mk(tag, bytes); }

Tlv replyText(std::uint16_t tag, const std::string& text) {
  return mk(tag, Bytes(text.begin(), text.end()));
}

Tlv reply0x119(const std::vector<Tlv>& inner, const std::uint8_t key[16],
               std::optional<std::uint16_t> countOverride) {
  return mk(0x119, platform::tea::encrypt(encodeList(inner, countOverride), key));
}

Tlv reply0x161(const std::vector<Tlv>& inner, std::optional<std::uint16_t> countOverride) {
  return mk(0x161, encodeList(inner, countOverride));
}

Bytes replyBody(std::uint16_t subCmd, std::uint8_t code, const std::vector<Tlv>& tlvs,
                std::optional<std::uint16_t> countOverride) {
  ValueWriter w;
  w.u16(subCmd).u8(code).raw(encodeList(tlvs, countOverride));
  return w.take();
}

}  // namespace peer::login
