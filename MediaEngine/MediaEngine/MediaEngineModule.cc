/*
 * Holds process-wide media engine state and connects the module to its users through the component
 * registry. RegisterMediaEngineModule publishes two small adapters whose methods pass their
 * arguments on to global functions. A separate part keeps the installed main thread:
 * MEInstallMainThread publishes a raw pointer that the asking functions read without a lock, while
 * a list that is never emptied keeps the object behind it alive.
 */
#include "MediaEngine/MediaEngine/MediaEngineModule.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/MEServices.h"
#include "platform/ComponentRegistry.h"

namespace {

std::atomic<bool> g_meDegreeFixed{false};
std::atomic<bool> g_meUserHwDecode{false};

class MeHwCodecChoice : public morvane::av::AVHwCodecChoice {
 public:
  std::int32_t set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode) override {
    // The leading :: picks the global function; without it the call would find this method again
    // and recurse without end.
    return ::set_mulhwcodec_ablity_flag_byuser(hwEncode, hwDecode);
  }
};

// The room engine's way to the media engine (`morvane::av::CreateMultiMediaEngine`).
class MeEngineFactory : public morvane::av::IMultiMediaEngineFactory {
 public:
  morvane::av::IMultiMediaEngine* Create(const std::u16string& dataDir, std::uint32_t audioCategory,
                                         bool degreeFixed, bool subVideo,
                                         std::int32_t bgmMode) override {
    morvane::av::IMultiMediaEngine* engine = nullptr;
    // The bool decides success, so a false answer gives null whatever was written to the out
    // pointer.
    if (!::CreateMultiMediaEngine(dataDir, &engine, audioCategory, degreeFixed, subVideo,
                                  bgmMode)) {
      return nullptr;
    }
    return engine;
  }
};

}  // namespace

namespace morvane::av {

namespace {

// The installed main thread: read on every question without a lock.
std::atomic<MEMainThread*> g_meMainThread{nullptr};

// Every main thread ever installed, so that none dies while a question on another thread still
// uses it. Never destroyed: threads may still ask while the process exits.
std::mutex& MeMainThreadsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::shared_ptr<MEMainThread>>& MeMainThreadsKept() {
  static auto* kept = new std::vector<std::shared_ptr<MEMainThread>>;
  return *kept;
}

}  // namespace

// Null uninstalls: nothing joins the list and the questions below answer false. Earlier main
// threads stay in the list, so it grows by one for each distinct object installed.
void MEInstallMainThread(std::shared_ptr<MEMainThread> main) {
  // Taken before main is moved into the list; main.get() afterwards would be null and the store
  // would uninstall.
  MEMainThread* raw = main.get();
  if (raw != nullptr) {
    std::lock_guard<std::mutex> lock(MeMainThreadsMutex());
    std::vector<std::shared_ptr<MEMainThread>>& kept = MeMainThreadsKept();
    if (std::find(kept.begin(), kept.end(), main) == kept.end()) kept.push_back(std::move(main));
  }
  // This release store pairs with the acquire loads below, so a thread that sees the pointer also
  // sees the finished object behind it.
  g_meMainThread.store(raw, std::memory_order_release);
}

bool MEIsOnMainThread() {
  MEMainThread* main = g_meMainThread.load(std::memory_order_acquire);
  return main != nullptr && main->IsOnMainThread();
}

// With no main thread installed the answer is false and fn is dropped without running, so a caller
// that needs the work done must check the result.
bool MEPostMainThreadTask(std::function<void()> fn) {
  MEMainThread* main = g_meMainThread.load(std::memory_order_acquire);
  return main != nullptr && main->PostMainThreadTask(std::move(fn));
}

}  // namespace morvane::av

void SetIsDegreeFixed(bool isDegreeFixed) {
  // One exchange reads the old value and writes the new one, so the logged pair stays consistent
  // when several threads set the flag.
  const bool old = g_meDegreeFixed.exchange(isDegreeFixed);
  AVLOG(1, "MediaEngine", "SetIsDegreeFixed m_bIsDegreeFixed=%d isDegreeFixed= %d", old ? 1 : 0,
        isDegreeFixed ? 1 : 0);
}

bool GetIsDegreeFixed() {
  const bool v = g_meDegreeFixed.load();
  AVLOG(1, "MediaEngine", "GetIsDegreeFixed m_bIsDegreeFixed=%d", v ? 1 : 0);
  return v;
}

int set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode) {
  g_meUserHwDecode = hwDecode;
  AVLOG(1, "MediaEngine", "set_mulhwcodec_ablity_flag_byuser user hwenc[%d] hwdec[%d]",
        hwEncode ? 1 : 0, hwDecode ? 1 : 0);
  return 1;
}

bool GetUserHwDecodeChoice() { return g_meUserHwDecode.load(); }

int SetNelvoConfigPayloadForMulti(const char* payload) {
  const char* text = payload ? payload : "";
  AVLOG(4, "MediaEngine", "NelvoConfigPayload = [%s], len = %d", text,
        static_cast<int>(std::strlen(text)));
  return 1;
}

const char* MultiSpeechEngineLog(const char* text) {
  LogWriter* writer = LogWriter::Current();
  if (!writer) return text;
  writer->Write(1, "MediaEngine", __FILE__, __LINE__, __func__, "AudioEngineLog %s",
                text ? text : "");
  return nullptr;
}

void RegisterMediaEngineModule() {
  RegisterVideoPipelineFactory();
  platform::ComponentRegistry& registry = platform::ComponentRegistry::instance();
  // An entry already present is kept, so a replacement must be registered before this runs.
  if (!registry.get<morvane::av::IMultiMediaEngineFactory>(
          morvane::av::kMultiMediaEngineFactoryName)) {
    registry.put<morvane::av::IMultiMediaEngineFactory>(morvane::av::kMultiMediaEngineFactoryName,
                                                        std::make_shared<MeEngineFactory>());
  }
  if (!registry.get<morvane::av::AVHwCodecChoice>(morvane::av::kAVHwCodecChoiceName)) {
    registry.put<morvane::av::AVHwCodecChoice>(morvane::av::kAVHwCodecChoiceName,
                                               std::make_shared<MeHwCodecChoice>());
  }
}
