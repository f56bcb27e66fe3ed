#pragma once
// Entering a room the client was invited into: the accept command (0x10D/0x10E, protobuf,
// 10 x 1000 ms) and `CRoomPBAcceptHandler`, the room-state handler that carries it. It works as
// the room request does with room state 2 in place of 1: it connects the channel when closed,
// sends once connected (the current server's TCP flag copied into the ability option first),
// moves on to the next server after a time-out or a closed channel, and reports once.
//
//   0x10D body: GroupVideoBodyReq{2: GetInRoomReq{1: AbilityOption}}
//   0x10E body: GroupVideoBodyRes whose field 2 (GetInRoomRes) must be present: 1 value 1,
//     2 room id, 3 value 3, 4 room instance, 5 value 5 (each copied when present), 6 repeated
//     AccountInfo (an entry with fields 1 and 2 becomes a member: uin, low byte of 2 as cFlag,
//     low byte of 3 as cClientType; others are skipped), 10 AbilityOptionRes (one that does
//     not decode fails the reply).
//
// A reply counts when its nRetCode is 0 and its room id is the room's; then the room record
// takes the instance, the members become the member list and the two skip tables go to the UDT
// layer (general with microphone flag 0, microphone with 1). The outcome reaches the room
// logic's `Accept_AsynCallback` once: (eResult, nRetCode, room id, members, value 3, ability
// response), or (eResult, 1, 0, none, 0, none) on failure.
//
// Thread: `Accept` on the room logic's thread; completions and channel states on the main
// thread (the room logic forwards the states there), so a reply and a close never meet at once.

#include <cstdint>
#include <memory>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"

namespace morvane::av {

namespace Cs0x10D_0x10E {

inline constexpr std::uint16_t kSend = 0x10D;
inline constexpr std::uint16_t kReply = 0x10E;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  TagObjPtr<tagAVGAbilityOption> pAbilityOption;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue1 = 0;
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwValue3 = 0;
  std::uint32_t dwRoomInstance = 0;
  std::uint32_t dwValue5 = 0;
  pt_ar<tagUserInfo> vecMembers;
  std::unique_ptr<tagAbilityOptionRes> pAbilityOptionRes;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

}  // namespace Cs0x10D_0x10E

class CRoomPBAcceptHandler final
    : public CAVGCsCmdJobT<Cs0x10D_0x10E::tagDataSend, Cs0x10D_0x10E::tagDataReply,
                           Cs0x10D_0x10E::CCmdCodec, IAVGRoomAcceptCallback, CBaseAcceptHandler,
                           /*kProtobuf=*/true> {
 public:
  void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  bool Accept(tagRoomInfo* room, tagAVGAbilityOption* option,
              IAVGRoomAcceptCallback* callback) override;
  bool RemoveCallback(IAVGRoomAcceptCallback* callback) override {
    return DetachCallback(callback);
  }
  // The requester hears (eResult, 1, room 0, no members, 0).
  void AbortForOwner(std::int32_t eResult) override;

 protected:
  void HandleReplyData(std::int32_t& eResult, Cs0x10D_0x10E::tagDataSend* send,
                       Cs0x10D_0x10E::tagDataReply* reply) override;
  void Callback(std::int32_t eResult, Cs0x10D_0x10E::tagDataSend* send,
                Cs0x10D_0x10E::tagDataReply* reply) override;

 private:
  void CopyTcpFlag(ICoreRoomLogic* logic);

  TagObjPtr<Cs0x10D_0x10E::tagDataSend> m_pSendData;
};

}  // namespace morvane::av
