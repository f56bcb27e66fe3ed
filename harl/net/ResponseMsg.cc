#include "harl/net/ResponseMsg.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "harl/base/HarlLog.h"

namespace harl {
CRequestBase::CRequestBase(std::uint32_t /*version*/, std::int32_t seq) : seq(seq) {}

std::uint32_t CRequestBase::SerializedSize() const {
  return 18 + static_cast<std::uint32_t>(ticket.size() + uin.uin.size() + block.size());
}

void CRequestBase::Serialize(CHarlBufStream& stream) const {
  stream.WriteBE32(SerializedSize());
  stream.WriteBE32(2000);
  stream.WriteU8(encryptType);
  stream.WriteNetString(ticket);
  stream.WriteU8(uin.type);
  stream.WriteNetString(uin.uin);
  stream.WriteBytes(block.data(), static_cast<std::int32_t>(block.size()));
}

std::uint32_t CRequestContent::HeadLength() const {
  return kFixedHeadLength + static_cast<std::uint32_t>(a2.size() + command.size() + cookie.size() +
                                                       imei.size() + ksid.size() + extra.size());
}

std::uint32_t CRequestContent::SerializedSize() const {
  return HeadLength() + static_cast<std::uint32_t>(body.size());
}

void CRequestContent::Serialize(CHarlBufStream& stream) const {
  static const std::uint8_t kReserved[11] = {};
  stream.WriteBE32(HeadLength());
  stream.WriteBE32(static_cast<std::uint32_t>(seq));
  stream.WriteBE32(appId);
  stream.WriteBE32(openAppId);
  stream.WriteU8(networkType);
  stream.WriteBytes(kReserved, sizeof kReserved);
  stream.WriteNetString(a2);
  stream.WriteNetString(command);
  stream.WriteNetString(cookie);
  stream.WriteNetString(imei);
  stream.WriteNetString(ksid);
  stream.WriteNetShortString(extra);
  stream.WriteBytes(body.data(), static_cast<std::int32_t>(body.size()));
}

bool CResponseBase::DeSerializeL(CHarlBufStream& stream) {
  if (!stream.ReadBE32(&totalLength) || !stream.ReadBE32(&version) ||
      !stream.ReadU8(&encryptType) || !stream.ReadU8(&uin.type) ||
      !stream.ReadNetString(&uin.uin)) {
    return false;
  }
  std::int64_t blockLength =
      static_cast<std::int64_t>(totalLength) - static_cast<std::int64_t>(uin.uin.size()) - 14;
  if (blockLength < 0 || blockLength > stream.remaining()) return false;
  return stream.ReadBytes(&block, static_cast<std::int32_t>(blockLength));
}

bool InflateSsoBody(const std::string& body, std::string* out) {
  if (body.size() < 4) {
    HARL_LOG(5, "@XX", "unzip fail, body of %d bytes", static_cast<int>(body.size()));
    return false;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
  std::uint32_t word = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                       std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
  std::int64_t srdLen = static_cast<std::int64_t>(word) - 4;
  if (srdLen <= 0 || srdLen > static_cast<std::int64_t>(body.size()) - 4) {
    HARL_LOG(5, "@XX", "unzip fail,srdLen:%lld,destLen:%d", static_cast<long long>(srdLen),
             static_cast<int>(body.size()) - 4);
    return false;
  }
  int err = Z_OK;
  std::uint64_t destLen = 0;
  for (std::uint64_t factor : {10, 20, 40, 80}) {
    std::uint64_t capacity = std::min<std::uint64_t>(factor * static_cast<std::uint64_t>(srdLen),
                                                     CResponseContent::kMaxInflatedBytes);
    std::unique_ptr<Bytef[]> buffer(new (std::nothrow) Bytef[capacity + 1]);
    if (!buffer) {
      HARL_LOG(5, "@XX", "unzip fail,srdLen:%lld,destLen:%llu", static_cast<long long>(srdLen),
               static_cast<unsigned long long>(capacity));
      return false;
    }
    uLongf produced = static_cast<uLongf>(capacity);
    err = uncompress(buffer.get(), &produced, p + 4, static_cast<uLong>(srdLen));
    destLen = capacity;
    if (err == Z_OK) {
      std::string inflated;
      std::uint32_t prefix = static_cast<std::uint32_t>(produced) + 4;
      inflated.reserve(produced + 4);
      inflated.push_back(static_cast<char>(prefix >> 24));
      inflated.push_back(static_cast<char>(prefix >> 16));
      inflated.push_back(static_cast<char>(prefix >> 8));
      inflated.push_back(static_cast<char>(prefix));
      inflated.append(reinterpret_cast<const char*>(buffer.get()), produced);
      *out = std::move(inflated);
      return true;
    }
    if (err != Z_BUF_ERROR || capacity >= CResponseContent::kMaxInflatedBytes) break;
  }
  PrintFrameworkLog(5, "@XX", "ResponseMsg", "DeSerializeL", __LINE__,
                    "unzip fail,srdLen:%lld,destLen:%llu,err:%d", static_cast<long long>(srdLen),
                    static_cast<unsigned long long>(destLen), err);
  return false;
}

bool CResponseContent::DeSerializeL(CHarlBufStream& stream) {
  const std::int32_t start = stream.position();
  if (!stream.ReadBE32(&headLength)) return false;
  std::uint32_t value = 0;
  if (!stream.ReadBE32(&value)) return false;
  seq = static_cast<std::int32_t>(value);
  if (!stream.ReadBE32(&value)) return false;
  retCode = static_cast<std::int32_t>(value);
  if (!stream.ReadNetString(&errMsg) || !stream.ReadNetString(&command) ||
      !stream.ReadNetString(&cookie) || !stream.ReadBE32(&flags)) {
    return false;
  }
  // The head may carry fields this reader does not know; skip to its end. A head that ends
  // inside the fields just read or past the data is malformed.
  std::int64_t headEnd = static_cast<std::int64_t>(start) + headLength;
  if (headEnd < stream.position() || headEnd > static_cast<std::int64_t>(stream.buffer().size())) {
    return false;
  }
  stream.setPosition(static_cast<std::int32_t>(headEnd));
  if (!stream.ReadBytes(&body, stream.remaining())) return false;
  if ((flags & kFlagCompressed) == 0) return true;
  std::string inflated;
  if (!InflateSsoBody(body, &inflated)) {
    body.clear();
    bodyUnreadable = true;
    return false;
  }
  body = std::move(inflated);
  return true;
}

}  // namespace harl
