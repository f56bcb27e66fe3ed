#pragma once
// The binary hello (0x15/0x16, one try, 2000 ms): the room channel's keep-alive when the room
// was entered with binary commands. Same records, job interface and statistics as the protobuf
// hello (HelloData.h).
//
// 0x15 body (99 bytes; big-endian unless said):
//    0 40  dwTimeBegin, dwUTimeBegin, dwTimeEnd, dwUTimeEnd, dwRecvExpected, dwRecvPkgCnt,
//          dwRecvBytes, dwRTT, dwAvgBigFrameRate, dwAvgSmallFrameRate
//   40  2  wExeCpuRate        42 1  cFlag          43 4  dwReserved88
//   47  2  wRecvLossAvg       49 16 dwReserved90 ... dwReserved9C
//   65  2  32 (length of the block that follows)
//   67 32  dwAVFlag, dwUDTSendInfo2, dwUDTSendInfo3, dwUDTSendInfo1, dwUDTRecvInfo2,
//          dwUDTRecvInfo3, dwUDTRecvInfo1, dwSubAVFlag (little-endian)
// 0x16 body: u16 wUpLoss | u16 n | n bytes new room key | u16 wReplyValue2 | u16 wReplyValue3;
//            a body that ends early fails the decode.
//
// The job keeps the room logic's hello callback for its whole run: every completion reaches it,
// also when two hellos are outstanding.
//
// Thread: `SetHelloInfo`, `CreateHelloData`, `SendHello` on the room logic's thread; encoding,
// decoding and completions on the network thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/HelloJobT.h"

namespace morvane::av::Cs0x15_0x16 {

inline constexpr std::uint16_t kSend = 0x15;
inline constexpr std::uint16_t kReply = 0x16;

struct tagDataSend : public tagHelloSend {
  tagDataSend() : tagHelloSend(kSend, kReply) {}
};
struct tagDataReply : public tagHelloReply {
  tagDataReply() : tagHelloReply(kReply) {}
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class CCsCmdJob final
    : public CHelloJobT<tagDataSend, tagDataReply, CCmdCodec, /*kProtobuf=*/false> {};

}  // namespace morvane::av::Cs0x15_0x16
