/*
 * Ties the host's interfaces and the node graph together in one object. Host calls travel down
 * through m_pTopo, while node events travel up through GraphEvents into OnEngineEvent, which
 * notifies the host or updates the readiness flags. The speaker and microphone controls are
 * members with their own copies of the topology pointer, so the three pointers must be set and
 * cleared together. State that node threads and host threads both touch is kept in atomics, and
 * the locks cover the steps that must happen as a unit.
 */
#pragma once
// The audio engine object: what the entry points create once per process. It implements the
// primary interface ("velm_pn") and every named interface, keeps the configuration and its
// feature switches, builds the talk topology when the configuration is realised (the first
// `QueryInterface` of any name but "velm_config") and forwards almost every operation to it. It
// owns the lifecycle calls, decides when the engine is ready (event 6, once), reports node
// events to the host's `CSpeechNotify`, and keeps the loopback rule, the property and method
// channels into the nodes and the result texts.
//
// Forwarding: without a topology an operation answers what its slot says (0x80000001, 0, 1 or
// -1); operations that always find one log a failing topology result once with its text.
//
// Threads: the API lock serialises Init/Uninit/Start/Stop, SetAudioRoute and IsEngineStarted;
// the readiness lock makes the engine-ready decision atomic; node events arrive on node
// threads; the rest runs on the caller's thread and relies on the topology's locks.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libOSCpp/SysCalcTimeConsumption.h"
#include "libOSCpp/SysLock.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libStreamFramework/StrmCtx.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

// A forward declaration is enough because the header stores only pointers. Code that deletes or
// calls the topology needs the full type, which is why the destructor and the forwarders sit in
// engine.cc.
class CPnTopo;

// The machine as InitEngine reports it (probed once per process).
struct EngineMachineInfo {
  // Also forms the leading part of osVersion, which is computed as platform * 10000000 plus the
  // kernel release.
  int platform = 3;
  int osVersion = 0;
  // Zero-filled, so an empty string marks a failed probe; InitEngine then logs "NULL" in its
  // place.
  char model[128] = {};
  std::uint32_t cpu = 0;
};
// The reference stays valid for the rest of the process, and the record does not change after the
// first call has filled it.
const EngineMachineInfo& GetEngineMachineInfo();

// Holds the configuration state apart from the engine proper. CEngine derives from it and
// overrides Realise, so a Realise call through the configuration interface lands in the engine.
class CVELMConfigImpl : public CVELMConfiguration {
 public:
  int BeginConfiguration() override;
  int ValidateConfiguration() override { return 0; }
  int IncludeFeature(const char* feature) override;
  int ExcludeFeature(const char* feature) override;
  // Answers 0 and leaves both feature values as they are.
  int ResetConfiguration() override { return 0; }
  int Realise() override;
  std::uint32_t Features() const { return m_nFeatures; }
  std::uint32_t RealisedFeatures() const { return m_nRealisedFeatures; }

 protected:
  // Protected so that CEngine, which supplies its own Realise, can reach both values directly.
  std::uint32_t m_nFeatures = 0;
  std::uint32_t m_nRealisedFeatures = 0;
};

// Lives inside CEngine as a member and is handed out by GetSpeakerControl, so its lifetime is the
// engine's and callers never own it.
class CSpkCtrl final : public CSpeakerControl {
 public:
  int GetOutDevCnt(int* count) override;
  int GetOutDevName(int index, SpEngDevInfo* info) override;
  int SelOutDev(int index) override;
  int GetSelOutDev(int* index) override;
  int GetOutDevVol(std::uint32_t* volume) override;
  int SetOutDevVol(std::uint32_t volume) override;
  int GetOutDevLvl(int* level) override;
  int GetRndMuteState(bool* mute) override;
  int SetRndMute(bool mute) override;
  int GetCurrentRndDeviceInfo(SpEngDevInfo* info) override;

  // A borrowed copy of the engine's pointer, null until it is assigned. CEngine deletes the
  // topology and clears this copy in its destructor.
  CPnTopo* m_pTopo = nullptr;
};

