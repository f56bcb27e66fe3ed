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

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"

namespace morvane::av {

// What both link jobs share: the reply rule and the report, logged under the family's name.
template <typename TSend, typename TReply, typename TCodec>
class CLinkJobT : public CAVGCsCmdJobT<TSend, TReply, TCodec, IAVGCsCmdCallback, AVObject,
                                       /*kProtobuf=*/true> {
 public:
  bool IsSending() const { return this->m_bSending; }

 protected:
  explicit CLinkJobT(const char* family) : m_family(family) {}
  void HandleReplyData(std::int32_t& eResult, TSend*, TReply* reply) override {
    eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
  }
  void Callback(std::int32_t eResult, TSend* send, TReply* reply) override {
    AVLOG(1, "CmdCode", "%s Callback(eResult=%ld, nRetCode=%ld, dwFlags=%lu)", m_family,
          static_cast<long>(eResult), static_cast<long>(reply != nullptr ? reply->nRetCode : 1),
          0ul);
    if (!this->m_pCallback) return;
    AVObjectPtr<IAVGCsCmdCallback> callback = std::move(this->m_pCallback);
    callback->OnCallback(eResult, send, reply);
  }
  // Sends and, on success, keeps the record and the callback.
  bool Start(TSend* send, IAVGCsCmdCallback* callback) {
    const bool ok = this->Send(send, /*mainThread=*/true);
    if (ok) {
      m_pSendData.Adopt(send);
      this->m_pCallback.Assign(callback);
    } else {
      send->Release();
    }
    return ok;
  }

 private:
  const char* m_family;
  TagObjPtr<TSend> m_pSendData;
};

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

class CCsCmdJob final : public CLinkJobT<tagDataSend, tagDataReply, CCmdCodec> {
 public:
  CCsCmdJob() : CLinkJobT("Cs0x209_0x20A") {}
  // False for an empty authorisation or a refused send.
  bool ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                IAVGCsCmdCallback* callback);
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

class CCsCmdJob final : public CLinkJobT<tagDataSend, tagDataReply, CCmdCodec> {
 public:
  CCsCmdJob() : CLinkJobT("Cs0x20B_0x20C") {}
  bool CancelConnRoom(IAVGCsCmdCallback* callback);
};

}  // namespace Cs0x20B_0x20C
}  // namespace morvane::av
