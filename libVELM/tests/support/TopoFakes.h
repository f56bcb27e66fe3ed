#pragma once
// Stand-ins for the talk topology's nodes whose classes live with their owners, for the device
// nodes (capture and render without a sound device) and for the data observer; a recording
// `CSpeechNotify` and `CNetworkSink`. `InstallTopoFakes` fills the node factories and creator
// lists and registers the observer; `TopoFakes` keeps the last node of each kind for the test.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libSpeechEngine/include/CNetworkSink.h"
#include "libSpeechEngine/include/CSpeechNotify.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/TopoNodes.h"

namespace velm_test {

using namespace VELM_AACLIB_SDK;

// A node with `inputs` and `outputs` pins that accepts every type and mode, offers a 48-kHz
// stereo PCM type and passes each input buffer to output 0 (or records it with `sinkOnly`).
class FakeNode : public CParserBase {
 public:
  FakeNode(const char* name, int inputs, int outputs, bool sinkOnly = false);
  ~FakeNode() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int, const CParStrmType*) override { return 0; }
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int, const CParStrmType*) override { return 0; }
  int SetInputStrmMode(int, int) override { return 0; }
  int SetOutputStrmMode(int, int) override { return 0; }
  int ProcessInput(int pin, CDatBuf* buffer) override;
  int ProcessOutput(int pin, CDatBuf* buffer) override;
  int GetInputInfo(int, PinInfo* info) override;
  int SetInputInfo(int, const PinInfo* info) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;
  int StartParser() override;
  int StopParser() override;
  int SetProperty(const ParserProperty* property) override;

  std::mutex mu;
  std::vector<int> inputPins;  // guarded by mu
  int eosInputs = 0;           // guarded by mu
  std::vector<std::string> properties;
  PinInfo inputInfo;
  int starts = 0;
  int stops = 0;

 private:
  int m_nInputs;
  int m_nOutputs;
  bool m_bSinkOnly;
  std::deque<CDatBuf*> m_queue;  // counted references; guarded by mu
};

class FakeNetSrc final : public FakeNode, public CNetSrcCtl {
 public:
  FakeNetSrc() : FakeNode("NetSrc", 0, 1) {}
  CParserBase* Node() override { return this; }
  int GetParserFlags() override { return PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_OUTPUT; }
  int Receive(const std::uint8_t* buf, int length) override;
  int Receive(const std::uint8_t* buf, int length, std::uint32_t lo, std::uint32_t hi,
              std::uint32_t capTs) override;
  int ReceiveEOS(std::uint32_t uid) override;
  int ReceiveEOS(std::uint32_t lo, std::uint32_t hi) override;
  void SetPlayDelay(int value) override { playDelay = value; }
  int GetPlayDelay() override { return playDelay; }
  std::uint32_t GetErrorFlags() override { return errorFlags; }
  // As the real source's receive thread: packets go on to the graph only while it runs, and the
  // graph's stop waits for a packet under way (the real source joins its thread there).
  int AfterStartParser() override;
  int BeforeStopParser() override;
  // Hands a packet to the graph as the receive thread would.
  int Push(const std::string& bytes, std::uint64_t uid);

  // Hands received packets on to the graph at once (the receive thread's work), on the caller's
  // thread; set before traffic starts.
  bool forward = false;
  std::vector<std::string> received;  // "2:<len>" or "6:<len>:<uid>"; guarded by gateMu
  std::vector<std::uint64_t> eos;     // guarded by gateMu
  int playDelay = 0;
  std::uint32_t errorFlags = 0;
  std::mutex gateMu;

 private:
  std::condition_variable gateIdle_;
  bool started_ = false;  // guarded by gateMu
  int inFlight_ = 0;      // guarded by gateMu
};

