#pragma once
// What the talk topology calls on the nodes it holds whose classes live with their own owners
// (network source and sink, mixer, auxiliary-input mixer, pre-processing, encoder node, jitter
// buffer, decoder node, echo canceller): one small control interface per node kind, and the
// process-wide factories that make them. A control owns its node; `Node()` is the node the graph
// links. Each node's owner fills its factory at start-up; an empty factory makes no node, and the
// topology then answers the operations that need the node with 0x80000001.
//
// The capture and render nodes are reached as `CAudCapBase` / `CAudRndBase` through the creator
// lists of PNTopo.h.
//
// Thread safety: the factories are read under one mutex; each control method says what it
// guards. Controls are called on the engine caller's thread unless a method says otherwise.

#include <cstdint>
#include <functional>

#include "libStreamFramework/Parser.h"

namespace VELM_AACLIB_SDK {

class CNetworkSink;

class CTopoNodeCtl {
 public:
  virtual ~CTopoNodeCtl() = default;
  virtual CParserBase* Node() = 0;
};

// "NetSrc": queues received packets for its receive thread.
class CNetSrcCtl : public CTopoNodeCtl {
 public:
  virtual int Receive(const std::uint8_t* buf, int length) = 0;
  // With the sender's 64-bit user id and its capture time stamp.
  virtual int Receive(const std::uint8_t* buf, int length, std::uint32_t uidLo, std::uint32_t uidHi,
                      std::uint32_t capTimeStamp) = 0;
  virtual int ReceiveEOS(std::uint32_t uid) = 0;
  virtual int ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) = 0;
  virtual void SetPlayDelay(int value) = 0;
  virtual int GetPlayDelay() = 0;
  virtual std::uint32_t GetErrorFlags() = 0;
};

// "NetSink": hands every packet to the host's `CNetworkSink` on its send thread.
class CNetSinkCtl : public CTopoNodeCtl {
 public:
  virtual void SetCallback(CNetworkSink* sink) = 0;
  virtual void SetStatEnabled(bool on) = 0;
  virtual int GetSendQueuePeak() = 0;
  virtual std::uint32_t GetErrorFlags() = 0;
};

// "mix": the six talker inputs into one output.
class CMixCtl : public CTopoNodeCtl {
 public:
  virtual void SetInputCount(int count) = 0;
  virtual int GetMixInputCount() = 0;
  virtual void SetMute(bool mute) = 0;
  // Percent; 100 leaves the mix untouched.
  virtual void SetOutputWeight(int percent) = 0;
  virtual int GetOutputWeight() = 0;
  // The user whose audio input `index` carries (0: none).
  virtual std::uint64_t GetInputUserId(int index) = 0;
  virtual void SetInputWeight(int index, float weight, float rampMs, float holdMs) = 0;
  virtual void SetPostAgc(int mode, float db) = 0;
  virtual void SetAntiDtxLevel(float level) = 0;
  virtual float GetAntiDtxLevel() = 0;
  // Comfort-noise frames and all frames counted so far.
  virtual void GetCngCounts(int* cngFrames, int* frames) = 0;
  virtual void SetCngGain(float gain) = 0;
  virtual void SetHowling(int value) = 0;
  virtual int GetHowling() = 0;
  virtual int GetHowlingState() = 0;
  // The output type follows the device format (16-bit PCM, 20-ms frames).
  virtual void SetOutputFormat(int sampleRate, int channels) = 0;
  virtual std::uint32_t GetErrorBits() = 0;
};

// "AuxInMix".
class CAuxInMixCtl : public CTopoNodeCtl {
 public:
  virtual void SetMicOpen(bool open) = 0;
};

// What the pre-processing node counted, for the DSP information readers.
struct PrepDspStats {
  std::int32_t frames = 0;
  std::int32_t agcFrames = 0;
  std::int32_t voiceFrames = 0;
  bool agcOn = false;
  std::int32_t earlySilence = 0;
  std::int32_t agcGainMode = 0;
  // The AGC-input and AGC-output speech-level estimators: level (dB), score, speech frames.
  float inLevel = 0, inScore = 0;
  std::int32_t inCount = 0;
  float outLevel = 0, outScore = 0;
  std::int32_t outCount = 0;
};

