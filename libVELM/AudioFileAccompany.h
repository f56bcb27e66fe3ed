#pragma once
// One audio-file player of the data observer: index 0 is the main accompaniment, 1..10 the
// sound-effect players. A decode thread reads the file (48 kHz stereo 16-bit, scaled by 0.43)
// into a play ring and a send ring; two data callbacks hand 20-ms frames from them to the pull
// sources "eMixToPlay" (3, always registered) and "eMixToSend" (1, when started with loopback).
// The send ring starts with four silent frames, so the send mix runs 80 ms behind the play mix.
//
// States: Stop -> Play (start) -> Pause (pause) -> Play (resume); Play -> DuckerOut (a stop with
// a fade, or the automatic duck-out near the end) ; any -> Stop (a stop now). The play end is set
// when the last loop's last buffered frame has played, or when a duck-out's frames run out; the
// observer's pump stops a player whose play end is 220 ms old.
//
// Codes: StartAccompany 0, -1 (file not opened), -2 (format not supported), -4 (loop count 0),
// -6 (no thread). StopAccompany 0, 1 (too little left to fade: stopped now), 2 (a fade already
// runs), 3 (a raised fade time but play already ended: stopped now), -4 (negative time).
// PauseAccompany / ResumeAccompany 0, -7 in the wrong state. SeekTo 0, -1.
//
// Locks: `m_opLock` serialises the caller's operations (start, stop, pause, resume, seek,
// volumes) and is held while they call the observer; the callbacks never take it. `m_lock`
// guards the state changes and is never held while calling the observer; the callbacks take
// it only with a try-lock (the automatic duck-out waits for the next frame when it is busy), so
// no lock cycle forms with the observer's source locks under which the callbacks run.
// `m_frameLock` guards the two rings and the fader for one frame's copy. Counters and flags that
// the callbacks read are atomics. `m_decLock` guards the decoder between the decode thread and a
// seek.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libSpeechEngine/include/VELMDataInterface.h"

namespace VELM_AACLIB_SDK {

class CAudioFileDecoder;
class CByteRingBuf;
class CVELMDataObserver;

// A linear fade to -26 dB over a given number of frames; the gain holds at the floor after.
struct DuckOutFader {
  static constexpr float kFloor = 0.0501187f;
  float gain = 1.0f;
  float step = 0.0f;
  // The fade reaches the floor after `frames` steps (at least 1).
  void Prepare(int frames);
  void Step() { gain = gain + step < kFloor ? kFloor : gain + step; }
  void Apply(std::int16_t* samples, int count) const;
};

constexpr int kAccompanyPlayers = 11;

class CAudioFileAccompany final : public CSysThread {
 public:
  enum State {
    KAccompanyState_Stop = 0,
    KAccompanyState_Play,
    KAccompanyState_Pause,
    KAccompanyState_DuckerOut
  };
  using DataCallback = CVELMDataInterface::DataCallback;

  CAudioFileAccompany(int index, CVELMDataObserver* observer);
  ~CAudioFileAccompany() override;

  int StartAccompany(const char* path, bool loopback, int loopCount, int duckerOutTimeMs,
                     double volume);
  int StopAccompany(int duckerOutTimeMs);
  int PauseAccompany();
  int ResumeAccompany();
  // 0 for which 0 (the send mix) or 1 (the play mix), -1 otherwise.
  int EnableSrc(int which, int enable);
  // Moves playback to `timeMs` into the file (frames already buffered still play first).
  int SeekTo(int timeMs);
  void SetGlobalVolume(double volume);
  void SetSoundIdVolume(double volume);
  double GlobalVolume() const { return m_nGlobalVolume.load(); }
  int GetFileTotalTimeMs() const { return m_fileMs.load(); }
  int GetCurPlayedTimeMs() const { return m_nCurPlayedTimeMS.load(); }
  int DecodedMs() const { return m_decodedMs.load(); }
  bool IsPlayEnd() const { return m_bPlayEnd.load(); }
  int State() const { return m_eCurState.load(); }
  bool IsPlayEndTimedOut();
  // The pump's end check: stops the player (duck-out 0) when its play end is 220 ms old; with
  // `logSlot` >= 0 the stop is logged under that slot number.
  bool StopIfPlayEndTimedOut(int logSlot);
  int Index() const { return m_nIndex; }

