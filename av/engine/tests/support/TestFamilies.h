#pragma once
// A command family and a push family that exist only for tests, built like the product's:
//   Cs0xF1_0xF2: request body u32 value; reply body u32 value (a short reply fails).
//   Sc0xF3_0xF4: push body u32 value; acknowledgement body u32 0.

#include <cstdint>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/AVGScPushHandlerT.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

namespace Cs0xF1_0xF2 {

inline constexpr std::uint16_t kSend = 0xF1;
inline constexpr std::uint16_t kReply = 0xF2;

struct tagDataSend : public tagCsCmdDataSend {
  tagDataSend() : tagCsCmdDataSend(kSend, kReply) {}
  std::uint32_t dwValue = 0;
};

struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(kReply) {}
  std::uint32_t dwValue = 0;
  bool bHadContext = false;  // the decode saw the request as its context
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataSend, tagDataReply> {
 public:
  void EncodeBody(tagDataSend& send, CBIPack& pack) override {
    m_bResult = pack.PutUInt32(send.dwValue, true);
  }
  void DecodeBody(tagDataReply& reply, CBIPack& pack) override {
    reply.bHadContext = dynamic_cast<tagDataSend*>(m_pDecodeContext) != nullptr;
    m_bResult = pack.GetUInt32(&reply.dwValue, true);
  }
};

class ICallback : public AVObject {
 public:
  // nRetCode 1 when there was no reply; value 0 then.
  virtual void OnResult(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t value) = 0;
};

// The requester's public operation is `Start`; the usual reply rule. `kProtobuf`: the same
// family sent in protobuf frames.
template <bool kProtobuf>
class CCsCmdJobT
    : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, ICallback, AVObject, kProtobuf> {
  using Base = CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, ICallback, AVObject, kProtobuf>;

 public:
  bool Start(std::uint32_t value, ICallback* callback, bool mainThread = false) {
    auto* send = new tagDataSend;
    send->dwValue = value;
    // The callback is in place before the command leaves: a completion on the network thread
    // may come before Send returns.
    const bool ok = this->SendWithCallback(send, mainThread, callback);
    send->Release();
    return ok;
  }
  void AllowResendForTesting(bool allow) { this->m_bAllowResend = allow; }
  bool IsSendingForTesting() const { return this->m_bSending; }

 protected:
  void HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) override {
    eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
  }
  void Callback(std::int32_t eResult, tagDataSend*, tagDataReply* reply) override {
    AVObjectPtr<ICallback> callback = std::move(this->m_pCallback);
    const std::int32_t ret = reply != nullptr ? reply->nRetCode : 1;
    AVLOG(2, "CmdCode", "Test Callback(eResult=%d, nRetCode=%d)", eResult, ret);
    if (callback) callback->OnResult(eResult, ret, reply != nullptr ? reply->dwValue : 0);
  }
};
using CCsCmdJob = CCsCmdJobT<false>;
using CPBCsCmdJob = CCsCmdJobT<true>;

}  // namespace Cs0xF1_0xF2

namespace Sc0xF3_0xF4 {

inline constexpr std::uint16_t kPush = 0xF3;

struct tagDataRecv : public tagScPushDataRecv {
  std::uint32_t dwValue = 0;
};

struct tagDataReply : public tagScPushDataReply {
  tagDataReply() : tagScPushDataReply(kPush) {}
  std::uint32_t dwAck = 0;
};

class CCmdCodec final : public CAVGCmdCodecT<tagDataReply, tagDataRecv> {
 public:
  void EncodeBody(tagDataReply& reply, CBIPack& pack) override {
    m_bResult = pack.PutUInt32(reply.dwAck, true);
  }
  void DecodeBody(tagDataRecv& recv, CBIPack& pack) override {
    m_bResult = pack.GetUInt32(&recv.dwValue, true);
  }
};

class ISink : public AVObject {
 public:
  virtual void OnTestPush(std::uint32_t value) = 0;
};

class CScPushHandler final
    : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, ISink> {
 protected:
  bool HandleRecvData(tagDataRecv* recv, tagDataReply* reply) override {
    if (recv == nullptr || reply == nullptr) return false;
    if (m_pSink) m_pSink->OnTestPush(recv->dwValue);
    return true;
  }
};

}  // namespace Sc0xF3_0xF4
}  // namespace morvane::av
