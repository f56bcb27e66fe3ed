#include "av/client/Config/AVCloudTorvelEngineCtrlImpl.h"

#include <memory>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/Config/AVControlConfig.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Value.h"

namespace morvane::av {

namespace {

constexpr const char* kCloudCtrlFile = "client/Config/av_cloud_torvel_engine_ctrl_impl";

#define CLOUD_CTRL_LOG(function, ...)                                                  \
  do {                                                                                 \
    if (LogWriter* writer_ = LogWriter::Current())                                     \
      writer_->Write(1, "Client", kCloudCtrlFile, __LINE__, (function), __VA_ARGS__);  \
  } while (0)

// The process-wide fallback role entry; main thread only.
AVConfigValue& CloudFallbackEntry() {
  static AVConfigValue entry;
  return entry;
}

AVConfigValue CloudSection(const AVConfigValue& entry, const char* name) {
  if (!entry.IsObject()) return AVConfigValue();
  AVConfigValue section = entry.GetMember(name);
  return section.IsObject() ? section : AVConfigValue();
}

template <typename Match>
AVConfigValue CloudFindEntry(const AVConfigValue& document, Match match) {
  if (!document.IsObject()) return AVConfigValue();
  AVConfigValue data = document.GetMember("data");
  if (!data.IsObject()) return AVConfigValue();
  AVConfigValue conf = data.GetMember("conf");
  if (!conf.IsObject()) return AVConfigValue();
  for (const std::string& name : conf.GetMembers()) {
    AVConfigValue entry = conf.GetMember(name);
    if (entry.IsObject() && match(entry)) return entry;
  }
  return AVConfigValue();
}

AVConfigValue CloudBuiltIn(std::initializer_list<std::pair<const char*, int>> members) {
  AVConfigValue section = AVConfigValue::s_emptyObject;
  for (const auto& [name, value] : members) section.SetMember(name, AVConfigValue(value));
  return section;
}

AVConfigValue CloudBuiltInAudio() {
  return CloudBuiltIn({{"au_scheme", 1}, {"aec", 1}, {"agc", 0}, {"ans", 1}, {"frame", 40},
                       {"silence_detect", 0}, {"anti_dropout", 0}, {"sample_rate", 48000},
                       {"channel", 2}, {"codec_prof", 4106}, {"kbps", 24}});
}
AVConfigValue CloudBuiltInVideo() {
  return CloudBuiltIn({{"qclear", 1}, {"codec_prof", 5}, {"anti_dropout", 0}, {"fps", 15},
                       {"maxqp", 31}, {"minqp", 18}, {"maxkbps", 800}, {"minkbps", 600},
                       {"fqueue_time", 5}, {"small_video_upload", 0}, {"live_adapt", 0},
                       {"format_fix_width", 640}, {"format_fix_height", 368},
                       {"format_max_width", -1}, {"format_max_height", -1}});
}
AVConfigValue CloudBuiltInNet() {
  return CloudBuiltIn({{"rc_anti_dropout", 1}, {"rc_init_delay", 1500}, {"rc_max_delay", 2000}});
}

AVConfigValue CloudDefaultSection(const AVConfigValue& document, const char* name,
                                  AVConfigValue (*builtIn)()) {
  AVConfigValue section = CloudSection(GetDefaultParamFromConfig(document), name);
  if (section.IsObject()) return section;
  section = CloudSection(CloudFallbackEntry(), name);
  if (section.IsObject()) return section;
  return builtIn();
}

}  // namespace

AVConfigValue GetRoleParamFromConfig(const AVConfigValue& document, const std::string& role) {
  return CloudFindEntry(document, [&role](const AVConfigValue& entry) {
    AVConfigValue name = entry.GetMember("role");
    return name.GetType() == AVConfigValueType_String && name.AsString() == role;
  });
}
AVConfigValue GetRoleVideoParamFromConfig(const AVConfigValue& document, const std::string& role) {
  return CloudSection(GetRoleParamFromConfig(document, role), "video");
}
AVConfigValue GetRoleAudioParamFromConfig(const AVConfigValue& document, const std::string& role) {
  return CloudSection(GetRoleParamFromConfig(document, role), "audio");
}
AVConfigValue GetRoleNetParamFromConfig(const AVConfigValue& document, const std::string& role) {
  return CloudSection(GetRoleParamFromConfig(document, role), "net");
}
AVConfigValue GetDefaultParamFromConfig(const AVConfigValue& document) {
  return CloudFindEntry(document, [](const AVConfigValue& entry) {
    AVConfigValue flag = entry.GetMember("is_default");
    return flag.IsInt32() && flag.AsInt32() == 1;
  });
}
AVConfigValue GetDefaultAudioParamFromConfig(const AVConfigValue& document) {
  return CloudDefaultSection(document, "audio", &CloudBuiltInAudio);
}
AVConfigValue GetDefaultVideoParamFromConfig(const AVConfigValue& document) {
  return CloudDefaultSection(document, "video", &CloudBuiltInVideo);
}
AVConfigValue GetDefaultNetParamFromConfig(const AVConfigValue& document) {
  return CloudDefaultSection(document, "net", &CloudBuiltInNet);
}

// An answer of the configuration, forwarded to the controller while it lives.
class AVCloudTorvelEngineCtrlImpl::Delegate : public AVCallback {
 public:
  using Handler = void (AVCloudTorvelEngineCtrlImpl::*)(std::int32_t);
  Delegate(AVCloudTorvelEngineCtrlImpl* owner, Handler handler)
      : m_pWeak(owner->GetWeakRef()), m_pOwner(owner), m_handler(handler) {
    m_pWeak->AddRef();
  }
  void OnComplete(std::int32_t code, const std::string&) override {
    AVCloudTorvelEngineCtrlImpl* owner = nullptr;
    if (m_pWeak->Lock()) {
      owner = TryAddRef(m_pOwner);  // null when the controller is already dying
      m_pWeak->Unlock();
    }
    if (owner == nullptr) return;
    (owner->*m_handler)(code);
    owner->Release();
  }

