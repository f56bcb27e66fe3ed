#include "av/client/AVExtendForEduImpl.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVUtil.h"
#include "av/client/Proxy/AVEndpoint.h"
#include "av/client/SorelLog.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kEduFile[] = "client/av_extend_for_edu_impl";
constexpr char kRoomLogicNull[] = "AVRoomMultiExtendForEduImpl::avgRoomLogic is null";
constexpr std::int32_t kEduLogFileSize = 0x3200000;  // the writer's own default
constexpr std::size_t kMaxPlayMediaText = 255;

// The line callback of `SetLogCallback`, read by every logging thread: copied and replaced under
// its mutex, called with none held. (The standard library's atomic shared pointer gives up its
// lock without ordering after a read, so a later replacement races with that read.)
class LogCallbackSlotType {
 public:
  std::shared_ptr<AVLogCallback> load() {
    std::lock_guard<std::mutex> g(mu_);
    return callback_;
  }
  void store(std::shared_ptr<AVLogCallback> callback) {
    std::lock_guard<std::mutex> g(mu_);
    callback_.swap(callback);
    // The one replaced goes with the parameter, after the lock is given back.
  }

 private:
  std::mutex mu_;
  std::shared_ptr<AVLogCallback> callback_;  // guarded by mu_
};

LogCallbackSlotType& LogCallbackSlot() {
  static auto* slot = new LogCallbackSlotType();
  return *slot;
}

void ForwardLogLine(const char* line, int) {
  std::shared_ptr<AVLogCallback> callback = LogCallbackSlot().load();
  if (callback && line != nullptr) {
    callback->OnLog(line, static_cast<std::uint32_t>(std::strlen(line)));
  }
}