  // The callbacks' work (pump thread and mix nodes, under the observer's source locks).
  int ReadOneFrameMixToPlay(unsigned char* buf, int* len, CVELMDataInterface::audio_param* ap);
  int ReadOneFrameMixToSend(unsigned char* buf, int* len, CVELMDataInterface::audio_param* ap);
  // Index 0..10; null (with a line) otherwise.
  static DataCallback GetAudioDataCbForSrcMixToPlay(int index);
  static DataCallback GetAudioDataCbForSrcMixToSend(int index);

  int PlayRingFramesForTesting();
  bool DecodeEndForTesting() const { return m_bDecodeEnd.load(); }
  float FaderGainForTesting();

  // The decode thread.
  int ThreadProc() override;

 private:
  // Under m_opLock and m_lock: marks the player stopped and tears the thread, decoder and rings
  // down. The callbacks' unregistration is the caller's, after m_lock is released.
  void StopNowLocked();
  void UnregisterCallbacks();
  float ClampedGain(double gain, const char* operation) const;
  void ApplyGain(float gain);
  // The automatic duck-out near the end of the last loop; runs in the play callback.
  void AutoDuckerOut();
  bool IsEnoughToDuckOut(int t);
  void MarkPlayEnd(std::int64_t endMs);

  const int m_nIndex;
  CVELMDataObserver* const m_observer;
  std::unique_ptr<CAudioFileDecoder> m_decoder;  // guarded by m_decLock once the thread runs
  std::mutex m_decLock;
  DuckOutFader m_fader;  // guarded by m_frameLock
  CVELMDataInterface::audio_param m_format{48000, 2, 16};
  std::unique_ptr<CByteRingBuf> m_sendRing;  // guarded by m_frameLock
  std::unique_ptr<CByteRingBuf> m_playRing;  // guarded by m_frameLock
  std::mutex m_frameLock;
  std::unique_ptr<std::int16_t[]> m_decodeBuffer;  // 16384 bytes, decode thread only
  std::atomic<int> m_frameBytes{0};
  std::atomic<bool> m_bStopped{true};
  CSysLock m_opLock;
  CSysLock m_lock;
  SysSemHandle m_wake = nullptr;
  std::atomic<int> m_eCurState{KAccompanyState_Stop};
  std::atomic<int> m_nCurPlayedTimeMS{0};
  std::atomic<int> m_decodedMs{0};
  int m_loopDecodedMs = 0;  // ms decoded since the file was last opened or sought; m_decLock
  std::atomic<int> m_nLoopPlayCount{0};
  std::atomic<int> m_nConstLoopPlayCount{0};
  std::atomic<int> m_fileMs{0};
  char m_path[512] = {};
  std::atomic<int> m_duckFrames{0};
  std::atomic<bool> m_bPlayEnd{true};
  std::atomic<bool> m_bDecodeEnd{false};
  std::atomic<bool> m_bEndTimeSet{false};
  std::atomic<std::int64_t> m_endTimeMs{0};
  int m_insertFrames = 4;
  bool m_bAdaptorRecPlayGap = false;
  std::atomic<int> m_duckerOutTimeMs{0};
  std::atomic<bool> m_bAutoDuckStarted{false};
  std::atomic<double> m_nGlobalVolume{1.0};
  std::atomic<double> m_nSoundIdVolume{1.0};
  std::atomic<bool> m_nMuteMixToPlay{false};
  std::atomic<bool> m_nMuteMixToSend{false};
  bool m_bSendRegistered = false;  // m_opLock
};

}  // namespace VELM_AACLIB_SDK
