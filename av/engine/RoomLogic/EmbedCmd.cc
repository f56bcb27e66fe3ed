#include "av/engine/RoomLogic/EmbedCmd.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "avbase/common/BIPack.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {
constexpr const char* kEmbedModule = "ZERIZA";
}  // namespace

namespace Cs0x73_0x74 {

void CCmdCodec::EncodeBody(tagDataSend& send, CBIPack& pack) {
  const std::uint32_t length = send.bufBody.m_uLength;
  m_bResult = length <= kMaxBodyBytes && pack.PutUInt16(send.wCmdType, true) &&
              pack.PutUInt16(static_cast<std::uint16_t>(length), true) &&
              (length == 0 || pack.PutBytes(send.bufBody.m_pData, length));
}

void CCmdCodec::DecodeBody(tagDataReply& reply, CBIPack& pack) {
  m_bResult = pack.GetUInt32(&reply.dwValue1, true) && pack.GetUInt32(&reply.dwValue2, true);
}

void CCsCmdJob::SendEmbedCmd(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                             IAVEmbedCmdCallback* callback) {
  if (length > kMaxBodyBytes) {
    AVLOG(1, kEmbedModule, "SendEmbedCmd type %u: body of %u bytes is longer than %u, not sent",
          static_cast<unsigned>(type), length, kMaxBodyBytes);
    AnswerEmbedCmdRefused(callback, type, body, length);
    return;
  }
  auto* send = new tagDataSend;
  send->wCmdType = type;
  if (body != nullptr && length > 0) send->bufBody.SetData(body, length);
  send->pCallback.Assign(callback);
  TagObjPtr<tagDataSend> kept;
  kept.Adopt(send);
  {
    // Listed before it leaves: its completion may come before `Send` returns.
    std::lock_guard<std::mutex> lock(m_outMutex);
    m_outstanding.push_back(kept);
  }
  if (Send(send, /*mainThread=*/true)) return;
  AVLOG(1, kEmbedModule, "SendEmbedCmd Error(type=%u)", static_cast<unsigned>(type));
  // Taken under the lock: an abort running meanwhile may have answered it already.
  AVObjectPtr<IAVEmbedCmdCallback> refused;
  {
    std::lock_guard<std::mutex> lock(m_outMutex);
    std::erase_if(m_outstanding,
                  [send](const TagObjPtr<tagDataSend>& p) { return p.Get() == send; });
    refused = std::move(send->pCallback);
  }
  AnswerEmbedCmdRefused(refused.Get(), type, send->bufBody.m_pData, send->bufBody.m_uLength);
}

void CCsCmdJob::AbortAll(std::int32_t eResult) {
  AbortPending(eResult);
  struct Answer {
    TagObjPtr<tagDataSend> send;
    AVObjectPtr<IAVEmbedCmdCallback> callback;
  };
  auto answers = std::make_shared<std::vector<Answer>>();
  {
    std::lock_guard<std::mutex> lock(m_outMutex);
    for (TagObjPtr<tagDataSend>& send : m_outstanding) {
      if (send->pCallback) answers->push_back({send, std::move(send->pCallback)});
    }
    m_outstanding.clear();
  }
  if (answers->empty()) return;
  auto run = [answers, eResult] {
    for (Answer& a : *answers) {
      a.callback->OnCallback(eResult, a.send->wCmdType, a.send->bufBody.m_pData,
                             a.send->bufBody.m_uLength, nullptr);
    }
  };
  if (IsOnMainThread() || !PostMainThreadTask(run)) run();
}

void CCsCmdJob::HandleReplyData(std::int32_t& eResult, tagDataSend*, tagDataReply* reply) {
  eResult = reply != nullptr && reply->nRetCode == 0 ? EAVGCALLBACK_OK : EAVGCALLBACK_FAIL;
}

void CCsCmdJob::Callback(std::int32_t eResult, tagDataSend* send, tagDataReply* reply) {
  if (send == nullptr) return;
  AVObjectPtr<IAVEmbedCmdCallback> callback;
  {
    std::lock_guard<std::mutex> lock(m_outMutex);
    std::erase_if(m_outstanding,
                  [send](const TagObjPtr<tagDataSend>& p) { return p.Get() == send; });
    callback = std::move(send->pCallback);
  }
  if (!callback) return;
  AVEmbedCmdReply values;
  if (reply != nullptr) {
    values.retCode = reply->nRetCode;
    values.value1 = reply->dwValue1;
    values.value2 = reply->dwValue2;
  }
  callback->OnCallback(eResult, send->wCmdType, send->bufBody.m_pData, send->bufBody.m_uLength,
                       reply != nullptr ? &values : nullptr);
}

}  // namespace Cs0x73_0x74

