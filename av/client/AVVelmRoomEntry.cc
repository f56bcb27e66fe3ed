/*
 * Lets the room engine use the audio engine through its own interface types. An entry object
 * creates engine instances through the function table found in the component registry and wraps
 * each engine in a counted view. The view hands out small adapters for talk, loopback and data,
 * which forward each call to the engine interface they were built on. Creates and destroys must be
 * paired, because each create takes one engine reference that a destroy gives back.
 */
#include "av/client/AVVelmRoomEntry.h"

#include <map>
#include <memory>
#include <mutex>

#include "av/engine/Include/VELMInstance.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/VELMDataObserver.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

using VelmEngineInstance = VELM_AACLIB_SDK::CVELMInstance;

// Looked up on every use instead of being cached, so a table registered later is still found. The
// result may be null, and callers test it along with the function pointer they need.
std::shared_ptr<VELM_AACLIB_SDK::VelmEntryTable> VelmTable() {
  return platform::ComponentRegistry::instance().get<VELM_AACLIB_SDK::VelmEntryTable>(
      VELM_AACLIB_SDK::kVelmEntryTableName);
}

class VelmTalkView final : public IVELMTalk {
 public:
  using EngineIf = VELM_AACLIB_SDK::CSpeechEngine;
  // The adapter borrows the engine pointer and never frees it; it stays valid only while the
  // engine does. The two adapters below follow the same rule.
  explicit VelmTalkView(VELM_AACLIB_SDK::CSpeechEngine* pn) : pn_(pn) {}
  void InitEngine() override { pn_->InitEngine(); }
  void UninitEngine() override { pn_->UninitEngine(); }
  void SetNotifySink(void* sink) override {
    pn_->SetSpeechNotify(static_cast<VELM_AACLIB_SDK::CSpeechNotify*>(sink));
  }
  void SetNetworkSink(void* sink) override {
    pn_->SetNetworkSink(static_cast<VELM_AACLIB_SDK::CNetworkSink*>(sink));
  }
  void SetUserID(std::uint32_t low, std::uint32_t high) override { pn_->SetUserID(low, high); }
  void StartEngine() override { pn_->StartEngine(); }
  void StopEngine() override { pn_->StopEngine(); }
  std::uint32_t EnableMic(bool enable) override {
    return static_cast<std::uint32_t>(pn_->EnableMic(enable));
  }
  bool IsMicEnabled() override { return pn_->IsMicEnabled(); }
  std::uint32_t EnableSpeaker(bool enable) override {
    return static_cast<std::uint32_t>(pn_->EnableSpeaker(enable));
  }
  bool IsSpeakerEnabled() override { return pn_->IsSpeakerEnabled(); }
  void StopAll() override { pn_->Reserved27(); }
  void EnableUserDecoder(bool enable) override { pn_->Reserved33(enable ? 1 : 0); }

 private:
  VELM_AACLIB_SDK::CSpeechEngine* pn_;
};

class VelmLoopbackView final : public IVELMLoopback {
 public:
  using EngineIf = VELM_AACLIB_SDK::CVELMLoopback;
  explicit VelmLoopbackView(VELM_AACLIB_SDK::CVELMLoopback* loop) : loop_(loop) {}
  bool EnableLoopback(bool enable) override { return loop_->EnableLoopback(enable); }

 private:
  VELM_AACLIB_SDK::CVELMLoopback* loop_;
};

// The voice-change type reaches the engine's voice changer through its data interface.
class VelmDataView final : public IVELMData {
 public:
  using EngineIf = VELM_AACLIB_SDK::CVELMDataInterface;
  explicit VelmDataView(VELM_AACLIB_SDK::CVELMDataInterface* data) : data_(data) {}
  std::uint32_t SetVoiceChangeType(std::uint32_t type) override {
    // The argument is unsigned, so this one test bounds it: 0 to 10 go on to the engine, while 11
    // returns 0xFFFFFFFF without reaching it.
    if (type > 10) return static_cast<std::uint32_t>(-1);
    return static_cast<std::uint32_t>(data_->SetVoiceChangeType(static_cast<int>(type)));
  }

 private:
  VELM_AACLIB_SDK::CVELMDataInterface* data_;
};

// The room engine's instance over one engine instance. The engine's interface pointers stay
// valid until its last destroy, which the view's own references hold off.
class VelmInstanceView final : public CVELMInstance {
 public:
  explicit VelmInstanceView(VelmEngineInstance* engine) : engine_(engine) {}
  VelmEngineInstance* engine() const { return engine_; }

