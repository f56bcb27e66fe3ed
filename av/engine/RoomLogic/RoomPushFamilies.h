#pragma once
// Server push families of the room: the quality parameter push, the protobuf pushes and the
// kick-out, ban and OC notifications. Their bodies (binary ones big-endian):
//   0x1B   ability option (the client's ability item format) | u32             ack 0x1C: u32 0
//   0x11B  GroupVideoBodyReq{4: SelectAbilityReq{1 AudioControl, 2 VideoControl, 3 NetControl}}
//                                                                    ack 0x11C: 22 00
//   0x31F  GroupVideoBodyReq{16: S2CIpRedirectReq{1 text, 2 value}}  ack 0x320: 82 01 00
//   0x703  GroupVideoBodyReq{26: S2CVideFastCtrlReq} (the fast-control record; entries beyond
//          the record's 3 updates and 16 slots are dropped and logged) ack 0x704: empty
//   0x62   u32, u16, client type u8, u32 (11 bytes)                  ack 0x63: u32 0
//   0x29   ban type u8, user u64, time u32, remaining u32, reserve u32 (21 bytes)
//                                                                    ack 0x2A: u32 0
//   0x6D   operation u8, u32, u16, u16 L, L extra bytes              ack 0x6E: op u8, u32 0, u32 0
// A body that does not decode is dropped: no reaction, no acknowledgement. The binary families
// 0x62, 0x29 and 0x6D have handlers that acknowledge also without a sink; 0x1B and the protobuf
// pushes are decoded and acknowledged by the room logic inline (codecs only).
//
// `ApplyUDTControlBlock` reads item 18 of a pushed ability option (the UDT control block, little-
// endian) and, when it enables UDT, switches the processor's UDT on with the block's parameters.
//
// Thread: the thread that delivers pushes; no lock.

#include <cstdint>
#include <memory>
#include <string>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGScPushHandlerT.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "av/engine/UDT/udt/UDTSendTypes.h"

namespace morvane::av {

class ICoreCsProcessor;

// ---- 0x1B / 0x1C ----
namespace Sc0x1B_0x1C {
struct tagDataRecv : public tagScPushDataRecv {
  TagObjPtr<tagAVGAbilityOption> pAbility;
  tag_bi_buf bufAbility;
  std::uint32_t dwTrailing = 0;
};
using tagDataReply = tagScPushValueReply<0x1B>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
}  // namespace Sc0x1B_0x1C

// The UDT parameters of a control block (send and receive sides) and whether it enables UDT;
// false for a block shorter than 17 bytes (nothing read).
struct tagUDTControlBlock {
  bool bEnable = false;
  udtns::tagUDTSendParam stSend;
  udtns::tagUDTRecvParam stRecv;
};
bool ReadUDTControlBlock(const tag_bi_buf& item18, tagUDTControlBlock* out);
// Reads the block of `option` and, when it enables UDT and there is a processor, switches UDT
// on there: EnableUDT, EnableUDTSend, EnableUDT_V2 (version above 0), SetUDTParam. True when
// UDT was switched on (the room logic then sets its UDT-started flag).
bool ApplyUDTControlBlock(const tagAVGAbilityOption& option, ICoreCsProcessor* processor,
                          std::uint32_t udtVersion);

// The send and receive records of a quality push's network control: the receive record's
// TimelineDelta is MinDelay when that is not 0, else `record`'s TimelineDelta (the session's UDT
// parameters) when given, else 1500; CwndLossRateAfterUDT is sent × 100; resend_ctrl and
// step_factor keep their low byte and take their third byte as the high one.
void BuildUDTParamsFromNetControl(const tagNetControlParam& net, const tagSpeciUDTParam* record,
                                  udtns::tagUDTSendParam* send, udtns::tagUDTRecvParam* recv);
// The room logic's reaction to a network control (null: nothing): logs both records and, when
// the control enables UDT and there is a processor, switches UDT on as `ApplyUDTControlBlock`
// does. True when UDT was switched on.
bool ApplyNetControl(const tagNetControlParam* net, const tagSpeciUDTParam* record,
                     ICoreCsProcessor* processor, std::uint32_t udtVersion);

// ---- 0x11B / 0x11C ----
namespace Sc0x11B_0x11C {
struct tagDataRecv : public tagScPushDataRecv {
  std::unique_ptr<tagAudioControlParam> pAudio;
  std::unique_ptr<tagVideoControl> pVideo;
  std::unique_ptr<tagNetControlParam> pNet;
};
struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(0x11B) {}
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataReply* reply, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) override;
};
}  // namespace Sc0x11B_0x11C

// ---- 0x31F / 0x320 ----
namespace Sc0x31F_0x320 {
struct tagDataRecv : public tagScPushDataRecv {
  std::string strRedirect;  // UTF-8
  std::uint32_t dwValue = 0;
};
struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(0x31F) {}
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataReply* reply, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) override;
};
}  // namespace Sc0x31F_0x320

// ---- 0x703 / 0x704 ----
namespace Sc0x703_0x704 {
struct tagDataRecv : public tagScPushDataRecv {
  std::unique_ptr<tagVideoFastCtrl> pFastCtrl;
};
struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(0x703) {}
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataReply* reply, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) override;
};
}  // namespace Sc0x703_0x704

// ---- 0x62 / 0x63 ----
namespace Sc0x62_0x63 {
class IServerKickOutSink : public AVObject {
 public:
  virtual void OnNotify(std::uint8_t clientType) = 0;
};
struct tagDataRecv : public tagScPushDataRecv {
  std::uint32_t dwValue1 = 0;
  std::uint16_t wValue2 = 0;
  std::uint8_t cClientType = 0;
  std::uint32_t dwValue3 = 0;
};
using tagDataReply = tagScPushValueReply<0x62>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushHandler final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IServerKickOutSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x62_0x63

// ---- 0x29 / 0x2A ----
// The record handed to the ban sink, valid during the call only.
struct tagBanNotifyInfo {
  bool bBanned = false;  // ban type 1
  std::uint64_t u64Uin = 0;
  std::uint32_t dwTime = 0, dwRemainTime = 0, dwReserve = 0;
};
class IBanSink : public AVObject {
 public:
  virtual void OnNotify(const tagBanNotifyInfo& info) = 0;
};
namespace Sc0x29_0x2A {
struct tagDataRecv : public tagScPushDataRecv {
  std::uint8_t cType = 0;
  std::uint64_t u64Uin = 0;
  std::uint32_t dwTime = 0, dwRemainTime = 0, dwReserve = 0;
};
using tagDataReply = tagScPushValueReply<0x29>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushJob final : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IBanSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x29_0x2A

// ---- 0x6D / 0x6E ----
namespace Sc0x6D_0x6E {
class IOCNotifySink : public AVObject {
 public:
  virtual void OnOCNotify(std::uint8_t flag, std::uint32_t value, std::uint16_t value2) = 0;
};
struct tagDataRecv : public tagScPushDataRecv {
  std::uint8_t cOperation = 0;
  std::uint32_t dwValue = 0;
  std::uint16_t wValue2 = 0;
  tag_bi_buf bufExtra;
};
struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(0x6D) {}
  std::uint8_t cOperation = 0;
  std::uint32_t dwValue1 = 0, dwValue2 = 0;
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  void EncodeBody(tagDataReply& reply, CBIPack& pack) override;
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushHandler final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IOCNotifySink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x6D_0x6E

}  // namespace morvane::av
