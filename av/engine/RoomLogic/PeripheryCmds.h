#pragma once
// Four small binary command families the room logic sends for outside callers, each through
// one reusable job (10 × 1000 ms, completions on the main thread). Bodies, big-endian:
//
//   0x27 ban            u64 uin | u8 ban type | u32 0                          (13 bytes)
//   0x28                u64 uin | u32 ban result | u32 seconds | u32 reserved  (20 bytes)
//   0x2B modify option  u8 security | u8 video | u8 audio | u32 0               (7 bytes)
//   0x2C                u32 answer
//   0x71 modify admin   u64 uin | u8 type | u32 0                              (13 bytes)
//   0x72                u32 answer
//   0x51 OC report      u8 oper | u32 v1 | u16 v2 | u32 v3 | u16 v4 | u16 extra length (0)
//                                                                              (15 bytes)
//   0x52                u8 oper | u32 result | u32 reserved                    (9 bytes)
//
// A reply body too short for its last member fails the decode (the members read before it keep
// their values); further bytes are ignored. A ban reply is accepted only when it names the
// member asked about. The OC report is fire-and-forget: its reply is only logged.
//
// Thread: the starts on the caller's thread (at most one command out per job); completions on
// the main thread.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

namespace Cs0x27_0x28 {
struct tagDataReply;
}
namespace Cs0x2B_0x2C {
struct tagDataReply;
}
namespace Cs0x71_0x72 {
struct tagDataReply;
}

// Told a ban's outcome once: (result, reply or null, the reply's uin, the ban type asked, the
// server's ban result, seconds).
class IAVGBanCallback : public AVObject {
 public:
  virtual void OnBan(std::int32_t eResult, Cs0x27_0x28::tagDataReply* reply, std::uint64_t u64Uin,
                     std::uint8_t eBanType, std::uint32_t eBanResult, std::uint32_t dwSecond) = 0;
};
// Told an option change's outcome once; each flag 1 when the request's was not 0.
class IAVGModifyOptionCallback : public AVObject {
 public:
  virtual void OnModifyOption(std::int32_t eResult, Cs0x2B_0x2C::tagDataReply* reply,
                              std::uint8_t eSecurityFlag, std::uint8_t eVideoFlag,
                              std::uint8_t eAudioFlag) = 0;
};
class IAVGModifyGAdminCallback : public AVObject {
 public:
  virtual void OnModifyGAdmin(std::int32_t eResult, Cs0x71_0x72::tagDataReply* reply,
                              std::uint8_t eType) = 0;
};

namespace Cs0x27_0x28 {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x27, 0x28) {}
  std::uint64_t u64Uin = 0;
  std::uint8_t eBanType = 0;
  std::uint32_t dwReserved = 0;
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x28) {}
  std::uint64_t u64Uin = 0;
  std::uint32_t eBanResult = 0;
  std::uint32_t dwSecond = 0;
  std::uint32_t dwReserved = 0;
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};
class CCsCmdJob final
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGBanCallback, AVObject> {
 public:
  bool Ban(std::uint64_t u64Uin, std::uint8_t eBanType, IAVGBanCallback* callback);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x27_0x28

namespace Cs0x2B_0x2C {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x2B, 0x2C) {}
  std::uint8_t eSecurityFlag = 0, eVideoFlag = 0, eAudioFlag = 0;
  std::uint32_t dwReserved = 0;
};
struct tagDataReply : public tagCsCmdAnswerReply<0x2C> {};
class CCmdCodec final : public CCsCmdAnswerCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
};
class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGModifyOptionCallback, AVObject> {
 public:
  bool ModifyOption(std::uint8_t eSecurityFlag, std::uint8_t eVideoFlag, std::uint8_t eAudioFlag,
                    IAVGModifyOptionCallback* callback);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x2B_0x2C

namespace Cs0x71_0x72 {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x71, 0x72) {}
  std::uint64_t u64Uin = 0;
  std::uint8_t eType = 0;
  std::uint32_t dwReserved = 0;
};
struct tagDataReply : public tagCsCmdAnswerReply<0x72> {};
class CCmdCodec final : public CCsCmdAnswerCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
};
class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGModifyGAdminCallback, AVObject> {
 public:
  bool ModifyGAdmin(std::uint64_t u64Uin, std::uint8_t eType, IAVGModifyGAdminCallback* callback);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x71_0x72

namespace Cs0x51_0x52 {
struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(0x51, 0x52) {}
  std::uint8_t cOper = 0;
  std::uint32_t dwValue1 = 0;
  std::uint16_t wValue2 = 0;
  std::uint32_t dwValue3 = 0;
  std::uint16_t wValue4 = 0;
  tag_bi_buf bufExtra;  // always empty
};
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x52) {}
  std::uint8_t cOper = 0;
  std::uint32_t dwResult = 0;
  std::uint32_t dwReserve = 0;
};
class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override;
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override;
};
// Nobody waits for the OC report: no callback interface is used.
class CCsCmdJob final
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, AVObject, AVObject> {
 public:
  // True whether or not the command could be handed over (the report is best effort).
  bool Send(std::uint8_t cOper, std::uint32_t v1, std::uint16_t v2, std::uint32_t v3,
            std::uint16_t v4);

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t, tagDataSend*, tagDataReply*) override {}
};
}  // namespace Cs0x51_0x52

}  // namespace morvane::av
