#pragma once
// Engine state and statistics: one process-wide object that follows the audio engine's life.
// It records the engine state and every change of it, the formats and levels the nodes report,
// device and route events, per-user decode channels and a few switches, writes a trace line for
// each recorded value, and renders the multi-line statistics text on request. The host reaches
// it by name as `CVELMEngieStatInterface`; engine code calls the recording operations directly.
//
// States: 0 "E_UNKOWN" (after a reset), then as the engine drives them: E_CREATE, E_INIT,
// E_START or E_RESUME, E_PAUSE, E_STOP, E_UNINIT, E_DESTROY. Any order is recorded as it comes.
// In E_UNINIT and E_DESTROY device errors, route changes and the headphone query are ignored.
//
// Threads: recording runs on node threads, the capture and render threads and the control
// thread. Single values are relaxed atomics; the texts, the decode channels and the target
// jitter map are guarded by one small lock, never held while logging or calling the device
// layer, the data observer or a signal's slots. The report is made on the caller's thread.
// Durations run on the engine clock (`SysGetTickCount`), the start time on its wall clock.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "libSpeechEngine/include/VELMEngieStatInterface.h"
#include "libStreamFramework/EngineStatPort.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

enum EVelmEngineState : int {
  E_UNKOWN = 0,
  E_CREATE = 1,
  E_INIT = 2,
  E_START = 3,
  E_PAUSE = 4,
  E_RESUME = 5,
  E_STOP = 6,
  E_UNINIT = 7,
  E_DESTROY = 8,
};

enum EVelmOutputRoute : int {
  kRouteNA = 0,
  kRouteReceiver = 1,
  kRouteSpeaker = 2,
  kRouteHeadphones = 3,
  kRouteUSBAudio = 4,
  kRouteBluetoothHFP = 5,
  kRouteBluetoothA2DP = 6,
};

// The name of the current engine state ("E_UNKOWN" before any).
const char* VelmCurrentEngineStateName();

class CVELMEngineStat final : public CVELMEngieStatInterface {
 public:
  static CVELMEngineStat* GetInstance();

  // Back to the values of a new object (creation, and when the engine is destroyed).
  void Reset();
  // Switched on when an engine instance is created: the start time is taken then.
  void SetEnabled(bool enabled);

  int strcatAudioEngineStat(char* text, int size) override;
  int getAudioEngineInfo(VelmAudioEngineInfo* out) override;
  int GetLastPlayTimeStamps(std::uint32_t uinLow, std::uint32_t uinHigh,
                            std::int32_t* lastPlayCapTimeStamp,
                            std::int32_t* lastPlaySysTimeStamp) override;
  int GetDecodeChannelValue(std::uint32_t uinLow, std::uint32_t uinHigh) override;
  int GetMicOnSeconds() override;
  int GetDeviceInfo(VelmDeviceInfo* out) override;

  void EngineStateSwitch(int state);
  // The device state the sound device object just built.
  void SetDevState(int state) { m_nDevState = state; }
  // The loss-concealment kind the data observer's EnablePLC sets ("PLCKind").
  void SetPlcKind(int kind) { m_nPlcKind = kind; }
  // Kind 4 mix, 5 capture, 6 play, 7 encoder.
  void onReportPCMStrmType(int kind, int sampleRate, int channels);
  // Kind 0 input, 1 output, 2 far end.
  void onReportAECStrmType(int kind, int sampleRate, int channels);
  void onReportCodecType(int codecType);
  // The bit rate the current encoder applies (bit/s).
  void onReportEncBitRate(int bitRate) { m_nEncBitRate = bitRate; }
  // Kind 5 capture, 6 render; five values.
  void onReportDevMeter(int kind, const std::int16_t* values);
  void OnMicState(bool on);
  void OnSpeakerState(bool on);
  void SetLoopbackState(bool on);
  // The speech-processing switches the topology sets (shown in the statistics text).
  void SetVadState(bool on) { m_bVadOn = on; }
  // The mix with other audio ("NotMixWithOthers" switches it off).
  void SetMix(bool on) { m_bMix = on; }
  bool IsMix() const { return m_bMix.load(); }
  // The manufacturer and model texts of the report (each cut to 63 characters).
  void SetMachineTexts(const char* manufacturer, const char* model);
  void SetAgcState(bool on) { m_bAgcOn = on; }
  void SetNsState(bool on) { m_bNsOn = on; }
  void SetHowlingState(bool on) { m_bHowlingOn = on; }
  void SetEnginePause(bool on);
  void onReportDeviceErrCode(std::int32_t code);
  void OnRouteChange(int route);
  bool IsHeadphonePluggedIn();
  void addDeleteDecChannel(int index, bool enter, std::uint64_t uin);
  void UpdateDecodeChannel(std::uint64_t uin, bool seen, std::int32_t time);
  // True when one of the decode channels holds `uin` and is marked not seen since the user's
  // end of stream; `eosTime` gets the stored end-of-stream time.
  bool GetDecodeChannelEos(std::uint64_t uin, std::int32_t* eosTime);
  void SetInstanceRef(int count, const void* instance);
  void SetRecvNetStream(bool on);
  void ReportPlayValue(int value);
  // Adds a user's first reported target jitter; later reports for the user change nothing.
  void onReportTargetJitterMs(std::uint64_t uin, std::int32_t ms);
  // The user's target jitter in ms, or -1.
  std::int32_t GetTargetJitterMs(std::uint64_t uin);

