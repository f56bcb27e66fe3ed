#pragma once
// The data observer as the engine core sees it: the operations the engine's nodes and the engine
// state call on the process-wide observer. The observer registers itself here when it is
// created and clears the registration when it is destroyed; with none registered every data
// source counts as off and callers skip the call. Tests register fakes.
//
// Thread safety: `GetInstance` and `SetInstance` from any thread; the observer's own operations
// say what they guard.

#include <cstdint>

#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CObserverPort {
 public:
  virtual ~CObserverPort() = default;

  // Re-creates the loopback source's ring with `size` bytes (kept when the size is unchanged).
  virtual void ReInitRingbufSize(int size) = 0;
  // The status line of data source `src` (0..12) for the statistics text.
  virtual const char* FormatSrcStatLine(int src) = 0;

  // Device-path operations; an observer without them has every source off.
  // Whether data source `src` (0..12) is switched on.
  virtual bool IsSrcOn(int src) { return false; }
  // Reads `bytes` of the loopback source as 48000 Hz mono 16-bit into `out`: 0, or -1 when the
  // source is paused, stopped, empty, at another rate or holds fewer bytes.
  virtual int ReadLoopbackSamples(std::int16_t* out, int bytes) { return -1; }
  // The render path is ready (the render node base's render-ready signal).
  virtual void OnRenderReady() {}
  // Whether the voice-change effect is active.
  virtual bool IsVoiceChangeOn() { return false; }
  // Appends `samples` 16-bit samples (at `rate`, `channels`) to the loopback source.
  virtual int WriteLoopbackSamples(const std::int16_t* data, int samples, int rate, int channels) {
    return -1;
  }
  // Bytes the loopback source holds.
  virtual int LoopbackBufferedBytes() { return 0; }
  // Hands one 20-ms frame of source `src` to the observer.
  virtual int WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                              int bits) {
    return -1;
  }

  // Engine-level switches the talk topology and the engine object use.
  // The engine-paused flag (set by the topology's pause, cleared by a resume or a stop); an
  // atomic in the observer, read by the packet paths without a lock.
  virtual bool IsEnginePaused() { return false; }
  virtual void SetEnginePaused(bool paused) {}
  // Whether external capture data waits in the mix-to-send or synchronous mix sources.
  virtual bool HasCaptureSrcData() { return false; }
  virtual int SetDataSrc(int src, bool on) { return -1; }
  virtual int MuteDataSrc(int src, bool mute) { return -1; }
  virtual int UnregAll(int src) { return -1; }
  virtual int GetSrcRingCapacity(int src) { return 0; }
  virtual int GetSrcRingUsed(int src) { return 0; }
  // Asks the pre-processing node to send a short silent tail before the microphone stops.
  virtual void SetDelayedMicStop() {}
  // The observer's worker: started by the topology's start, stopped (joined, rings emptied) by
  // its stop; `WakeWorker` signals its semaphore after a resume.
  virtual void StartWorker() {}
  virtual void StopWorker() {}
  virtual void WakeWorker() {}

  // "velm_do", "velm_fileAccompany" or "velm_EFFECT": the observer's interface of that name.
  virtual void* GetNamedInterface(const char* name) { return nullptr; }

  // Emitted when the mix-to-send or synchronous mix source is switched (on that thread).
  platform::Signal<> m_sigDataSrcChanged;

  static CObserverPort* GetInstance();
  static void SetInstance(CObserverPort* observer);
};

}  // namespace VELM_AACLIB_SDK
