#pragma once
// ChangeAVAbility: sends a new ability option while in a room, over the binary channel
// (0xB9/0xBA) or in protobuf (0x1B9/0x1BA, whose reply may carry the server's ability response
// with the UDT frame-skip tables).
//   0xB9 body: the ability option's binary item form, u32 0.   0xBA body: u32 result value.
//   0x1B9 body: GroupVideoBodyReq field 5 (ChangeAbilityReq) with field 1 the AbilityOption.
//   0x1BA body: GroupVideoBodyRes whose field 5 (ChangeAbilityRes) must be present; its field 1,
//               when present, is the ability response (one that does not decode fails).
// The requester hears (eResult, reply).
//
// Thread: `ChangeAVAbility` on the room logic's thread; completions on the main thread.

#include <cstdint>
#include <memory>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

class IAVGChangeAVAbilityCallback : public AVObject {
 public:
  virtual void OnChangeAVAbility(std::int32_t eResult, tagCsCmdDataReply* reply) = 0;
};

class CChangeAVAbilityHandler : public AVObject {
 public:
  // False for a null option or a refused send.
  virtual bool ChangeAVAbility(tagAVGAbilityOption* option,
                               IAVGChangeAVAbilityCallback* callback) = 0;
};

namespace Cs0xB9_0xBA {

inline constexpr std::uint16_t kSend = 0xB9;
inline constexpr std::uint16_t kReply = 0xBA;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  TagObjPtr<tagAVGAbilityOption> pAbilityOption;
  std::uint32_t dwValue = 0;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwResult = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};

class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGChangeAVAbilityCallback, CChangeAVAbilityHandler> {
 public:
  bool ChangeAVAbility(tagAVGAbilityOption* option,
                       IAVGChangeAVAbilityCallback* callback) override;

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace Cs0xB9_0xBA

namespace Cs0x1B9_0x1BA {

inline constexpr std::uint16_t kSend = 0x1B9;
inline constexpr std::uint16_t kReply = 0x1BA;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  TagObjPtr<tagAVGAbilityOption> pAbilityOption;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::unique_ptr<tagAbilityOptionRes> pAbilityOptionRes;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  using CAVGCmdCodecT::Decode;
  bool Encode(tagDataSend* send, CBIBuffer* out) override;
  bool Decode(const std::uint8_t* data, std::uint32_t len, tagDataReply* reply) override;
};

class CCsCmdJob final
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeAVAbilityCallback,
                           CChangeAVAbilityHandler, /*kProtobuf=*/true> {
 public:
  bool ChangeAVAbility(tagAVGAbilityOption* option,
                       IAVGChangeAVAbilityCallback* callback) override;

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace Cs0x1B9_0x1BA

// The raw command codec: a prepared body for any sub-command the room logic sends itself; the
// reply's remaining bytes become its raw body.
namespace Cs0xXX_0xXX {
class CCmdCodec final : public CAVGCmdCodecT<tagCsCmdDataSend, tagCsCmdDataReply> {
 public:
  void EncodeBody(tagCsCmdDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagCsCmdDataReply& reply, CBIPack& pack) override;
};
}  // namespace Cs0xXX_0xXX

}  // namespace morvane::av