class FakeNetSink final : public FakeNode, public CNetSinkCtl {
 public:
  FakeNetSink() : FakeNode("NetSink", 1, 0, true) {}
  CParserBase* Node() override { return this; }
  // With `forward`, every input packet goes to the host's sink at once.
  int ProcessInput(int pin, CDatBuf* buffer) override;
  // What the network sink asks of its input link.
  int GetInputStreamInfo(int, StrmInfo* info) override {
    *info = StrmInfo{1, 1275, 0};
    return 0;
  }
  bool forward = false;
  int forwarded = 0;
  void SetCallback(CNetworkSink* s) override { sink = s; }
  void SetStatEnabled(bool on) override { statOn = on; }
  int GetSendQueuePeak() override { return 7; }
  std::uint32_t GetErrorFlags() override { return errorFlags; }
  // Hands one packet to the host's sink as the send thread does; -1 without a sink.
  int Send(const std::string& bytes, std::uint32_t sequence, std::uint32_t tick) {
    if (sink == nullptr) return -1;
    return sink->SendAudioPacket(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()), sequence, tick);
  }
  CNetworkSink* sink = nullptr;
  bool statOn = true;
  std::uint32_t errorFlags = 0;
};

class FakeMix final : public FakeNode, public CMixCtl {
 public:
  FakeMix() : FakeNode("mix", 6, 1, true) {}
  CParserBase* Node() override { return this; }
  void SetInputCount(int n) override { inputCount = n; }
  int GetMixInputCount() override { return inputCount; }
  void SetMute(bool m) override { mute = m; }
  void SetOutputWeight(int p) override { weight = p; }
  int GetOutputWeight() override { return weight; }
  std::uint64_t GetInputUserId(int i) override { return i < 6 ? inputUid[i] : 0; }
  void SetInputWeight(int i, float w, float, float) override { inputWeight[i] = w; }
  void SetPostAgc(int, float) override {}
  void SetAntiDtxLevel(float l) override { antiDtx = l; }
  float GetAntiDtxLevel() override { return antiDtx; }
  void GetCngCounts(int* c, int* f) override { *c = 0, *f = 0; }
  void SetCngGain(float) override {}
  void SetHowling(int v) override { howling = v; }
  int GetHowling() override { return howling; }
  int GetHowlingState() override { return 0; }
  void SetOutputFormat(int, int) override {}
  std::uint32_t GetErrorBits() override { return errorBits; }
  int inputCount = 0;
  bool mute = false;
  int weight = 100;
  std::uint64_t inputUid[6] = {};
  float inputWeight[6] = {};
  float antiDtx = 0;
  int howling = 0;
  std::uint32_t errorBits = 0;
};

class FakeAuxInMix final : public FakeNode, public CAuxInMixCtl {
 public:
  FakeAuxInMix() : FakeNode("AuxInMix", 1, 1) {}
  CParserBase* Node() override { return this; }
  void SetMicOpen(bool open) override { micOpen = open; }
  bool micOpen = false;
};

class FakePrep final : public FakeNode, public CPrepCtl {
 public:
  FakePrep() : FakeNode("prep", 1, 1) {}
  CParserBase* Node() override { return this; }
  void SetSendSwitch(bool on) override { sendSwitch = on; }
  void SetVAD(bool on) override { vad = on; }
  bool IsVAD() override { return vad; }
  void SetVADKind(int k) override { vadKind = k; }
  int GetVADKind() override { return vadKind; }
  void SetAGC(bool on) override { agc = on; }
  bool IsAGC() override { return agc; }
  void SetAGCFactor(int v) override { agcFactor = v; }
  void SetPreAGCDy(int v) override { preAgcDy = v; }
  int GetPreAGCDy() override { return preAgcDy; }
  void SetHLS(bool on) override { hls = on; }
  bool IsHLS() override { return hls; }
  void SetVvol(int w, float v) override { vvol[w] = v; }
  float GetVvol(int w) override { return vvol[w]; }
  void SetAgcFeedback(CParserEventNotify* f) override { feedback = f; }
  void GetDspStats(PrepDspStats* out) override { *out = stats; }
  void GetErrorWords(std::uint32_t* a, std::uint32_t* b) override {
    *a = q1;
    *b = q2;
  }
  bool sendSwitch = false;
  bool vad = false;
  int vadKind = 0;
  bool agc = false;
  int agcFactor = 1;
  int preAgcDy = 0;
  bool hls = false;
  float vvol[3] = {0, 15, 18};
  CParserEventNotify* feedback = nullptr;
  PrepDspStats stats;
  std::uint32_t q1 = 0, q2 = 0;
};

