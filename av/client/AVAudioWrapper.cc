/*
 * Runs the context's microphone and speaker switches, loopback, voice change and audio category on
 * one audio op. A switch parks its completion in the slot of its device, asks the op, and ends
 * when the op's report takes the completion out again; an occupied slot is what marks a switch as
 * running. The engine's lifetime follows the speaker: `enableSpeaker` opens it with the stored
 * category, and a successful switch-off outside an entered room closes it. Requests belong on the
 * main thread with a started context, while reports may come on another thread, hence the atomic
 * slots.
 */
#include "av/client/AVAudioWrapper.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVUtil.h"
#include "avbase/common/MainThreadTask.h"

#define AWRAP_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

namespace {

bool AwrapRoomEntered() {
  auto ctx = GetAVAudioContext();
  return ctx != nullptr && ctx->IsRoomEntered();
}

// Forwards the op's results to the wrapper while it lives.
class AudioOpSinkDelegate : public IAudioOpSinkPort {
 public:
  explicit AudioOpSinkDelegate(AVAudioWrapper* wrapper) : wrapper_(wrapper) {}
  void OnMicOp(bool enabled, std::int32_t code) override {
    // The locked pointer keeps the wrapper alive for the whole call; a report that comes after its
    // end is dropped here.
    if (AVObjectPtr<AVAudioWrapper> w = wrapper_.Lock()) w->AudioOp_OnMicOp(enabled, code);
  }
  void OnSpeakerOp(bool enabled, std::int32_t code) override {
    if (AVObjectPtr<AVAudioWrapper> w = wrapper_.Lock()) w->AudioOp_OnSpeakerOp(enabled, code);
  }

 private:
  // Weak because the wrapper owns both this sink and the op that is given it; a strong pointer
  // would close a cycle and the wrapper would never be freed.
  AVWeakPtr<AVAudioWrapper> wrapper_;
};

// The exchange lets only one side obtain the pointer, so the slot's reference is released once
// even if a report empties the slot at the same moment. A completion dropped this way is not
// called.
void AwrapDrop(std::atomic<AVAudioWrapperCallbackOnMainThread*>& slot) {
  if (AVAudioWrapperCallbackOnMainThread* old = slot.exchange(nullptr)) old->Release();
}

}  // namespace

AVAudioWrapper::AVAudioWrapper() {
  AWRAP_LOG(2, "AVAudioWrapper::AVAudioWrapper");
  // Without a factory `op_` stays empty; the methods test for that and answer with a failure or do
  // nothing.
  if (auto factory = GetAVAudioOpFactory()) op_.Adopt(factory->CreateAudioOp());
  sink_.Adopt(new AudioOpSinkDelegate(this));
  if (op_) op_->SetSink(sink_.Get());
}

AVAudioWrapper::~AVAudioWrapper() {
  AWRAP_LOG(2, "AVAudioWrapper::~AVAudioWrapper");
  AwrapDrop(speaker_completion_);
  AwrapDrop(mic_completion_);
  // Someone else may still hold a reference to the op, so it is told to stop reporting here.
  if (op_) op_->SetSink(nullptr);
}

bool AVAudioWrapper::Checked() {
  // A wrong thread and a context that is not started both end in false, so methods that answer
  // codes test the thread themselves first.
  if (!IsOnMainThread()) {
    AWRAP_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return false;
  }
  auto ctx = GetAVAudioContext();
  if (ctx == nullptr || !ctx->IsContextStarted()) {
    AWRAP_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_CONTEXT_NOT_START.");
    return false;
  }
  return true;
}

// The caller must adopt the result, which carries its creation reference. An adapter is made for a
// null completion too, so that the slot can still mark the switch as running.
AVAudioWrapperCallbackOnMainThread* AVAudioWrapper::Adapter(AVEnableCallbackSafe* completion) {
  auto* adapter = new AVAudioWrapperCallbackOnMainThread;
  adapter->SetCallback(completion);
  adapter->SetAsync(false);
  return adapter;
}