template <typename T>
void ReleaseIf(T* p) {
  if (p != nullptr) p->Release();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// context

bool AVContextExtendForEduImpl::GetInstance(AVContextExtendForEduImpl** out) {
  static AVContextExtendForEduImpl* instance = new AVContextExtendForEduImpl;  // for the process
  if (out == nullptr) return false;
  *out = instance;
  return true;
}

AVContextImpl* AVContextExtendForEduImpl::Context() const {
  return GetContext() != 0 ? AVContextImpl::Peek() : nullptr;
}

std::int32_t AVContextExtendForEduImpl::GetLogPath(std::string* path) {
  AV_DCHECK_MAIN_THREAD();
  if (Context() == nullptr) return AV_ERR_CONTEXT_NOT_START;
  if (path != nullptr) *path = LogWriter::GetInstance()->GetLogDir();
  return 0;
}

std::int32_t AVContextExtendForEduImpl::SetLogCallback(std::uint8_t level,
                                                       std::shared_ptr<AVLogCallback> callback) {
  AV_DCHECK_MAIN_THREAD();
  if (Context() == nullptr) return AV_ERR_CONTEXT_NOT_START;
  if (!LogCallbackSlot().load()) {
    const bool on = level != 0;
    if (!LogWriter::GetInstance()->Open(on, on, std::string(), nullptr, kEduLogFileSize,
                                        &ForwardLogLine)) {
      return 1;
    }
  }
  LogCallbackSlot().store(std::move(callback));
  return 0;
}

std::int32_t AVContextExtendForEduImpl::GetLastEnterServerErrorCode() {
  AV_DCHECK_MAIN_THREAD();
  AVContextImpl* context = Context();
  if (context == nullptr) return AV_ERR_CONTEXT_NOT_START;
  return context->GetLastEnterServerErrorCode();
}

void AVContextExtendForEduImpl::GetLastEnterServerRetMessage(std::string* message) {
  AV_DCHECK_MAIN_THREAD();
  if (message == nullptr) return;
  message->clear();
  if (AVContextImpl* context = Context()) *message = context->GetLastEnterServerRetMessage();
}

void AVContextExtendForEduImpl::SetAuthType(std::uint16_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (AVContextImpl* context = Context()) context->SetAuthType(type);
}

void AVContextExtendForEduImpl::SetBussType(std::uint32_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (AVContextImpl* context = Context()) context->SetBussType(type);
}

void AVContextExtendForEduImpl::SetExtraData(const std::string& data) {
  AV_DCHECK_MAIN_THREAD();
  if (AVContextImpl* context = Context()) context->SetExtraData(data);
}

AVContextExtendForEduImpl::AVContextExtendForEduImpl() : m_sessionSink(new SessionSink(this)) {}

AVContextExtendForEduImpl::~AVContextExtendForEduImpl() {
  m_sessionSink->Bind(nullptr);
  m_sessionSink->Release();
}

void AVContextExtendForEduImpl::RegisterSessionSink() {
  AV_DCHECK_MAIN_THREAD();
  if (AVContextImpl* context = AVContextImpl::Peek()) context->AddSessionSink(m_sessionSink);
}

void AVContextExtendForEduImpl::SetQosDelegate(AVEduQosDelegate* delegate) {
  AV_DCHECK_MAIN_THREAD();
  m_qosDelegate.store(delegate);
}

void AVContextExtendForEduImpl::Hook_RoomLogic_OnRecvQosPush(const void*, ::AudioQosParam* audio,
                                                             AVGVideoQosPush* video) {
  AVEduQosDelegate* delegate = m_qosDelegate.load();
  if (delegate == nullptr) return;
  if (audio != nullptr) {
    std::uint8_t* b = audio->further3;
    delegate->OnAudioQos(&b[0], &b[1], &b[2], &b[3], &b[4], &audio->codec_type, &audio->bitrate);
  }
  if (video == nullptr) return;
  const struct {
    int place;
    void (AVEduQosDelegate::*op)(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*);
  } kOrder[] = {{3, &AVEduQosDelegate::OnStreamQos3},
                {1, &AVEduQosDelegate::OnStreamQos1},
                {2, &AVEduQosDelegate::OnStreamQos2}};
  for (const auto& step : kOrder) {
    AVGQosStreamEntry* e = video->entries[step.place];
    if (e != nullptr) (delegate->*step.op)(&e->further, &e->width, &e->height, &e->fps);
  }
}

// ---------------------------------------------------------------------------------------------
// room

bool AVRoomMultiExtendForEduImpl::GetInstance(AVRoomMultiExtendForEduImpl** out) {
  static AVRoomMultiExtendForEduImpl* instance = new AVRoomMultiExtendForEduImpl;
  if (out == nullptr) return false;
  *out = instance;
  return true;
}

AVRoomMultiExtendForEduImpl::AVRoomMultiExtendForEduImpl()
    : m_sink(new CEmbedCmdSink<AVRoomMultiExtendForEduImpl>(this)),
      m_callback(new CAVEmbedCmdCallback<AVRoomMultiExtendForEduImpl>(this)) {
  m_sink->Hook_OnNotify = &AVRoomMultiExtendForEduImpl::OnNotify;
  m_callback->Hook_OnCallback = &AVRoomMultiExtendForEduImpl::OnCallback;
}

AVRoomMultiExtendForEduImpl::~AVRoomMultiExtendForEduImpl() {
  m_sink->ClearHost();
  m_callback->ClearHost();
  m_sink->Release();
  m_callback->Release();
}

bool AVRoomMultiExtendForEduImpl::AcquireRoomLogic(const char* op, AVCoreRoomMulti** room,
                                                   AVGRoomLogic** logic) {
  *room = nullptr;
  *logic = nullptr;
  AVContextImpl* context = AVContextImpl::Peek();
  if (context == nullptr || context->GetState() != 2) return false;
  // The context's room comes referenced; a room whose count was already spent is dying.
  if (!context->AcquireRoom(room)) return false;
  if (!context->GetRoomLogic(logic)) {
    SOREL_ENGINE_LOG(kEduFile, "%s %s", op, kRoomLogicNull);
    (*room)->Release();
    *room = nullptr;
    return false;
  }
  return true;
}

template <typename F>
bool AVRoomMultiExtendForEduImpl::WithRoomLogic(const char* op, F send) {
  if (GetRoom() == 0) return false;
  AVCoreRoomMulti* room = nullptr;
  AVGRoomLogic* logic = nullptr;
  if (!AcquireRoomLogic(op, &room, &logic)) return false;
  send(logic);
  logic->Release();
  room->Release();
  return true;
}

template <typename F>
void AVRoomMultiExtendForEduImpl::WithSender(const char* op, std::uint16_t type, F send) {
  bool sent = false;
  WithRoomLogic(op, [&](AVGRoomLogic* logic) {
    if (IEmbedSubCmdSender* sender = logic->GetEmbedCmdSender()) {
      send(sender);
      sent = true;
    }
  });
  // The channel answers what it was handed; what never reached it is answered here.
  if (!sent) AnswerEmbedCmdRefused(m_callback, type, nullptr, 0);
}

void AVRoomMultiExtendForEduImpl::SetMultiRoom(std::int32_t room) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::SetMultiRoom (%d)", room);
  if (room == 0 && GetRoom() == 0) return;
  AVCoreRoomMulti* core = nullptr;
  AVGRoomLogic* logic = nullptr;
  if (!AcquireRoomLogic("SetMultiRoom", &core, &logic)) return;
  IEmbedSubCmdSender* sender = logic->GetEmbedCmdSender();
  if (sender != nullptr) {
    if (room != 0) {
      SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::SetMultiRoom (%d)", room);
      sender->SetEmbedCmdCallback(m_callback);
      sender->SetEmbedCmdSink(m_sink);
    } else {
      sender->SetEmbedCmdCallback(nullptr);
      sender->SetEmbedCmdSink(nullptr);
    }
    Set(room);
  }
  logic->Release();
  core->Release();
}

