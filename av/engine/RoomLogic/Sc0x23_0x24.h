#pragma once
// Merge packets: a room-channel frame too large for one piece arrives as 0x23 pushes, each
// acknowledged with 0x24; once every piece of a message is in, the reassembled frame goes to the
// sink, which feeds it back into the room channel's receive path.
//
// 0x23 body (big-endian): u32 dwSeq (the message) | u16 part total | u16 part index (from 1) |
//                         u16 payload length L | L payload bytes
// 0x24 body:              u32 dwSeq | u16 part index | u32 0
//
// A message is opened by its first piece and closed when complete or dropped on the fourth tick
// of the handler's 1000-ms ageing timer (which runs only while a message is open). A body with
// an empty payload or a part index outside 1 to the part total does not decode (neither handled
// nor acknowledged), so a message keeps at most its part total of pieces. A piece whose part
// total differs from its message's is acknowledged and ignored; a repeated piece replaces the
// earlier one. At most 64 messages are open at once, a message has at most 2048 pieces and holds
// at most 1 MiB of payload: a piece beyond any of these is acknowledged and dropped (a piece
// naming more than 2048 pieces drops its open message, as one past 1 MiB does). A reassembled
// frame that is itself a 0x23 push is not handed on.
//
// Thread: the thread that delivers pushes, which the timer is bound to at construction; no lock.

#include <cstddef>
#include <cstdint>
#include <map>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGScPushHandlerT.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av::Sc0x23_0x24 {

inline constexpr std::uint16_t kPush = 0x23;
inline constexpr std::size_t kMaxOpenMessages = 64;
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Pieces of one message: 1 MiB in pieces of 512 bytes.
inline constexpr std::size_t kMaxMessageParts = 2048;
inline constexpr std::uint32_t kAgeingTimerId = 0;
inline constexpr std::uint32_t kAgeingIntervalMs = 1000;

struct tagDataRecv : public tagScPushDataRecv {
  std::uint32_t dwSeq = 0;
  std::uint16_t wPartTotal = 0;
  std::uint16_t wPartIndex = 0;
  tag_bi_buf bufPayload;
};

struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(kPush) {}
  std::uint32_t dwSeq = 0;
  std::uint16_t wPartIndex = 0;
  std::uint32_t dwValue = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  void EncodeBody(tagDataReply& reply, CBIPack& pack) override;
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};

class IMergePacketSink : public AVObject {
 public:
  virtual void OnMergePacket(const std::uint8_t* data, std::uint32_t len) = 0;
};

// One message under reassembly.
struct tagMergePacket : public tag_st_obj {
  std::uint16_t wPartTotal = 0;
  std::map<std::uint16_t, TagObjPtr<tagDataRecv>> parts;
  std::uint32_t dwLife = 4;
  std::size_t bytes = 0;  // payload bytes stored

  // Stores the piece; true when the stored pieces reach its part total. False (nothing stored)
  // for a part total other than the message's.
  bool AddPart(std::uint32_t seq, tagDataRecv* part);
  // Pieces 1 to the total, in order; false when one is missing or nothing was gathered.
  bool MergeParts(CBIBuffer* out);
  // Lowers the life; true when it was below 2 before (the message is to be dropped).
  bool DecLife();
};

class CScPushHandler final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IMergePacketSink>,
      public CXPTimer {
 public:
  CScPushHandler();
  ~CScPushHandler() override;

  void OnTimer(std::uint32_t timerId) override;

  std::size_t GetOpenCountForTesting() const { return m_messages.size(); }
  bool IsAgeingForTesting() const { return m_bAgeing; }

 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;

 private:
  void UpdateTimer();

  std::map<std::uint32_t, TagObjPtr<tagMergePacket>> m_messages;
  bool m_bAgeing = false;
};

}  // namespace morvane::av::Sc0x23_0x24