bool AVAudioWrapper::init() {
  AWRAP_LOG(2, "****** AVAudioWrapper::init. category = %d", category_);
  if (!op_) return false;
  if (!op_->init(category_, sink_.Get())) {
    // A failed opening is undone at once, which leaves the op closed and without its sink.
    op_->uninit();
    return false;
  }
  return true;
}

void AVAudioWrapper::uninit() {
  AWRAP_LOG(2, "****** AVAudioWrapper::uninit.");
  if (op_) op_->uninit();
}

void AVAudioWrapper::uninit_simple() {
  AWRAP_LOG(2, "****** AVAudioWrapper::uninit_simple.");
  if (op_) op_->uninit_simple();
}

bool AVAudioWrapper::enableMic(bool enable, AVEnableCallbackSafe* completion) {
  AWRAP_LOG(2, "****** AVAudioWrapper::enableMic. isEnable = %d", enable ? 1 : 0);
  if (!Checked()) return false;
  AVObjectPtr<AVAudioWrapperCallbackOnMainThread> adapter;
  adapter.Adopt(Adapter(completion));
  // The running switch keeps its slot, and the refusal goes to the new request's own adapter. Test
  // and store are separate steps, but `Checked` keeps requests on the main thread, so no other
  // request can come between them; a report can only empty the slot.
  if (mic_completion_.load() != nullptr) {
    if (completion != nullptr)
      adapter->OnComplete(enable, AV_ERR_REPETITIVE_OPERATION, "enableMic is running...");
    return false;
  }
  // This second reference belongs to the slot and is released by `AudioOp_OnMicOp` or the
  // destructor; the first ends with this method. The slot must be filled before the op is asked,
  // as the report may come before `enableMic` returns and would find no completion.
  adapter->AddRef();
  mic_completion_.store(adapter.Get());
  if (op_) {
    // After an engine shut-down the op holds no sink: without it this switch would never be
    // answered and every later one refused.
    op_->SetSink(sink_.Get());
    op_->enableMic(enable);
  } else {
    // With no op nobody would report, so the failure takes the usual path: it empties the slot and
    // answers the completion, and the method still returns true.
    AudioOp_OnMicOp(false, AV_ERR_FAILED);
  }
  AWRAP_LOG(2, "******AVAudioWrapper::enableMicing...");
  return true;
}

bool AVAudioWrapper::enableSpeaker(bool enable, AVEnableCallbackSafe* completion) {
  AWRAP_LOG(2, "****** AVAudioWrapper::enableSpeaker. isEnable = %d", enable ? 1 : 0);
  if (!Checked()) return false;
  AVObjectPtr<AVAudioWrapperCallbackOnMainThread> adapter;
  adapter.Adopt(Adapter(completion));
  // Outside an entered room, a closed engine means the speaker is already off. Going on would open
  // the engine only to switch it off.
  if ((!op_ || !op_->IsInited()) && !enable && !AwrapRoomEntered()) {
    adapter->OnComplete(false, AV_ERR_HAS_IN_THE_STATE, "enableSpeaker has in the state");
    return false;
  }
  // Success also proves that `op_` is set, which is why it is used below without a test.
  if (!init()) return false;
  if (speaker_completion_.load() != nullptr) {
    if (completion != nullptr)
      adapter->OnComplete(enable, AV_ERR_REPETITIVE_OPERATION, "enableSpeaker is running...");
    return false;
  }
  adapter->AddRef();
  speaker_completion_.store(adapter.Get());
  op_->SetSink(sink_.Get());
  op_->enableSpeaker(enable);
  AWRAP_LOG(2, "******AVAudioWrapper::eenableSpeakering...");
  return true;
}

void AVAudioWrapper::AudioOp_OnMicOp(bool enabled, std::int32_t code) {
  AWRAP_LOG(2, "****** AVAudioWrapper::OnMicOp, is_enable = %d, retCode = %d.", enabled ? 1 : 0,
            code);
  // The slot is emptied before the completion runs, so a completion that starts the next switch is
  // not refused as repetitive. A second report for the same switch finds null and is only logged.
  AVAudioWrapperCallbackOnMainThread* adapter = mic_completion_.exchange(nullptr);
  if (adapter == nullptr) {
    AWRAP_LOG(1, "enable_mic_callback is NULL");
    return;
  }
  adapter->OnComplete(enabled, code, "");
  adapter->Release();
}