void AVRoomMultiExtendForEduImpl::SendEmbedChn(std::uint16_t cmd, const std::uint8_t* buf,
                                               std::uint32_t len) {
  AV_DCHECK_MAIN_THREAD();
  if (!WithRoomLogic("SendEmbedChn", [&](AVGRoomLogic* logic) {
        logic->SendEmbedCmd(cmd, buf, len, m_callback);
      })) {
    AnswerEmbedCmdRefused(m_callback, cmd, buf, len);
  }
}

void AVRoomMultiExtendForEduImpl::DisableUDTV3() {
  AV_DCHECK_MAIN_THREAD();
  WithRoomLogic("DisableUDTV3", [](AVGRoomLogic* logic) { logic->SetUDTV3Disabled(1); });
}

void AVRoomMultiExtendForEduImpl::SetMicMode(std::uint64_t uin, std::uint8_t mode) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SetMicMode", embed_cmd_type::kMicMode,
             [&](IEmbedSubCmdSender* s) { s->SetMicMode(uin, mode); });
}

void AVRoomMultiExtendForEduImpl::SetHotKeySpeakType(std::uint64_t uin, std::uint8_t type,
                                                     std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SetHotKeySpeakType", embed_cmd_type::kHotKeySpeak,
             [&](IEmbedSubCmdSender* s) { s->SetHotKeySpeakType(uin, type, res); });
}

void AVRoomMultiExtendForEduImpl::SetBanSpeak(std::uint64_t uin, std::uint8_t op,
                                              std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SetBanSpeak", embed_cmd_type::kBanSpeak,
             [&](IEmbedSubCmdSender* s) { s->SetBanSpeak(uin, op, res); });
}

void AVRoomMultiExtendForEduImpl::SetBanOpenvideo(std::uint64_t uin, std::uint8_t op,
                                                  std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SetBanOpenvideo", embed_cmd_type::kBanOpenVideo,
             [&](IEmbedSubCmdSender* s) { s->SetBanOpenvideo(uin, op, res); });
}

void AVRoomMultiExtendForEduImpl::PlayMediaNotify(std::uint64_t uin, const std::string& text) {
  AV_DCHECK_MAIN_THREAD();
  if (text.size() > kMaxPlayMediaText) {
    SOREL_ENGINE_LOG(kEduFile, "PlayMediaNotify text of %zu bytes is longer than %zu: not sent",
                     text.size(), kMaxPlayMediaText);
    AnswerEmbedCmdRefused(m_callback, embed_cmd_type::kPlayMedia, nullptr, 0);
    return;
  }
  WithSender("PlayMediaNotify", embed_cmd_type::kPlayMedia,
             [&](IEmbedSubCmdSender* s) { s->PlayMediaNotify(uin, text); });
}

void AVRoomMultiExtendForEduImpl::SynPPTUpload(std::uint64_t uin, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SynPPTUpload", embed_cmd_type::kPPT,
             [&](IEmbedSubCmdSender* s) { s->SynPPTUpload(uin, res); });
}

void AVRoomMultiExtendForEduImpl::SynUploadComplete(std::uint64_t uin, const std::uint8_t* buf,
                                                    std::uint32_t len, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SynUploadComplete", embed_cmd_type::kPPT,
             [&](IEmbedSubCmdSender* s) { s->SynUploadComplete(uin, buf, len, res); });
}

void AVRoomMultiExtendForEduImpl::SynUploadError(std::uint64_t uin, const std::uint8_t* buf,
                                                 std::uint32_t len, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SynUploadError", embed_cmd_type::kPPT,
             [&](IEmbedSubCmdSender* s) { s->SynUploadError(uin, buf, len, res); });
}

void AVRoomMultiExtendForEduImpl::SynStopPPTShare(std::uint64_t uin, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SynStopPPTShare", embed_cmd_type::kPPT,
             [&](IEmbedSubCmdSender* s) { s->SynStopPPTShare(uin, res); });
}

