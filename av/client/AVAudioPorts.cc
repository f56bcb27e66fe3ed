/*
 * Connects the audio device layer's ports to the process's AV context and to the room engine's
 * audio op. Small adapters forward the calls and convert argument and result types between the two
 * sides. `RegisterAVAudioParts` files them in the component registry, and the lookups at the end
 * find them there by interface and name, so registration has to come before the first use that
 * needs a real context or engine. Objects handed out as raw pointers carry a reference that the
 * receiver must release or adopt.
 */
#include "av/client/AVAudioPorts.h"

#include <memory>

#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVAudioWrapper.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVUtil.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/Config/AVCloudTorvelEngineCtrlImpl.h"
#include "av/client/Config/AVCustomTorvelEngineCtrlImpl.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/engine/Include/IAVGAudioOp.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// The context view over the process's context.
class AVAudioContextOverContext : public AVAudioContext {
 public:
  // The qualified name picks the namespace's free function; unqualified, the call would find this
  // member and recurse without end. The two methods below need it for the same reason.
  bool IsContextStarted() override { return morvane::av::IsContextStarted(); }
  bool IsRoomEntered() override { return morvane::av::IsRoomEntered(); }
  bool IsInRoom() override { return morvane::av::IsInRoom(); }
  bool GetAudioLogic(AVGAudioLogic** out) override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    if (ctx == nullptr) {
      // Cleared so that a caller that looks only at the pointer does not read a stale one.
      if (out != nullptr) *out = nullptr;
      return false;
    }
    return ctx->GetAudioLogic(out);
  }
  bool HasSession() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    AVGSession* session = nullptr;
    if (ctx == nullptr || !ctx->GetSession(&session)) return false;
    // Only the session's existence matters here, and `GetSession` hands back a reference; keeping
    // it would leak one per call.
    session->Release();
    return true;
  }
  AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() override {
    AVContextImpl* ctx = AVContextImpl::Peek();
    // What the context hands out is the holder around the manager, so the manager has to be dug
    // out of it. A holder of another class fails the cast and yields null.
    AVCoreDeviceMgr* held = ctx != nullptr ? ctx->AcquireAudioDeviceMgr() : nullptr;
    if (held == nullptr) return nullptr;
    auto* holder = dynamic_cast<AVAudioDeviceMgrForContext*>(held);
    // `Manager()` is only borrowed from the holder. The manager's own reference must be taken
    // before the holder is released, as that release may be the holder's last and take the manager
    // with it.
    AVAudioDeviceMgrImpl* mgr = holder != nullptr ? TryAddRef(holder->Manager()) : nullptr;
    held->Release();
    return mgr;
  }
};

// Hands the room engine's op reports to the device layer's sink.
class AudioOpSinkBridge : public IAudioOpSink {
 public:
  explicit AudioOpSinkBridge(IAudioOpSinkPort* sink) { sink_.Assign(sink); }
  void AudioOp_OnMicOp(std::uint8_t state, std::uint32_t result) override {
    // The engine reports the state as a byte; any nonzero value counts as on.
    if (sink_) sink_->OnMicOp(state != 0, static_cast<std::int32_t>(result));
  }
  void AudioOp_OnSpeakerOp(std::uint8_t state, std::uint32_t result) override {
    if (sink_) sink_->OnSpeakerOp(state != 0, static_cast<std::int32_t>(result));
  }

 private:
  AVObjectPtr<IAudioOpSinkPort> sink_;
};