// The push job's sink for the handler's life: hands each push to the sink in place then.
class CEmbedCmdHandler::SinkRelay final : public IEmbedCmdSink {
 public:
  explicit SinkRelay(CEmbedCmdHandler* owner) : m_owner(owner) {}
  void Detach() { m_owner.store(nullptr); }
  void OnNotify(std::uint16_t type, const std::uint8_t* body, std::uint32_t length,
                const std::uint8_t* xml, std::uint32_t xmlLength) override {
    CEmbedCmdHandler* owner = m_owner.load();
    if (owner == nullptr) return;
    if (AVObjectPtr<IEmbedCmdSink> sink = owner->CurrentSink()) {
      sink->OnNotify(type, body, length, xml, xmlLength);
    }
  }

 private:
  std::atomic<CEmbedCmdHandler*> m_owner;
};

CEmbedCmdHandler::CEmbedCmdHandler()
    : m_pCmdJob(new Cs0x73_0x74::CCsCmdJob),
      m_pPushJob(new Sc0x64_0x65::CScPushJob),
      m_pRelay(new SinkRelay(this)) {
  m_pPushJob->SetSink(m_pRelay);
}

CEmbedCmdHandler::~CEmbedCmdHandler() {
  m_pRelay->Detach();
  m_pRelay->Release();
  m_pPushJob->Release();
  m_pCmdJob->Release();
}

AVObjectPtr<IEmbedCmdSink> CEmbedCmdHandler::CurrentSink() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pSink;
}

void CEmbedCmdHandler::SetEmbedCmdCallback(IAVEmbedCmdCallback* callback) {
  AVObjectPtr<IAVEmbedCmdCallback> kept(callback);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::swap(m_pCallback, kept);  // the replaced one goes after the lock
}

void CEmbedCmdHandler::SetEmbedCmdSink(IEmbedCmdSink* sink) {
  AVObjectPtr<IEmbedCmdSink> kept(sink);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::swap(m_pSink, kept);
}

void CEmbedCmdHandler::SendEmbedCmd(std::uint16_t type, const std::uint8_t* body,
                                    std::uint32_t length, IAVEmbedCmdCallback* callback) {
  m_pCmdJob->SendEmbedCmd(type, body, length, callback);
}

void CEmbedCmdHandler::SetCsProcessor(IAVGCsProcessor* processor) {
  m_pCmdJob->SetCsProcessor(processor);
  m_pPushJob->SetCsProcessor(processor);
}

bool CEmbedCmdHandler::OnRecvScPush(tagScPushPacketRecv* push) {
  return m_pPushJob->ProcessScPush(push);
}

void CEmbedCmdHandler::SendTyped(const char* op, std::uint16_t type, CBIPack& pack) {
  CBIBuffer body;
  if (!pack.GetPackBuf(&body)) {
    AVLOG(1, kEmbedModule, "%s: body not packed", op);
    RefuseTyped(type);
    return;
  }
  AVObjectPtr<IAVEmbedCmdCallback> callback;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    callback = m_pCallback;
  }
  m_pCmdJob->SendEmbedCmd(type, body.GetNativeBuf(), body.GetSize(), callback.Get());
}

void CEmbedCmdHandler::RefuseTyped(std::uint16_t type) {
  AVObjectPtr<IAVEmbedCmdCallback> callback;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    callback = m_pCallback;
  }
  AnswerEmbedCmdRefused(callback.Get(), type, nullptr, 0);
}

void CEmbedCmdHandler::SendIdByteValue(const char* op, std::uint16_t type, std::uint64_t id,
                                       std::uint8_t byte, bool gap, std::uint32_t value) {
  CBIPack pack;
  pack.PutUInt64(id, true);
  pack.PutUInt8(byte);
  if (gap) pack.PutUInt16(0, true);
  pack.PutUInt32(value, true);
  SendTyped(op, type, pack);
}

void CEmbedCmdHandler::SetMicMode(std::uint64_t id, std::uint8_t mode) {
  CBIPack pack;
  pack.PutUInt64(id, true);
  pack.PutUInt8(mode);
  SendTyped("SetMicMode", embed_cmd_type::kMicMode, pack);
}

void CEmbedCmdHandler::SetHotKeySpeakType(std::uint64_t id, std::uint8_t, std::uint32_t) {
  CBIPack pack;
  pack.PutUInt64(AVGAPI_GetSDKUin(), true);
  pack.PutUInt8(1);
  pack.PutUInt32(1, true);
  pack.PutUInt64(id, true);
  SendTyped("SetHotKeySpeakType", embed_cmd_type::kHotKeySpeak, pack);
}

