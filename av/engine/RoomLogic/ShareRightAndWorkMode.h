#pragma once
// Three small binary commands for a member's role in the room (10 × 1000 ms each, completions on
// the main thread), and the holder of their jobs with the share-right flag:
//   0x7B RequestShareRight: u32 eType | u32 0       0x7C: u32 value (a shorter body fails)
//   0x7D ReleaseShareRight: u32 eType | u32 0       0x7E: u32 value
//   0x6B ChangeWorkMode:    u16 eSrcMode | u16 eDstMode | u32 0      0x6C: u32 value
// The flag follows accepted replies only: 1 after an accepted RequestShareRight, 0 after an
// accepted ReleaseShareRight; refusals, undecodable replies and time-outs leave it.
//
// Thread: the room logic's thread for the starts, the main thread for completions (the room
// logic runs both on the main thread in this client); no lock.

#include <cstdint>
#include <functional>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/LinkedRooms.h"
#include "av/engine/RoomLogic/MembersAndViews.h"

namespace morvane::av {

class IAVGRequestShareRightCallback : public AVObject {
 public:
  virtual void OnRequestShareRight(std::int32_t eResult, tagCsCmdDataReply* reply,
                                   std::uint32_t eType) = 0;
};
class IAVGReleaseShareRightCallback : public AVObject {
 public:
  virtual void OnReleaseShareRight(std::int32_t eResult, tagCsCmdDataReply* reply,
                                   std::uint32_t eType) = 0;
};
class IAVGChangeWorkModeCallback : public AVObject {
 public:
  virtual void OnChangeWorkMode(std::int32_t eResult, tagCsCmdDataReply* reply,
                                std::uint32_t eSrcMode, std::uint32_t eDstMode) = 0;
};

// The shared body of the three families: two 16- or 32-bit words and a u32 0; a u32 reply.
template <std::uint16_t kSendSub, bool kModes>
struct tagRoleCmdSend : public tagCsCmdDataSend {
  tagRoleCmdSend() : tagCsCmdDataSend(kSendSub, static_cast<std::uint16_t>(kSendSub + 1)) {}
  std::uint32_t dwFirst = 0;   // eType, or eSrcMode (sent as u16)
  std::uint32_t dwSecond = 0;  // 0, or eDstMode (sent as u16)
  std::uint32_t dwThird = 0;   // modes only: 0
};
template <std::uint16_t kReplySub>
struct tagRoleCmdReply : public tagCsCmdDataReply {
  tagRoleCmdReply() : tagCsCmdDataReply(kReplySub) {}
  std::uint32_t dwValue = 0;
};

template <typename TSend, typename TReply, bool kModes>
class CRoleCmdCodec final : public CAVGCmdCodecT<TSend, TReply> {
 public:
  void EncodeBody(TSend& send, CBIPack& pack) override {
    if constexpr (kModes) {
      this->m_bResult = pack.PutUInt16(static_cast<std::uint16_t>(send.dwFirst), true) &&
                        pack.PutUInt16(static_cast<std::uint16_t>(send.dwSecond), true) &&
                        pack.PutUInt32(send.dwThird, true);
    } else {
      this->m_bResult = pack.PutUInt32(send.dwFirst, true) && pack.PutUInt32(send.dwSecond, true);
    }
  }
  void DecodeBody(TReply& reply, CBIPack& pack) override {
    this->m_bResult = pack.GetUInt32(&reply.dwValue, true);
  }
};

// What both share-right jobs share: the start, the reply rule, the flag hook and the report,
// logged under the command's name.
template <typename TSend, typename TReply, typename TCodec, typename ICallback,
          void (ICallback::*kNotify)(std::int32_t, tagCsCmdDataReply*, std::uint32_t)>
class CShareRightJobT
    : public CAVGCsCmdJobT<TSend, TReply, TCodec, ICallback, AVObject> {
 public:
  bool IsSending() const { return this->m_bSending; }
  std::function<void()> onAccepted;  // run before the requester hears an accepted reply

 protected:
  explicit CShareRightJobT(const char* name) : m_name(name) {}
  bool Start(std::uint32_t eType, ICallback* callback) {
    auto* send = new TSend;
    send->dwFirst = eType;
    const bool ok = this->Send(send, /*mainThread=*/true);
    send->Release();
    if (ok) {
      this->m_pCallback.Assign(callback);
      AVLOG(2, "ZERIZA", "%s Start(eType=%lu)", m_name, static_cast<unsigned long>(eType));
    } else {
      AVLOG(2, "ZERIZA", "%s Error", m_name);
    }
    return ok;
  }
  void HandleReplyData(std::int32_t& eResult, TSend*, TReply* reply) override {
    eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
  }
  void Callback(std::int32_t eResult, TSend* send, TReply* reply) override {
    if (eResult == EAVGCALLBACK_OK && onAccepted) onAccepted();
    if (!this->m_pCallback) return;
    const std::uint32_t type = send != nullptr ? send->dwFirst : 0;
    AVLOG(2, "ZERIZA", "%s Callback(eResult=%ld, nRetCode=%ld, eType=%lu)", m_name,
          static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1),
          static_cast<unsigned long>(type));
    AVObjectPtr<ICallback> callback = std::move(this->m_pCallback);
    (callback.Get()->*kNotify)(eResult, reply, type);
  }

