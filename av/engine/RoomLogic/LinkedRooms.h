#pragma once
// Linked rooms: ConnRoom (0x209/0x20A) links a member of another room into this one, proven by
// the application's authorisation bytes; CancelConnRoom (0x20B/0x20C) undoes it. Protobuf
// bodies, 10 tries 2000 ms apart, completions on the main thread, reported to the generic
// completion interface as (result, send record, reply).
//
//   0x209 body: GroupVideoBodyReq{22: ConnRoomReq{1 relation id, 2 tiny id, 3 authorisation}}
//   0x20A body: GroupVideoBodyRes with field 22 present (an empty body fails)
//   0x20B body: GroupVideoBodyReq{23: empty}      0x20C body: GroupVideoBodyRes with field 23
//
// Thread: starts on the room logic's thread; completions on the main thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

namespace Cs0x209_0x20A {

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x209, 0x20A) {}
  std::uint32_t dwRelationID = 0;
  std::uint64_t ddwTinyID = 0;
  tag_bi_buf bufAuth;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x20A) {}
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGCsCmdCallback, AVObject, /*kProtobuf=*/true> {
 public:
  // False for an empty authorisation or a refused send.
  bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                IAVGCsCmdCallback* callback);
  bool IsSending() const { return m_bSending; }

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;

 private:
  TagObjPtr<tagDataSend> m_pSendData;
};

}  // namespace Cs0x209_0x20A

namespace Cs0x20B_0x20C {

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x20B, 0x20C) {}
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x20C) {}
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGCsCmdCallback, AVObject, /*kProtobuf=*/true> {
 public:
  bool CancelConnRoom(IAVGCsCmdCallback* callback);
  bool IsSending() const { return m_bSending; }

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;

 private:
  TagObjPtr<tagDataSend> m_pSendData;
};

}  // namespace Cs0x20B_0x20C
}  // namespace morvane::av