 protected:
  ~Delegate() override { m_pWeak->Release(); }

 private:
  AVWeakRef* m_pWeak;
  AVCloudTorvelEngineCtrlImpl* m_pOwner;
  Handler m_handler;
};

AVCloudTorvelEngineCtrlImpl::AVCloudTorvelEngineCtrlImpl(const AVContext::StartParam& param)
    : m_pUpdateDelegate(new Delegate(this, &AVCloudTorvelEngineCtrlImpl::OnUpdateComplete)),
      m_pReadDelegate(new Delegate(this, &AVCloudTorvelEngineCtrlImpl::OnReadComplete)),
      m_pConfig(new AVControlConfig(param)) {}

AVCloudTorvelEngineCtrlImpl::~AVCloudTorvelEngineCtrlImpl() {
  DetachAsynCalls();
  CloudFallbackEntry() = AVConfigValue();
  if (m_pStartCallback != nullptr) m_pStartCallback->Release();
  m_pConfig->Release();
  m_pUpdateDelegate->Release();
  m_pReadDelegate->Release();
}

void AVCloudTorvelEngineCtrlImpl::DeleteObject() {
  detail::DeleteOnScheduleThread<AVMainThreadTaskSchedule, AVCloudTorvelEngineCtrlImpl>(
      this, this, this, "DeleteObject",
      [](AVCloudTorvelEngineCtrlImpl* self) { self->DeleteObject(); });
}

template <typename Call>
void AVCloudTorvelEngineCtrlImpl::ThroughMainThread(AVCallback* target, Call call) {
  AVCallbackSafeOnMainThread* adapter = nullptr;
  if (!AVCallbackSafeOnMainThread::Create(&adapter)) return;
  adapter->SetCallback(target);
  adapter->SetAsync(true);
  call(adapter);
  adapter->SetAsync(false);
  adapter->Release();
}

void AVCloudTorvelEngineCtrlImpl::TryUpdateParamOnlyOnce(AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  CLOUD_CTRL_LOG("TryUpdateParamOnlyOnce", "AVCloudTorvelEngineCtrl::TryUpdateParamOnlyOnce()...");
  if (m_pConfig->IsUpdated()) {
    // Answered with the stored word, on the main thread after this call (also for a caller on
    // the main thread, who would otherwise wait forever).
    AVCallback* held = TryAddRef(callback);
    std::shared_ptr<AVCallback> keep(held, [](AVCallback* c) {
      if (c != nullptr) c->Release();
    });
    std::uint32_t status = m_status;
    AVMainThreadTaskSchedule* schedule = nullptr;
    if (AVMainThreadTaskSchedule::GetInstance(&schedule)) {
      schedule->PostTaskAsync(this, MakeAsynCall("OnTryUpdateParamOnlyOnceComplete",
                                                 [this, status, keep] {
                                                   OnTryUpdateParamOnlyOnceComplete(status,
                                                                                    keep.get());
                                                 }));
      schedule->Release();
    }
    return;
  }
  AVCallback* previous = m_pStartCallback;
  m_pStartCallback = TryAddRef(callback);
  if (previous != nullptr) previous->Release();
  AVControlConfig* config = m_pConfig;
  ThroughMainThread(m_pReadDelegate, [config](AVCallback* adapter) { config->Read(adapter); });
}

bool AVCloudTorvelEngineCtrlImpl::IsParamUpdated() { return m_pConfig->IsUpdated(); }

void AVCloudTorvelEngineCtrlImpl::OnReadComplete(std::int32_t code) {
  AV_DCHECK_MAIN_THREAD();
  if (m_pConfig->IsUpdated()) {
    if (m_pStartCallback != nullptr) m_pStartCallback->OnComplete(m_status, std::string());
    return;
  }
  m_status += code == 0 ? 256 : 512;
  AVControlConfig* config = m_pConfig;
  ThroughMainThread(m_pUpdateDelegate, [config](AVCallback* adapter) { config->Update(adapter); });
}

void AVCloudTorvelEngineCtrlImpl::OnUpdateComplete(std::int32_t code) {
  AV_DCHECK_MAIN_THREAD();
  if (code == 0) m_pConfig->Write(nullptr);
  if (m_pStartCallback != nullptr) {
    m_status += code == 0 ? 1 : 2;
    m_pStartCallback->OnComplete(m_status, std::string());
  }
}

void AVCloudTorvelEngineCtrlImpl::OnTryUpdateParamOnlyOnceComplete(std::uint32_t status,
                                                                   AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (callback != nullptr) callback->OnComplete(static_cast<std::int32_t>(status), std::string());
  if (m_pStartCallback != nullptr) {
    m_pStartCallback->Release();
    m_pStartCallback = nullptr;
  }
}

AVConfigValue AVCloudTorvelEngineCtrlImpl::GetAllParam() {
  AVConfigValue document;
  m_pConfig->GetConfig(&document);
  return document;
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetRoleParam(const std::string& role) {
  return GetRoleParamFromConfig(GetAllParam(), role);
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetRoleVideoParam(const std::string& role) {
  return GetRoleVideoParamFromConfig(GetAllParam(), role);
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetRoleAudioParam(const std::string& role) {
  return GetRoleAudioParamFromConfig(GetAllParam(), role);
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetRoleNetParam(const std::string& role) {
  return GetRoleNetParamFromConfig(GetAllParam(), role);
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetDefaultParam() {
  return GetDefaultParamFromConfig(GetAllParam());
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetDefaultAudioParam() {
  return GetDefaultAudioParamFromConfig(GetAllParam());
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetDefaultVideoParam() {
  return GetDefaultVideoParamFromConfig(GetAllParam());
}
AVConfigValue AVCloudTorvelEngineCtrlImpl::GetDefaultNetParam() {
  return GetDefaultNetParamFromConfig(GetAllParam());
}

std::int32_t AVCloudTorvelEngineCtrlImpl::SetDefaultParam(const std::string& json) {
  AV_DCHECK_MAIN_THREAD();
  CLOUD_CTRL_LOG("SetDefaultParam", "SetDefaultParam json:\n %s:", json.c_str());
  platform::Value root;
  const bool parsed = ParseConfigJson(json, &root);
  if (!parsed) {
    CLOUD_CTRL_LOG("SetDefaultParam", "SetDefaultParam invalid json content");
    return 1;
  }
  AVConfigValue entry;
  JsonToAVConfigValue(root, &entry);
  AVConfigValue role = entry.IsObject() ? entry.GetMember("role") : AVConfigValue();
  if (role.GetType() != AVConfigValueType_String || role.AsString().empty())
    entry["role"] = AVConfigValue("default");
  entry["is_default"] = AVConfigValue(1);
  CloudFallbackEntry() = entry;
  return 0;
}

}  // namespace morvane::av
