#pragma once
// The two binary pushes about the room's members, each acknowledged with its sub-command + 1
// whose body is one u32 0. Bodies (big-endian):
//   0x19  u16 N | u32 sequence | N x (u16 change, u64 uin, u8 cFlag, u8 cClientType) | u32 keep
//         (change: 1 join, 2 leave, 3 update; keep 1: leaving members stay, marked as quit)
//   0x2D  u16 N | N x (u64 uin, u16 state, u32 value) | u32 (kept, not used)
// Entries are made only while their bytes remain; a body that ends early fails the decode (the
// push is then dropped unacknowledged), so a count the body cannot hold allocates nothing.
//
// Thread: the network thread that delivers pushes; no lock.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGScPushHandlerT.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "avbase/common/BIBundle.h"

namespace morvane::av {

// One member's network state, as the 0x2D push carries it.
class tagAVGUserNetState : public bi_object {
 public:
  bool IsKindOf(const char* name) override;
  std::uint64_t u64Uin = 0;
  std::uint16_t wNetState = 0;
  std::uint32_t dwValue = 0;
};

namespace Sc0x19_0x1A {
struct tagDataRecv : public tagScPushDataRecv {
  std::uint16_t wCount = 0;
  std::uint32_t dwSeq = 0;
  pt_ar<tagUserInfo> vecUsers;
  std::uint32_t dwKeepQuit = 0;
};
using tagDataReply = tagScPushValueReply<0x19>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
}  // namespace Sc0x19_0x1A

namespace Sc0x2D_0x2E {
class IUserNetStateSink : public AVObject {
 public:
  // `states`: a `bi_array` of `tagAVGUserNetState`, valid during the call.
  virtual void OnUserNetState(bi_array* states) = 0;
};
struct tagNetStateEntry {
  std::uint64_t u64Uin = 0;
  std::uint16_t wNetState = 0;
  std::uint32_t dwValue = 0;
};
struct tagDataRecv : public tagScPushDataRecv {
  pt_ar<tagNetStateEntry> vecStates;
  std::uint32_t dwValue = 0;
};
using tagDataReply = tagScPushValueReply<0x2D>;
class CCmdCodec final : public CScPushValueAckCodecT<tagDataReply, tagDataRecv> {
 public:
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override;
};
// Hands a non-empty list to its sink; acknowledges every decoded push.
class CScPushHandler final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IUserNetStateSink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override;
};
}  // namespace Sc0x2D_0x2E

}  // namespace morvane::av
