#include "login/tlv/Tessel64_OstrelTlv.h"

#include <cstdio>
#include <cstring>

#include "login/TesselHelpers.h"
#include "login/tlv/TlvLog.h"
#include "platform/Utf8.h"

namespace gant {

namespace {

// The field readers take a signed count; a value never exceeds 65535 bytes, so this is exact.
std::int32_t countOf(const std::uint8_t* cur, const std::uint8_t* end) {
  return static_cast<std::int32_t>(end - cur);
}

}  // namespace

bool TlvValueReader::u8(std::uint8_t* out) {
  std::int32_t left = countOf(cur_, end_);
  return get_u8(&cur_, &left, out) == 0;
}

bool TlvValueReader::u16(std::uint16_t* out) {
  std::int32_t left = countOf(cur_, end_);
  return get_u16(&cur_, &left, out) == 0;
}

bool TlvValueReader::u32(std::uint32_t* out) {
  std::int32_t left = countOf(cur_, end_);
  return get_u32(&cur_, &left, out) == 0;
}

bool TlvValueReader::u64(std::uint64_t* out) {
  std::int32_t left = countOf(cur_, end_);
  return get_u64(&cur_, &left, out) == 0;
}

bool TlvValueReader::bytes(std::size_t n, TlvBytes* out) {
  if (n > left()) return false;
  if (out) out->assign(cur_, cur_ + n);
  cur_ += n;
  return true;
}

bool TlvValueReader::skip(std::size_t n) { return bytes(n, nullptr); }

bool TlvValueReader::lv16(TlvBytes* out) {
  const std::uint8_t* start = cur_;
  std::uint16_t n = 0;
  if (!u16(&n)) return false;
  if (!bytes(n, out)) {
    cur_ = start;
    return false;
  }
  return true;
}

bool TlvValueReader::lv8(TlvBytes* out) {
  const std::uint8_t* start = cur_;
  std::uint8_t n = 0;
  if (!u8(&n)) return false;
  if (!bytes(n, out)) {
    cur_ = start;
    return false;
  }
  return true;
}

namespace {

std::string textOf(const TlvBytes& b) {
  if (!platform::isValidUtf8(b.data(), b.size())) return {};
  return std::string(b.begin(), b.end());
}

}  // namespace

bool TlvValueReader::text16(std::string* out) {
  TlvBytes b;
  if (!lv16(&b)) return false;
  *out = textOf(b);
  return true;
}

bool TlvValueReader::text8(std::string* out) {
  TlvBytes b;
  if (!lv8(&b)) return false;
  *out = textOf(b);
  return true;
}

void TlvValueWriter::u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
}

void TlvValueWriter::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v >> 16));
  u16(static_cast<std::uint16_t>(v));
}

void TlvValueWriter::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  u32(static_cast<std::uint32_t>(v));
}

void TlvValueWriter::raw(const void* data, std::size_t n) {
  if (n > 0xFFFF) {
    ok_ = false;
    return;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
}

void TlvValueWriter::lv16(const void* data, std::size_t n) {
  if (n > 0xFFFF) {
    ok_ = false;
    return;
  }
  u16(static_cast<std::uint16_t>(n));
  raw(data, n);
}

Tessel64_OstrelTlv::~Tessel64_OstrelTlv() = default;

TlvPtr Tessel64_OstrelTlv::initWithTag(std::uint16_t tag) {
  return std::make_shared<Tessel64_OstrelTlv>(tag);
}

int Tessel64_OstrelTlv::encode(TlvBytes& out) const {
  if (!hasEncoder()) {
    GANT_TLV_LOG(1, "tlv 0x%x has no encoder", wTlvT_);
    return -1;
  }
  TlvValueWriter w;
  encodeValue(w);
  if (!w.ok()) {
    GANT_TLV_LOG(1, "tlv 0x%x too long to encode (value %zu bytes)", wTlvT_, w.value().size());
    return -1;
  }
  const TlvBytes& v = w.value();
  out.reserve(out.size() + 4 + v.size());
  out.push_back(static_cast<std::uint8_t>(wTlvT_ >> 8));
  out.push_back(static_cast<std::uint8_t>(wTlvT_));
  out.push_back(static_cast<std::uint8_t>(v.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(v.size()));
  out.insert(out.end(), v.begin(), v.end());
  GANT_TLV_LOG(4, "******************* encode tlv 0x%x ********************", wTlvT_);
  return 0;
}

int Tessel64_OstrelTlv::decode(const std::uint8_t** cursor, std::int32_t* remaining) {
  if (!cursor || !*cursor || !remaining) return -1;
  const std::uint8_t* cur = *cursor;
  std::int32_t left = *remaining;
  std::uint16_t length = 0;
  if (get_u16(&cur, &left, &length) != 0) return -1;
  if (length > left) return -1;
  TlvValueReader r(cur, length);
  int rc = decodeValue(r);
  if (rc != 0) return rc;
  *cursor = cur + length;
  *remaining = left - length;
  return 0;
}

std::string Tessel64_OstrelTlv::tagString(std::uint16_t tag) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(tag));
  return buf;
}

std::string Tessel64_OstrelTlv::getTlvTagString() const {
  std::string s = tagString(wTlvT_);
  GANT_TLV_LOG(4, "Tlv T is %s", s.c_str());
  return s;
}

TlvPtr Tessel64_OstrelTlv::copy() const { return std::make_shared<Tessel64_OstrelTlv>(wTlvT_); }

void Tessel64_OstrelTlv_Buff::encodeValue(TlvValueWriter& w) const { w.raw(acSigBuff()); }

int Tessel64_OstrelTlv_Buff::decodeValue(TlvValueReader& r) {
  TlvBytes b;
  r.bytes(r.left(), &b);
  if (wTlvT() == 0x104) GANT_TLV_LOG(4, "Sig session len %zu", b.size());
  setAcSigBuff(std::move(b));
  return 0;
}

void Tessel64_OstrelTlv_String::encodeValue(TlvValueWriter& w) const {
  w.raw(sString());
  GANT_TLV_LOG(4, "Tlv_0x%x, string=%s", wTlvT(), sString().c_str());
}

int Tessel64_OstrelTlv_String::decodeValue(TlvValueReader& r) {
  TlvBytes b;
  r.bytes(r.left(), &b);
  setSString(platform::isValidUtf8(b.data(), b.size()) ? std::string(b.begin(), b.end()) : std::string());
  GANT_TLV_LOG(3, "Tlv_0x%x, string=%s", wTlvT(), sString().c_str());
  return 0;
}

}  // namespace gant