void AVRoomMultiExtendForEduImpl::EduModeTabSwitch(std::uint64_t uin, std::uint8_t type,
                                                   std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("EduModeTabSwitch", embed_cmd_type::kTabSwitch,
             [&](IEmbedSubCmdSender* s) { s->EduModeTabSwitch(uin, type, res); });
}

void AVRoomMultiExtendForEduImpl::ChangeEduClassState(std::uint64_t uin, std::uint8_t state,
                                                      std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("ChangeEduClassState", embed_cmd_type::kClassState,
             [&](IEmbedSubCmdSender* s) { s->ChangeEduClassState(uin, state, res); });
}

void AVRoomMultiExtendForEduImpl::SendPIPState(std::uint64_t uin, bool on, std::uint8_t type) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SendPIPState", embed_cmd_type::kPIPState,
             [&](IEmbedSubCmdSender* s) { s->SendPIPState(uin, on, type); });
}

void AVRoomMultiExtendForEduImpl::SetTeacherQuality(std::uint64_t uin, std::uint32_t type,
                                                    std::uint8_t second, std::uint16_t index) {
  AV_DCHECK_MAIN_THREAD();
  WithSender("SetTeacherQuality", embed_cmd_type::kTeacherQuality, [&](IEmbedSubCmdSender* s) {
    s->SetTeacherQuality(uin, static_cast<std::uint8_t>(type), second, index);
  });
}

void AVRoomMultiExtendForEduImpl::EnableMic3A(std::uint32_t mask, bool enable) {
  AV_DCHECK_MAIN_THREAD();
  AVContextImpl* context = AVContextImpl::Peek();
  AVGAudioLogic* logic = nullptr;
  if (context == nullptr || !context->GetAudioLogic(&logic)) {
    SOREL_ENGINE_LOG(kEduFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return;
  }
  if ((mask & 2) != 0) logic->EnableAEC(enable);
  if ((mask & 1) != 0) logic->EnableNS(enable);
  if ((mask & 4) != 0) logic->EnableMicAGC(enable);
  logic->Release();
}

bool AVRoomMultiExtendForEduImpl::IsEnableMic3A(std::uint32_t mask) {
  AV_DCHECK_MAIN_THREAD();
  AVContextImpl* context = AVContextImpl::Peek();
  AVGAudioLogic* logic = nullptr;
  if (context == nullptr || !context->GetAudioLogic(&logic)) {
    SOREL_ENGINE_LOG(kEduFile, "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.");
    return false;
  }
  bool on = false;
  if ((mask & 2) != 0) {
    on = logic->IsAECEnabled();
  } else if ((mask & 1) != 0) {
    on = logic->IsNSEnabled();
  } else if ((mask & 4) != 0) {
    on = logic->IsMicAGCEnabled();
  }
  logic->Release();
  return on;
}

std::int32_t AVRoomMultiExtendForEduImpl::GetIntServerInfoList(
    std::optional<std::vector<AVIntServerEntry>>* out) {
  AV_DCHECK_MAIN_THREAD();
  if (GetRoom() == 0) return AV_ERR_ROOM_NOT_EXIST;
  AVContextImpl* context = AVContextImpl::Peek();
  AVRoomMultiInfoImpl* info = nullptr;
  if (context == nullptr || !context->GetRoomInfo(&info)) return AV_ERR_ROOM_NOT_EXIST;
  std::int32_t count = 0;
  if (out != nullptr) {
    const std::vector<AVServerEntry>& servers = info->GetIntServerList();
    if (servers.empty()) {
      *out = std::nullopt;
    } else {
      std::vector<AVIntServerEntry> entries;
      entries.reserve(servers.size());
      for (const AVServerEntry& s : servers) {
        entries.push_back({s.ip, s.port, static_cast<std::uint8_t>(s.isTcp == 1 ? 1 : 0)});
      }
      *out = std::move(entries);
    }
    count = static_cast<std::int32_t>(servers.size());
  }
  info->Release();
  return count;
}

void AVRoomMultiExtendForEduImpl::OnNotify(std::uint16_t type, const std::uint8_t* body,
                                           std::uint32_t length, const std::uint8_t* xml,
                                           std::uint32_t xmlLength) {
  SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::OnNotify");
  CBIBuffer bodyCopy;
  CBIBuffer xmlCopy;
  if (body != nullptr && length != 0) bodyCopy.SetBuffer(body, length);
  if (xml != nullptr && xmlLength != 0) xmlCopy.SetBuffer(xml, xmlLength);
  OnNotifyInternal(type, bodyCopy, xmlCopy);
}

void AVRoomMultiExtendForEduImpl::OnCallback(std::int32_t result, std::uint16_t type,
                                             const std::uint8_t* body, std::uint32_t length) {
  SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::OnCallback");
  CBIBuffer bodyCopy;
  if (body != nullptr && length != 0) bodyCopy.SetBuffer(body, length);
  OnCallbackInternal(result, type, bodyCopy);
}

void AVRoomMultiExtendForEduImpl::OnNotifyInternal(std::uint16_t type, const CBIBuffer& body,
                                                   const CBIBuffer& xml) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  if (!schedule->IsOnThread()) {
    schedule->PostTask(this, MakeAsynCall("OnNotifyInternal", [this, type, body, xml] {
                         OnNotifyInternal(type, body, xml);
                       }));
    schedule->Release();
    return;
  }
  schedule->Release();
  SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::OnNotifyInternal");
  if (m_delegate == nullptr) {
    SOREL_ENGINE_LOG(kEduFile, "delegate_ is null");
    return;
  }
  SOREL_ENGINE_LOG(kEduFile, "delegate_->OnRoomEmbedS2CNotify");
  m_delegate->OnServerNotify(type, body.GetNativeBuf(), body.GetSize(), xml.GetNativeBuf(),
                             xml.GetSize());
}

