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

// The audio format record handed to the observer's sources and signals.
struct VelmAudioParam {
  std::int32_t sampleRate = 0;
  std::int32_t channels = 0;
  std::int32_t bitsPerSample = 16;
};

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
  // The engine-paused flag: while set, the network source ignores packets and the network sink
  // drops what it would send.
  virtual bool IsEnginePaused() { return false; }
  // The delayed microphone stop: while set, the pre-processing node sends a short tail of
  // silent frames after the microphone was closed, then clears it.
  virtual bool IsDelayedMicStop() { return false; }
  virtual void ClearDelayedMicStop() {}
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
  // Takes one 20-ms frame of source `src` converted to (rate, channels): 0, or -1 with `out`
  // untouched (off, paused, empty, or `bytes` not rate x channels / 25).
  virtual int ReadSrcRingBuf(int src, void* out, int bytes, int rate, int channels) { return -1; }
  // The mixers' on-demand pull of source 1 or 3 when its ring ran dry.
  virtual void PullMixSrc(int src) {}
  // Whether source 1 or 7 is on with a registration (the capture path must run).
  virtual bool HasCaptureSrcData() { return false; }
  virtual bool IsLoopbackSrcOn() { return false; }
  // One decoded 20-ms frame of a remote user for source 5 (the frame may be gained in place):
  // the whole delivery runs under the source's lock, callbacks included. 0, or -1 when nothing
  // was delivered (off, a user the source does not list, a frame not of 20 ms, no callback).
  virtual int NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow, std::int16_t* frame,
                              int bytes, int rate, int channels) {
    return -1;
  }
  // User voice processing of a 10- or 20-ms capture frame on source 6, in place.
  virtual void UserDefinedVoiceDispose(int src, void* data, int bytes, int rate, int channels) {}
  // The voice changer on a 10- or 20-ms 16-bit capture frame, in place.
  virtual void VoiceChange(void* data, int bytes, int rate, int channels) {}
  // One encoded AAC record of source 8, stored whole or not at all.
  virtual int WriteRawRecord(const void* record, int bytes) { return -1; }
  // Reads and clears the flag set when the send-side mix source was switched off.
  virtual bool TakeSendMixOff() { return false; }

  // Engine-level switches the talk topology and the engine object use.
  // The engine-paused flag's setter (the topology's pause, cleared by a resume or a stop).
  virtual void SetEnginePaused(bool paused) {}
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
