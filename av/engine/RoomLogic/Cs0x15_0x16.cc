#include "av/engine/RoomLogic/Cs0x15_0x16.h"

#include "avbase/common/BIPack.h"

namespace morvane::av::Cs0x15_0x16 {

void CCmdCodec::EncodeBody(tagDataSend& s, CBIPack& pack) {
  bool ok = true;
  for (std::uint32_t v : {s.dwTimeBegin, s.dwUTimeBegin, s.dwTimeEnd, s.dwUTimeEnd,
                          s.dwRecvExpected, s.dwRecvPkgCnt, s.dwRecvBytes, s.dwRTT,
                          s.dwAvgBigFrameRate, s.dwAvgSmallFrameRate}) {
    ok = ok && pack.PutUInt32(v, true);
  }
  ok = ok && pack.PutUInt16(s.wExeCpuRate, true) && pack.PutUInt8(s.cFlag) &&
       pack.PutUInt32(s.dwReserved88, true) && pack.PutUInt16(s.wRecvLossAvg, true);
  for (std::uint32_t v : {s.dwReserved90, s.dwReserved94, s.dwReserved98, s.dwReserved9C}) {
    ok = ok && pack.PutUInt32(v, true);
  }
  ok = ok && pack.PutUInt16(32, true);
  for (std::uint32_t v : {s.dwAVFlag, s.dwUDTSendInfo2, s.dwUDTSendInfo3, s.dwUDTSendInfo1,
                          s.dwUDTRecvInfo2, s.dwUDTRecvInfo3, s.dwUDTRecvInfo1, s.dwSubAVFlag}) {
    ok = ok && pack.PutUInt32(v, false);
  }
  m_bResult = ok;
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = false;
  std::uint16_t n = 0;
  if (!pack.GetUInt16(&reply.wUpLoss, true) || !pack.GetUInt16(&n, true)) return;
  if (n > 0) {
    const std::uint8_t* key = nullptr;
    if (n > pack.GetRemainLen() || !pack.GetBytesPtr(&key, n)) return;
    reply.bufAuthKey.SetData(key, n);
  }
  m_bResult = pack.GetUInt16(&reply.wReplyValue2, true) && pack.GetUInt16(&reply.wReplyValue3, true);
}

}  // namespace morvane::av::Cs0x15_0x16
