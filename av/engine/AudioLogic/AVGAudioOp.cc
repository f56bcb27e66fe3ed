#include "av/engine/AudioLogic/AVGAudioOp.h"

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/Common/AVGEnvParam.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr const char* kOpMod = "ZERIZA";

// Byte 33 of the default audio parameter record: the per-user decoder switch.
constexpr bool kDefaultUserDecoder = true;

std::shared_ptr<IVELMEntry> VelmEntry() {
  return platform::ComponentRegistry::instance().get<IVELMEntry>(kVELMEntryName);
}

}  // namespace

CVELMInstance* VELM_WinDLL_CreateInstanceConfigStr(const std::string& config,
                                                   std::uint32_t category) {
  auto entry = VelmEntry();
  return entry ? entry->CreateInstance(config, category) : nullptr;
}

void VELM_WinDLL_DestroyInstance(CVELMInstance* instance) {
  if (auto entry = VelmEntry()) entry->DestroyInstance(instance);
}

void WinDLL_SetLogCallback(VELMLogCallback callback) {
  if (auto entry = VelmEntry()) entry->SetLogCallback(callback);
}

CAVGAudioOp::CAVGAudioOp() = default;

CAVGAudioOp::~CAVGAudioOp() {
  DetachAsynCalls();
  // Only a failed init leaves an instance reference behind; give it back.
  if (m_inited == 0 && m_pInstance != nullptr) VELM_WinDLL_DestroyInstance(m_pInstance);
}

void CAVGAudioOp::AudioEngineLog(const char* text) {
  AVLOG(1, kOpMod, "AudioEngineLog %s", text != nullptr ? text : "");
}

void CAVGAudioOp::SetSink(IAudioOpSink* sink) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sink.Assign(sink);
}

void CAVGAudioOp::init(std::uint32_t audioCategory, IAudioOpSink* sink) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_inited != 0) return;
  m_category = audioCategory;
  m_sink.Assign(sink);
  if (m_pTalk == nullptr) {
    WinDLL_SetLogCallback(&CAVGAudioOp::AudioEngineLog);
    if (m_pInstance == nullptr) m_pInstance = VELM_WinDLL_CreateInstanceConfigStr("", m_category);
    void* talk = nullptr;
    if (m_pInstance != nullptr) m_pInstance->GetInterface("velm_pn", &talk);
    if (talk == nullptr) {
      AVLOG(1, kOpMod, "CAVGAudioOp::init Failed to create velm_pn interface!");
      return;
    }
    m_pTalk = static_cast<IVELMTalk*>(talk);
    const std::uint64_t uin = AVGAPI_GetSDKUin();
    m_pTalk->InitEngine();
    m_pTalk->SetUserID(static_cast<std::uint32_t>(uin), static_cast<std::uint32_t>(uin >> 32));
    m_pTalk->StartEngine();
    m_pTalk->EnableUserDecoder(kDefaultUserDecoder);
  }
  void* data = nullptr;
  if (m_pInstance != nullptr) m_pInstance->GetInterface("velm_do", &data);
  m_pData = static_cast<IVELMData*>(data);
  m_inited = 1;
}

bool CAVGAudioOp::uninit() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_inited == 0) return true;
  AVLOG(3, kOpMod, "UnInitAudEngine() m_pAudioEngine[%p]", static_cast<void*>(m_pTalk));
  m_sink.Reset();
  if (m_pTalk != nullptr) {
    m_pTalk->StopAll();
    m_pTalk->StopEngine();
    m_pTalk->SetNetworkSink(nullptr);
    m_pTalk->SetNotifySink(nullptr);
    m_pTalk->UninitEngine();
    m_pTalk = nullptr;
  }
  if (m_pInstance != nullptr) {
    VELM_WinDLL_DestroyInstance(m_pInstance);
    m_pInstance = nullptr;
  }
  m_pData = nullptr;
  m_inited = 0;
  return true;
}

bool CAVGAudioOp::uninit_simple() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_inited == 0) return true;
  AVLOG(3, kOpMod, "uninit_simple() m_pAudioEngine[%p]", static_cast<void*>(m_pTalk));
  m_sink.Reset();
  m_pTalk = nullptr;
  m_pInstance = nullptr;
  m_pData = nullptr;
  m_inited = 0;
  return true;
}

bool CAVGAudioOp::isInited() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_inited != 0;
}

void CAVGAudioOp::enableMic(std::uint8_t enable) { Switch(true, enable); }
void CAVGAudioOp::enableSpeaker(std::uint8_t enable) { Switch(false, enable); }

void CAVGAudioOp::Switch(bool mic, std::uint8_t enable) {
  AVWorkerThreadTaskSchedule* schedule = nullptr;
  if (!AVWorkerThreadTaskSchedule::GetInstance(&schedule)) return;
  AVObjectPtr<AVWorkerThreadTaskSchedule> keep;
  keep.Adopt(schedule);
  if (!schedule->IsOnThread()) {
    schedule->PostTaskAsync(this, MakeAsynCall(mic ? "enableMic" : "enableSpeaker",
                                               [this, mic, enable] { Switch(mic, enable); }));
    return;
  }
  AVLOG(1, kOpMod, mic ? "CAVGAudioOp enableMic(%d)" : "CAVGAudioOp enableSpeaker(%d)",
        static_cast<int>(enable));
  std::uint8_t state = 0;
  std::uint32_t result = 1;
  AVObjectPtr<IAudioOpSink> sink;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_inited != 0 && m_pTalk != nullptr) {
      result = mic ? m_pTalk->EnableMic(enable != 0) : m_pTalk->EnableSpeaker(enable != 0);
      state = (mic ? m_pTalk->IsMicEnabled() : m_pTalk->IsSpeakerEnabled()) ? 1 : 0;
    }
    sink = m_sink;
  }
  if (!sink) return;
  if (mic) {
    sink->AudioOp_OnMicOp(state, result);
  } else {
    sink->AudioOp_OnSpeakerOp(state, result);
  }
}

bool CAVGAudioOp::enableLoopback(std::uint8_t enable) {
  std::lock_guard<std::mutex> g(m_lock);
  void* loop = nullptr;
  if (m_pInstance != nullptr) m_pInstance->GetInterface("velm_loopback", &loop);
  if (loop == nullptr) {
    AVLOG(1, kOpMod, "GetEngineInterface failed ");
    return false;
  }
  return static_cast<IVELMLoopback*>(loop)->EnableLoopback(enable != 0);
}

std::uint32_t CAVGAudioOp::setVoiceChangeType(std::uint32_t type) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pData == nullptr) return 1;
  return m_pData->SetVoiceChangeType(type);
}

std::uint32_t CAVGAudioOp::changeAudioCategory(std::uint32_t) { return 1; }
std::uint32_t CAVGAudioOp::getAudioCategory() { return 1; }

}  // namespace morvane::av
