#pragma once
// Five server push families, each acknowledged with its sub-command + 1 (0x79 with 0x80), on
// the push-handler template. Bodies (big-endian):
//   0x64  u16 type | u16 L1 | L1 bytes | u16 L2 | L2 bytes           ack 0x65: u32 0
//   0x79  u16 N | items of u16 type, u16 length, value (read inside the item):
//         1: u8, u32, u64, u16 M, M × (u64, u16, u16)   2, 3: u32   4, 5: u8
//         other types skipped; a truncated item head ends the list; a value short of its type
//         fails; M entries must fit in the item                       ack 0x80: empty
//   0x60  u8, u8, u8 | u16 T | T bytes UTF-8 | u32                   ack 0x61: u32 0
//   0x4F  u16 N | N × (u64 uin, u8 flag, u8 client type) | u32       ack 0x50: u32 0
//         (N entries must fit in the body)
//   0x14F GroupVideoBodyReq{24: S2CPushSpecUserlistReq{1: AccountInfo...}}; complete elements
//         (fields 1 to 3) become members                             ack 0x150: {24: empty}
// A body that does not decode is dropped unacknowledged; a missing sink never suppresses the
// acknowledgement.
//
// Thread: the thread that delivers pushes; no lock.

#include <cstdint>

#include "av/engine/Include/AVEmbedCmd.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGScPushHandlerT.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "avbase/common/BIBundle.h"

namespace morvane::av {

// A member as the room logic hands member lists to its sinks (copies; never the member
// manager's own records).
//
// cFlag: low four bits the audio/camera state (1 camera and audio, 2 audio, 3 audio banned,
// 5 quit; a whole byte of 0 is quit too), bits 4 to 6 the screen kind (1 or 2 shares).
class tagAVGUserInfo : public bi_object {
 public:
  bool IsKindOf(const char* name) override;

  bool HasAudio() const { return (cFlag & 0x0F) >= 1 && (cFlag & 0x0F) <= 3; }
  bool IsAudioBaned() const { return (cFlag & 0x0F) == 3; }
  bool HasVideo() const { return (cFlag & 0x0F) == 1; }
  bool HasQuited() const { return (cFlag & 0x0F) == 5 || cFlag == 0; }
  bool HasScreenShare() const { return ((cFlag >> 4) & 0x07) == 1; }
  bool HasAnyMedia() const {
    const std::uint8_t screen = (cFlag >> 4) & 0x07;
    return HasAudio() || screen == 1 || screen == 2;
  }
  bool IsLinked() const { return uConnUser != 0; }
  // Copies everything but the extra value; false for null.
  bool CopyFrom(const tagAVGUserInfo* other) {
    if (other == nullptr) return false;
    u64Uin = other->u64Uin;
    cFlag = other->cFlag;
    cClientType = other->cClientType;
    dwOrder = other->dwOrder;
    dwQuitMark = other->dwQuitMark;
    return true;
  }
  // Equal state: uin, flags, client type and quit mark.
  bool SameState(const tagAVGUserInfo& other) const {
    return u64Uin == other.u64Uin && cFlag == other.cFlag && cClientType == other.cClientType &&
           dwQuitMark == other.dwQuitMark;
  }

  std::uint64_t u64Uin = 0;
  std::uint8_t cFlag = 0;
  std::uint8_t cClientType = 0;
  std::uint32_t dwOrder = 0;     // arrival number within the current list (1, 2, ...)
  std::uint32_t dwQuitMark = 0;  // 1: kept as quit by a leave that keeps quit members
  std::uint32_t uConnUser = 0;   // the extra value (linked member); only the protobuf push sets it
};

// A `bi_array` of `tagAVGUserInfo` made from a member list; false when it cannot be made.
bool MakeUserInfoArray(const pt_ar<tagUserInfo>& members, bool withConnUser, bi_array** out);

namespace Sc0x64_0x65 {
struct tagDataRecv : public tagScPushDataRecv {
  std::uint16_t wType = 0;
  tag_bi_buf bufPayload1, bufPayload2;
};
using tagDataReply = tagScPushValueReply<0x64>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushJob final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IEmbedCmdSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x64_0x65

struct tagOrderChangeItem {
  std::uint64_t u64Uin = 0;
  std::uint16_t wValue1 = 0, wValue2 = 0;
};
struct tagMicData {
  std::uint32_t dwValue2 = 0, dwValue3 = 0;
  std::uint8_t cValue4 = 0, cValue5 = 0;
  std::uint8_t cType1Byte = 0;
  std::uint32_t dwType1Value = 0;
  std::uint64_t ddwType1Value = 0;
  pt_ar<tagOrderChangeItem> vecOrderChange;
};

class IMicDataSink : public AVObject {
 public:
  virtual void OnMicData(std::uint32_t typeMask, const tagMicData* data) = 0;
};

namespace Sc0x79_0x80 {
struct tagDataRecv : public tagScPushDataRecv {
  std::uint16_t wCount = 0;
  std::uint32_t dwTypeMask = 0;
  tagMicData stData;
};
struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(0x79) { wSubCmdReply = 0x80; }
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  void EncodeBody(tagDataReply& reply, CBIPack& pack) override {}
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushJob final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IMicDataSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x79_0x80

namespace Sc0x60_0x61 {
class IGroupVideoSecuritySetNotifySink : public AVObject {
 public:
  virtual void OnSecuritySet(std::uint8_t flag) = 0;
};
struct tagDataRecv : public tagScPushDataRecv {
  std::uint8_t cFlag1 = 0, cFlag2 = 0, cFlag3 = 0;
  tag_bi_stru16 strText;
  std::uint32_t dwValue = 0;
};
using tagDataReply = tagScPushValueReply<0x60>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushHandler final : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec,
                                                       IGroupVideoSecuritySetNotifySink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x60_0x61

class IUserVideoStateSink : public AVObject {
 public:
  virtual void OnUserVideoState(bi_array* members) = 0;
};

namespace Sc0x4F_0x50 {
using IUserVideoStateSink = ::morvane::av::IUserVideoStateSink;
struct tagDataRecv : public tagScPushDataRecv {
  std::uint16_t wCount = 0;
  pt_ar<tagUserInfo> vecMembers;
  std::uint32_t dwValue = 0;
};
using tagDataReply = tagScPushValueReply<0x4F>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
class CScPushJob final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IUserVideoStateSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x4F_0x50

namespace Sc0x14F_0x150 {
using IUserVideoStateSink = ::morvane::av::IUserVideoStateSink;
struct tagDataRecv : public tagScPushDataRecv {
  std::uint16_t wCount = 0;
  pt_ar<tagUserInfo> vecMembers;
};
using tagDataReply = tagScPushValueReply<0x14F>;
class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataReply* reply, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataRecv* recv) override;
};
class CScPushJob final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IUserVideoStateSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x14F_0x150

}  // namespace morvane::av
