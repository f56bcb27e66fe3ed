#pragma once
// The audio data observer: the one process-wide object through which an application hears or
// feeds the engine's audio at thirteen data sources. Per source it keeps a registration list,
// an on/off switch, a mute flag, an output format, a byte ring and a peak meter.
//
// Sources (index, name, kind):
//   0 eMic push · 1 eMixToSend pull · 2 eSend push · 3 eMixToPlay pull · 4 ePlay push ·
//   5 eNetStream push, per user · 6 eVoiceDispose · 7 eSyncMixtosend pull · 8 eSrcAACRawStraem
//   push, raw records · 9 eLoopback push · 10 sSrcExternalCap · 11 sSrcExternalRnd ·
//   12 sSrcSpeakerLoopback push.
// A source is off until a registration or SetDataSrc switches it on; the last unregistration
// switches it off again (UnregisterAll keeps source 12 on). Switching either way empties its
// ring. Every index outside 0..12 is refused (-1, false) with one log line.
//
// Lifetime: CreateInstance / DestroyInstance count the engine instances; the singleton lives
// from the first create to the destroy that brings the count to 0 and is the engine nodes'
// CObserverPort meanwhile. GetInstance reads one atomic pointer.
//
// Threads: configuration calls come from the media engine's threads, engine nodes call from
// theirs. Each source's recursive lock guards its record; the trace and log lines are written
// after the lock is released where the call allows it. Callbacks are never called under a lock
// of this file's configuration operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/dsp/Limiter.h"
#include "libSpeechEngine/include/VELMDataInterface.h"
#include "libStreamFramework/ObserverPort.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

constexpr int kDataSrcCount = 13;

class CVoiceChanger;
class CVELMAudioPlayers;

// Ordered user-id pairs without duplicates.
class CUinList {
 public:
  struct Uin {
    std::uint32_t highid = 0;
    std::uint32_t lowid = 0;
  };
  virtual ~CUinList() = default;
  virtual int AddUin(std::uint32_t highid, std::uint32_t lowid);
  // -1 when absent.
  virtual int RemoveUin(std::uint32_t highid, std::uint32_t lowid);
  virtual int AddUin(std::uint64_t uin);
  virtual int RemoveUin(std::uint64_t uin);
  virtual void ClearUin() { m_list.clear(); }
  const std::vector<Uin>& List() const { return m_list; }

 private:
  std::vector<Uin> m_list;
};

// 122 linear gains: level 0 silence, level i = 10^((i - 61) / 40) (-30 .. +30 dB in 0.5 dB).
const float* VolumeLevelTable();
constexpr int kVolumeLevels = 122;

// The engine-wide loss-concealment kind (0 off, 2 on) that EnablePLC sets and the AAC
// decoder's concealment reads.
int VelmPlcKind();