// "prep".
class CPrepCtl : public CTopoNodeCtl {
 public:
  virtual void SetSendSwitch(bool on) = 0;
  virtual void SetVAD(bool on) = 0;
  virtual bool IsVAD() = 0;
  virtual void SetVADKind(int kind) = 0;
  virtual int GetVADKind() = 0;
  // Switching off also zeroes the word of the gain state the node names.
  virtual void SetAGC(bool on) = 0;
  virtual bool IsAGC() = 0;
  virtual void SetAGCFactor(int value) = 0;
  virtual void SetPreAGCDy(int value) = 0;
  virtual int GetPreAGCDy() = 0;
  virtual void SetHLS(bool on) = 0;
  virtual bool IsHLS() = 0;
  // which: 0 preAGCvvolmin, 1 preAGCvvolfst, 2 preAGCvvolmax.
  virtual void SetVvol(int which, float value) = 0;
  virtual float GetVvol(int which) = 0;
  virtual void SetAgcFeedback(CParserEventNotify* feedback) = 0;
  virtual void GetDspStats(PrepDspStats* out) = 0;
  virtual void GetErrorWords(std::uint32_t* first, std::uint32_t* second) = 0;
};

// The encoder node's settings; the send path applies them at its next reconfiguration.
struct AutoEncSettings {
  bool ignoreCodec = false;
  std::int32_t codec = 0;
  bool useDefaultBitRate = false;
  std::int32_t bitRate = 0;
  std::int32_t internalSampleRate = 0;
  std::int32_t complexity = 0;
  bool noLoss = false;
  std::int32_t lossPercent = 0;
  std::int32_t rsN = 0;
  std::int32_t rsM = 0;
  bool reconfigure = false;
  std::int32_t framesPerPacket = 1;
  bool defaultMode = false;
};

// "AutoEnc".
class CAutoEncCtl : public CTopoNodeCtl {
 public:
  // Runs `change` on the settings under the node's lock.
  virtual void UpdateSettings(const std::function<void(AutoEncSettings&)>& change) = 0;
  virtual AutoEncSettings GetSettings() = 0;
  virtual void SetFramesPerPacket(int frames, bool defaultMode) = 0;
  virtual std::uint32_t GetEncoderStatus() = 0;
  virtual std::uint32_t GetErrorFlags() = 0;
};

// What the receive-quality pass reads of one jitter buffer (and its decoder); the buffer resets
// its counters as it hands them out.
struct JitterQuality {
  std::int32_t missCount = 0;
  std::uint64_t uid = 0;
  std::int32_t peak = 0;
  std::int32_t recvBitRate = 0;
  float compression = 0;
  float stretch = 0;
  std::int32_t underflow = 0;
  std::int32_t concealRuns = 0;
  std::int32_t lossBurst = 0;
  std::int32_t concealed = 0;
  std::int32_t sampleRate = 0;
};

// "jitter".
class CJitterCtl : public CTopoNodeCtl {
 public:
  virtual void SetMinDelay(int ms) = 0;
  virtual void SetDelayLimits(int floor, int ceiling, int percent) = 0;
  // Under the buffer's lock.
  virtual void ReadAndResetQuality(JitterQuality* out) = 0;
  // The receiver of the buffer's statistics record (event 3004, every 2 s); set while the graph
  // is built, before data flows.
  virtual void SetStatNotify(CParserEventNotify* notify) = 0;
};

// "AutoDec".
class CAutoDecCtl : public CTopoNodeCtl {
 public:
  virtual std::uint32_t GetErrorFlags() = 0;
  virtual std::uint32_t GetDecoderStatus() = 0;
};

// "CAecmAec".
class CAecCtl : public CTopoNodeCtl {
 public:
  virtual void SetNS(bool on) = 0;
  virtual bool IsNS() = 0;
  // Under its lock: output format changed, with rate and channels.
  virtual void SetOutputFormat(int sampleRate, int channels) = 0;
  virtual std::uint32_t GetStatus() = 0;
  virtual int GetAecState(void* record) = 0;
};

struct TopoNodeFactories {
  std::function<CNetSrcCtl*()> netSrc;
  std::function<CNetSinkCtl*()> netSink;
  std::function<CMixCtl*()> mix;
  std::function<CAuxInMixCtl*()> auxInMix;
  std::function<CPrepCtl*()> prep;
  std::function<CAutoEncCtl*()> autoEnc;
  std::function<CJitterCtl*()> jitter;
  std::function<CAutoDecCtl*()> autoDec;
  std::function<CAecCtl*()> aec;
};

// Replaces the factories (the nodes' owners at start-up; tests).
void SetTopoNodeFactories(const TopoNodeFactories& factories);
TopoNodeFactories GetTopoNodeFactories();

}  // namespace VELM_AACLIB_SDK