  int GetState() const { return m_nState.load(std::memory_order_relaxed); }
  // "E_UNKOWN E_INIT E_START " and so on.
  void GetStateHistory(char* out, int size);
  bool IsDecChannelActive(int index);
  std::uint64_t GetDecChannelUin(int index);
  bool GetNeedJitterReset() const { return m_bNeedJitterReset.load(std::memory_order_relaxed); }
  void ClearNeedJitterReset() { m_bNeedJitterReset.store(false, std::memory_order_relaxed); }
  bool IsRecvNetStream() const { return m_bRecvNetStream.load(std::memory_order_relaxed); }

  // What the receive and send nodes report (through the engine statistics port).
  // The jitter buffer's 2-s report: found, least, target, filter, current buffer, accelerate,
  // pre-emptive, concealment, loss and FEC, shown once by the next statistics text.
  void onReportJitterStat(const JitterStatRecord& record, std::int32_t filteredMs, bool peakFound,
                          std::int32_t groupPackets);
  // Into the active decode channel of `uin` (nothing without one).
  void SetLastPlayTimeStamp(std::uint64_t uin, std::uint32_t timestamp, std::uint32_t tick);
  void onReportDecFormat(std::uint64_t uin, bool allUsers, std::int32_t sampleRate,
                         std::int32_t channels, std::int32_t codec);
  void onReportDecValue(std::uint64_t uin, std::int32_t value);
  // The jitter buffer's amount added to the play value: `ms` plus the stored decoder delay.
  void SetPlayoutDelayMs(std::int32_t ms);
  void SetDecoderDelay(std::int32_t delay) { m_nDecoderDelay.store(delay); }
  void onReportPrepAgc(float gainDb, float level, float maxDb, float outLevelDb);
  void onReportLoopState(std::int32_t state) { m_nHowlingValue.store(state); }
  // The running echo canceller (null: gone); software echo cancellation shows on while one runs.
  void RegisterAecNode(CAecmAec* node);
  CAecmAec* GetAecNode() const { return m_pAecNode.load(); }

  // Fires with the play value; the engine object connects to it.
  platform::Signal<int> m_sigPlayValue;

 private:
  // A stream's two format counters and their names in the trace line.
  struct FormatCounters {
    std::atomic<std::int32_t>* rate;
    std::atomic<std::int32_t>* channels;
    const char* rateName;
    const char* channelsName;
  };
  void StoreStreamFormat(const FormatCounters& slot, int sampleRate, int channels);

  CVELMEngineStat();
  bool IgnoredState() const;

  struct DecChannel {
    std::int32_t codecType = -1;
    std::int32_t sampleRate = -1;
    std::int32_t channels = -1;
    std::int32_t value4 = 0;
    std::uint64_t uin = 0;
    bool active = false;
    bool seen = true;
    std::int32_t lastEosTime = 0;
    std::int32_t lastPlayCapTimeStamp = 0;
    std::int32_t lastPlaySysTimeStamp = 0;
    std::int32_t value = 0;
  };