// The audio op over the room engine's.
class AVAudioOpOverEngine : public AVAudioOpPort {
 public:
  AVAudioOpOverEngine() : op_(CreateAVGAudioOp()) {}
  bool init(std::uint32_t category, IAudioOpSinkPort* sink) override {
    // The local reference to the bridge ends with this method, so afterwards the bridge lives only
    // as long as the op holds it. With a null sink no bridge is made and the op receives null.
    AVObjectPtr<IAudioOpSink> bridge;
    if (sink != nullptr) bridge.Adopt(new AudioOpSinkBridge(sink));
    op_->init(category, bridge.Get());
    // The answer is the op's state after the call and not a result of the call itself, so an
    // engine that was open before counts as success.
    return op_->isInited();
  }
  void uninit() override { op_->uninit(); }
  void uninit_simple() override { op_->uninit_simple(); }
  bool IsInited() override { return op_->isInited(); }
  void SetSink(IAudioOpSinkPort* sink) override {
    AVObjectPtr<IAudioOpSink> bridge;
    // A new bridge is made on each call, even for a sink that was set before; null is passed
    // through and detaches.
    if (sink != nullptr) bridge.Adopt(new AudioOpSinkBridge(sink));
    op_->SetSink(bridge.Get());
  }
  void enableMic(bool enable) override { op_->enableMic(enable ? 1 : 0); }
  void enableSpeaker(bool enable) override { op_->enableSpeaker(enable ? 1 : 0); }
  bool enableLoopback(bool enable) override { return op_->enableLoopback(enable ? 1 : 0); }
  std::int32_t setVoiceChangeType(std::uint32_t type) override {
    return static_cast<std::int32_t>(op_->setVoiceChangeType(type));
  }
  // Returns the category itself, not a yes or no: `AVAudioWrapper` compares it with the wanted
  // category and also hands it out as the current one.
  std::int32_t CanChangeAudioCategory() override {
    return static_cast<std::int32_t>(op_->getAudioCategory());
  }
  std::int32_t ChangeAudioCategory(std::uint32_t category) override {
    return static_cast<std::int32_t>(op_->changeAudioCategory(category));
  }

 private:
  std::unique_ptr<IAVGAudioOp> op_;
};

class AVAudioOpFactoryOverEngine : public AVAudioOpFactory {
 public:
  AVAudioOpPort* CreateAudioOp() override { return new AVAudioOpOverEngine(); }
};

// The context's parts of the device layer. The role-configuration controls are made by their
// own owners' parts (none yet: null).
class AVContextPartsOfDeviceLayer : public AVContextParts {
 public:
  AVCoreTorvelEngineCtrl* CreateCloudEngineCtrl(const AVContext::StartParam& param) override {
    return new AVCloudTorvelEngineCtrlImpl(param);
  }
  AVCoreTorvelEngineCtrl* CreateCustomEngineCtrl() override {
    return new AVCustomTorvelEngineCtrlImpl;
  }
  AVCoreAudioWrapper* CreateAudioWrapper() override { return new AVAudioWrapper(); }
  AVCoreAudioCtrl* CreateAudioCtrl() override { return new AVAudioCtrlImpl(); }
  AVCoreVideoCtrl* CreateVideoCtrl() override { return AVVideoCtrlImpl::Create(); }
};

// An entry already present under the same interface and name wins, so a fake registered earlier
// stays in place, and a repeated call keeps the first object with its state.
template <typename I, typename T>
void AudioPutIfEmpty(const char* name) {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<I>(name)) registry.put<I>(name, std::make_shared<T>());
}

}  // namespace

std::shared_ptr<AVAudioContext> GetAVAudioContext() {
  return platform::ComponentRegistry::instance().get<AVAudioContext>(kAVAudioContextName);
}

std::shared_ptr<AVAudioOpFactory> GetAVAudioOpFactory() {
  return platform::ComponentRegistry::instance().get<AVAudioOpFactory>(kAVAudioOpFactoryName);
}

AVObjectPtr<AVGAudioLogic> AcquireAVAudioLogic() {
  AVObjectPtr<AVGAudioLogic> logic;
  auto ctx = GetAVAudioContext();
  AVGAudioLogic* raw = nullptr;
  // `Adopt` takes over the reference that `GetAudioLogic` gave, so the returned pointer releases
  // exactly that one. No registered view, a false answer and a null logic all end in the same
  // empty result.
  if (ctx != nullptr && ctx->GetAudioLogic(&raw) && raw != nullptr) logic.Adopt(raw);
  return logic;
}

void RegisterAVAudioParts() {
  AudioPutIfEmpty<AVAudioContext, AVAudioContextOverContext>(kAVAudioContextName);
  AudioPutIfEmpty<AVAudioOpFactory, AVAudioOpFactoryOverEngine>(kAVAudioOpFactoryName);
  AudioPutIfEmpty<AVContextParts, AVContextPartsOfDeviceLayer>(kAVContextPartsName);
}

}  // namespace morvane::av