class CVELMDataObserver final : public CSysThread,
                                public CVELMDataInterface,
                                public CObserverPort,
                                public platform::HasSlots {
 public:
  struct CallbackEntry {
    DataCallback fcb = nullptr;
    void* userData = nullptr;
    float volume = 1.0f;
    std::unique_ptr<CPCMFormatConvert> converter;
    std::unique_ptr<LimiterContext> gain;  // {48000, 2, 16}, gain 1.0, curve set 3
    // What the gain stage is configured for.
    std::int32_t stageRate = 48000, stageChannels = 2;
    float stageVolume = 1.0f;
  };
  // One per-user output converter of source 5.
  struct NetStreamSlot {
    CPCMFormatConvert converter;
    std::uint32_t highid = 0, lowid = 0;  // 0/0: free
    std::uint64_t lastUsedMs = 0;
  };
  struct SrcRecord {
    CSysLock lock;
    bool uinFilter = false;
    CUinList uins;
    bool enabled = false;
    std::vector<std::shared_ptr<CallbackEntry>> callbacks;
    CRingBufHolder ring;
    audio_param format{48000, 2, 16};
    bool mute = false;
    bool raw = false;
    std::vector<std::uint8_t> scratch;  // 7680 bytes
    CPCMFormatConvert readConverter, writeConverter;
    LimiterHandle mixLimiter;
    float volume = 1.0f;
    char statText[256] = {};
    std::int16_t meter[5] = {};
    std::int32_t meterWindow = 0;
    std::int32_t meterFrames = 0;
    std::int32_t filledBytes = 0;
    std::int32_t pulledBytes = 0;
    std::int32_t unfilledCount = 0;
  };

  static CVELMDataObserver* CreateInstance();
  static void DestroyInstance();
  static CVELMDataObserver* GetInstance();

  static const char* SrcName(int src);

  // CVELMDataInterface.
  int RegisterDataCallback(int src, DataCallback fcb, void* userData) override;
  int UnregisterDataCallback(int src, DataCallback fcb) override;
  int UnregisterAll(int src) override;
  int SetDataSrc(int src, bool on) override;
  bool IsDataSrcOn(int src) override;
  int AddUin(int src, std::uint32_t highid, std::uint32_t lowid) override;
  int RemoveUin(int src, std::uint32_t highid, std::uint32_t lowid) override;
  int ClearUin(int src) override;
  int SetAudioDataFormat(int src, const audio_param* format) override;
  int GetAudioDataFormat(int src, audio_param* out) override;
  int SetAudioDataVolume(int src, DataCallback fcb, float volume) override;
  int GetAudioDataVolume(int src, DataCallback fcb, float* out) override;
  int SetAudioDataVolumeLevel(int src, DataCallback fcb, int level) override;
  int GetAudioDataVolumeLevel(int src, DataCallback fcb, int* level) override;
  int GetSrcRingBufSize(int src) override;
  int GetSrcRingBufDataSize(int src) override;
  // PCM the application captured (16-bit, at its rate and channels), handed 20 ms at a time to
  // the device layer's capture handler in the capture format; and render-side PCM that paces
  // one run of the render handler per 20 ms. The first call fixes the source's format; a call
  // in another supported format re-fixes it (ring reallocated, buffered bytes dropped).
  int ExternalFillCapBuffer(const void* buf, int len, int sampleRate, int channels,
                            int bits) override;
  int ExternalPullRndBuffer(const void* buf, int len, int sampleRate, int channels,
                            int bits) override;
  int EnableExternalCap(bool on) override { return SetDataSrc(10, on); }
  bool IsEnableExternalCap() override { return IsDataSrcOn(10); }
  int EnableExternalRnd(bool on) override { return SetDataSrc(11, on); }
  bool IsEnableExternalRnd() override { return IsDataSrcOn(11); }

  // Primary-table operations.
  int RegisterDataCallbackWithVolume(int src, DataCallback fcb, void* userData, float volume);
  int EnablePLC(bool on);
  int MuteDataSrc(int src, bool mute) override;
  bool IsDataSrcMute(int src);

  // Engine side. Frames are 20 ms: rate x channels / 25 bytes.
  // One frame of a push source, converted to the source format and stored whole (or not at
  // all when the ring has no room for it).
  int WriteSrcRingBuf(int src, const void* buf, int len, const audio_param* ap);
  // One frame of a source converted to `want`: 0, or -1 (nothing read) when the pump is not
  // running or paused, the length does not match `want`, the source is off or holds less.
  int ReadSrcRingBuf(int src, void* dst, int len, const audio_param* want);
  // On-demand pull of a pull source (1 or 3) for the mixers; the other of the two advances too.
  void PullMixSrc(int src) override;
  bool HasCaptureSrcData() override;
  bool IsLoopbackSrcOn() override;
  // Loopback input of source 9 (`count` samples at ap's rate, which must be the source's).
  void WriteSamples(const std::int16_t* samples, int count, const audio_param* ap);
  // One AAC record of source 8: a 4-byte length and `len` bytes, stored whole or not at all.
  int WriteRawRecord(const void* record, int len) override;
  // Channel conversion 1 <-> 2 of 16-bit frames; bytes written or -1.
  int ConvertChannels(const void* src, int srcBytes, const audio_param* srcFmt, void* dst,
                      int dstCapacity, const audio_param* dstFmt);
  void ResetNetStreamConverters();

  // Source 5, from the decoder thread: one 20-ms frame of a remote user (16-bit, in `ap`) the
  // source wants (its user list is empty or lists the user), gained
  // by the first registration's stage, converted to the source format with that user's converter
  // slot and handed to every registration with the user's id. 0, or -1 when nothing was
  // delivered; a failing callback ends the frame's delivery.
  int NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow, std::int16_t* frame, int len,
                      const audio_param* ap);

  // User voice processing (source 6), on the capture thread: the 10- or 20-ms frame goes to every
  // registration in the registered format, with its volume, and comes back in `format` in place.
  // A frame that cannot be converted back is left as it came.
  void UserDefinedVoiceDispose(int src, void* data, int byteLength, const audio_param* format);

  // Voice change, on the capture thread: the frame (10 or 20 ms, 16-bit, `format`) is changed in
  // place while the switch is on and a word is set; nothing happens while the pump is stopped or
  // paused. SetVoiceChange switches it with the pitch and effect words (see VoiceChanger.h); the
  // next frame reconfigures the changer. The pump's stop switches it off and frees the changer.
  void VoiceChangeFunc(void* data, int byteLength, const audio_param* format);
  int SetVoiceChange(bool on, std::int32_t pitchWord, std::int32_t effectWord);
  int SetVoiceChangeType(int type) override;
  bool IsVoiceChangeOn() override;
  // The engine's lookup by name: "velm_do" is this observer's data interface,
  // "velm_fileAccompany" and "velm_EFFECT" its players' (VELMAudioPlayers.h); other names: null.
  void* GetNamedInterface(const char* name) override;
  // The accompaniment and effect players; the pump stops those whose play end is 220 ms old.
  CVELMAudioPlayers& Players() { return *m_players; }
  CVoiceChanger& VoiceChangerForTesting() { return *m_voiceChanger; }

  // The pump, driven by the topology.
  int StartPump();
  void PausePump();
  void ResumePump();
  void StopPump();
  bool IsPumpRunning() const { return !m_bExit.load(); }
  // One 20-ms tick: pulls of sources 1 and 3, deliveries of 0, 2, 4 and 8. While all six are
  // off the pump thread sleeps instead (a player that plays, and so needs its end checks, keeps
  // its callbacks on 1 and 3), until one is switched on or the pump is paused or stopped.
  void ProcessTick();
  int PullSrc(int src);
  int NotifySrc(int src);
  int ThreadProc() override;
  static bool IsPumpSrc(int src);
  bool PumpSrcsOff();

  // CObserverPort.
  void ReInitRingbufSize(int size) override;
  const char* FormatSrcStatLine(int src) override;
  bool IsSrcOn(int src) override { return src >= 0 && src < kDataSrcCount && IsDataSrcOn(src); }
  int ReadLoopbackSamples(std::int16_t* out, int bytes) override;
  int WriteLoopbackSamples(const std::int16_t* data, int samples, int rate, int channels) override;
  int LoopbackBufferedBytes() override { return GetSrcRingBufDataSize(9); }
  int WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                      int bits) override;
  int ReadSrcRingBuf(int src, void* out, int bytes, int rate, int channels) override {
    const audio_param want{rate, channels, 16};
    return ReadSrcRingBuf(src, out, bytes, &want);
  }
  int NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow, std::int16_t* frame, int bytes,
                      int rate, int channels) override {
    const audio_param ap{rate, channels, 16};
    return NotifyNetStream(uinHigh, uinLow, frame, bytes, &ap);
  }
  void UserDefinedVoiceDispose(int src, void* data, int bytes, int rate, int channels) override {
    const audio_param ap{rate, channels, 16};
    UserDefinedVoiceDispose(src, data, bytes, &ap);
  }
  void VoiceChange(void* data, int bytes, int rate, int channels) override {
    const audio_param ap{rate, channels, 16};
    VoiceChangeFunc(data, bytes, &ap);
  }
  bool TakeSendMixOff() override { return m_bSendMixOff.exchange(false); }
  // The topology's worker is the pump, and the engine-paused flag its pause: without these the
  // pump never ran and no push source (the played sound among them) reached its callbacks.
  void StartWorker() override { StartPump(); }
  void StopWorker() override { StopPump(); }
  bool IsEnginePaused() override { return m_bPaused.load(); }
  void SetEnginePaused(bool paused) override {
    if (paused) {
      PausePump();
    } else {
      ResumePump();  // wakes the paused pump
    }
  }
  void WakeWorker() override { Wake(); }
  void OnRenderReady() override { m_bSystemPlayReady.store(true); }
  void SetSystemPlayReady(bool ready) { m_bSystemPlayReady.store(ready); }

  // The pump's pause flag (the pump itself runs the 20-ms delivery).
  void SetPausedForTesting(bool paused) { m_bPaused.store(paused); }
  // Marks the pump running without its thread, so a test drives ProcessTick itself.
  void SetRunningForTesting(bool running) { m_bExit.store(!running); }
  // The pump found nothing to do at its last look, nothing has woken it since, and its next
  // tick is not due yet.
  bool IsIdleForTesting() const;
  SrcRecord& RecordForTesting(int src) { return m_src[src]; }

  // Emitted when source 1 or 7 is switched: subscribers re-read the mix-to-send state.
  platform::Signal<> SigDataSrcChanged;
  // Set when source 1 or 7 is switched off; the pre-processing node reads and clears it.
  std::atomic<bool> m_bSendMixOff{false};

 private:
  CVELMDataObserver();
  ~CVELMDataObserver() override;

  bool CheckSrc(int src) const;
  // Source 5 only: the user-id operations refuse the others with a line.
  bool CheckUinSrc(int src) const;
  CallbackEntry* FindEntry(SrcRecord& r, DataCallback fcb);
  bool RefuseData() const { return m_bExit.load() || m_bPaused.load(); }
  // Counts the wake-up, then signals the pump's sleep.
  void Wake() {
    m_wakes.fetch_add(1);
    SysSemSignal(m_hWake);
  }
  void NotifyPcmSrc(int src);
  void NotifyRawSrc(int src);
  void PullOneFrame(int src);
  static int ConvertFrameFormat(const std::uint8_t* in, const audio_param& srcFmt,
                                std::uint8_t* out, const audio_param& dstFmt,
                                CPCMFormatConvert* converter, int divisor);
  static int ApplyDigtalVolume(CallbackEntry* e, const audio_param& fmt, const std::uint8_t* in,
                               int samples, std::uint8_t* out, float volume);
  static int MixWithLimiter(LimiterHandle* h, const audio_param& fmt, const std::uint8_t* a,
                            const std::uint8_t* b, std::uint8_t* out, int samples);
  void UpdateSrcMeter(int src, const std::uint8_t* pcm, int bytes);
  int ExternalExchange(int src, const void* buf, int len, int sampleRate, int channels, int bits);

  SrcRecord m_src[kDataSrcCount];
  std::atomic<bool> m_bPaused{false};
  std::atomic<bool> m_bExit{true};
  std::atomic<bool> m_bIdle{false};
  std::atomic<std::uint64_t> m_wakes{0};       // wake-ups given to the pump (its sleep or pause)
  std::atomic<std::uint64_t> m_idleAtWake{0};  // m_wakes when the pump last found nothing to do
  std::atomic<std::uint64_t> m_idleUntil{0};   // then: the tick count its next tick is due at
  SysSemHandle m_hWake = nullptr;
  SysSemHandle m_hPause = nullptr;
  CSysLock m_controlLock;
  // Pulls (pump and mixers) take it before any source lock.
  CSysLock m_mixLock;
  // Pump-thread buffers of push delivery, and the pull buffers (guarded by m_mixLock).
  std::uint8_t m_notifyFrame[3840] = {};
  std::uint8_t m_notifyCopy[3840] = {};
  std::uint8_t m_pullFrame[3840] = {};
  std::uint8_t m_pullConv[3840] = {};
  std::uint8_t m_pullAccum[3840] = {};
  std::vector<std::uint8_t> m_rawScratch;  // source 8's records (guarded by its lock)
  NetStreamSlot m_netSlots[6];             // guarded by source 5's lock
  std::int32_t m_nOppositionFrames = 0;
  std::atomic<bool> m_bSystemPlayReady{false};
  // The 10-ms converters shared by the voice-processing sources (way in, way back); guarded by
  // the source lock of the call using them (only source 6 does).
  CPCMFormatConvert m_voiceIn10, m_voiceBack10;
  std::uint8_t m_voiceSaved[3840] = {};
  std::uint8_t m_externalFrame[15360] = {};  // guarded by the external source's lock
  // Copies of the last change, for trace lines only.
  const char* m_strSrc = nullptr;
  int m_nSrcSr = 0;
  int m_nSrcCh = 0;
  bool m_bSrcEnable = false;
  float m_nSrcVolume = 0.0f;
  CSysLock m_traceLock;                           // guards the trace copies
  std::unique_ptr<CVoiceChanger> m_voiceChanger;  // its own lock guards it
  std::unique_ptr<CVELMAudioPlayers> m_players;
};

}  // namespace VELM_AACLIB_SDK
