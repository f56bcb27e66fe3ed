#include "av/engine/AudioLogic/AVGAudioOp.h"

#include <memory>
#include <optional>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "avbase/arch/xpthread.h"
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

// One call into the engine, counted as in use from construction (under m_lock) until it ends.
class CAVGAudioOp::EngineUse {
 public:
  explicit EngineUse(CAVGAudioOp* op) : m_op(op), m_thread(xpthread_selfid()) {
    op->m_engineUses.push_back(m_thread);
  }
  ~EngineUse() {
    {
      std::lock_guard<std::mutex> g(m_op->m_lock);
      auto& uses = m_op->m_engineUses;
      for (auto it = uses.begin(); it != uses.end(); ++it) {
        if (*it == m_thread) {
          uses.erase(it);
          break;
        }
      }
    }
    m_op->m_usesEnded.notify_all();
  }
  EngineUse(const EngineUse&) = delete;
  EngineUse& operator=(const EngineUse&) = delete;

 private:
  CAVGAudioOp* m_op;
  std::uint32_t m_thread;
};

void CAVGAudioOp::WaitForEngineUses(std::unique_lock<std::mutex>& lock) {
  // A use on this very thread (an engine callback that uninits) cannot end while it waits.
  const std::uint32_t self = xpthread_selfid();
  m_usesEnded.wait(lock, [&] {
    for (std::uint32_t id : m_engineUses) {
      if (id != self) return false;
    }
    return true;
  });
}

void CAVGAudioOp::SetSink(IAudioOpSink* sink) {
  AVObjectPtr<IAudioOpSink> old;
  std::lock_guard<std::mutex> g(m_lock);
  old = std::move(m_sink);
  m_sink.Assign(sink);
}

void CAVGAudioOp::init(std::uint32_t audioCategory, IAudioOpSink* sink) {
  CVELMInstance* instance = nullptr;
  IVELMTalk* talk = nullptr;
  std::uint32_t category = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_inited != 0 || m_starting) return;
    m_category = audioCategory;
    m_sink.Assign(sink);
    m_starting = true;
    instance = m_pInstance;
    talk = m_pTalk;
    category = m_category;
  }
  // The engine comes up without the lock: it may call back into the op.
  if (talk == nullptr) {
    WinDLL_SetLogCallback(&CAVGAudioOp::AudioEngineLog);
    if (instance == nullptr) instance = VELM_WinDLL_CreateInstanceConfigStr("", category);
    void* found = nullptr;
    if (instance != nullptr) instance->GetInterface("velm_pn", &found);
    if (found == nullptr) {
      AVLOG(1, kOpMod, "CAVGAudioOp::init Failed to create velm_pn interface!");
      std::lock_guard<std::mutex> g(m_lock);
      m_pInstance = instance;  // kept for the next init, or given back with the op
      m_starting = false;
      return;
    }
    talk = static_cast<IVELMTalk*>(found);
    const std::uint64_t uin = AVGAPI_GetSDKUin();
    talk->InitEngine();
    talk->SetUserID(static_cast<std::uint32_t>(uin), static_cast<std::uint32_t>(uin >> 32));
    talk->StartEngine();
    talk->EnableUserDecoder(kDefaultUserDecoder);
  }
  void* data = nullptr;
  if (instance != nullptr) instance->GetInterface("velm_do", &data);
  std::lock_guard<std::mutex> g(m_lock);
  m_pInstance = instance;
  m_pTalk = talk;
  m_pData = static_cast<IVELMData*>(data);
  m_inited = 1;
  m_starting = false;
}

bool CAVGAudioOp::uninit() {
  IVELMTalk* talk = nullptr;
  CVELMInstance* instance = nullptr;
  AVObjectPtr<IAudioOpSink> sink;
  {
    std::unique_lock<std::mutex> g(m_lock);
    if (m_inited == 0) return true;
    sink = std::move(m_sink);
    talk = m_pTalk;
    instance = m_pInstance;
    m_pTalk = nullptr;
    m_pInstance = nullptr;
    m_pData = nullptr;
    m_inited = 0;
    WaitForEngineUses(g);
  }
  AVLOG(3, kOpMod, "UnInitAudEngine() m_pAudioEngine[%p]", static_cast<void*>(talk));
  if (talk != nullptr) {
    talk->StopAll();
    talk->StopEngine();
    talk->SetNetworkSink(nullptr);
    talk->SetNotifySink(nullptr);
    talk->UninitEngine();
  }
  if (instance != nullptr) VELM_WinDLL_DestroyInstance(instance);
  return true;
}

