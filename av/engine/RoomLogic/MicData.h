#pragma once
// The room's microphone data: the get command (0x75/0x76), the set command (0x77/0x78), both
// binary, 10 × 1000 ms, completions on the main thread, and `CRoomHandlers`, the room logic's
// holder of the two jobs and the 0x79 push handler.
//
//   0x75 body: u16 = number of bits set in the type mask (0x1, 0x2, 0x4 for flags 1-3; 0x10 for
//              flag 4 or 5)
//   0x76 body: u16 value (shorter fails) | u16 count (not used) | items until the body ends:
//              u16 type | u16 length | value read inside the item: 1: u32, u32, u16 L, L bytes;
//              2, 3: u32; 4, 5: u8; others skipped; a later item replaces an earlier one. A
//              truncated item ends the list; a value short of its type fails.
//   0x77 body: u32 value | u64 | u16 | u8 | u64   (23 bytes)
//   0x78 body: u16 N (0 when absent) | N × (u16 type | u16 block length | block: u32 value,
//              u32 text length L, L bytes UTF-8); types 1-5 fill their entry and the type mask
//              (0x1, 0x2, 0x4, 0x10, 0x10); a short block gives value 0 and an empty text. Never
//              fails.
// A get refused while one is pending leaves the first caller's callback in place.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/ServerPushes.h"

namespace morvane::av {

namespace Cs0x75_0x76 {
struct tagDataReply;
}
namespace Cs0x77_0x78 {
struct tagDataReply;
}

struct tagMicGetData {
  std::uint32_t dwValue2 = 0, dwValue3 = 0;
  std::uint8_t cValue4 = 0, cValue5 = 0;
  std::uint32_t dwType1A = 0, dwType1B = 0;
  tag_bi_buf bufType1;
};

// The set command's record: its meaning is the caller's.
struct tagMicSetRecord {
  std::uint64_t ddwValue1 = 0;
  std::uint16_t wValue2 = 0;
  std::uint8_t cValue3 = 0;
  std::uint64_t ddwValue4 = 0;
};

struct tagMicSetEntry {
  std::uint32_t dwValue = 0;
  tag_bi_stru16 strText;
};

class IAVMicGetDataCallback : public AVObject {
 public:
  virtual void OnMicGetData(std::int32_t eResult, Cs0x75_0x76::tagDataReply* reply,
                            const tagMicGetData* data, std::uint32_t value) = 0;
};
class IAVMicChangeDataCallback : public AVObject {
 public:
  virtual void OnMicChangeData(std::int32_t eResult, Cs0x77_0x78::tagDataReply* reply,
                               const tagMicSetEntry* first, std::uint32_t typeMask) = 0;
};

namespace Cs0x75_0x76 {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x75, 0x76) {}
  std::uint32_t dwTypeMask = 0;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x76) {}
  std::uint32_t dwUnset = 0;
  std::uint16_t wValue = 0;
  tagMicGetData stData;
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};
class MicGetDataJop final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                                 IAVMicGetDataCallback, AVObject> {
 public:
  bool GetMicData(bool f1, bool f2, bool f3, bool f4, bool f5, IAVMicGetDataCallback* callback);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x75_0x76

namespace Cs0x77_0x78 {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x77, 0x78) {}
  std::uint32_t dwValue = 0;
  tagMicSetRecord stRecord;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x78) {}
  std::uint32_t dwTypeMask = 0;
  std::uint16_t wValue = 0;
  std::uint32_t dwValue = 0;
  tagMicSetEntry entries[5];  // item types 1 to 5
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};
class MicSetDataJop final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                                 IAVMicChangeDataCallback, AVObject> {
 public:
  // `unused` is not read. The callback hears the 0x78 reply once.
  bool SetMicData(std::uint32_t value, const void* unused, tagMicSetRecord record,
                  IAVMicChangeDataCallback* callback = nullptr);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x77_0x78

// The room logic's microphone-data group: the set job, the get job and the 0x79 handler, made
// with the holder and released with it (handler, get job, set job).
class CRoomHandlers {
 public:
  CRoomHandlers();
  ~CRoomHandlers();
  CRoomHandlers(const CRoomHandlers&) = delete;
  CRoomHandlers& operator=(const CRoomHandlers&) = delete;

  // A null processor leaves each object's as it was.
  void SetCsProcessor(IAVGCsProcessor* processor);
  bool GetMicData(bool f1, bool f2, bool f3, bool f4, bool f5, IAVMicGetDataCallback* callback);
  bool SetMicData(std::uint32_t value, const void* unused, tagMicSetRecord record,
                  IAVMicChangeDataCallback* callback = nullptr);
  bool OnRecvMicDataPush(tagScPushPacketRecv* push);
  // The owner goes away: a get or set still out is answered once with `eResult`.
  void AbortPending(std::int32_t eResult) {
    m_pGetJob->AbortPending(eResult);
    m_pSetJob->AbortPending(eResult);
  }

 private:
  Cs0x77_0x78::MicSetDataJop* m_pSetJob;
  Cs0x75_0x76::MicGetDataJop* m_pGetJob;
  Sc0x79_0x80::CScPushJob* m_pPushJob;
};

}  // namespace morvane::av