  std::atomic<bool> m_bEnabled{false};
  std::atomic<std::int64_t> m_llStartMs{0};
  std::atomic<int> m_nState{0};

  std::atomic<std::int32_t> m_nSwitchBits{0};
  std::atomic<bool> m_bLoopbackState{false};
  std::atomic<std::int32_t> m_nDevState{-1};
  std::atomic<std::int32_t> m_nScene{0};
  std::atomic<bool> m_bEnginePause{true};
  std::atomic<bool> m_bStreamSwitch{false};
  std::atomic<std::int32_t> m_nOutputRoute{0};
  std::atomic<std::int32_t> m_nInputRoute{0};
  std::atomic<std::int32_t> m_nDeviceErrCode{0};
  std::atomic<std::int32_t> m_nPlcKind{0};
  std::atomic<std::int32_t> m_codecType{-1};
  std::atomic<std::int32_t> m_nPlayValue{0};
  std::atomic<std::int32_t> m_nCapValue{0};
  std::atomic<std::int32_t> m_nMixSr{0}, m_nMixCh{0}, m_nCapSr{0}, m_nCapCh{0};
  std::atomic<std::int32_t> m_nPlaySr{0}, m_nPlayCh{0}, m_nEncSr{0}, m_nEncCh{0};
  std::atomic<std::int32_t> m_nEncBitRate{0};
  std::atomic<std::int32_t> m_nAECInSr{0}, m_nAECInCh{0}, m_nAECFarSr{0}, m_nAECFarCh{0};
  std::atomic<std::int32_t> m_nAECOutSr{0}, m_nAECOutCh{0};
  std::atomic<std::int32_t> m_nCapHwSr{0}, m_nCapHwCh{0}, m_nPlayHwSr{0}, m_nPlayHwCh{0};
  std::atomic<std::int16_t> m_capMeter[5] = {};
  std::atomic<std::int16_t> m_rndMeter[5] = {};
  std::atomic<bool> m_bRecvNetStream{true};
  std::atomic<bool> m_bMix{true};
  std::atomic<bool> m_bNeedJitterReset{false};
  std::atomic<bool> m_bRecordPermission{false};
  std::atomic<bool> m_bMicOn{false};
  std::atomic<bool> m_bSpeakerOn{false};
  std::atomic<std::uint64_t> m_uMicSwitchMs{0};
  std::atomic<std::uint64_t> m_uSpeakerSwitchMs{0};
  std::atomic<std::uint64_t> m_uMicOnTotalMs{0};
  std::atomic<std::int32_t> m_nFirstPlayMs{0};
  std::atomic<int> m_nVelmRef{0};
  std::atomic<const void*> m_pInstance{nullptr};
  std::atomic<int> m_DecChIndex{-1};
  std::atomic<std::uint64_t> m_uin{0};
  std::atomic<bool> m_bEnter{false};
  // Jitter statistics reported by the jitter buffer, cleared after every report.
  std::atomic<std::int32_t> m_jitter[10] = {};
  std::atomic<std::int32_t> m_nJitterPlayAmount{0};  // the jitter buffer's last reported amount
  // DSP switches and levels, refreshed from the pre-processing node and the echo canceller.
  std::atomic<bool> m_bAgcOn{false}, m_bNsOn{false}, m_bVadOn{false}, m_bSwAecOn{false};
  std::atomic<bool> m_bHwAecOn{false}, m_bHowlingOn{false};
  std::atomic<std::int32_t> m_nHowlingValue{0};
  // The pre-processing node's gain, level, maximum and output level (dB).
  std::atomic<float> m_agcLevels[4] = {};
  std::atomic<std::int32_t> m_nDecoderDelay{0};
  std::atomic<CAecmAec*> m_pAecNode{nullptr};

  std::mutex m_mu;
  char m_szHistory[2048] = {};                           // guarded by m_mu
  char m_szText1[64] = {};                               // guarded by m_mu
  char m_szText2[64] = {};                               // guarded by m_mu
  DecChannel m_dec[10];                                  // guarded by m_mu
  std::map<std::uint64_t, std::int32_t> m_targetJitter;  // guarded by m_mu
  std::uint64_t m_uLastReportMs = 0;                     // guarded by m_mu
};

}  // namespace VELM_AACLIB_SDK
