#include "login/Tessel64_OstrelPkgHead.h"

#include "login/TesselHelpers.h"
#include "login/TesselLog.h"

namespace gant {

Tessel64_OstrelPkgHead::Tessel64_OstrelPkgHead(std::uint16_t version, std::uint32_t pubNo,
                                               std::uint32_t clientType)
    : wVersion_(version), dwClientType_(clientType), dwPubNo_(pubNo) {}

void Tessel64_OstrelPkgHead::resetHead() {
  cRetryTimes_ = 0;
  dwInstanceID_ = 0;
}

int Tessel64_OstrelPkgHead::encode(std::vector<std::uint8_t>* out) const {
  std::uint8_t head[kClientHeadLen];
  std::uint8_t* w = head;
  put_u16(&w, nullptr, wVersion_);
  put_u16(&w, nullptr, wCommand_);
  put_u16(&w, nullptr, wSeq_num_);
  put_u64(&w, nullptr, ddwUin_);
  put_u8(&w, nullptr, cExtVer_);
  put_u8(&w, nullptr, cCmdVer_);
  put_u8(&w, nullptr, cRetryTimes_);
  put_u32(&w, nullptr, dwClientType_);
  put_u32(&w, nullptr, dwPubNo_);
  put_u32(&w, nullptr, dwInstanceID_);
  TESSEL_LOG(4,
             "head wVersion=%u wCommand=0x%x wSeq_num=%u ddwUin=%llu cExtVer=%u cCmdVer=%u "
             "cRetryTimes=%u dwClientType=%u dwPubNo=%u dwInstanceID=%u",
             wVersion_, wCommand_, wSeq_num_, static_cast<unsigned long long>(ddwUin_), cExtVer_,
             cCmdVer_, cRetryTimes_, dwClientType_, dwPubNo_, dwInstanceID_);
  out->insert(out->end(), head, head + kClientHeadLen);
  return 0;
}

int Tessel64_OstrelPkgHead::decode(const std::uint8_t** cursor, std::int32_t* left) {
  ServerHead h;
  if (get_u16(cursor, left, &h.wVersion) || get_u16(cursor, left, &h.wCommand) ||
      get_u16(cursor, left, &h.wSeq_num) || get_u64(cursor, left, &h.ddwUin) ||
      get_u16(cursor, left, &h.wFlag) || get_u8(cursor, left, &h.cRetryTimes)) {
    return -1;
  }
  server_ = h;
  return 0;
}

}  // namespace gant
