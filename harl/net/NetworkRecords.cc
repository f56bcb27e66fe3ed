#include "harl/net/NetworkRecords.h"

#include <cstring>
#include <ctime>

namespace harl {

bool CHarlBufStream::ReadBytes(void* out, std::int32_t n) {
  if (n < 0 || position_ < 0) return false;
  if (static_cast<std::int64_t>(position_) + n > static_cast<std::int64_t>(buffer_.size())) {
    return false;
  }
  if (n > 0) std::memcpy(out, buffer_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return true;
}

bool CHarlBufStream::ReadBytes(std::string* out, std::int32_t n) {
  out->clear();
  if (n < 0 || position_ < 0) return false;
  if (static_cast<std::int64_t>(position_) + n > static_cast<std::int64_t>(buffer_.size())) {
    return false;
  }
  out->assign(buffer_, static_cast<size_t>(position_), static_cast<size_t>(n));
  position_ += n;
  return true;
}

void CHarlBufStream::WriteBytes(const void* data, std::int32_t n) {
  if (n <= 0) return;
  buffer_.append(static_cast<const char*>(data), static_cast<size_t>(n));
  position_ += n;
}

bool CHarlBufStream::ReadLE16(std::uint16_t* v) {
  std::uint8_t b[2];
  if (!ReadBytes(b, 2)) return false;
  *v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool CHarlBufStream::ReadLE32(std::uint32_t* v) {
  std::uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  *v = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
       std::uint32_t{b[3]} << 24;
  return true;
}

bool CHarlBufStream::ReadStoredString(std::string* out) {
  std::int32_t start = position_;
  std::uint32_t len = 0;
  if (!ReadLE32(&len)) return false;
  if (static_cast<std::int32_t>(len) < 0 || !ReadBytes(out, static_cast<std::int32_t>(len))) {
    position_ = start;
    return false;
  }
  return true;
}

void CHarlBufStream::WriteLE16(std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  WriteBytes(b, 2);
}

void CHarlBufStream::WriteLE32(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  WriteBytes(b, 4);
}

void CHarlBufStream::WriteStoredString(const std::string& s) {
  WriteLE32(static_cast<std::uint32_t>(s.size()));
  WriteBytes(s.data(), static_cast<std::int32_t>(s.size()));
}

bool CHarlBufStream::ReadBE16(std::uint16_t* v) {
  std::uint8_t b[2];
  if (!ReadBytes(b, 2)) return false;
  *v = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool CHarlBufStream::ReadBE32(std::uint32_t* v) {
  std::uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  *v = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
       std::uint32_t{b[3]};
  return true;
}

bool CHarlBufStream::ReadNetString(std::string* out) {
  std::int32_t start = position_;
  std::uint32_t len = 0;
  if (!ReadBE32(&len)) return false;
  std::int64_t body = static_cast<std::int64_t>(static_cast<std::int32_t>(len)) - 4;
  if (body < 0 || !ReadBytes(out, static_cast<std::int32_t>(body))) {
    position_ = start;
    return false;
  }
  return true;
}

void CHarlBufStream::WriteBE16(std::uint16_t v) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  WriteBytes(b, 2);
}

void CHarlBufStream::WriteBE32(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  WriteBytes(b, 4);
}

void CHarlBufStream::WriteNetString(const std::string& s) {
  WriteBE32(static_cast<std::uint32_t>(s.size() + 4));
  WriteBytes(s.data(), static_cast<std::int32_t>(s.size()));
}

void CHarlBufStream::WriteNetShortString(const std::string& s) {
  WriteBE16(static_cast<std::uint16_t>(s.size() + 2));
  WriteBytes(s.data(), static_cast<std::int32_t>(s.size()));
}

std::string SerializeToString(const CIMSO& record) {
  std::string out;
  CHarlBufStream stream(out);
  record.Serialize(stream);
  return out;
}

bool DeSerializeFromString(CIMSO& record, std::string& bytes) {
  CHarlBufStream stream(bytes);
  return record.DeSerializeL(stream);
}

void CVoUin::Serialize(CHarlBufStream& stream) const {
  stream.WriteLE32(SerializedSize());
  stream.WriteU8(type);
  stream.WriteStoredString(uin);
}

std::uint32_t CVoUin::SerializedSize() const { return static_cast<std::uint32_t>(uin.size() + 9); }

bool CVoUin::DeSerializeL(CHarlBufStream& stream) {
  std::int32_t start = stream.position();
  std::uint32_t length = 0;
  std::uint8_t t = 0;
  std::string text;
  if (!stream.ReadLE32(&length) || !stream.ReadU8(&t) || !stream.ReadStoredString(&text) ||
      length != text.size() + 9) {
    stream.setPosition(start);
    return false;
  }
  type = t;
  uin = std::move(text);
  return true;
}

CNetworkRequestSO::CNetworkRequestSO()
    : createTime(static_cast<std::uint32_t>(std::time(nullptr))) {}

void CHttpRequestSO::Set(std::int32_t m, std::string u, const Headers& h, std::string b) {
  method = m;
  url = std::move(u);
  headers.clear();
  for (const auto& pair : h) headers.push_back(pair);
  body = std::move(b);
}

}  // namespace harl
