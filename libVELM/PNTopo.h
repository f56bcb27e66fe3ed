#pragma once
// The talk topology: the audio engine's processing graph for two-way talk. It owns every node,
// creates them once (`CreateNodes`, in the constructor), links them into one graph at every
// `Init` (`BuildGraph`) and carries almost every operation of the engine object:
//
//   send:    capture -> "CAecmAec" -> "prep" -> "AuxInMix" -> "AutoEnc" -> "PNEnc" -> "FEC Enc"
//            -> "NetSink"
//   receive: "NetSrc" -> "dmx" -> per talker channel i (0..5): "FEC Dec" -> "PN Dec" -> "jitter"
//            -> "AutoDec" -> "mix" input i;  "mix" -> "tee" -> render; "tee" out 1 -> the echo
//            canceller's far-end input
//
// It also keeps the send settings it hands to the nodes, the per-user receive statistics the
// receive nodes report (events 3001 to 3004), the receive-quality thread that judges every
// talker channel every 200 ms between `Start` and `Stop`, and the module report.
//
// Lifecycle: constructed (nodes exist) -> Init (graph built) -> Start <-> Stop -> Uninit -> Init
// again rebuilds from the same nodes. The destructor stops a started topology first.
//
// Threads: every operation on the engine caller's thread (the control thread); the statistics
// handler on the receive nodes' threads (store lock); the quality thread takes the quality lock
// for a pass and the summary lock inside it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/Topo.h"
#include "libVELM/TopoNodes.h"

namespace VELM_AACLIB_SDK {

class CAudCapBase;
class CAudRndBase;
class CAgcFeedbackEvent;
class CDmx;
class CFECDecParser;
class CFECEncParser;
class CPnDec;
class CPnEnc;
class CPCMStrmType;
class CTee;
class CRRStatNotify;

// The engine statistics record (2696 bytes) reader.
class CEngineStat {
 public:
  virtual int GetEngineStat(void* record) = 0;
};

inline constexpr int kEngineStatRecordBytes = 2696;

class CEngineTopo : public CTopo, public CEngineStat, public CVELMJitterCtrl, public CVELMAecCtrl {
 public:
  ~CEngineTopo() override = default;
};

// Capture and render node creators: process-wide lists walked from the head; the first creator
// that gives a node wins. Each list gets its Core Audio default on first use.
using CaptureNodeCreator = CAudCapBase* (*)();
using RenderNodeCreator = CAudRndBase* (*)();
// Tests: replaces a list (the default is not added again).
void SetCaptureCreatorsForTesting(const std::vector<CaptureNodeCreator>& creators);
void SetRenderCreatorsForTesting(const std::vector<RenderNodeCreator>& creators);
// Back to "default on first use".
void ResetNodeCreatorsForTesting();

// One received user's statistics (the FEC decoder's record words, the end-to-end delay and the
// jitter buffer's record).
struct RecvUserRecord {
  std::uint32_t uidLo = 0;
  std::uint32_t uidHi = 0;
  std::int32_t fec[25] = {};    // as received; [3] max jitter, [5] window, [6] loss accumulator,
                                // [7] loss rate, [8] burst, [9] ready, [10] use, [11] talk loss,
                                // [14] broken groups, [15] groups
  std::int32_t delay = 0;       // end-to-end ms (event 3003)
  std::int32_t jitter[7] = {};  // least required, target, buffered ms, compression, stretch,
                                // concealment, loss rate
};

// The jitter buffer's statistics record (event 3004) is `JitterStatRecord` of the statistics port.

class CPnTopo final : public CEngineTopo {
 public:
  static constexpr int kChannels = 6;
  static constexpr int kParamBlockBytes = 106;
  static constexpr int kSummaryEntryBytes = 36;
  static constexpr int kSummaryEntries = 10;

  struct Channel {
    CFECDecParser* fecDec = nullptr;
    CPnDec* pnDec = nullptr;
    CJitterCtl* jitter = nullptr;
    CAutoDecCtl* autoDec = nullptr;
  };

  CPnTopo();
  ~CPnTopo() override;

  // Lifecycle.
  int Init() override;
  int Uninit() override;
  int Start() override;
  int Stop() override;
  bool IsStarted() const { return m_bStarted; }

