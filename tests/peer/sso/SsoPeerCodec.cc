#include "tests/peer/sso/SsoPeerCodec.h"

#include <zlib.h>

#include <vector>

#include "platform/Tea.h"

namespace peer::sso {
namespace {

class FrameReader {
 public:
  explicit FrameReader(const std::string& s) : s_(s) {}
  bool u8(std::uint8_t* v) {
    if (left() < 1) return false;
    *v = static_cast<std::uint8_t>(s_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (left() < 4) return false;
    *v = std::uint32_t{byte(0)} << 24 | std::uint32_t{byte(1)} << 16 | std::uint32_t{byte(2)} << 8 |
         std::uint32_t{byte(3)};
    pos_ += 4;
    return true;
  }
  bool bytes(size_t n, std::string* out) {
    if (left() < n) return false;
    *out = s_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool net(std::string* out) {
    std::uint32_t len = 0;
    if (!u32(&len) || len < 4) return false;
    return bytes(len - 4, out);
  }
  size_t left() const { return s_.size() - pos_; }
  size_t pos() const { return pos_; }

 private:
  std::uint8_t byte(size_t i) const { return static_cast<std::uint8_t>(s_[pos_ + i]); }
  const std::string& s_;
  size_t pos_ = 0;
};

std::string BE16(std::uint16_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v >> 8);
  s[1] = static_cast<char>(v);
  return s;
}

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

std::string BE32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

std::string NetString(const std::string& s) {
  return BE32(static_cast<std::uint32_t>(s.size() + 4)) + s;
}

std::string Encipher(const std::string& plain, const Key16& key) {
  std::vector<std::uint8_t> in(plain.begin(), plain.end());
  auto out = platform::tea::encrypt(in, reinterpret_cast<const std::uint8_t*>(key.data()));
  return std::string(out.begin(), out.end());
}

std::optional<std::string> Decipher(const std::string& cipher, const Key16& key) {
  std::vector<std::uint8_t> in(cipher.begin(), cipher.end());
  std::vector<std::uint8_t> out;
  if (key.size() != 16 ||
      !platform::tea::decrypt(in, reinterpret_cast<const std::uint8_t*>(key.data()), &out)) {
    return std::nullopt;
  }
  return std::string(out.begin(), out.end());
}

std::string Deflate(const std::string& data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(len);
  return out;
}

std::optional<std::string> Inflate(const std::string& data, size_t maxSize) {
  std::string out(maxSize, '\0');
  uLongf len = static_cast<uLongf>(maxSize);
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                 reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<SsoRequestEnvelope> DecodeRequestEnvelope(const std::string& frame,
                                                        std::string* error) {
  FrameReader r(frame);
  SsoRequestEnvelope e;
  if (!r.u32(&e.totalLength) || !r.u32(&e.version) || !r.u8(&e.encryptType) || !r.net(&e.ticket) ||
      !r.u8(&e.accountType) || !r.net(&e.account)) {
    Fail(error, "envelope does not fit");
    return std::nullopt;
  }
  if (e.totalLength != frame.size()) {
    Fail(error, "total length differs from the frame");
    return std::nullopt;
  }
  if (e.version != 2000) {
    Fail(error, "version is not 2000");
    return std::nullopt;
  }
  r.bytes(r.left(), &e.block);
  return e;
}

std::optional<SsoRequestFrame> DecodeRequest(const SsoRequestEnvelope& e, const Key16& sessionKey,
                                             std::string* error) {
  SsoRequestFrame f;
  f.totalLength = e.totalLength;
  f.version = e.version;
  f.encryptType = e.encryptType;
  f.ticket = e.ticket;
  f.accountType = e.accountType;
  f.account = e.account;
  std::string block;
  if (e.encryptType == 0) {
    block = e.block;
  } else if (e.encryptType == 1 || e.encryptType == 2) {
    auto plain = Decipher(e.block, e.encryptType == 1 ? sessionKey : kZeroKey);
    if (!plain) {
      Fail(error, "block does not decipher");
      return std::nullopt;
    }
    block = *plain;
  } else {
    Fail(error, "unknown encryption type");
    return std::nullopt;
  }
  FrameReader r(block);
  std::string reserved;
  std::uint16_t extraLen = 0;
  if (!r.u32(&f.headLength) || !r.u32(&f.seq) || !r.u32(&f.appId) || !r.u32(&f.openAppId) ||
      !r.u8(&f.networkType) || !r.bytes(11, &reserved) || !r.net(&f.a2) || !r.net(&f.command) ||
      !r.net(&f.cookie) || !r.net(&f.deviceId) || !r.net(&f.ksid) || !r.u16(&extraLen) ||
      extraLen < 2 || !r.bytes(extraLen - 2u, &f.extra)) {
    Fail(error, "block head does not fit");
    return std::nullopt;
  }
  f.reservedZero = reserved == std::string(11, '\0');
  if (!f.reservedZero) {
    Fail(error, "reserved bytes are not zero");
    return std::nullopt;
  }
  if (f.headLength != r.pos()) {
    Fail(error, "head length differs from the head");
    return std::nullopt;
  }
  r.bytes(r.left(), &f.body);
  return f;
}

std::string EncodeRequest(const SsoRequestFrame& f, const Key16& key) {
  std::string head = BE32(f.seq) + BE32(f.appId) + BE32(f.openAppId) +
                     std::string(1, static_cast<char>(f.networkType)) + std::string(11, '\0') +
                     NetString(f.a2) + NetString(f.command) + NetString(f.cookie) +
                     NetString(f.deviceId) + NetString(f.ksid) +
                     BE16(static_cast<std::uint16_t>(f.extra.size() + 2)) + f.extra;
  std::string block = BE32(static_cast<std::uint32_t>(head.size() + 4)) + head + f.body;
  if (f.encryptType == 1) block = Encipher(block, key);
  if (f.encryptType == 2) block = Encipher(block, kZeroKey);
  return EncodeRequestEnvelope(f.encryptType, f.ticket, f.accountType, f.account, block);
}

std::string EncodeRequestEnvelope(std::uint8_t encryptType, const std::string& ticket,
                                  std::uint8_t accountType, const std::string& account,
                                  const std::string& block) {
  std::string rest = std::string(1, static_cast<char>(encryptType)) + NetString(ticket) +
                     std::string(1, static_cast<char>(accountType)) + NetString(account) + block;
  return BE32(static_cast<std::uint32_t>(rest.size() + 8)) + BE32(2000) + rest;
}

std::string EncodeResponseBlock(const SsoResponseSpec& s) {
  if (s.rawBlock) return *s.rawBlock;
  std::string body;
  if (s.rawBody) {
    body = *s.rawBody;
  } else if (s.compress) {
    // The body without its own prefix is what the client gets back after inflating.
    std::string payload = s.body.size() >= 4 ? s.body.substr(4) : s.body;
    std::string z = Deflate(payload);
    body = BE32(s.compressedLengthWord.value_or(static_cast<std::uint32_t>(z.size() + 4))) + z;
  } else {
    body = s.body;
  }
  std::uint32_t flags = s.flags.value_or(s.compress ? 1u : 0u);
  std::string head = BE32(s.seq) + BE32(static_cast<std::uint32_t>(s.retCode)) +
                     NetString(s.errMsg) + NetString(s.command) + NetString(s.cookie) +
                     BE32(flags) + s.extraHead;
  std::uint32_t headLength = s.headLength.value_or(static_cast<std::uint32_t>(head.size() + 4));
  return BE32(headLength) + head + body;
}

std::string EncodeResponse(const SsoResponseSpec& s) {
  std::string block = EncodeResponseBlock(s);
  if (s.encryptType == 1 || s.encryptType == 2) {
    block = Encipher(block, s.encryptType == 2 && s.key.size() != 16 ? kZeroKey : s.key);
  }
  std::string rest = BE32(2000) + std::string(1, static_cast<char>(s.encryptType)) +
                     std::string(1, static_cast<char>(s.accountType)) + NetString(s.account) +
                     block;
  return BE32(s.totalLength.value_or(static_cast<std::uint32_t>(rest.size() + 4))) + rest;
}

}  // namespace peer::sso