 private:
  const char* m_name;
};

namespace Cs0x7B_0x7C {
using tagDataSend = tagRoleCmdSend<0x7B, false>;
using tagDataReply = tagRoleCmdReply<0x7C>;
using CCmdCodec = CRoleCmdCodec<tagDataSend, tagDataReply, false>;
class CCsCmdJob final
    : public CShareRightJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGRequestShareRightCallback,
                             &IAVGRequestShareRightCallback::OnRequestShareRight> {
 public:
  CCsCmdJob() : CShareRightJobT("RequestShareRight") {}
  bool RequestShareRight(std::uint32_t eType, IAVGRequestShareRightCallback* callback) {
    return Start(eType, callback);
  }
};
}  // namespace Cs0x7B_0x7C

namespace Cs0x7D_0x7E {
using tagDataSend = tagRoleCmdSend<0x7D, false>;
using tagDataReply = tagRoleCmdReply<0x7E>;
using CCmdCodec = CRoleCmdCodec<tagDataSend, tagDataReply, false>;
class CCsCmdJob final
    : public CShareRightJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGReleaseShareRightCallback,
                             &IAVGReleaseShareRightCallback::OnReleaseShareRight> {
 public:
  CCsCmdJob() : CShareRightJobT("ReleaseShareRight") {}
  bool ReleaseShareRight(std::uint32_t eType, IAVGReleaseShareRightCallback* callback) {
    return Start(eType, callback);
  }
};
}  // namespace Cs0x7D_0x7E

namespace Cs0x6B_0x6C {
using tagDataSend = tagRoleCmdSend<0x6B, true>;
using tagDataReply = tagRoleCmdReply<0x6C>;
using CCmdCodec = CRoleCmdCodec<tagDataSend, tagDataReply, true>;
class CCsCmdJob final : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec,
                                             IAVGChangeWorkModeCallback, AVObject> {
 public:
  // The modes travel as their low 16 bits.
  bool ChangeWorkMode(std::uint32_t eSrcMode, std::uint32_t eDstMode,
                      IAVGChangeWorkModeCallback* callback);
  bool IsSending() const { return m_bSending; }

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend* send, tagDataReply* reply) override;
  void Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x6B_0x6C

// The room logic's role and link jobs (each made on first use and kept; a start is refused
// while its job has a command outstanding) and its share-right flag.
class CRoomRoleCommands {
 public:
  ~CRoomRoleCommands();

  // Each: false while its job has a command outstanding, or when the send is refused.
  bool RequestShareRight(IAVGCsProcessor* processor, std::uint32_t eType,
                         IAVGRequestShareRightCallback* callback);
  bool ReleaseShareRight(IAVGCsProcessor* processor, std::uint32_t eType,
                         IAVGReleaseShareRightCallback* callback);
  bool ChangeWorkMode(IAVGCsProcessor* processor, std::uint32_t eSrcMode, std::uint32_t eDstMode,
                      IAVGChangeWorkModeCallback* callback);
  bool HasShareRight() const { return m_bShareRight; }
  bool ConnRoom(IAVGCsProcessor* processor, std::uint32_t relationId, std::uint64_t tinyId,
                const tag_bi_buf& auth, IAVGCsCmdCallback* callback);
  bool CancelConnRoom(IAVGCsProcessor* processor, IAVGCsCmdCallback* callback);
  // The room logic's RequestView: refused while the previous request is outstanding. The first
  // request is saved (`save`, for a replay after a redirect) once it went out, later ones before
  // they are sent.
  using SaveViews = std::function<void(const tagAVGView* views, std::uint32_t count,
                                       std::uint32_t flags, IAVGRequestViewCallback* callback)>;
  bool RequestView(IAVGCsProcessor* processor, const tagAVGView* views, std::uint32_t count,
                   std::uint32_t flags, IAVGRequestViewCallback* callback, const SaveViews& save);

 private:
  Cs0x7B_0x7C::CCsCmdJob* m_pRequest = nullptr;  // one reference each, once made
  Cs0x7D_0x7E::CCsCmdJob* m_pRelease = nullptr;
  Cs0x6B_0x6C::CCsCmdJob* m_pWorkMode = nullptr;
  Cs0x209_0x20A::CCsCmdJob* m_pConnRoom = nullptr;
  Cs0x20B_0x20C::CCsCmdJob* m_pCancelConnRoom = nullptr;
  Cs0x13_0x14::CCsCmdJob* m_pRequestView = nullptr;
  bool m_bShareRight = false;
};

}  // namespace morvane::av