class FakeAutoEnc final : public FakeNode, public CAutoEncCtl {
 public:
  FakeAutoEnc() : FakeNode("AutoEnc", 1, 1) {}
  CParserBase* Node() override { return this; }
  void UpdateSettings(const std::function<void(AutoEncSettings&)>& change) override {
    std::lock_guard<std::mutex> g(settingsMu);
    change(settings);
  }
  AutoEncSettings GetSettings() override {
    std::lock_guard<std::mutex> g(settingsMu);
    return settings;
  }
  void SetFramesPerPacket(int frames, bool defaultMode) override {
    std::lock_guard<std::mutex> g(settingsMu);
    settings.framesPerPacket = frames;
    settings.defaultMode = defaultMode;
  }
  std::uint32_t GetEncoderStatus() override { return status; }
  std::uint32_t GetErrorFlags() override { return errorFlags; }
  std::mutex settingsMu;
  AutoEncSettings settings;
  std::uint32_t status = 0;
  std::uint32_t errorFlags = 0;
};

class FakeJitter final : public FakeNode, public CJitterCtl {
 public:
  FakeJitter() : FakeNode("jitter", 1, 1) {}
  CParserBase* Node() override { return this; }
  void SetMinDelay(int ms) override { minDelay = ms; }
  void SetDelayLimits(int f, int c, int p) override {
    limits[0] = f;
    limits[1] = c;
    limits[2] = p;
  }
  void SetStatNotify(CParserEventNotify* notify) override { statNotify = notify; }
  void ReadAndResetQuality(JitterQuality* out) override {
    std::lock_guard<std::mutex> g(qualityMu);
    *out = quality;
    quality.missCount = 0;
    quality.peak = 0;
    quality.recvBitRate = 0;
    quality.compression = quality.stretch = 0;
    quality.underflow = quality.concealRuns = 0;
  }
  std::mutex qualityMu;
  JitterQuality quality;
  CParserEventNotify* statNotify = nullptr;  // the topology's, once its graph is built
  int minDelay = 0;
  int limits[3] = {};
};

class FakeAutoDec final : public FakeNode, public CAutoDecCtl {
 public:
  FakeAutoDec() : FakeNode("AutoDec", 1, 1) {}
  CParserBase* Node() override { return this; }
  std::uint32_t GetErrorFlags() override { return errorFlags; }
  std::uint32_t GetDecoderStatus() override { return status; }
  std::uint32_t errorFlags = 0;
  std::uint32_t status = 0;
};

class FakeAec final : public FakeNode, public CAecCtl {
 public:
  FakeAec() : FakeNode("CAecmAec", 2, 1) {}
  CParserBase* Node() override { return this; }
  void SetNS(bool on) override { ns = on; }
  bool IsNS() override { return ns; }
  void SetOutputFormat(int rate, int channels) override {
    outRate = rate;
    outChannels = channels;
  }
  std::uint32_t GetStatus() override { return status; }
  int GetAecState(void* record) override {
    if (record != nullptr) std::memset(record, 0x5A, 4);
    return 0;
  }
  bool ns = false;
  int outRate = 0;
  int outChannels = 0;
  std::uint32_t status = 0;
};

// A capture node without a device: refuses every format but 48 kHz stereo, as the device does.
class FakeCapture final : public CAudCapBase {
 public:
  FakeCapture();
  ~FakeCapture() override;
  int GetDevCnt(std::int32_t* count) override;
  int GetDevName(std::int32_t index, char* name, std::int32_t nameLen, char* uniqueId,
                 std::int32_t idLen) override;
  int SelDev(std::int32_t index) override;
  int GetSelDev(std::int32_t* index) override;
  int ReloadDeviceFormat() override { return 0; }
  int GetMicBoost(bool* on) override;
  int SetMicBoost(bool) override { return 0; }
  int OpenCapture() override { return 0; }
  void CloseCapture() override {}
  int StartCapture() override { return 0; }
  int StopCapture() override { return 0; }
  std::int32_t FillBuffer(std::uint8_t*, std::int32_t, std::int32_t*, std::int32_t*) override {
    return 0;
  }
  int CheckOutputType(const CParStrmType* type) override;
  int AfterStartParser() override;
  int BeforeStopParser() override;
  void MarkStarted(bool on) { m_bStarted = on; }