void CEmbedCmdHandler::SetBanSpeak(std::uint64_t, std::uint8_t op, std::uint32_t value) {
  SendIdByteValue("SetBanSpeak", embed_cmd_type::kBanSpeak, AVGAPI_GetSDKUin(), op, /*gap=*/false,
                  value);
}

void CEmbedCmdHandler::SetBanOpenvideo(std::uint64_t id, std::uint8_t op, std::uint32_t value) {
  SendIdByteValue("SetBanOpenvideo", embed_cmd_type::kBanOpenVideo, id, op, /*gap=*/false, value);
}

void CEmbedCmdHandler::PlayMediaNotify(std::uint64_t id, const std::string& text) {
  if (text.size() > kMaxPlayMediaText) {
    AVLOG(1, kEmbedModule, "PlayMediaNotify: text of %zu bytes is longer than %zu, not sent",
          text.size(), kMaxPlayMediaText);
    RefuseTyped(embed_cmd_type::kPlayMedia);
    return;
  }
  CBIPack pack;
  pack.PutUInt64(id, true);
  pack.PutUInt8(static_cast<std::uint8_t>(text.size()));
  if (!text.empty()) {
    pack.PutBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                  static_cast<std::uint32_t>(text.size()));
  }
  SendTyped("PlayMediaNotify", embed_cmd_type::kPlayMedia, pack);
}

void CEmbedCmdHandler::SynPPTUpload(std::uint64_t id, std::uint32_t value) {
  SendIdByteValue("SynPPTUpload", embed_cmd_type::kPPT, id, 1, /*gap=*/true, value);
}

bool CEmbedCmdHandler::SendUploadName(const char* op, std::uint64_t id, std::uint8_t step,
                                      const std::uint8_t* name, std::uint32_t length,
                                      std::uint32_t value, bool trailer) {
  std::uint32_t used = 0;
  if (name != nullptr) {
    const void* zero = std::memchr(name, 0, length);
    used = zero != nullptr
               ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - name)
               : length;
  }
  if (used > 0xFFFF) {
    AVLOG(1, kEmbedModule, "%s: name of %u bytes is longer than 65535, not sent", op, used);
    RefuseTyped(embed_cmd_type::kPPT);
    return false;
  }
  CBIPack pack;
  pack.PutUInt64(id, true);
  pack.PutUInt8(step);
  pack.PutUInt16(static_cast<std::uint16_t>(used), true);
  if (used > 0) pack.PutBytes(name, used);
  pack.PutUInt32(value, true);
  if (trailer) pack.PutUInt8(1);
  SendTyped(op, embed_cmd_type::kPPT, pack);
  return true;
}

void CEmbedCmdHandler::SynUploadComplete(std::uint64_t id, const std::uint8_t* name,
                                         std::uint32_t length, std::uint32_t value) {
  SendUploadName("SynUploadComplete", id, 2, name, length, value, /*trailer=*/true);
}

void CEmbedCmdHandler::SynUploadError(std::uint64_t id, const std::uint8_t* name,
                                      std::uint32_t length, std::uint32_t value) {
  SendUploadName("SynUploadError", id, 3, name, length, value, /*trailer=*/false);
}

void CEmbedCmdHandler::SynStopPPTShare(std::uint64_t id, std::uint32_t value) {
  SendIdByteValue("SynStopPPTShare", embed_cmd_type::kPPT, id, 4, /*gap=*/true, value);
}

void CEmbedCmdHandler::EduModeTabSwitch(std::uint64_t id, std::uint8_t tab, std::uint32_t value) {
  SendIdByteValue("EduModeTabSwitch", embed_cmd_type::kTabSwitch, id, tab, /*gap=*/false, value);
}

void CEmbedCmdHandler::ChangeEduClassState(std::uint64_t id, std::uint8_t state,
                                           std::uint32_t value) {
  SendIdByteValue("ChangeEduClassState", embed_cmd_type::kClassState, id, state, /*gap=*/false,
                  value);
}

void CEmbedCmdHandler::SendPIPState(std::uint64_t id, bool on, std::uint32_t value) {
  SendIdByteValue("SendPIPState", embed_cmd_type::kPIPState, id, on ? 1 : 0, /*gap=*/true, value);
}

void CEmbedCmdHandler::SetTeacherQuality(std::uint64_t id, std::uint8_t first, std::uint8_t second,
                                         std::uint16_t third) {
  CBIPack pack;
  pack.PutUInt64(id, true);
  pack.PutUInt8(first);
  pack.PutUInt8(second);
  pack.PutUInt16(third, true);
  pack.PutUInt32(0, true);
  SendTyped("SetTeacherQuality", embed_cmd_type::kTeacherQuality, pack);
}

}  // namespace morvane::av
