#pragma once
// Drives the process-wide audio engine directly, without the media engine or a room: `init`
// opens the instance and starts its talk graph; microphone and speaker switches run on the AV
// SDK's worker thread and report to the owner's `IAudioOpSink`.
//
// Threads: the owner calls from the main thread; `enableMic` / `enableSpeaker` hop to the
// worker thread (a switch queued for a destroyed op is dropped). The op lock guards the engine
// members and the sink; the engine's interfaces and the sink are called outside it. A call into
// the engine counts as in use from the moment its interface is read under the lock until it
// returns: `uninit` takes the interfaces away at once (a later call finds none) and waits until
// the uses on other threads have ended before it stops and destroys the engine. `init` marks the
// op as starting while it brings the engine up without the lock; calls meanwhile find no engine
// and a second `init` changes nothing.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/IAVGAudioOp.h"
#include "av/engine/Include/VELMInstance.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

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
  class EngineUse;
  // One switch: mic true for the microphone.
  void Switch(bool mic, std::uint8_t enable);
  // Under m_lock: waits until no call into the engine is in use on another thread.
  void WaitForEngineUses(std::unique_lock<std::mutex>& lock);

  std::mutex m_lock;
  std::condition_variable m_usesEnded;
  std::vector<std::uint32_t> m_engineUses;  // thread ids of calls in use; guarded by m_lock
  bool m_starting = false;                  // init is bringing the engine up; guarded by m_lock
  std::uint8_t m_inited = 0;                // guarded by m_lock
  CVELMInstance* m_pInstance = nullptr;     // one instance reference; guarded by m_lock
  IVELMTalk* m_pTalk = nullptr;             // guarded by m_lock
  IVELMData* m_pData = nullptr;             // guarded by m_lock
  AVObjectPtr<IAudioOpSink> m_sink;         // guarded by m_lock
  std::uint32_t m_category = 1;             // guarded by m_lock
};

}  // namespace morvane::av
