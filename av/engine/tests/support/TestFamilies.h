#pragma once
// A command family and a push family that exist only for tests, built like the product's:
//   Cs0xF1_0xF2: request body u32 value; reply body u32 value (a short reply fails).
//   Sc0xF3_0xF4: push body u32 value; acknowledgement body u32 0.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace Cs0xF1_0xF2 {

inline constexpr std::uint16_t kSend = 0xF1;
inline constexpr std::uint16_t kReply = 0xF2;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  std::uint32_t dwValue = 0;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue = 0;
  bool bHadContext = false;  // the decode saw the request as its context
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override {
    m_bResult = pack.PutUInt32(send.dwValue, true);
  }
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override {
    reply.bHadContext = dynamic_cast<tagDataSend*>(m_pDecodeContext) != nullptr;
    m_bResult = pack.GetUInt32(&reply.dwValue, true);
  }
};

}  // namespace Cs0xF1_0xF2

namespace Sc0xF3_0xF4 {

inline constexpr std::uint16_t kPush = 0xF3;

struct tagDataRecv : public tagScPushDataRecv {
  std::uint32_t dwValue = 0;
};

struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(kPush) {}
  std::uint32_t dwAck = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  void EncodeBody(tagDataReply& reply, CBIPack& pack) override {
    m_bResult = pack.PutUInt32(reply.dwAck, true);
  }
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override {
    m_bResult = pack.GetUInt32(&recv.dwValue, true);
  }
};

}  // namespace Sc0xF3_0xF4
}  // namespace morvane::av