bool CAVGAudioOp::uninit_simple() {
  IVELMTalk* talk = nullptr;
  AVObjectPtr<IAudioOpSink> sink;
  {
    std::unique_lock<std::mutex> g(m_lock);
    if (m_inited == 0) return true;
    sink = std::move(m_sink);
    talk = m_pTalk;
    m_pTalk = nullptr;
    m_pInstance = nullptr;
    m_pData = nullptr;
    m_inited = 0;
    WaitForEngineUses(g);
  }
  AVLOG(3, kOpMod, "uninit_simple() m_pAudioEngine[%p]", static_cast<void*>(talk));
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
  IVELMTalk* talk = nullptr;
  std::optional<EngineUse> use;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_inited != 0 && m_pTalk != nullptr) {
      talk = m_pTalk;
      use.emplace(this);
    }
    sink = m_sink;
  }
  if (talk != nullptr) {
    result = mic ? talk->EnableMic(enable != 0) : talk->EnableSpeaker(enable != 0);
    state = (mic ? talk->IsMicEnabled() : talk->IsSpeakerEnabled()) ? 1 : 0;
  }
  use.reset();
  if (!sink) return;
  if (mic) {
    sink->AudioOp_OnMicOp(state, result);
  } else {
    sink->AudioOp_OnSpeakerOp(state, result);
  }
}

bool CAVGAudioOp::enableLoopback(std::uint8_t enable) {
  CVELMInstance* instance = nullptr;
  std::optional<EngineUse> use;
  {
    std::lock_guard<std::mutex> g(m_lock);
    instance = m_pInstance;
    if (instance != nullptr) use.emplace(this);
  }
  void* loop = nullptr;
  if (instance != nullptr) instance->GetInterface("velm_loopback", &loop);
  if (loop == nullptr) {
    AVLOG(1, kOpMod, "GetEngineInterface failed ");
    return false;
  }
  return static_cast<IVELMLoopback*>(loop)->EnableLoopback(enable != 0);
}

std::uint32_t CAVGAudioOp::setVoiceChangeType(std::uint32_t type) {
  IVELMData* data = nullptr;
  std::optional<EngineUse> use;
  {
    std::lock_guard<std::mutex> g(m_lock);
    data = m_pData;
    if (data != nullptr) use.emplace(this);
  }
  if (data == nullptr) return 1;
  return data->SetVoiceChangeType(type);
}

std::uint32_t CAVGAudioOp::changeAudioCategory(std::uint32_t) { return 1; }
std::uint32_t CAVGAudioOp::getAudioCategory() { return 1; }

namespace {

// The op behind the SDK's audio ports: one reference on it for the owner's life.
class AVGAudioOpHolder final : public IAVGAudioOp {
 public:
  AVGAudioOpHolder() { m_op.Adopt(new CAVGAudioOp()); }
  void SetSink(IAudioOpSink* sink) override { m_op->SetSink(sink); }
  void init(std::uint32_t audioCategory, IAudioOpSink* sink) override {
    m_op->init(audioCategory, sink);
  }
  bool uninit() override { return m_op->uninit(); }
  bool uninit_simple() override { return m_op->uninit_simple(); }
  bool isInited() override { return m_op->isInited(); }
  void enableMic(std::uint8_t enable) override { m_op->enableMic(enable); }
  void enableSpeaker(std::uint8_t enable) override { m_op->enableSpeaker(enable); }
  bool enableLoopback(std::uint8_t enable) override { return m_op->enableLoopback(enable); }
  std::uint32_t setVoiceChangeType(std::uint32_t type) override {
    return m_op->setVoiceChangeType(type);
  }
  std::uint32_t changeAudioCategory(std::uint32_t category) override {
    return m_op->changeAudioCategory(category);
  }
  std::uint32_t getAudioCategory() override { return m_op->getAudioCategory(); }

 private:
  AVObjectPtr<CAVGAudioOp> m_op;
};

}  // namespace

std::unique_ptr<IAVGAudioOp> CreateAVGAudioOp() { return std::make_unique<AVGAudioOpHolder>(); }

}  // namespace morvane::av