void AVRoomMultiExtendForEduImpl::OnCallbackInternal(std::int32_t result, std::uint16_t type,
                                                     const CBIBuffer& body) {
  AVMainThreadTaskSchedule* schedule = nullptr;
  if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return;
  if (!schedule->IsOnThread()) {
    schedule->PostTask(this, MakeAsynCall("OnCallbackInternal", [this, result, type, body] {
                         OnCallbackInternal(result, type, body);
                       }));
    schedule->Release();
    return;
  }
  schedule->Release();
  SOREL_ENGINE_LOG(kEduFile, "AVRoomMultiExtendForEduImpl::OnCallbackInternal");
  if (m_delegate != nullptr) {
    m_delegate->OnCmdResult(result, type, body.GetNativeBuf(), body.GetSize());
  }
}

// ---------------------------------------------------------------------------------------------
// endpoint

bool AVEndpointExtendForEduImpl::GetInstance(AVEndpointExtendForEduImpl** out) {
  static AVEndpointExtendForEduImpl* instance = new AVEndpointExtendForEduImpl;
  if (out == nullptr) return false;
  *out = instance;
  return true;
}

bool AVEndpointExtendForEduImpl::HasMediaVideo() {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kEduFile, "HasMediaVideo");
  AVEndpoint* endpoint = GetEndpoint();
  if (endpoint == nullptr) {
    SOREL_ENGINE_LOG(kEduFile, "HasMediaVideo endpoint_impl is null");
    return false;
  }
  const bool on = endpoint->HasMediaVideo();
  SOREL_ENGINE_LOG(kEduFile, "HasMediaVideo %d", on ? 1 : 0);
  return on;
}

std::int32_t AVContextEnterRoomImpl::CheckState(std::int32_t state, std::string* message) {
  if (state == 2) return 0;
  if (message != nullptr) *message = "AVContext did not start";
  return AV_ERR_CONTEXT_NOT_START;
}

void RegisterAVEduExtensions() {
  auto& registry = platform::ComponentRegistry::instance();
  // The objects live for the process; the registry's handles own nothing.
  auto keep = [](auto*) {};
  if (!registry.get<AVContextExtendForEdu>(kAVContextExtendForEduName)) {
    AVContextExtendForEduImpl* c = nullptr;
    AVContextExtendForEduImpl::GetInstance(&c);
    registry.put<AVContextExtendForEdu>(kAVContextExtendForEduName,
                                        std::shared_ptr<AVContextExtendForEdu>(c, keep));
  }
  if (!registry.get<AVRoomMultiExtendForEdu>(kAVRoomMultiExtendForEduName)) {
    AVRoomMultiExtendForEduImpl* r = nullptr;
    AVRoomMultiExtendForEduImpl::GetInstance(&r);
    registry.put<AVRoomMultiExtendForEdu>(kAVRoomMultiExtendForEduName,
                                          std::shared_ptr<AVRoomMultiExtendForEdu>(r, keep));
  }
  if (!registry.get<AVEndpointExtendForEdu>(kAVEndpointExtendForEduName)) {
    AVEndpointExtendForEduImpl* e = nullptr;
    AVEndpointExtendForEduImpl::GetInstance(&e);
    registry.put<AVEndpointExtendForEdu>(kAVEndpointExtendForEduName,
                                         std::shared_ptr<AVEndpointExtendForEdu>(e, keep));
  }
}

}  // namespace morvane::av
