#pragma once
// Drives the process-wide audio engine directly, without the media engine or a room: `init`
// opens the instance and starts its talk graph; microphone and speaker switches run on the AV
// SDK's worker thread and report to the owner's `IAudioOpSink`.
//
// Threads: the owner calls from the main thread; `enableMic` / `enableSpeaker` hop to the
// worker thread (a switch queued for a destroyed op is dropped). The op lock guards the engine
// members and the sink; sink calls are made outside it.

#include <cstdint>
#include <mutex>
#include <string>

#include "av/client/AVObjectPtr.h"
#include "av/client/AVThreadObjects.h"
#include "av/engine/AudioLogic/VELMInstance.h"

namespace morvane::av {

class IAudioOpSink : public AVObject {
 public:
  virtual void AudioOp_OnMicOp(std::uint8_t state, std::uint32_t result) = 0;
  virtual void AudioOp_OnSpeakerOp(std::uint8_t state, std::uint32_t result) = 0;
};

class CAVGAudioOp : public AVWorkerThreadObjectRefCount {
 public:
  CAVGAudioOp();
  ~CAVGAudioOp() override;

  void SetSink(IAudioOpSink* sink);
  void init(std::uint32_t audioCategory, IAudioOpSink* sink);
  bool uninit();
  bool uninit_simple();
  bool isInited();
  void enableMic(std::uint8_t enable);
  void enableSpeaker(std::uint8_t enable);
  bool enableLoopback(std::uint8_t enable);
  std::uint32_t setVoiceChangeType(std::uint32_t type);
  std::uint32_t changeAudioCategory(std::uint32_t category);
  std::uint32_t getAudioCategory();
  static void AudioEngineLog(const char* text);

 private:
  // One switch: mic true for the microphone.
  void Switch(bool mic, std::uint8_t enable);

  std::mutex m_lock;
  std::uint8_t m_inited = 0;             // guarded by m_lock
  CVELMInstance* m_pInstance = nullptr;  // one instance reference; guarded by m_lock
  IVELMTalk* m_pTalk = nullptr;          // guarded by m_lock
  IVELMData* m_pData = nullptr;          // guarded by m_lock
  AVObjectPtr<IAudioOpSink> m_sink;      // guarded by m_lock
  std::uint32_t m_category = 1;          // guarded by m_lock
};

}  // namespace morvane::av
