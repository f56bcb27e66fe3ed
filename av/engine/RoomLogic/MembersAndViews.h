#pragma once
// The member list (FetchAll, 0x0B/0x0C) and the view requests (RequestView, 0x13/0x14), binary,
// 10 × 1000 ms each.
//
//   0x0B body: u32 dwSeq (the caller's member-list sequence)
//   0x0C body: u32 value 1 | u32 new sequence | u16 N | N × (u64 uin, u8 cFlag, u8 cClientType)
//              | u32 value 3       (N entries must fit in the bytes left, or the decode fails)
//   0x13 body: u16 N | N × (u64 member, u16 height, u16 width, u8 view byte, u32 reserve)
//              | u32 dwFlags
//   0x14 body: u32 value (not read)
//
// FetchAll completes on the network thread, RequestView on the main thread.

#include <cstdint>
#include <functional>

#include "av/engine/Include/IAVGRoomCallbacks.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

struct tagUserInfo {
  std::uint64_t u64Uin = 0;
  std::uint8_t cFlag = 0;
  std::uint8_t cClientType = 0;
  std::uint32_t uConnUser = 0;     // the extra value (protobuf member pushes only)
  std::uint16_t wChangeValue = 0;  // member pushes: 1 join, 2 leave, 3 update
};

struct tagAVGView {
  std::uint64_t u64Uin = 0;
  std::uint16_t wHeight = 0;
  std::uint16_t wWidth = 0;
  std::uint8_t cView = 0;
  std::uint32_t reserve = 0;
};

namespace Cs0x0B_0x0C {

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x0B, 0x0C) {}
  std::uint32_t dwSeq = 0;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x0C) {}
  std::uint32_t dwValue1 = 0;
  std::uint32_t dwNewSeq = 0;
  pt_ar<tagUserInfo> vecMembers;
  std::uint32_t dwValue3 = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class IFetchCallback : public AVObject {
 public:
  virtual void OnFetch(std::int32_t eResult, tagDataReply* reply) = 0;
};

class CCsCmdJob final
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IFetchCallback, AVObject> {
 public:
  bool FetchAll(std::uint32_t dwSeq, IFetchCallback* callback);

 protected:
  // 0 whenever a reply exists (its nRetCode is the caller's to judge), -1 without one.
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace Cs0x0B_0x0C

namespace Cs0x13_0x14 {

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x13, 0x14) {}
  pt_ar<tagAVGView> vecViews;
  std::uint32_t dwFlags = 0;
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGRequestViewCallback, AVObject> {
 public:
  // False for a null view list with a non-zero count, or a refused send.
  bool RequestView(const tagAVGView* views, std::uint32_t count, std::uint32_t dwFlags,
                   IAVGRequestViewCallback* callback);
  bool IsSending() const { return m_bSending; }

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace Cs0x13_0x14
}  // namespace morvane::av
