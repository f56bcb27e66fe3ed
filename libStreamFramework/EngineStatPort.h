#pragma once
// The engine statistics as the device layer and its nodes see them: the few operations they
// call on the engine state object, which lives in a library above this one. The engine state
// registers an adapter here when it is created; with none registered nobody records (every
// report is dropped, no headphones are plugged in). Tests register recorders.
//
// Thread safety: `GetInstance` and `SetInstance` from any thread; the operations are called from
// device callbacks, node threads and the route listener, and the implementation guards itself.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CAecmAec;

// A jitter buffer's statistics record (the event 3004 payload and the engine's buffer record).
// Rates are in 1/10000 of the elapsed output samples.
struct JitterStatRecord {
  std::uint64_t uin = 0;
  std::int32_t leastRequiredMs = 0;
  std::int32_t targetMs = 0;
  std::int32_t bufferedMs = 0;
  std::int32_t compressRate = 0;
  std::int32_t stretchRate = 0;
  std::int32_t concealRate = 0;
  std::int32_t lossRate = 0;
};

class CEngineStatPort {
 public:
  virtual ~CEngineStatPort() = default;

  // The whole process-wide device error code, after a bit was set or it was cleared.
  virtual void onReportDeviceErrCode(std::int32_t code) = 0;
  virtual bool IsHeadphonePluggedIn() = 0;
  // Output route from the data-source listener: 2 speaker, 3 headphones.
  virtual void OnRouteChange(int route) = 0;
  virtual void SetRecvNetStream(bool on) = 0;
  // The device state just built.
  virtual void OnDevStateSwitched(int state) = 0;
  // The PCM format of a device node: kind 5 capture, 6 render.
  virtual void onReportPCMStrmType(int kind, int sampleRate, int channels) = 0;
  // Kind 5 capture, 6 render; five peak windows.
  virtual void onReportDevMeter(int kind, const std::int16_t* values) = 0;
  // The echo canceller node's formats: kind 0 input, 1 output, 2 far end.
  virtual void onReportAECStrmType(int /*kind*/, int /*sampleRate*/, int /*channels*/) {}
  // The echo canceller node that started (null: it is gone); its AEC state is asked through it.
  virtual void RegisterAecNode(CAecmAec* /*node*/) {}

  // Receive path (jitter buffers); several buffers call at once, records are keyed by user id.
  // The defaults stand for an engine state that records nothing.
  // The one-shot reset request of every jitter buffer, and its clearing.
  virtual bool GetNeedJitterReset() { return false; }
  virtual void ClearNeedJitterReset() {}
  // The receive switch: off, jitter buffers ignore their input.
  virtual bool IsRecvNetStream() { return true; }
  // A user's remembered target delay in ms, or -1.
  virtual std::int32_t GetTargetJitterMs(std::uint64_t uin) { return -1; }
  // Remembers a user's first reported target delay.
  virtual void onReportTargetJitterMs(std::uint64_t uin, std::int32_t ms) {}
  // The 2-s buffer report with the filtered level (ms), peak found and FEC group size.
  virtual void onReportJitterStat(const JitterStatRecord& record, std::int32_t filteredMs,
                                  bool peakFound, std::int32_t groupPackets) {}
  // Time stamp and tick of the last frame played for a user.
  virtual void SetLastPlayTimeStamp(std::uint64_t uin, std::uint32_t timestamp,
                                    std::uint32_t tick) {}
  // The playout delay (ms; the engine state adds the stored decoder delay when it reports it).
  virtual void SetPlayoutDelayMs(std::int32_t ms) {}
  virtual void SetDecoderDelay(std::int32_t delay) {}
  // Decoding format of a user's record (when the statistics hold one) and as the current values;
  // `allUsers` writes every per-user record instead.
  virtual void onReportDecFormat(std::uint64_t uin, bool allUsers, std::int32_t sampleRate,
                                 std::int32_t channels, std::int32_t codec) {}
  // The pre-processing node's send switch.
  virtual void OnSendSwitch(bool on) {}
  // The pre-processing node's gain control: gain (dB), a level of its state, the applied
  // maximum (dB) and the output speech level (dB; -150 until known).
  virtual void onReportPrepAgc(float gainDb, float level, float maxDb, float outLevelDb) {}
  // The send path's microphone switch as the auxiliary-input mixer applies it.
  virtual void OnMicState(bool on) {}
  // The mixer's acoustic-loop state: 0 none, 1 suspected, 2 confirmed.
  virtual void onReportLoopState(std::int32_t state) {}
  // The largest absolute sample of a user's last decoded frame.
  virtual void onReportDecValue(std::uint64_t uin, std::int32_t value) {}
  // Send path: the codec id of the encoder just created, and the bit rate an encoder applies.
  virtual void onReportCodecType(std::int32_t codec) {}
  virtual void onReportEncBitRate(std::int32_t bitRate) {}

  static CEngineStatPort* GetInstance();
  static void SetInstance(CEngineStatPort* port);
};

}  // namespace VELM_AACLIB_SDK