  // Network side.
  int SetNetworkSink(CNetworkSink* sink);
  int ReceiveNetPacket(const std::uint8_t* buf, int length);
  int ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                       std::uint32_t uidHi, std::int32_t* playDelay, std::uint32_t capTimeStamp);
  int SetPlayDelay(int value);
  int ReceiveEOS(std::uint32_t uid);
  int ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi);
  int SetUserID(std::uint32_t uidLo, std::uint32_t uidHi);
  int NetworkSinkPassThrough();

  // Microphone and speaker.
  int EnableMic(bool enable);
  bool IsMicEnabled();
  int EnableSpeaker(bool enable);
  bool IsSpeakerEnabled() { return m_bSpeakerOn; }

  // Devices.
  int GetOutDevCnt(int* count);
  int GetOutDevName(int index, char* name, int nameLen, char* id, int idLen);
  int SelOutDev(int index);
  int GetSelOutDev(int* index);
  int GetOutDevVol(std::uint32_t* volume);
  int SetOutDevVol(std::uint32_t volume);
  int GetOutDevLvl(int* level);
  int GetRndMuteState(bool* mute);
  int SetRndMute(bool mute);
  int GetCurrentRndDeviceInfo(char* name, int nameLen, char* id, int idLen);
  bool IsRenderStarted();
  int GetCapDevCnt(int* count);
  int GetCapDevName(int index, char* name, int nameLen, char* id, int idLen);
  int SelCapDev(int index);
  int GetSelCapDev(int* index);
  int GetCapDevVol(std::uint32_t* volume);
  int SetCapDevVol(std::uint32_t volume);
  int GetCapMicBoost(bool* on);
  int SetCapMicBoost(bool on);
  int GetCapDevLvl(int* level);
  int GetCapMuteState(bool* mute);
  int SetCapMute(bool mute);
  int GetCurrentCapDeviceInfo(char* name, int nameLen, char* id, int idLen);
  int SetCapProcFlag(int flag);
  int SetCapProcGain(std::uint32_t gain);
  bool IsCaptureStarted();
  // True while the capture side is parked because nobody uses the microphone (see
  // `UpdateCaptureRun`): the microphone state is "off", not "capture not started".
  bool IsCaptureParked();
  int GetBufSizeToPlay();

  // Audio format and scenes.
  int SetPreferredAudioFormat(int sampleRate, int channels);
  int GetAudioFormat(int* sampleRate, int* channels);
  int PauseEngine();
  int SetScene(int scene);
  int GetScene();
  int AcquireAudioDevice();
  int ReleaseAudioDevice();
  int CloseSystem3A();
  int SetAudioRoute(int) { return -1; }

  // Codec, packet, FEC.
  int SetCodec(int codec, bool ignoreCodec);
  int SetBitRate(int bitRate, bool useDefault);
  int SetInternalSampleRate(int rate, bool flag);
  int SetComplexity(int complexity, bool flag);
  int SetFramesPerPacket(int frames, bool defaultMode);
  int SetPacketSpan(int span);
  int SetPacketLossPercentage(int loss, bool noLoss);
  int GetCodec(int* codec);
  int GetBitRate(int* bitRate);
  int GetPacketLossPercentage(int* loss);
  int SetRsFecParam(int n, int m, bool flag);
  int GetRsFecParam(int* n, int* m);
  int EnableFecMerge(bool enable);

  // Jitter buffers (CVELMJitterCtrl) and the echo canceller (CVELMAecCtrl).
  int GetJitterStatCount(int* count) override;
  int GetJitterStatList(void* records, int* count) override;
  int SetJitterMinDelay(int ms) override;
  int SetJitterParams(int floor, int ceiling, int percent) override;
  int GetAecInfo(void* record) override;
  int Reserved120() override { return 0; }

  // Speech processing.
  int EnableVAD(bool on);
  int SetVADKind(int kind);
  bool IsVADEnabled();
  int EnableAGC(bool on);
  int SetAGCFactor(int value);
  int SetPreAGCDy(int value);
  bool IsAGCEnabled();
  int EnableHLS(bool on);
  bool IsHLSEnabled();
  int EnableNS(bool on);
  bool IsNSEnabled();
  bool IsAecAbsent() { return m_pAec == nullptr; }
  int SetAecKind(int kind);
  int EnableAgcW(bool on);
  // The new mixer weight as a fraction; -2147483648.0 without a mixer.
  float SetPlayVolume(int percent);
  int GetExtraStat(void* record);
  int SetTrackWeight(const char* name, const void* record, int size);
  int SetDspParam(const char* version, const char* name, int level, float value);
  int GetDspInfo(const char* name, void* record, int size);
  int GetPESVInfo(char* header, char* version, float* record);
  int GetParamBlock(std::uint8_t* dst, int length);
  int GetParamBlockLen(int* length);
  int GetParamByte(std::uint8_t* dst, int length);
  int GetParamByteLen(int* length);

  // Per-user receive state.
  int EnableSpeakerByUid(bool enable, std::uint32_t uidLo, std::uint32_t uidHi);
  int WhiteListClearAudioRecvState(const std::uint32_t* uidLo, const std::uint32_t* uidHi,
                                   int count);
  int ClearAudioRecvState();
  int EnableRecvStat(int value);
  bool IsRecvStatEnabled() { return m_bRecvStat != 0; }
  int GetRsFecStatCount(int* count);
  int GetRecvUserCount(int* count);  // the second entry: -1 for null
  int GetRsFecStatList(void* records, int* count, std::uint32_t* percent);
  int GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record, int* count);
  int GetRecvUserList(void* records, int* count);
  // A copy of the summary (up to 10 entries of 36 bytes), taken under the summary lock.
  int GetQualityReport(std::uint8_t* out, int* count);
  int GetModuleReport(const std::uint32_t** out);
  int GetEngineStat(void* record) override;

  // The statistics handler (events 3001..3004): (topology, event, &first, &second).
  static int OnRecvStatEvent(void* topology, int event, void* data1, void* data2);
  // One receive-quality pass over every channel (the thread runs it every 200 ms).
  void QualityPass();
  // The capture side (device input, capture thread, echo canceller and pre-processing, which
  // run on its frames) costs a share of a core and is only used while the microphone is open,
  // while the data observer feeds external capture data, or while the silent tail after the
  // microphone closed goes out. It starts with the topology (the engine is ready once capture
  // and render both ran) and is parked once it has been unused for two passes of the quality
  // thread, which leaves the tail and its end-of-stream frame time to go out. `EnableMic` and
  // a pass that finds it used again start it at once; playout is never touched.
  // `fromQualityPass`: only that caller parks.
  void UpdateCaptureRun(bool fromQualityPass);

  // Accessors for the engine object and tests.
  int CreateResult() const { return m_nCreateResult; }
  CAudCapBase* CaptureNode() const { return m_pCapture; }
  CAudRndBase* RenderNode() const { return m_pRender; }
  CDmx* Dmx() const { return m_pDmx; }
  CTee* Tee() const { return m_pTee; }
  CPnEnc* PnEnc() const { return m_pPnEnc; }
  CFECEncParser* FecEnc() const { return m_pFecEnc; }
  CNetSrcCtl* NetSrc() const { return m_pNetSrc; }
  CNetSinkCtl* NetSink() const { return m_pNetSink; }
  CMixCtl* Mix() const { return m_pMix; }
  CPrepCtl* Prep() const { return m_pPrep; }
  CAuxInMixCtl* AuxInMix() const { return m_pAuxInMix; }
  CAutoEncCtl* AutoEnc() const { return m_pAutoEnc; }
  CAecCtl* Aec() const { return m_pAec; }
  const Channel& ChannelAt(int i) const { return m_pChannels[i]; }
  int PacketSpan() const { return m_nPacketSpan; }
  int RecvUserCountForTesting();
  int DepartedCountForTesting();
  bool HasRecvUserForTesting(std::uint32_t uidLo, std::uint32_t uidHi);
  RecvUserRecord RecvUserForTesting(std::uint32_t uidLo, std::uint32_t uidHi);
  int QualityListCountForTesting();
  std::int64_t StartTimeForTesting() const { return m_nStartTime; }

 private:
  int CreateNodes();
  int BuildGraph();
  CAudCapBase* CreateCaptureNode();
  CAudRndBase* CreateRenderNode();
  void ApplyFramesPerPacket(int span);
  void BuildParamBlock();
  int OnFecStat(const std::int32_t* record);
  int OnUserLeft(std::uint32_t uidLo, std::uint32_t uidHi);
  int OnPacketDelay(void* data);
  int OnJitterStat(const JitterStatRecord* record);
  RecvUserRecord* FindUser(std::uint32_t uidLo, std::uint32_t uidHi);  // store lock held
  void ClearRecvStore();
  static int RecvQualityThreadProc(void* self);
  void ResetQualityState();
  void JudgeChannel(int c);
  void WriteSummary();

  CAecCtl* m_pAec = nullptr;
  CNetSrcCtl* m_pNetSrc = nullptr;
  CNetSinkCtl* m_pNetSink = nullptr;
  CMixCtl* m_pMix = nullptr;
  CAudCapBase* m_pCapture = nullptr;
  CAudRndBase* m_pRender = nullptr;
  CPrepCtl* m_pPrep = nullptr;
  CDmx* m_pDmx = nullptr;
  CTee* m_pTee = nullptr;
  CPnEnc* m_pPnEnc = nullptr;
  CAgcFeedbackEvent* m_pAgcFeedback = nullptr;
  CAuxInMixCtl* m_pAuxInMix = nullptr;
  CAutoEncCtl* m_pAutoEnc = nullptr;
  Channel* m_pChannels = nullptr;
  CFECEncParser* m_pFecEnc = nullptr;
  bool m_bInited = false;
  // Read by the engine's packet gate and the receive nodes' threads.
  std::atomic<bool> m_bStarted{false};
  bool m_bSpeakerOn = false;
  std::atomic<std::int32_t> m_bRecvStat{1};
  std::int32_t m_nChannels = kChannels;
  std::int32_t m_nSampleRate = 48000;
  std::int32_t m_nChannelCount = 2;
  std::int32_t m_nCreateResult = 0;
  std::int32_t m_nPacketSpan = 20;
  std::int32_t m_nCodec = 0;
  std::int32_t m_nBitRate = 0;
  std::int32_t m_nPacketLoss = 0;
  std::int32_t m_nRsFecN = 0;
  std::int32_t m_nRsFecM = 0;
  std::uint8_t m_paramBlock[kParamBlockBytes] = {};
  std::uint8_t m_paramByte = 0;
  std::int64_t m_nStartTime = 0;
  std::atomic<bool> m_bMicOn{false};  // read by the quality thread
  bool m_bFormatUnset = true;
  CSysLock m_captureRunLock;      // taken by the control and quality threads, not nested
  bool m_bCaptureParked = false;  // guarded by m_captureRunLock
  int m_nCaptureIdlePasses = 0;   // guarded by m_captureRunLock
  std::atomic<bool> m_bStatThreadStop{false};

  // Receive statistics store.
  CSysLock m_storeLock;
  std::vector<RecvUserRecord> m_users;  // guarded by m_storeLock
  // Users reported gone, each once, in order of first departure; at most kMaxDeparted (the
  // oldest note goes first), so a class where talkers fall silent and come back for hours
  // keeps a bounded list.
  static constexpr std::size_t kMaxDeparted = 64;
  std::vector<RecvUserRecord> m_departed;  // guarded by m_storeLock

  // Receive-quality state.
  struct QualityEntry {
    std::uint32_t uidLo = 0, uidHi = 0;
    std::uint8_t bad = 0, warning = 0;
    std::uint32_t peakSum = 0;
    std::uint32_t passes = 0;
    std::uint32_t recvBitRate = 0;
    std::uint32_t sampleRate = 0;
  };
  CSysLock m_qualityLock;
  CSysLock m_summaryLock;
  std::int32_t m_nBad = 0;                                            // guarded by m_qualityLock
  std::int32_t m_nWarning = 0;                                        // guarded by m_qualityLock
  std::int32_t m_problem[kChannels] = {};                             // guarded by m_qualityLock
  std::uint16_t m_passes[kChannels] = {};                             // guarded by m_qualityLock
  std::vector<QualityEntry> m_quality;                                // guarded by m_summaryLock
  std::uint8_t m_summary[kSummaryEntries * kSummaryEntryBytes] = {};  // guarded by m_summaryLock
  std::int32_t m_nSummaryCount = 0;                                   // guarded by m_summaryLock
  std::uint32_t m_report[3] = {};
  CRRStatNotify* m_pStatNotify = nullptr;  // the receive nodes' event notifier
  SysSemHandle m_hStatSem = nullptr;
  CSysThread m_statThread{"VELMRecvQuality"};
};

}  // namespace VELM_AACLIB_SDK
