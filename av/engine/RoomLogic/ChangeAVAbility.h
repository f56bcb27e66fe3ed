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

#include "MediaEngine/include/LogWriter.h"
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
  // A command of the job is out and unanswered.
  virtual bool IsAbilityBusy() const = 0;
  // The owner goes away: what is out is answered once with `eResult`.
  virtual void AbortAbility(std::int32_t eResult) = 0;
};

// What both ability jobs share: the start, the reply rule and the report, logged at the job's
// level (`kLevel`: information for the binary job, error for the protobuf one).
template <typename TSend, typename TReply, typename TCodec, bool kProtobuf, int kLevel>
class CChangeAVAbilityJobT : public CAVGCsCmdJobT<TSend, TReply, TCodec,
                                                  IAVGChangeAVAbilityCallback,
                                                  CChangeAVAbilityHandler, kProtobuf> {
 public:
  bool IsAbilityBusy() const override { return this->IsBusy(); }
  void AbortAbility(std::int32_t eResult) override { this->AbortPending(eResult); }
  bool ChangeAVAbility(tagAVGAbilityOption* option,
                       IAVGChangeAVAbilityCallback* callback) override {
    if (option == nullptr) {
      AVLOG(kLevel, "ZERIZA", "ChangeAVAbility Param Error");
      return false;
    }
    auto* send = new TSend;
    send->pAbilityOption.Assign(option);
    const bool ok = this->Send(send, /*mainThread=*/true);
    send->Release();
    if (ok) {
      this->m_pCallback.Assign(callback);
      AVLOG(2, "ZERIZA", "ChangeAVAbility Start(dwFlags=%lu)",
            static_cast<unsigned long>(option->dwFlags));
    } else {
      AVLOG(kLevel, "ZERIZA", "ChangeAVAbility Error");
    }
    return ok;
  }

 protected:
  void HandleReplyData(std::int32_t& eResult, TSend*, TReply* reply) override {
    eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
  }
  void Callback(std::int32_t eResult, TSend* send, TReply* reply) override {
    if (!this->m_pCallback) return;
    const std::uint32_t flags =
        send != nullptr && send->pAbilityOption ? send->pAbilityOption->dwFlags : 0;
    AVLOG(kLevel, "ZERIZA", "ChangeAVAbility Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)",
          static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1),
          static_cast<unsigned long>(flags));
    AVObjectPtr<IAVGChangeAVAbilityCallback> callback = std::move(this->m_pCallback);
    callback->OnChangeAVAbility(eResult, reply);
  }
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

class CCsCmdJob final
    : public CChangeAVAbilityJobT<tagDataSend, tagDataReply, CCmdCodec, /*kProtobuf=*/false,
                                  /*kLevel=*/2> {};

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

// Its reply's ability response also becomes the UDT frame-skip tables.
class CCsCmdJob final
    : public CChangeAVAbilityJobT<tagDataSend, tagDataReply, CCmdCodec, /*kProtobuf=*/true,
                                  /*kLevel=*/1> {
 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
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
