/*
 * Plays an audio file into two mixes, the local play mix and, on request, the send mix. A decode
 * thread reads 20 ms frames, lowers their level and writes each into two ring buffers. The
 * observer's callbacks drain the rings, and the play side drives the clock, the fade-out and the
 * thread's wake-ups. Start, stop, pause, seek and volume calls run one at a time under m_opLock;
 * m_lock guards state changes, m_decLock the decoder, m_frameLock the rings and fader. An ended
 * player stays registered until StopIfPlayEndTimedOut or another stop tears it down.
 */
#include "libVELM/AudioFileAccompany.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioFileDecoder.h"
#include "libSpeechEngine/ByteRingBuf.h"
#include "libVELM/VELMDataObserver.h"

namespace VELM_AACLIB_SDK {

namespace {

// Counted in bytes, so the buffer holds half as many 16-bit samples; one 48000 Hz stereo frame
// takes 3840 bytes of it.
constexpr int kAccompanyDecodeBytes = 16384;
constexpr int kAccompanyRingFrames = 20;
constexpr int kAccompanyPlayAhead = 10;  // frames the decode thread keeps ready
// Time between the marked end of play and the stop, in which the send mix can still hand out its
// delayed frames.
constexpr int kAccompanyEndGraceMs = 220;
constexpr float kAccompanyMaxGain = 30.0f;

std::int64_t AccompanyNowMs() { return static_cast<std::int64_t>(SysGetTickCount()); }

// The context carries the player pointer given at registration; without a context the callbacks
// answer -1.
CAudioFileAccompany* AccompanyOf(CallbackContext* ctx) {
  return ctx != nullptr ? static_cast<CAudioFileAccompany*>(ctx->userData) : nullptr;
}

template <int kIndex>
int AccompanyPlayCb(int, unsigned char* buf, int* len, CVELMDataInterface::audio_param* ap,
                    CallbackContext* ctx) {
  CAudioFileAccompany* player = AccompanyOf(ctx);
  return player != nullptr ? player->ReadOneFrameMixToPlay(buf, len, ap) : -1;
}

template <int kIndex>
int AccompanySendCb(int, unsigned char* buf, int* len, CVELMDataInterface::audio_param* ap,
                    CallbackContext* ctx) {
  CAudioFileAccompany* player = AccompanyOf(ctx);
  return player != nullptr ? player->ReadOneFrameMixToSend(buf, len, ap) : -1;
}

// One distinct function per index, so each player is its own registration on a source.
template <int... I>
constexpr std::array<CVELMDataInterface::DataCallback, sizeof...(I)> AccompanyPlayCbs(
    std::integer_sequence<int, I...>) {
  return {&AccompanyPlayCb<I>...};
}
template <int... I>
constexpr std::array<CVELMDataInterface::DataCallback, sizeof...(I)> AccompanySendCbs(
    std::integer_sequence<int, I...>) {
  return {&AccompanySendCb<I>...};
}
constexpr auto kAccompanyPlayCbs =
    AccompanyPlayCbs(std::make_integer_sequence<int, kAccompanyPlayers>{});
constexpr auto kAccompanySendCbs =
    AccompanySendCbs(std::make_integer_sequence<int, kAccompanyPlayers>{});

}  // namespace

// Sets up a linear fall from 1 to kFloor: with 10 frames, each step is a tenth of the distance. A
// count of zero or less is taken as 1, which keeps the division defined.
void DuckOutFader::Prepare(int frames) {
  gain = 1.0f;
  step = -(1.0f - kFloor) / static_cast<float>(std::max(frames, 1));
}

// One gain holds for the whole block and is left unchanged, so both mixes can use it. It must not
// exceed 1, or the product may not fit 16 bits; the cast drops the fraction.
void DuckOutFader::Apply(std::int16_t* samples, int count) const {
  for (int i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(samples[i] * gain);
}

CAudioFileAccompany::CAudioFileAccompany(int index, CVELMDataObserver* observer)
    : CSysThread("AudioFileAccompany"),
      m_nIndex(index),
      m_observer(observer),
      m_decodeBuffer(new std::int16_t[kAccompanyDecodeBytes / 2]) {
  m_wake = SysSemCreate();
}

// The stop joins the decode thread, which waits on m_wake, so it must come before the semaphore is
// destroyed.
CAudioFileAccompany::~CAudioFileAccompany() {
  StopAccompany(0);
  SysSemDestroyHandle(&m_wake);
}

// The same index yields the same function, so a later volume change or unregistration names the
// callback that was registered at the start.
CVELMDataInterface::DataCallback CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(int index) {
  if (index < 0 || index >= kAccompanyPlayers) {
    VELM_LOG(0, "[ERROR] %s !!! index: %d", "GetAudioDataCbForSrcMixToPlay", index);
    return nullptr;
  }
  return kAccompanyPlayCbs[static_cast<std::size_t>(index)];
}

CVELMDataInterface::DataCallback CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(int index) {
  if (index < 0 || index >= kAccompanyPlayers) {
    VELM_LOG(0, "[ERROR] %s !!! index: %d", "GetAudioDataCbForSrcMixToSend", index);
    return nullptr;
  }
  return kAccompanySendCbs[static_cast<std::size_t>(index)];
}

// Limits upward only: 48.0 becomes 30.0, while zero and negative values pass unchanged.
float CAudioFileAccompany::ClampedGain(double gain, const char* operation) const {
  if (gain > kAccompanyMaxGain) {
    VELM_LOG(1, "%s, gain is too large, change %lf to 30.0", operation, gain);
    return kAccompanyMaxGain;
  }
  return static_cast<float>(gain);
}

// Source 3 is the play mix and source 1 the send mix; the send volume is set even if that callback
// was not registered.
void CAudioFileAccompany::ApplyGain(float gain) {
  m_observer->SetAudioDataVolume(3, GetAudioDataCbForSrcMixToPlay(m_nIndex), gain);
  m_observer->SetAudioDataVolume(1, GetAudioDataCbForSrcMixToSend(m_nIndex), gain);
}

// Returns 0 on success, -1 if the file can't be opened, -2 for an unsupported format, -4 for a
// loop count of 0 and -6 if the thread can't be created. m_opLock must let its holder take it
// again, because the nested StopAccompany does so.
int CAudioFileAccompany::StartAccompany(const char* path, bool loopback, int loopCount,
                                        int duckerOutTimeMs, double volume) {
  CSysAutoLock op(&m_opLock);
  // The stop comes before the argument check, so even a call refused with -4 ends what was
  // playing.
  StopAccompany(0);
  VELM_LOG(2,
           "StartAccompany m_nIndex: %d, path = %s loopback %s LoopCount = %d  nDuckerOutTimeMs = "
           "%d fVol = %lf",
           m_nIndex, path != nullptr ? path : "(null)", loopback ? "true" : "false", loopCount,
           duckerOutTimeMs, volume);
  if (loopCount == 0) return -4;
  float gain = 0.0f;
  {
    CSysAutoLock guard(&m_lock);
    if (!m_bStopped.load()) {
      VELM_LOG(2,
               "[Info][AudioFileAccompany] m_nIndex: %d, AudioFileAccompany is already working\n",
               m_nIndex);
      return 0;
    }
    // Kept because the decode thread opens the file again for each further loop.
    std::snprintf(m_path, sizeof(m_path), "%s", path != nullptr ? path : "");
    m_bStopped.store(false);
    m_bEndTimeSet.store(false);
    m_endTimeMs.store(0);
    m_duckFrames.store(0);
    // Replaces the sound's own volume, whereas the global volume carries over from earlier calls.
    m_nSoundIdVolume.store(volume);
    gain = ClampedGain(volume * m_nGlobalVolume.load(), "StartAccompany");
    if (!m_decoder) m_decoder = std::make_unique<CiOSAudioFileDecoder>();
    m_decoder->SetIndex(m_nIndex);
    // A null path takes the same route as a file that can't be opened and ends in -1.
    const int open = path != nullptr ? m_decoder->OpenFile(path) : -1;
    if (open != 0) {
      m_bStopped.store(true);
      VELM_LOG(0, "m_nIndex: %d, OpenFile %s failed,,File may be not exit or format not support",
               m_nIndex, m_path);
      m_decoder->CloseFile();
      m_decoder.reset();
      if (open == -2) {
        VELM_LOG(0, "m_nIndex: %d, OpenFile Failed!!, EAccompyErrorFileForamtNotSupport", m_nIndex);
        return -2;
      }
      return -1;
    }
    int rate = 0, channels = 0, bits = 0;
    m_decoder->GetClientFormat(&rate, &channels, &bits);
    m_format = {rate, channels, bits};
    // Bytes in 20 ms of 16-bit audio, that is rate * channels * 2 / 50: 3528 at 44100 Hz stereo.
    const int frameBytes = rate * channels / 25;
    m_frameBytes.store(frameBytes);
    const int totalFrames = m_decoder->GetRealTotalFrames();
    // The product needs 64 bits: 3000000 frames * 1000 exceeds an int, though the result at 48000
    // Hz is only 62500 ms.
    m_fileMs.store(rate > 0 ? static_cast<int>(static_cast<std::int64_t>(totalFrames) * 1000 / rate)
                            : 0);
    m_loopDecodedMs = 0;
    {
      std::lock_guard<std::mutex> frames(m_frameLock);
      // The extra room takes the silence written below, which delays the send mix by
      // m_insertFrames * 20 ms, so 4 frames delay it by 80 ms.
      m_sendRing =
          std::make_unique<CByteRingBuf>(frameBytes * (m_insertFrames + kAccompanyRingFrames));
      m_playRing = std::make_unique<CByteRingBuf>(frameBytes * kAccompanyRingFrames);
      VELM_LOG(2, "%s, m_nIndex: %d, insert frame: %d, time: %d, AdaptorRecPlayGap: %s",
               "StartAccompany", m_nIndex, m_insertFrames, m_insertFrames * 20,
               m_bAdaptorRecPlayGap ? "YES" : "NO");
      std::memset(m_decodeBuffer.get(), 0, kAccompanyDecodeBytes);
      for (int i = 0; i < m_insertFrames; ++i) {
        CByteRingBuf::Write(m_sendRing.get(), m_decodeBuffer.get(), frameBytes);
      }
      // Brings the gain back to 1, so an earlier fade doesn't carry over.
      m_fader.Prepare(1);
    }
    m_nCurPlayedTimeMS.store(0);
    m_decodedMs.store(0);
    // The first count runs down as passes end; the second stays fixed, since the total play time
    // is computed from it.
    m_nLoopPlayCount.store(loopCount);
    m_nConstLoopPlayCount.store(loopCount);
    m_duckerOutTimeMs.store(duckerOutTimeMs);
    m_bAutoDuckStarted.store(false);
    m_bDecodeEnd.store(false);
    m_bPlayEnd.store(false);
    m_eCurState.store(KAccompanyState_Play);
    // The thread reads the rings, counters and flags at once, so they are all set before it is
    // created.
    const int rval = CreateThread();
    if (rval != 0) {
      VELM_LOG(0,
               "[Info][Accompany] m_nIndex: %d, Create AudioFileAccompany Thread Fail, rval: %d\n",
               m_nIndex, rval);
      // The stopped state is put back by hand, as there is no thread to join and no callback
      // registered by this call.
      m_bStopped.store(true);
      m_eCurState.store(KAccompanyState_Stop);
      m_bPlayEnd.store(true);
      m_decoder->CloseFile();
      m_decoder.reset();
      std::lock_guard<std::mutex> frames(m_frameLock);
      m_sendRing.reset();
      m_playRing.reset();
      return -6;
    }
  }
  // The observer is called with m_lock released: its source locks are taken around the
  // callbacks, which take m_lock themselves (with a try-lock).
  m_bSendRegistered = loopback;
  if (loopback) {
    m_observer->RegisterDataCallbackWithVolume(1, GetAudioDataCbForSrcMixToSend(m_nIndex), this,
                                               gain);
  }
  m_observer->RegisterDataCallbackWithVolume(3, GetAudioDataCbForSrcMixToPlay(m_nIndex), this,
                                             gain);
  VELM_LOG(2,
           "[Info][Accompany] m_nIndex: %d, Create Accompany Thread Success and Accompany start "
           "working\n",
           m_nIndex);
  return 0;
}

// Runs until it is stopped, the last pass ends or a reopen fails. It must not take m_lock or
// m_opLock, because StopNowLocked joins this thread while its caller holds both.
int CAudioFileAccompany::ThreadProc() {
  while (!m_bStopped.load()) {
    const int frameBytes = m_frameBytes.load();
    bool full = false;
    {
      std::lock_guard<std::mutex> frames(m_frameLock);
      // Only the play ring sets the pace: 10 stored frames, or 200 ms, count as full. The send
      // ring is not looked at.
      full = m_playRing == nullptr || m_playRing->Stored() >= frameBytes * kAccompanyPlayAhead;
    }
    if (full) {
      if (m_bStopped.load()) return 0;
      // The play callback signals after its read, and StopNowLocked when stopping. While paused
      // the callback returns before signalling, so the thread sleeps here once the ring is full.
      SysSemWait(m_wake);
      continue;
    }
    if (m_bStopped.load()) return 0;
    // Keeps SeekTo away from the decoder during a read or a reopen. Here and in SeekTo m_frameLock
    // is taken inside this lock; the reverse order could deadlock.
    std::lock_guard<std::mutex> dec(m_decLock);
    const int got = m_decoder->ReadFile(m_decodeBuffer.get(), frameBytes);
    if (got > 0) {
      std::int16_t* x = m_decodeBuffer.get();
      // Lowers each sample to 43 percent before either ring gets it: 32767 becomes 14089. Fade and
      // volume act later, on top of this.
      for (int i = 0; i < frameBytes / 2; ++i) x[i] = static_cast<std::int16_t>(x[i] * 0.43);
      m_decodedMs += 20;
      m_loopDecodedMs += 20;
      std::lock_guard<std::mutex> frames(m_frameLock);
      CByteRingBuf::Write(m_sendRing.get(), x, frameBytes);
      CByteRingBuf::Write(m_playRing.get(), x, frameBytes);
      continue;
    }
    int loops = m_nLoopPlayCount.load();
    // A read result of zero or less ends a pass. A count of 2 drops to 1 and the file is reopened;
    // at the next end it drops to 0 and decoding stops. A count of -1 is left alone and loops on,
    // while other negative counts end after one pass.
    if (loops > 0) m_nLoopPlayCount.store(--loops);
    if (loops <= 0 && loops != -1) {
      VELM_LOG(2, "m_nIndex %d, Read File End, !!, currentPlay: %u, currentDec: %u, file: %u",
               m_nIndex, static_cast<unsigned>(m_nCurPlayedTimeMS.load()),
               static_cast<unsigned>(m_decodedMs.load()), static_cast<unsigned>(m_fileMs.load()));
      // The play end follows once the play callback has handed out the last buffered frame.
      m_bDecodeEnd.store(true);
      return 0;
    }
    m_decoder->CloseFile();
    // Holds the position within the current pass, unlike m_decodedMs, which runs on across loops.
    m_loopDecodedMs = 0;
    if (m_decoder->OpenFile(m_path) != 0) {
      VELM_LOG(0, "m_nIndex %d, SysThreadProc ReOpenFile failed,%s, m_nLoopPlayCount: %d", m_nIndex,
               m_path, loops);
      // A failed reopen ends like a normal last pass: frames already in the play ring still play.
      m_bDecodeEnd.store(true);
      return 0;
    }
    VELM_LOG(2, "m_nIndex %d, ReOpenFile succeed,%s, m_nLoopPlayCount: %d", m_nIndex, m_path,
             loops);
  }
  return 0;
}

// m_bPlayEnd is set last, so code that sees it set also finds the matching end time.
void CAudioFileAccompany::MarkPlayEnd(std::int64_t endMs) {
  VELM_LOG(2, "%s m_bPlayEnd = true, return", "ReadOneFrameMixToPlay");
  m_endTimeMs.store(endMs);
  m_bEndTimeSet.store(true);
  m_bPlayEnd.store(true);
}

// Tells whether t ms of sound remain over all loops. With a 3000 ms file, 2 loops and 5500 ms
// played, a 400 ms fade fits (5900 of 6000) but a 600 ms fade doesn't.
bool CAudioFileAccompany::IsEnoughToDuckOut(int t) {
  const std::int64_t total = static_cast<std::int64_t>(static_cast<unsigned>(m_fileMs.load())) *
                             static_cast<unsigned>(m_nConstLoopPlayCount.load());
  const std::int64_t need = static_cast<std::int64_t>(m_nCurPlayedTimeMS.load()) + t;
  // A count of -1 reads as the largest unsigned count: an endless loop always has enough left.
  if (m_nConstLoopPlayCount.load() < 0 || total >= need) return true;
  VELM_LOG(1, "m_nIndex: %d, StopAccompany File is not Enough to duckerOut,time: (%d,%d - %d)",
           m_nIndex, m_nCurPlayedTimeMS.load(), t, static_cast<int>(total));
  return false;
}

// The play callback calls this before each frame, so the configured fade starts by itself near the
// end of the last loop.
void CAudioFileAccompany::AutoDuckerOut() {
  if (m_bAutoDuckStarted.load()) return;
  const int count = m_nConstLoopPlayCount.load();
  if (count < 0) return;  // an endless loop never nears its end
  const int t = m_duckerOutTimeMs.load();
  const std::int64_t total = static_cast<std::int64_t>(m_fileMs.load()) * count;
  // The 20 stands for the frame about to be played: with 10000 ms in total and a 500 ms fade, the
  // fade starts once 9480 ms have played.
  if (static_cast<std::int64_t>(m_nCurPlayedTimeMS.load()) + 20 + t < total) return;
  // Under the observer's source lock: a busy player lock means the next frame tries again.
  if (m_lock.TryLock() != 0) return;
  // Set before the checks below, so the fade is attempted once per start even if they refuse it.
  m_bAutoDuckStarted.store(true);
  VELM_LOG(2,
           "%s, duckerOutTimeMs: %d, m_nCurPlayedTimeMS: %d, totalFileMs*Count: %d, "
           "m_nConstLoopPlayCount: %d\n",
           "AutoDuckerOut", t, m_nCurPlayedTimeMS.load(), static_cast<int>(total), count);
  if (m_bStopped.load()) {
    VELM_LOG(2, "[Info][Accompany] Accompany already exit\n");
  } else if (m_duckFrames.load() == 0 && t >= 1) {
    int time = t;
    if (time < 20) {
      VELM_LOG(1,
               "[Warning]StopAccompany, startDucker duckerOutTimeMs: %d < 20ms,we will set to 20\n",
               time);
      time = 20;
    }
    if (!m_bPlayEnd.load() && IsEnoughToDuckOut(time)) {
      {
        std::lock_guard<std::mutex> frames(m_frameLock);
        m_fader.Prepare(time / 20);
      }
      // The fader is prepared before this count lets the play callback step it and before the
      // state makes the send callback apply it. A 500 ms fade counts 25 frames.
      m_duckFrames.store(time / 20);
      VELM_LOG(2, "AutoDuckerOut, startDucker duckerOutTimeMs: %d\n", time);
      m_eCurState.store(KAccompanyState_DuckerOut);
    }
  }
  m_lock.Unlock();
}

int CAudioFileAccompany::ReadOneFrameMixToPlay(unsigned char* buf, int* len,
                                               CVELMDataInterface::audio_param* ap) {
  const int state = m_eCurState.load();
  if (state != KAccompanyState_Play && state != KAccompanyState_DuckerOut) {
    if (len != nullptr) *len = 0;
    return -1;
  }
  if (m_bPlayEnd.load()) return -1;  // said once, when the end is marked
  if (buf == nullptr || len == nullptr || ap == nullptr) return -1;
  AutoDuckerOut();
  const int frameBytes = m_frameBytes.load();
  int result = -1;
  bool drained = false;
  // Read after AutoDuckerOut, so a fade started there already applies to this frame.
  const bool ducking = m_duckFrames.load() > 0;
  {
    std::lock_guard<std::mutex> frames(m_frameLock);
    // If the ring holds less than a frame, the call returns -1 and the play time stands still,
    // since only delivered frames count.
    if (m_playRing != nullptr && frameBytes > 0 && m_playRing->Stored() >= frameBytes) {
      CByteRingBuf::Read(m_playRing.get(), buf, frameBytes);
      if (ducking) {
        // The play mix steps the fade once per 20 ms; the send mix applies the gain it reached.
        m_fader.Step();
        m_fader.Apply(reinterpret_cast<std::int16_t*>(buf), frameBytes / 2);
      }
      *len = frameBytes;
      *ap = m_format;
      m_nCurPlayedTimeMS += 20;
      result = 0;
    }
    drained = m_playRing == nullptr || m_playRing->Stored() < frameBytes;
  }
  // Sent even when no frame was read, because an empty ring needs the decoder most.
  SysSemSignal(m_wake);
  // The count falls on each call during a fade, with or without data, so a short ring doesn't
  // prolong the fade.
  if (ducking && --m_duckFrames == 0) {
    VELM_LOG(2, "DuckerOut End");
    // Setting the end 220 ms back makes the grace time count as over, so the next check can stop
    // the player at once. A natural end gets the full wait.
    MarkPlayEnd(AccompanyNowMs() - kAccompanyEndGraceMs);
  } else if (drained && m_bDecodeEnd.load() && !m_bPlayEnd.load()) {
    // The last loop's last frame has played.
    MarkPlayEnd(AccompanyNowMs());
  }
  // Muting clears the data after the bookkeeping, so the file moves on silently and unmuting joins
  // in at the current position.
  if (result == 0 && m_nMuteMixToPlay.load())
    std::memset(buf, 0, static_cast<std::size_t>(frameBytes));
  return result;
}

// Unlike the play side, this neither wakes the decode thread nor advances the play time, so
// progress through the file doesn't depend on the send mix.
int CAudioFileAccompany::ReadOneFrameMixToSend(unsigned char* buf, int* len,
                                               CVELMDataInterface::audio_param* ap) {
  const int state = m_eCurState.load();
  if (state != KAccompanyState_Play && state != KAccompanyState_DuckerOut) {
    if (len != nullptr) *len = 0;
    return -1;
  }
  if (buf == nullptr || len == nullptr || ap == nullptr) return -1;
  // The send ring runs 80 ms behind the play ring: after the play end it still holds the file's
  // last frames, which the send mix hands out until the player is stopped.
  const int frameBytes = m_frameBytes.load();
  std::lock_guard<std::mutex> frames(m_frameLock);
  if (m_sendRing == nullptr || frameBytes <= 0 || m_sendRing->Stored() < frameBytes) return -1;
  CByteRingBuf::Read(m_sendRing.get(), buf, frameBytes);
  // The gain is the one the play side has reached now, though these samples are older by the send
  // delay.
  if (m_eCurState.load() == KAccompanyState_DuckerOut) {
    m_fader.Apply(reinterpret_cast<std::int16_t*>(buf), frameBytes / 2);
  }
  *len = frameBytes;
  *ap = m_format;
  if (m_nMuteMixToSend.load()) std::memset(buf, 0, static_cast<std::size_t>(frameBytes));
  return 0;
}

// The caller holds m_lock. The flag, the signal and the join must keep this order: without the
// signal, a thread waiting on a full ring would not wake to see the flag.
void CAudioFileAccompany::StopNowLocked() {
  m_bStopped.store(true);
  m_eCurState.store(KAccompanyState_Stop);
  SysSemSignal(m_wake);
  Join();
  {
    // Released only after the join, because the decode thread uses m_decoder without a null check.
    std::lock_guard<std::mutex> dec(m_decLock);
    if (m_decoder) m_decoder->CloseFile();
    m_decoder.reset();
  }
  {
    // The callbacks are still registered here; the lock lets a running read finish, and a later
    // one finds null rings and returns -1.
    std::lock_guard<std::mutex> frames(m_frameLock);
    m_sendRing.reset();
    m_playRing.reset();
  }
  m_duckFrames.store(0);
  m_fileMs.store(0);  // no decoder, no file length
  VELM_LOG(2, "StopAccompany ok, m_nIndex %d\n", m_nIndex);
  MarkPlayEnd(AccompanyNowMs());
}

// Call this with m_lock released, as for the registration in StartAccompany. Both sources are
// unregistered, whether or not the send mix was in use.
void CAudioFileAccompany::UnregisterCallbacks() {
  m_observer->UnregisterDataCallback(1, GetAudioDataCbForSrcMixToSend(m_nIndex));
  m_observer->UnregisterDataCallback(3, GetAudioDataCbForSrcMixToPlay(m_nIndex));
  m_bSendRegistered = false;
}

// With t = 0 the player stops at once; with t > 0 it fades out first if enough sound is left.
// Returns 0 when stopped or fading, 1 when too little was left to fade, 2 when a fade is already
// running and -4 for a negative time.
int CAudioFileAccompany::StopAccompany(int t) {
  CSysAutoLock op(&m_opLock);
  VELM_LOG(2, "StopAccompany, m_nIndex %d, duckerOutTimeMs: %d\n", m_nIndex, t);
  int result = 0;
  {
    CSysAutoLock guard(&m_lock);
    if (m_bStopped.load()) {
      VELM_LOG(2, "[Info][Accompany] m_nIndex %d, Accompany already exit\n", m_nIndex);
      return 0;
    }
    // A paused player can't fade, because its play callback returns before it counts down
    // m_duckFrames; the fade would never end.
    if (t != 0 && m_eCurState.load() == KAccompanyState_Pause) {
      VELM_LOG(1, "m_eCurState = KAccompanyState_Pause, nDuckerOutTimeMs force to 0!!");
      StopNowLocked();
    } else if (t != 0 && m_duckFrames.load() > 0) {
      return 2;
    } else if (t < 0) {
      return -4;
    } else if (t == 0) {
      StopNowLocked();
    } else {
      bool raised = false;
      if (t < 20) {
        VELM_LOG(1,
                 "[Warning]StopAccompany, m_nIndex %d, startDucker duckerOutTimeMs: %d < 20ms,we "
                 "will set to 20\n",
                 m_nIndex, t);
        t = 20;
        raised = true;
      }
      if (!m_bPlayEnd.load() && IsEnoughToDuckOut(t)) {
        {
          std::lock_guard<std::mutex> frames(m_frameLock);
          m_fader.Prepare(t / 20);
        }
        m_duckFrames.store(t / 20);
        VELM_LOG(2, "StopAccompany, m_nIndex %d, startDucker duckerOutTimeMs: %d\n", m_nIndex, t);
        m_eCurState.store(KAccompanyState_DuckerOut);
        // The callbacks stay registered, since the play callback carries out the fade;
        // StopIfPlayEndTimedOut completes the stop afterwards.
        return 0;
      }
      // Once play has ended the result is 0, or 3 if a time under 20 was raised; otherwise too
      // little sound is left and the result is 1.
      result = m_bPlayEnd.load() ? (raised ? 3 : 0) : 1;
      StopNowLocked();
    }
  }
  UnregisterCallbacks();
  return result;
}

int CAudioFileAccompany::PauseAccompany() {
  CSysAutoLock op(&m_opLock);
  CSysAutoLock guard(&m_lock);
  VELM_LOG(2, "PauseAccompany\n");
  int expected = KAccompanyState_Play;
  // Only plain playing can be paused: during a fade, when stopped or when already paused, the
  // exchange fails and gives -7.
  return m_eCurState.compare_exchange_strong(expected, KAccompanyState_Pause) ? 0 : -7;
}

int CAudioFileAccompany::ResumeAccompany() {
  CSysAutoLock op(&m_opLock);
  CSysAutoLock guard(&m_lock);
  VELM_LOG(2, "ResumeAccompany\n");
  int expected = KAccompanyState_Pause;
  return m_eCurState.compare_exchange_strong(expected, KAccompanyState_Play) ? 0 : -7;
}

// Here 0 is the send mix and 1 the play mix, a different numbering from the observer's sources 1
// and 3. The flags store the opposite of enable and act on the next frame read.
int CAudioFileAccompany::EnableSrc(int which, int enable) {
  if (which == 0) {
    m_nMuteMixToSend.store(enable == 0);
    VELM_LOG(2, "%s, m_nMuteMixToSend: %d", "EnableSrc", enable == 0 ? 1 : 0);
    return 0;
  }
  if (which == 1) {
    m_nMuteMixToPlay.store(enable == 0);
    VELM_LOG(2, "%s, m_nMuteMixToPlay: %d", "EnableSrc", enable == 0 ? 1 : 0);
    return 0;
  }
  VELM_LOG(0, "[ERROR] %s, wrong src: %d !!!", "EnableSrc", which);
  return -1;
}

int CAudioFileAccompany::SeekTo(int timeMs) {
  CSysAutoLock op(&m_opLock);
  const int fileMs = m_fileMs.load();
  // As unsigned, a negative time becomes a huge value, so this one comparison refuses it as well.
  if (static_cast<unsigned>(timeMs) > static_cast<unsigned>(fileMs)) {
    VELM_LOG(0, "[ERROR] %s Failed!! timeMs:%d > totalFileMs:%d", "SeekTo", timeMs, fileMs);
    return -1;
  }
  std::lock_guard<std::mutex> dec(m_decLock);
  if (!m_decoder || m_bStopped.load()) return -1;
  int bufferedMs = 0;
  {
    std::lock_guard<std::mutex> frames(m_frameLock);
    const int frameBytes = m_frameBytes.load();
    // Ten stored frames of 3840 bytes give 38400 * 20 / 3840 = 200 ms.
    if (m_playRing != nullptr && frameBytes > 0)
      bufferedMs = m_playRing->Stored() * 20 / frameBytes;
  }
  // The frames already buffered still play, so the decoder goes to where they end.
  const int target = timeMs + bufferedMs;
  const std::int64_t frame = static_cast<std::int64_t>(target) * m_format.sampleRate / 1000;
  int fileRate = 0;
  m_decoder->GetFileFormat(&fileRate, nullptr, nullptr);
  // Converts from the client rate to the file's own rate: 5200 ms is frame 249600 at 48000 Hz and
  // frame 229320 in a 44100 Hz file.
  const std::int64_t fileFrame =
      m_format.sampleRate > 0 ? frame * fileRate / m_format.sampleRate : 0;
  if (m_decoder->SeekToFrameOffset(fileFrame) != 1) {
    VELM_LOG(0, "[ERROR] %s Failed!! timeMs:%d > totalFileMs:%d", "SeekTo", timeMs, fileMs);
    return -1;
  }
  // The running totals move by the distance jumped, which keeps the time of earlier loops in them.
  // With 1200 ms decoded and a target of 5200, both move by 4000, so a play time of 1000 becomes
  // 5000. A backward seek gives a negative distance.
  const int realSeekMs = target - m_loopDecodedMs;
  m_loopDecodedMs = target;
  m_nCurPlayedTimeMS += realSeekMs;
  m_decodedMs += realSeekMs;
  VELM_LOG(2, "%s, timeMs: %d, realSeekMs: %d", "SeekTo", timeMs, realSeekMs);
  return 0;
}

void CAudioFileAccompany::SetGlobalVolume(double volume) {
  CSysAutoLock op(&m_opLock);
  VELM_LOG(2, "%s %d, volume: %lf, m_nSoundIdVolume: %lf\n", "SetGlobalVolume", m_nIndex, volume,
           m_nSoundIdVolume.load());
  m_nGlobalVolume.store(volume);
  ApplyGain(ClampedGain(volume * m_nSoundIdVolume.load(), "SetGlobalVolume"));
}

// Each volume is stored unclamped and only the product is limited: global 40 with sound 1 gives
// 30, and lowering the sound to 0.5 then gives 20.
void CAudioFileAccompany::SetSoundIdVolume(double volume) {
  CSysAutoLock op(&m_opLock);
  VELM_LOG(2, "%s %d, volume: %lf, m_nGlobalVolume: %lf\n", "SetSoundIdVolume", m_nIndex, volume,
           m_nGlobalVolume.load());
  m_nSoundIdVolume.store(volume);
  ApplyGain(ClampedGain(volume * m_nGlobalVolume.load(), "SetSoundIdVolume"));
}

// The m_bStopped test keeps a player that is already torn down from being reported, as
// StopNowLocked marks a play end too.
bool CAudioFileAccompany::IsPlayEndTimedOut() {
  CSysAutoLock guard(&m_lock);
  return m_bPlayEnd.load() && !m_bStopped.load() && m_bEndTimeSet.load() &&
         AccompanyNowMs() - m_endTimeMs.load() >= kAccompanyEndGraceMs;
}

// Returns true only if this call stopped the player. A negative logSlot leaves out the log line.
bool CAudioFileAccompany::StopIfPlayEndTimedOut(int logSlot) {
  if (!m_bPlayEnd.load() || m_bStopped.load()) return false;
  // The pump never waits for a caller's operation (a start opens a file under this lock): a busy
  // player is looked at on the next turn.
  if (m_opLock.TryLock() != 0) return false;
  bool stopped = false;
  // Decided again under the locks, since a stop or a new start may have run after the first look.
  if (IsPlayEndTimedOut()) {
    if (logSlot >= 0) {
      VELM_LOG(2, "m_nIndex %d, StopAccompany !!, currentPlay: %u, currentDec: %u, file: %u",
               logSlot, static_cast<unsigned>(m_nCurPlayedTimeMS.load()),
               static_cast<unsigned>(m_decodedMs.load()), static_cast<unsigned>(m_fileMs.load()));
    }
    StopAccompany(0);
    stopped = true;
  }
  m_opLock.Unlock();
  return stopped;
}

int CAudioFileAccompany::PlayRingFramesForTesting() {
  std::lock_guard<std::mutex> frames(m_frameLock);
  const int frameBytes = m_frameBytes.load();
  return m_playRing != nullptr && frameBytes > 0 ? m_playRing->Stored() / frameBytes : 0;
}

float CAudioFileAccompany::FaderGainForTesting() {
  std::lock_guard<std::mutex> frames(m_frameLock);
  return m_fader.gain;
}

}  // namespace VELM_AACLIB_SDK