  void GetInterface(const char* name, void** out) override {
    if (out == nullptr) return;
    *out = nullptr;
    if (name == nullptr) return;
    // `*out` has already been set to null, so an unknown name or a missing engine interface leaves
    // the caller with null. Each match below converts to the interface type before the pointer
    // becomes `void*`, so a caller casting back to that interface gets the right address.
    const std::string n(name);
    std::lock_guard<std::mutex> g(mutex_);
    if (n == "velm_pn") {
      *out = static_cast<IVELMTalk*>(ViewOf(talk_, "velm_pn"));
    } else if (n == "velm_loopback") {
      *out = static_cast<IVELMLoopback*>(ViewOf(loopback_, "velm_loopback"));
    } else if (n == "velm_do") {
      *out = static_cast<IVELMData*>(ViewOf(data_, "velm_do"));
    }
  }

 private:
  // The view over the engine's interface `name`, made on first use; null while the engine has
  // no such interface. Under mutex_.
  template <typename View>
  View* ViewOf(std::unique_ptr<View>& view, const char* name) {
    // A successful query is kept, and later calls return the same adapter. A failed one is not
    // remembered, so the engine is asked again the next time.
    if (!view) {
      void* engineIf = nullptr;
      engine_->QueryInterface(name, &engineIf);
      if (engineIf != nullptr) {
        view = std::make_unique<View>(static_cast<typename View::EngineIf*>(engineIf));
      }
    }
    return view.get();
  }

  VelmEngineInstance* const engine_;
  std::mutex mutex_;
  std::unique_ptr<VelmTalkView> talk_;          // guarded by mutex_
  std::unique_ptr<VelmLoopbackView> loopback_;  // guarded by mutex_
  std::unique_ptr<VelmDataView> data_;          // guarded by mutex_
};

// Counts how often each engine was handed out. If two creates yield the same engine, both callers
// get one view with a count of 2; the first destroy lowers it to 1 and the second removes the
// view.
class VelmRoomEntry final : public IVELMEntry {
 public:
  CVELMInstance* CreateInstance(const std::string& config, std::uint32_t category) override {
    auto table = VelmTable();
    if (!table || table->createInstanceConfigStr == nullptr) return nullptr;
    VelmEngineInstance* engine = table->createInstanceConfigStr(config.c_str(), category);
    if (engine == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(mutex_);
    // Indexing adds an empty row with a count of 0 for an engine not seen before, and the next
    // line fills in its view.
    View& view = views_[engine];
    if (!view.view) view.view = std::make_unique<VelmInstanceView>(engine);
    ++view.references;
    return view.view.get();
  }

  void DestroyInstance(CVELMInstance* instance) override {
    if (instance == nullptr) return;
    VelmEngineInstance* engine = nullptr;
    // Declared outside the locked block so that the view is destroyed after the mutex is released.
    std::unique_ptr<VelmInstanceView> gone;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (auto it = views_.begin(); it != views_.end(); ++it) {
        // The table is keyed by engine while the caller holds a view, hence the search. The
        // caller's pointer is compared but not dereferenced, so an unknown one simply matches
        // nothing.
        if (it->second.view.get() != instance) continue;
        engine = it->first;
        if (--it->second.references == 0) {
          gone = std::move(it->second.view);
          views_.erase(it);
        }
        break;
      }
    }
    // An instance this entry never handed out is not the engine's to give back.
    if (engine == nullptr) return;
    // One engine reference goes back for each matched destroy, not just for the last one,
    // mirroring the one taken in CreateInstance.
    if (auto table = VelmTable(); table && table->destroyInstance != nullptr) {
      table->destroyInstance(engine);
    }
  }

  void SetLogCallback(VELMLogCallback callback) override {
    if (auto table = VelmTable(); table && table->setLogCallback != nullptr) {
      table->setLogCallback(callback);
    }
  }

 private:
  struct View {
    std::unique_ptr<VelmInstanceView> view;
    int references = 0;
  };
  std::mutex mutex_;
  std::map<VelmEngineInstance*, View> views_;  // guarded by mutex_
};

}  // namespace

void RegisterVelmRoomEntry() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<IVELMEntry>(kVELMEntryName)) {
    registry.put<IVELMEntry>(kVELMEntryName, std::make_shared<VelmRoomEntry>());
  }
}

}  // namespace morvane::av
