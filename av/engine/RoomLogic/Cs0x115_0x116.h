#pragma once
// The protobuf hello (0x115/0x116, one try, 2000 ms): the room channel's keep-alive and upstream
// report, sent by the room logic every 2000 ms while in the room.
//
// 0x115 body: GroupVideoBodyReq field 3 (LostDataUploadReq): fields 1-25, 29, 30, 32 from the
// hello record (29 = ByteSend × 8 mod 2^32 / 2000), 26 the audio report, 27 the video report.
// The frame's head carries SimpleBodyExt (value 8, the audio report's received and expected
// packet counts). Out-of-range values are logged and sent unchanged.
// 0x116 body: GroupVideoBodyRes whose field 3 (LostDataUploadRes) must be present: 1 reply value
// 1 (low 16 bits), 2 the new room ticket, 3 reply value 2 (low 16 bits), 4 entries (counted
// only), 6 the server mark (also into the quality statistics).
// Both are dumped to the two-second report (request kind 1, reply kind 2 without the ticket).
//
// The job keeps the room logic's hello callback for its whole run: every completion reaches it,
// also when two hellos are outstanding.
//
// Thread: `SetHelloInfo`, `CreateHelloData`, `SendHello` on the room logic's thread; encoding,
// decoding and completions on the network thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/HelloJobT.h"

namespace morvane::av::Cs0x115_0x116 {

inline constexpr std::uint16_t kSend = 0x115;
inline constexpr std::uint16_t kReply = 0x116;

struct tagDataSend : public tagHelloSend {
  tagDataSend() : tagHelloSend(kSend, kReply) {}
};
struct tagDataReply : public tagHelloReply {
  tagDataReply() : tagHelloReply(kReply) {}
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

class CCsCmdJob final
    : public CHelloJobT<tagDataSend, tagDataReply, CCmdCodec, /*kProtobuf=*/true> {};

}  // namespace morvane::av::Cs0x115_0x116