  std::vector<std::string> calls;
  int selectResult = 0;
  int devCountResult = 0;
};

class FakeRender final : public CAudRndBase {
 public:
  FakeRender();
  ~FakeRender() override;
  int GetDevCnt(std::int32_t* count) override;
  int GetDevName(std::int32_t index, char* name, std::int32_t nameLen, char* uniqueId,
                 std::int32_t idLen) override;
  int SelDev(std::int32_t index) override;
  int GetSelDev(std::int32_t* index) override;
  std::int32_t GetDevLatencyBytes() override { return 0; }
  int OpenDevice() override { return 0; }
  void CloseDevice() override {}
  int StartDevice() override { return 0; }
  int StopDevice() override { return 0; }
  int WriteData(const std::uint8_t*, std::int32_t, std::int32_t*) override { return 0; }
  bool CanWrite() override { return false; }
  std::int32_t GetBufferedBytes() override { return 0; }
  int CheckInputType(const CParStrmType*) override { return 0; }
  int PullData(std::uint8_t*, std::int32_t) override { return 0; }
  std::int32_t GetBufSizeToPlay() override {
    ++bufSizeCalls;
    return 3840;
  }
  int StartParser() override { return 0; }
  int StopParser() override { return 0; }
  int AfterStartParser() override { return 0; }
  int BeforeStopParser() override { return 0; }

  std::vector<std::string> calls;
  int bufSizeCalls = 0;
  int selectResult = 0;
};

class TopoObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsSrcOn(int src) override { return src >= 0 && src < 13 && on[src]; }
  bool IsEnginePaused() override { return paused.load(); }
  void SetEnginePaused(bool p) override { paused = p; }
  bool HasCaptureSrcData() override { return captureData; }
  int SetDataSrc(int src, bool value) override;
  int MuteDataSrc(int src, bool mute) override;
  int UnregAll(int src) override;
  int GetSrcRingCapacity(int) override { return 9600; }
  int GetSrcRingUsed(int) override { return 1920; }
  void SetDelayedMicStop() override { ++delayedStops; }
  void StartWorker() override { ++workerStarts; }
  void StopWorker() override { ++workerStops; }
  void WakeWorker() override { ++wakes; }
  void* GetNamedInterface(const char* name) override;

  std::atomic<bool> paused{false};
  bool on[13] = {};
  bool muted[13] = {};
  bool captureData = false;
  int delayedStops = 0;
  int workerStarts = 0;
  int workerStops = 0;
  int wakes = 0;
  int unregs = 0;
  int marker = 0;  // what the named interfaces point at
};

class RecordingNotify final : public CSpeechNotify {
 public:
  struct Event {
    int event, a, b;
    bool operator==(const Event&) const = default;
  };
  int Notify(int event, int a, int b) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back({event, a, b});
    return 0;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  std::mutex mu;
  std::vector<Event> events;
};

// The nodes the factories made last.
struct TopoFakes {
  FakeNetSrc* netSrc = nullptr;
  FakeNetSink* netSink = nullptr;
  FakeMix* mix = nullptr;
  FakeAuxInMix* aux = nullptr;
  FakePrep* prep = nullptr;
  FakeAutoEnc* enc = nullptr;
  FakeAec* aec = nullptr;
  std::vector<FakeJitter*> jitters;
  std::vector<FakeAutoDec*> decoders;
  FakeCapture* capture = nullptr;
  FakeRender* render = nullptr;
};

// Installs factories that make fakes and record them in `fakes` (which must outlive every
// topology made while they are installed), the fake device creators and `observer`.
void InstallTopoFakes(TopoFakes* fakes, TopoObserver* observer);
void RemoveTopoFakes();

}  // namespace velm_test