// The capture-side counterpart of CSpkCtrl, with the same lifetime, reached through GetMicControl.
class CMicCtrl final : public CMicControl {
 public:
  int GetCapDevCnt(int* count) override;
  int GetCapDevName(int index, SpEngDevInfo* info) override;
  int SelCapDev(int index) override;
  int GetSelCapDev(int* index) override;
  int GetCapDevVol(std::uint32_t* volume) override;
  int SetCapDevVol(std::uint32_t volume) override;
  int GetCapMicBoost(bool* on) override;
  int SetCapMicBoost(bool on) override;
  int GetCapDevLvl(int* level) override;
  int GetCapMuteState(bool* mute) override;
  int SetCapMute(bool mute) override;
  int GetCurrentCapDeviceInfo(SpEngDevInfo* info) override;

  // Borrowed in the same way as the speaker control's copy; it must never be deleted here.
  CPnTopo* m_pTopo = nullptr;
};

// With this many bases, each interface can sit at a different address inside the object. A pointer
// that is to travel as void* must first be converted to the exact interface its receiver will cast
// it back to.
class CEngine final : public CSpeechEngine,
                      public CEngineEventSink,
                      public CVELMInstance,
                      public CVELMConfigImpl,
                      public CVELMECMobile,
                      public CVELMRsFEC,
                      public CVELMiOSAudioRoute,
                      public CVELMAECMAEC,
                      public CVELMSpeechBreakDetect,
                      public CVELMCodecConfig,
                      public CVELMModuleReport,
                      public CVELMJitterCtrl,
                      public CVELMFecConfig,
                      public CVELMDSPCtrl,
                      public CVELMEnableSpeakerByUid,
                      public CVELMLoopback,
                      public platform::HasSlots,
                      public CVELMMethods,
                      public CVELMAecCtrl {
 public:
  CEngine();
  ~CEngine() override;

  // Slots 0..76.
  int InitEngine() override;
  int UninitEngine() override;
  int SetSpeechNotify(CSpeechNotify* notify) override;
  int SetNetworkSink(CNetworkSink* sink) override;
  int SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) override;
  int SetPacketSpan(int span) override;
  int StartEngine() override;
  int StopEngine() override;
  int SetPreferredAudioFormat(int sampleRate, int channels) override;
  int SetCodec(int codec, bool ignoreCodec) override;
  int SetBitRate(int bitRate, bool useDefault) override;
  int SetFramesPerPacket(int frames, bool defaultMode) override;
  int SetPacketLossPercentage(int loss, bool noLoss) override;
  int Reserved13(int) override;
  int Reserved14(int) override;
  int SetRsFecParam(int n, int m, bool flag) override;
  int GetSpeakerControl(CSpeakerControl** out) override;
  int GetMicControl(CMicControl** out) override;
  int EnableMic(bool enable) override;
  bool IsMicEnabled() override;
  int EnableSpeaker(bool enable) override;
  bool IsSpeakerEnabled() override;
  bool IsCaptureStarted() override;
  bool IsRenderStarted() override;
  int GetCaptureState() override;
  int GetRenderState() override;
  int Reserved26() override;
  int Reserved27() override;
  int ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                       std::uint32_t uidHi, std::int32_t* playDelay,
                       std::uint32_t capTimeStamp) override;
  int ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) override;
  int ReceiveNetPacket(const std::uint8_t* buf, int length) override;
  int ReceiveEOS(std::uint32_t uid) override;
  int Reserved32(int) override;
  // Answers 0 even before a topology exists, unlike the slots that use NoEffect, which then give
  // SP_ENG_E_POINTER. Reserved39, 92, 93 and 97 behave the same way.
  int Reserved33(int) override { return 0; }
  int EnableVAD(bool enable) override;
  bool IsVADEnabled() override;
  int Reserved36() override;
  int Reserved37() override;
  int SetAecKind(int kind) override;
  int Reserved39(int) override { return 0; }
  int EnableNS(bool enable) override;
  bool IsNSEnabled() override;
  int EnableAGC(bool enable) override;
  bool IsAGCEnabled() override;
  // Slots 44 to 52 answer -1 once a topology exists, which GetResultText turns into "Generic
  // Error".
  int Reserved44() override { return Unsupported(); }
  int Reserved45() override { return Unsupported(); }
  int Reserved46() override { return Unsupported(); }
  int Reserved47() override { return Unsupported(); }
  int Reserved48() override { return Unsupported(); }
  int Reserved49() override { return Unsupported(); }
  int Reserved50() override { return Unsupported(); }
  int Reserved51() override { return Unsupported(); }
  int Reserved52() override { return Unsupported(); }
  int GetParamBlock(std::uint8_t* dst, int length) override;
  int GetParamBlockLen(int* length) override;
  int GetParamByte(std::uint8_t* dst, int length) override;
  int GetParamByteLen(int* length) override;
  int GetRecvUserCount(int* count) override;
  int GetRecvUserList(void* records, int* count) override;
  int EnableRecvStat(int enable) override;
  bool IsRecvStatEnabled() override;
  int Reserved61(int) override { return NoEffect(); }
  // The record must have room for 104 bytes: a 24-byte header and up to 20 entries of 4 bytes.
  int GetExtraStat(void* record) override;
  int Reserved63() override { return NoEffect(); }
  int Reserved64() override { return NoEffect(); }
  int Reserved65() override { return NoEffect(); }
  int Reserved66() override { return NoEffect(); }
  int Reserved67() override { return NoEffect(); }
  int Reserved68() override { return NoEffect(); }
  int SetProperty(const VelmPropertyRecord* property) override;
  int Reserved70(void* argument) override;
  int Reserved71(void* argument) override;
  int EnableInputDump(int enable) override;
  int EnableOutputDump(int enable) override;
  int EnableDataDump(int enable) override;
  int SetDumpDirectory(const char* directory) override;
  int SetupOutputDump(const char* a, const char* b, const char* c) override;
  // Slots 79..136.
  int EnableSpeakerByUid(bool enable, std::uint32_t uidLo, std::uint32_t uidHi) override;
  int WhiteListClearAudioRecvState(const std::uint32_t* uidLo, const std::uint32_t* uidHi,
                                   int count) override;
  int Reserved81() override { return Unsupported(); }
  int SetAudioRoute(VelmiOSAudioRoute route) override;
  int SetVADKind(int kind) override;
  int SetAGCFactor(int value) override;
  int SetPreAGCDy(int value) override;
  int EnableHLS(bool enable) override;
  bool IsHLSEnabled() override;
  float SetPlayVolume(int percent) override;
  int Reserved89() override { return NoEffect(); }
  int Reserved90() override { return NoEffect(); }
  int Reserved91() override { return NoEffect(); }
  int Reserved92() override { return 0; }
  int Reserved93() override { return 0; }
  bool IsEngineStarted() override;
  int SetCapProcFlag(int flag) override;
  int EnableAgcW(bool enable) override;
  int Reserved97() override { return 0; }
  int SetTrackWeight(const char* name, const void* record, int size) override;
  int SetDspParam(const char* version, const char* name, int level, float value) override;
  int GetDspInfo(const char* name, void* record, int size) override;
  int GetPESVInfo(char* header, char* version, float* record) override;
  int GetRsFecStatCount(int* count) override;
  int GetRsFecStatList(void* records, int* count, std::uint32_t* percent) override;
  int GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record,
                        int* count) override;
  int GetSpeechBreakInfo(void* out) override;
  int GetSpeechBreakList(void* out, int* count) override;
  int GetModuleReport(const std::uint32_t** out) override;
  int SetInternalSampleRate(int rate, bool flag) override;
  int SetComplexity(int complexity, bool flag) override;
  int GetCodec(int* codec) override;
  int GetAudioFormat(int* sampleRate, int* channels) override;
  int GetBitRate(int* bitRate) override;
  int GetPacketLossPercentage(int* loss) override;
  int GetRsFecParam(int* n, int* m) override;
  int GetJitterStatCount(int* count) override;
  int GetJitterStatList(void* records, int* count) override;
  int SetJitterMinDelay(int ms) override;
  int SetJitterParams(int floor, int ceiling, int percent) override;
  int GetAecInfo(void* record) override;
  int Reserved120() override;
  bool IsLoopbackEnabled() override;
  bool EnableLoopback(bool enable) override;
  int GetLoopbackCapacity() override;
  int GetLoopbackUsedSize() override;
  int GetLoopbackIOBufferTime() override;
  int QueryInterface(const char* name, void** out) override;
  // Replaces CVELMConfigImpl's version for the engine; a change to the base method takes effect
  // here only if this override calls it.
  int Realise() override;
  int EnableFecMerge(bool enable) override;
  // Runs on the thread of whoever raises the event: node threads through GraphEvents, or the
  // control thread when StartEngine raises 1008. Work added here has to suit both.
  int OnEngineEvent(int event, int a, int b) override;
  int Reserved130() override { return NoEffect(); }
  int CloseSystem3A() override;
  bool IsAecAbsent() override;
  int call_method_name(const char* name, void* param, int size) override;
  int call_method_name(const char* name) override;
  int call_method_id(int id, void* param, int size) override;
  int call_method_id(int id) override;

  // Slots connected at creation.
  void OnObserverSourceChanged();
  // Like the slot above, it is called from another object's signal, so the destructor disconnects
  // both before the engine's members go away.
  void OnPlayDelay(int value);
  // Only records the wish; unlike EnableVAD it does not touch the topology.
  void SetVADRequested(bool on) { m_bVADRequested = on; }

  // May be null, and the engine keeps ownership.
  CPnTopo* TopoForTesting() const { return m_pTopo; }
  // Despite the name, the four receive methods use it as their packet gate. It is a plain atomic
  // load, so the packet path does not take m_readyLock.
  bool IsEngineReadyForTesting() const { return m_bEngineReady.load(); }

 private:
  int NoEffect() const;
  int Unsupported() const;
  int NotifySpeechEvent(int event, int a, int b);
  // The result of event 6's notification when it fired, else 0x80000001.
  int CheckEngineReadyState(bool fromEvent, int b);
  void LogTopoError(const char* call, int rc) const;

  // The graph's event sink: node events into OnEngineEvent.
  class GraphEvents final : public CParserEventNotify {
   public:
    explicit GraphEvents(CEngine* engine) : m_pEngine(engine) {}
    // Narrows both arguments to int, so on a 64-bit platform the upper halves are lost:
    // 0x100000005 arrives as 5. A pointer or a 64-bit id cannot be passed this way.
    int Notify(int event, std::intptr_t a, std::intptr_t b) override {
      return m_pEngine->OnEngineEvent(event, static_cast<int>(a), static_cast<int>(b));
    }

   private:
    // Never null, since the only instance here is a member of the engine and is built with its
    // this pointer.
    CEngine* m_pEngine;
  };

  // Owned by the engine and deleted in its destructor. It is null until the configuration is
  // realised, so each use has to allow for that.
  CPnTopo* m_pTopo = nullptr;
  GraphEvents m_graphEvents{this};
  // Borrowed from the host. It is atomic because the host may replace it while a node thread is
  // sending a notification.
  std::atomic<CSpeechNotify*> m_pSpeechNotify{nullptr};
  CSpkCtrl m_spkCtrl;
  CMicCtrl m_micCtrl;
  // Held for the whole of a lifecycle call, including the host notifications StartEngine sends.
  CSysLock m_apiLock;
  // StartEngine takes this lock while holding m_apiLock, so the order is m_apiLock first. Code
  // that holds m_readyLock must not take m_apiLock, or two threads can deadlock.
  CSysLock m_readyLock;
  std::mutex m_realiseLock;  // the first QueryInterface realises under it, once
  // Set by StartEngine itself as well as by event 1003, whereas the capture and render flags wait
  // for events 1004 and 1005.
  std::atomic<bool> m_bJitterReady{false};
  std::atomic<bool> m_bCapReady{false};
  std::atomic<bool> m_bRndReady{false};
  std::atomic<bool> m_bEngineReady{false};  // decided under m_readyLock; read by the packet gate
  // Written by StartEngine and read when event 6 is built, which can happen on a node thread,
  // hence the atomic.
  std::atomic<std::int32_t> m_nStartTime{0};
  // What the caller last asked for, not what is in force; IsVADEnabled asks the topology instead.
  std::atomic<bool> m_bVADRequested{false};
};

}  // namespace VELM_AACLIB_SDK
