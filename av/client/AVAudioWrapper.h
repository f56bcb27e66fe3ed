#pragma once
// The context's audio while no room is entered: the microphone, the speaker, loopback, voice
// change and the audio category, through an audio operation object that opens the audio engine
// on demand (`enableSpeaker`) and switches on the AV worker thread. Results come back through a
// weakly held sink and reach the caller's completion on the main thread.
//
// One microphone and one speaker switch may be pending at a time; a second call while one is
// answers its own completion with 1001 at once and returns false. The audio category is kept
// for the next engine the wrapper opens.
//
// Thread: the main thread; the sink's results arrive on the AV worker thread. The completion
// slots move between the two by atomic exchange.

#include <atomic>
#include <cstdint>

#include "av/client/AVAudioPorts.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/Proxy/AVContextParts.h"

namespace morvane::av {

class AVAudioWrapper : public AVCoreAudioWrapper {
 public:
  AVAudioWrapper();

  bool init();
  void uninit() override;
  void uninit_simple() override;
  bool enableMic(bool enable, AVEnableCallbackSafe* completion) override;
  bool enableSpeaker(bool enable, AVEnableCallbackSafe* completion) override;
  bool enableLoopback(bool enable) override;
  std::int32_t setVoiceChangeType(std::uint32_t type) override;
  std::int32_t changeAudioCategory(std::uint32_t category) override;
  std::int32_t getAudioCategory(std::int32_t* out) override;

  // The audio op's results (AV worker thread).
  virtual void AudioOp_OnMicOp(bool enabled, std::int32_t code);
  virtual void AudioOp_OnSpeakerOp(bool enabled, std::int32_t code);

  std::uint32_t GetCategoryForTesting() const { return category_; }

 private:
  ~AVAudioWrapper() override;
  // The main-thread and started checks; false (logged) when one fails.
  bool Checked();
  // A new adapter around `completion` (flag clear: a call on the main thread runs at once).
  static AVAudioWrapperCallbackOnMainThread* Adapter(AVEnableCallbackSafe* completion);

  AVObjectPtr<AVAudioOpPort> op_;       // null when no factory is registered
  AVObjectPtr<IAudioOpSinkPort> sink_;  // one reference
  std::atomic<AVAudioWrapperCallbackOnMainThread*> mic_completion_{nullptr};      // one ref
  std::atomic<AVAudioWrapperCallbackOnMainThread*> speaker_completion_{nullptr};  // one ref
  std::uint32_t category_ = 1;                                                    // main thread
};

}  // namespace morvane::av