void AVAudioWrapper::AudioOp_OnSpeakerOp(bool enabled, std::int32_t code) {
  AWRAP_LOG(2, "****** AVAudioWrapper::OnSpeakerOp, is_enable = %d, retCode = %d.", enabled ? 1 : 0,
            code);
  // For example, a report of off with code 0 outside a room closes the engine; with code 1, or in
  // an entered room, it stays open. Closing comes before the completion, so a completion that
  // enables the speaker again opens the engine anew instead of having it closed behind its back.
  if (code == 0 && !enabled && !AwrapRoomEntered()) {
    AWRAP_LOG(2, "****** AVAudioWrapper::uninit in OnSpeakerOp.");
    if (op_) op_->uninit();
  }
  AVAudioWrapperCallbackOnMainThread* adapter = speaker_completion_.exchange(nullptr);
  if (adapter == nullptr) {
    AWRAP_LOG(1, "enable_speaker_callback is NULL");
    return;
  }
  adapter->OnComplete(enabled, code, "");
  adapter->Release();
}

bool AVAudioWrapper::enableLoopback(bool enable) {
  AWRAP_LOG(2, "****** AVAudioWrapper::enableLoopback. is_enable=%d", enable ? 1 : 0);
  if (!Checked()) return false;
  if (!op_ || !op_->enableLoopback(enable)) {
    AWRAP_LOG(1, "GetEngineInterface failed ");
    return false;
  }
  return true;
}

std::int32_t AVAudioWrapper::setVoiceChangeType(std::uint32_t type) {
  AWRAP_LOG(2, "****** AVAudioWrapper::setVoiceChangeType. type = %u", type);
  if (!IsOnMainThread()) {
    AWRAP_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return AV_ERR_NOT_ON_MAIN_THREAD;
  }
  // The thread is already known to be right, so a failure here normally means that the context is
  // not started.
  if (!Checked()) return AV_ERR_ROOM_NOT_EXIST;
  // Types 0 to 10 are passed on; 11 is the first one refused.
  if (type >= 11) {
    AWRAP_LOG(1, "******ERROR. SetVoiceChangeType value invalid.");
    return AV_ERR_INVALID_ARGUMENT;
  }
  return op_ ? op_->setVoiceChangeType(type) : AV_ERR_FAILED;
}

std::int32_t AVAudioWrapper::changeAudioCategory(std::uint32_t category) {
  AWRAP_LOG(2, "****** AVAudioWrapper::changeAudioCategory. category = %u", category);
  if (!IsOnMainThread()) {
    AWRAP_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return AV_ERR_NOT_ON_MAIN_THREAD;
  }
  if (!Checked()) return AV_ERR_ROOM_NOT_EXIST;
  if (category >= 8) {
    AWRAP_LOG(1, "******ERROR. category value invalid.");
    return AV_ERR_INVALID_ARGUMENT;
  }
  // Kept before the op is asked, so the choice holds for the next `init` even if the op refuses it
  // now. With current category 1, a request for 3 returns the op's answer, and the next opening
  // uses 3 either way.
  category_ = category;
  // Without an op 1 is assumed: asking for 1 then answers that it is already in the state, and
  // other valid categories answer `AV_ERR_FAILED`.
  std::int32_t current = op_ ? op_->CanChangeAudioCategory() : 1;
  if (current == static_cast<std::int32_t>(category)) return AV_ERR_HAS_IN_THE_STATE;
  return op_ ? op_->ChangeAudioCategory(category) : AV_ERR_FAILED;
}

std::int32_t AVAudioWrapper::getAudioCategory(std::int32_t* out) {
  if (!IsOnMainThread()) {
    AWRAP_LOG(1, "AV_ASSERT %s", "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
    return AV_ERR_NOT_ON_MAIN_THREAD;
  }
  if (!Checked()) return AV_ERR_ROOM_NOT_EXIST;
  // A null `out` is accepted, and the call then only reports whether the checks pass.
  if (out != nullptr) *out = op_ ? op_->CanChangeAudioCategory() : 1;
  return 0;
}

}  // namespace morvane::av
