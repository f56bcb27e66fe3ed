/*
 * Runs the engine's lifecycle, turns node events into host notifications and passes the remaining
 * calls on to the topology. Configuration, receive and query calls first test m_pTopo, so before a
 * topology exists they answer with a fixed value. StartEngine and the node events 1003 to 1005 set
 * readiness flags that meet in CheckEngineReadyState; once m_bEngineReady is set, the receive
 * calls let packets through. Init, Uninit, Start and Stop hold m_apiLock and also report their
 * state to the statistics singleton.
 */
#include "libVELM/engine.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VELMEngineStat.h"

namespace VELM_AACLIB_SDK {

namespace {

// Pairs a code with a string literal, so the pointer GetResultText hands out stays valid for the
// whole run and must not be freed.
struct ResultText {
  int code;
  const char* text;
};

constexpr ResultText kPnTexts[] = {
    {kVelmErrorPN, "Error PN xxx"},
    {kVelmWarningPN, "Warning PN ooo"},
};
constexpr ResultText kDeviceTexts[] = {
    {kVelmErrCreateCapture, "Error Creating Audio Capture"},
    {kVelmErrInitCapture, "Error Initializing Audio Capture"},
    {kVelmErrStartCapture, "Error Starting Audio Capture"},
    {kVelmErrCreateRender, "Error Creating Audio Renderer"},
    {kVelmErrInitRender, "Error Initializing Audio Renderer"},
    {kVelmErrStartRender, "Error Starting Audio Renderer"},
};
constexpr ResultText kFrameworkTexts[] = {
    {SP_ENG_E_OUTOFMEMORY, "Out of Memory"},
    {SP_ENG_E_POINTER, "Null Pointer"},
    {SP_ENG_E_INVALIDARG, "Invalid Argument"},
    {SP_ENG_E_BUILD_TOPO, "Error Building Topo"},
    {SP_ENG_E_START_ENGINE, "Error Starting Engine"},
    {SP_ENG_E_STOP_ENGINE, "Error Stopping Engine"},
    {SP_ENG_E_NOT_FOUND, "Item Not Found"},
    {0, "OK"},
    {1, "False"},
    {2, "More Item(s)"},
    {3, "No More Item"},
    {4, "Need Input Data"},
    {-1, "Generic Error"},
    {-2, "Generic Error -2"},
    {-3, "Generic Error -3"},
    {-4, "Generic Error -4"},
    {-5, "Generic Error -5"},
    {-6, "Generic Error -6"},
    {-7, "Generic Error -7"},
    {-8, "Generic Error -8"},
    {-9, "Generic Error -9"},
};

constexpr const char* kVelmVersion = "2.33.5.\"Release_Brisa1.9.5-19483\"";
constexpr const char* kManufacturer = "Apple";

// Keeps the low 32 bits of the wall clock so that a time fits the int arguments of a notification.
// A single reading says nothing about the date; the engine uses it for the difference between two
// readings.
std::int32_t WallMs32() { return static_cast<std::int32_t>(SysGetWallClockMs()); }

const char* Yn(bool b) { return b ? "Y" : "N"; }

}  // namespace

// Searches the tables in turn and takes the first match. The result is never null, because a code
// in none of them gives "Unknown Error", so it can go straight into a %s.
const char* GetResultText(int code) {
  for (const ResultText& r : kPnTexts) {
    if (r.code == code) return r.text;
  }
  for (const ResultText& r : kDeviceTexts) {
    if (r.code == code) return r.text;
  }
  for (const ResultText& r : kFrameworkTexts) {
    if (r.code == code) return r.text;
  }
  return "Unknown Error";
}

// Has to be a macro: __PRETTY_FUNCTION__ must expand inside the method being timed to carry that
// method's name.
#define VELM_TIMER() VELM_CALC_TIME(__PRETTY_FUNCTION__)

// ---- machine information ----

const EngineMachineInfo& GetEngineMachineInfo() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // probe runs a single time and later callers read the finished record.
  static const EngineMachineInfo info = [] {
    EngineMachineInfo m;
    struct utsname u {};
    if (uname(&u) == 0) {
      // The zeros stand for parts the release string lacks. Release "21.6.0" on platform 3 gives
      // 30000000 + 210000 + 600 + 0 = 30210600; the parts can be read back while minor and patch
      // stay below 100.
      int major = 0, minor = 0, patch = 0;
      std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
      m.osVersion = m.platform * 10000000 + major * 10000 + minor * 100 + patch;
      // Cut to the record's size, as the statistics carry it.
      const std::string model = std::string(u.nodename) + "(" + u.release + ")";
      std::snprintf(m.model, sizeof m.model, "%s", model.c_str());
      const std::string machine = u.machine;
      // The exact names are tested before the "arm" prefix, because "arm64" starts with it too. A
      // name that matches nothing leaves cpu at 0.
      if (machine == "x86_64" || machine == "i686" || machine == "i386") {
        m.cpu = 0x10002;
      } else if (machine == "aarch64" || machine == "arm64") {
        m.cpu = 0x10004;
      } else if (machine.rfind("arm", 0) == 0) {
        m.cpu = 3;
      }
    }
    return m;
  }();
  return info;
}

// ---- the engine ----

CEngine::CEngine() = default;

CEngine::~CEngine() {
  delete m_pTopo;
  m_pTopo = nullptr;
  // The two controls keep their own copies of the topology pointer, so these are cleared together
  // with m_pTopo; otherwise they would point at the deleted topology.
  m_spkCtrl.m_pTopo = nullptr;
  m_micCtrl.m_pTopo = nullptr;
  // Ends the connections to the engine state's play value and the observer's source switch,
  // then gives back the engine's observer reference (the last one deletes it).
  disconnectAll();
  CVELMDataObserver::DestroyInstance();
  CVELMEngineStat* stat = CVELMEngineStat::GetInstance();
  stat->EngineStateSwitch(E_DESTROY);
  stat->Reset();
}

void CEngine::LogTopoError(const char* call, int rc) const {
  if (rc != 0) {
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->%s return error [%s]\n", call, GetResultText(rc));
  }
}

// Answers for slots without an operation: NoEffect gives 0 and Unsupported gives -1, but before a
// topology exists both give SP_ENG_E_POINTER, as the forwarding calls do.
int CEngine::NoEffect() const { return m_pTopo != nullptr ? 0 : SP_ENG_E_POINTER; }
int CEngine::Unsupported() const { return m_pTopo != nullptr ? -1 : SP_ENG_E_POINTER; }

// A macro because it must return from the method that uses it. It expands to a bare if, so an else
// written after it would attach to this test.
#define VELM_TOPO_OR(result) \
  if (m_pTopo == nullptr) return (result)

// The machine texts and the E_INIT state reach the statistics before the topology test, so they
// are recorded even when the call then returns SP_ENG_E_POINTER.
int CEngine::InitEngine() {
  CSysAutoLock g(&m_apiLock);
  const EngineMachineInfo& machine = GetEngineMachineInfo();
  VELM_LOG(2, "Firmware: [%s][0x%08X]\n", machine.model[0] != '\0' ? machine.model : "NULL",
           machine.cpu);
  CVELMEngineStat::GetInstance()->SetMachineTexts(kManufacturer, machine.model);
  VELM_LOG(2, "VELM Version: [%s]\n", kVelmVersion);
  VELM_LOG(2, "VELM: InitEngine() [%p]\n", static_cast<void*>(this));
  VELM_TIMER();
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_INIT);
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  m_pTopo->HandOverControl();  // the engine's calls come from several threads, one at a time
  const int rc = m_pTopo->Init();
  LogTopoError("Init()", rc);
  return rc;
}

int CEngine::UninitEngine() {
  CSysAutoLock g(&m_apiLock);
  VELM_LOG(2, "VELM: UninitEngine() [%p]\n", static_cast<void*>(this));
  VELM_TIMER();
  // Observers of sources 0 to 12 are removed before the topology is taken down, and also when
  // there is no topology.
  if (CObserverPort* observer = CObserverPort::GetInstance()) {
    for (int src = 0; src <= 12; ++src) observer->UnregAll(src);
  }
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_UNINIT);
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  m_pTopo->HandOverControl();  // the engine's calls come from several threads, one at a time
  const int rc = m_pTopo->Uninit();
  LogTopoError("Uninit()", rc);
  return rc;
}

int CEngine::StartEngine() {
  CSysAutoLock g(&m_apiLock);
  VELM_TIMER();
  CObserverPort* observer = CObserverPort::GetInstance();
  // A paused engine is resumed, not started again: the topology, the start time and the readiness
  // flags stay untouched. The pause flag is cleared before WakeWorker, so the worker does not wake
  // to find the engine still marked as paused.
  if (observer != nullptr && observer->IsEnginePaused()) {
    AudioUnitGenericImpl::GetInstance()->AcquireAudioDevice();
    observer->SetEnginePaused(false);
    CVELMEngineStat::GetInstance()->SetEnginePause(false);
    observer->WakeWorker();
    CVELMEngineStat::GetInstance()->EngineStateSwitch(E_RESUME);
    return 0;
  }
  // Taken before the topology starts, because node events can arrive while Start is still running
  // and event 6 reports the time elapsed since this point.
  m_nStartTime = WallMs32();
  int rc = SP_ENG_E_POINTER;
  if (m_pTopo != nullptr) {
    m_pTopo->HandOverControl();
    rc = m_pTopo->Start();
    LogTopoError("Start()", rc);
  }
  // Sets the jitter condition without waiting for event 1003, which leaves capture and render as
  // the conditions still to be reported.
  m_bJitterReady = true;
  VELM_LOG(2, "CALL isEngineReady:%s isJitterReady:%s isCapReady:%s isRndReady:%s\n",
           Yn(m_bEngineReady), Yn(m_bJitterReady), Yn(m_bCapReady), Yn(m_bRndReady));
  // Catches capture and render events that arrived before IsStarted turned true: they set their
  // flags but could not fire. If one is still outstanding, nothing fires here and its later event
  // completes the set.
  CheckEngineReadyState(false, 0);
  // Reaches the host as event 7 on each full start, whatever Start returned, but not on a resume.
  // The host is called while m_apiLock is held, so a lifecycle call made from another thread waits
  // until the callback returns.
  OnEngineEvent(1008, 0, 0);
  VELM_LOG(2, "[VELM]!!!!!Current VelmMode = %s\n",
           AudioUnitGenericImpl::GetInstance()->GetDevStateName());
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_START);
  return rc;
}

int CEngine::StopEngine() {
  CSysAutoLock g(&m_apiLock);
  VELM_TIMER();
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_STOP);
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  m_pTopo->HandOverControl();  // the engine's calls come from several threads, one at a time
  const int rc = m_pTopo->Stop();
  LogTopoError("Stop()", rc);
  return rc;
}

// Decides whether this caller is the one to announce readiness. With fromEvent set, the topology
// must already be started; StartEngine passes false because it has just made the start call
// itself.
int CEngine::CheckEngineReadyState(bool fromEvent, int b) {
  bool fire = false;
  {
    CSysAutoLock g(&m_readyLock);
    // Test and set happen under one lock, so when the last capture and render events arrive on two
    // threads together, one thread sets fire and the other finds m_bEngineReady already true.
    if (!m_bEngineReady && m_bJitterReady && m_bCapReady && m_bRndReady &&
        (!fromEvent || (m_pTopo != nullptr && m_pTopo->IsStarted()))) {
      m_bEngineReady = true;
      fire = true;
    }
  }
  // The notification runs after the lock: it calls into the host.
  if (!fire) return NotifySpeechEvent(0, 0, 0);
  VELM_LOG(2, " CALL CheckEngineReadyState: SpeechNotify ENGINE_READY\n");
  // The first argument is the start-up time in milliseconds: a start at 5000 and readiness at 5350
  // give 350.
  return NotifySpeechEvent(6, WallMs32() - m_nStartTime, b);
}

int CEngine::NotifySpeechEvent(int event, int a, int b) {
  // Loaded once into a local, so a SetSpeechNotify(nullptr) on another thread cannot turn the
  // pointer null between the test and the call. Event 0 means nothing to send and gives
  // SP_ENG_E_POINTER.
  CSpeechNotify* notify = m_pSpeechNotify.load();
  if (event == 0 || notify == nullptr) return SP_ENG_E_POINTER;
  return notify->Notify(event, a, b);
}

// Translates node event numbers into the host's own numbering. Events 1003 to 1005 are not passed
// on one by one; they feed the readiness decision. An unlisted event is ignored and answers 0.
int CEngine::OnEngineEvent(int event, int a, int b) {
  switch (event) {
    case 1000:
      return NotifySpeechEvent(3, a, b);
    case 1003:
    case 1004:
    case 1005: {
      VELM_LOG(2,
               "CALL nEvent:%d m_pTopo:%p isEngineReady:%s isJitterReady:%s isCapReady:%s "
               "isRndReady:%s started:%s\n",
               event, static_cast<void*>(m_pTopo), Yn(m_bEngineReady), Yn(m_bJitterReady),
               Yn(m_bCapReady), Yn(m_bRndReady), Yn(m_pTopo != nullptr && m_pTopo->IsStarted()));
      if (m_pTopo == nullptr) return NotifySpeechEvent(0, 0, 0);
      // The flag is set before the check, so the event that completes the set finds all three
      // true. With jitter and render already reported on a started topology, event 1004 alone
      // triggers event 6.
      if (event == 1003) m_bJitterReady = true;
      if (event == 1004) m_bCapReady = true;
      if (event == 1005) m_bRndReady = true;
      return CheckEngineReadyState(true, b);
    }
    case 1006:
      return NotifySpeechEvent(4, a, b);
    case 1007:
      return NotifySpeechEvent(5, a, b);
    case 1008:
      return NotifySpeechEvent(7, a, b);
    case 3000:
      return NotifySpeechEvent(1, a, b);
    case 3001:
      return NotifySpeechEvent(2, a, b);
    default:
      return 0;
  }
}

int CEngine::SetSpeechNotify(CSpeechNotify* notify) {
  // Swaps the pointer without waiting for a notification in progress, so the host must keep the
  // old object alive until callbacks already under way have returned.
  m_pSpeechNotify.store(notify);
  return 0;
}

int CEngine::SetNetworkSink(CNetworkSink* sink) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->SetNetworkSink(sink);
  LogTopoError("SetNetworkSink(pSink)", rc);
  return rc;
}

int CEngine::SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->SetUserID(uidLo, uidHi);
  LogTopoError("SetUserID(uUIDLo,uUIDHi)", rc);
  return rc;
}

// From here to SetPacketLossPercentage, and in SetRsFecParam, the topology's result goes back to
// the caller without a log line.
int CEngine::SetPacketSpan(int span) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetPacketSpan(span);
}
int CEngine::SetPreferredAudioFormat(int sampleRate, int channels) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetPreferredAudioFormat(sampleRate, channels);
}
int CEngine::SetCodec(int codec, bool ignoreCodec) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetCodec(codec, ignoreCodec);
}
int CEngine::SetBitRate(int bitRate, bool useDefault) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetBitRate(bitRate, useDefault);
}
int CEngine::SetFramesPerPacket(int frames, bool defaultMode) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetFramesPerPacket(frames, defaultMode);
}
int CEngine::SetPacketLossPercentage(int loss, bool noLoss) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetPacketLossPercentage(loss, noLoss);
}
int CEngine::Reserved13(int) { return NoEffect(); }
// Not a no-op like Reserved13: it ignores its argument but does call into the topology.
int CEngine::Reserved14(int) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->NetworkSinkPassThrough();
}
int CEngine::SetRsFecParam(int n, int m, bool flag) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetRsFecParam(n, m, flag);
}

// Hands out a member of the engine, available even before a topology exists. The caller must not
// delete it or use it after the engine is gone.
int CEngine::GetSpeakerControl(CSpeakerControl** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = &m_spkCtrl;
  return 0;
}

int CEngine::GetMicControl(CMicControl** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = &m_micCtrl;
  return 0;
}

int CEngine::EnableMic(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->EnableMic(enable);
  LogTopoError("EnableMic(bEnable)", rc);
  return rc;
}
// False also stands for a missing topology, as in the other Is... queries here.
bool CEngine::IsMicEnabled() { return m_pTopo != nullptr && m_pTopo->IsMicEnabled(); }
int CEngine::EnableSpeaker(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->EnableSpeaker(enable);
  LogTopoError("EnableSpeaker(bEnable)", rc);
  return rc;
}
bool CEngine::IsSpeakerEnabled() { return m_pTopo != nullptr && m_pTopo->IsSpeakerEnabled(); }
bool CEngine::IsCaptureStarted() { return m_pTopo != nullptr && m_pTopo->IsCaptureStarted(); }
bool CEngine::IsRenderStarted() { return m_pTopo != nullptr && m_pTopo->IsRenderStarted(); }

// Tests from the outside in: 3 when the topology is not started, 2 when capture is neither started
// nor parked, then 0 or 1 for the microphone on or off. A parked capture with the microphone off
// therefore gives 1, not 2.
int CEngine::GetCaptureState() {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted()) return 3;
  if (!IsCaptureStarted() && !m_pTopo->IsCaptureParked()) return 2;
  return IsMicEnabled() ? 0 : 1;
}

// Uses the same codes as GetCaptureState, but rendering has no parked case, so a render that is
// not started gives 2.
int CEngine::GetRenderState() {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted()) return 3;
  if (!IsRenderStarted()) return 2;
  return IsSpeakerEnabled() ? 0 : 1;
}

int CEngine::Reserved26() { return Unsupported(); }
int CEngine::Reserved27() { return Unsupported(); }

int CEngine::ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                              std::uint32_t uidHi, std::int32_t* playDelay,
                              std::uint32_t capTimeStamp) {
  // Packets that arrive before the engine is ready are dropped with 0, the same answer as success.
  // The four receive methods repeat this gate and should change together.
  if (m_pTopo == nullptr || !m_pTopo->IsStarted() || !IsEngineReadyForTesting()) return 0;
  const int rc = m_pTopo->ReceiveNetPacket(buf, length, uidLo, uidHi, playDelay, capTimeStamp);
  LogTopoError("ReceiveNetPacket(buf, nLen, nUIDLo, nUIDHi, nPlayDelayRTS, nAudioCapTimeStamp)",
               rc);
  return rc;
}

int CEngine::ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted() || !IsEngineReadyForTesting()) return 0;
  const int rc = m_pTopo->ReceiveEOS(uidLo, uidHi);
  LogTopoError("ReceiveEOS(nUIDLo, nUIDHi)", rc);
  return rc;
}

int CEngine::ReceiveNetPacket(const std::uint8_t* buf, int length) {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted() || !IsEngineReadyForTesting()) return 0;
  const int rc = m_pTopo->ReceiveNetPacket(buf, length);
  LogTopoError("ReceiveNetPacket(buf, nLen)", rc);
  return rc;
}

int CEngine::ReceiveEOS(std::uint32_t uid) {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted() || !IsEngineReadyForTesting()) return 0;
  const int rc = m_pTopo->ReceiveEOS(uid);
  LogTopoError("ReceiveEOS(nUID)", rc);
  return rc;
}

int CEngine::Reserved32(int) { return NoEffect(); }

int CEngine::EnableVAD(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  // Remembers the request before forwarding it, so the flag holds what the caller asked for even
  // if the topology returns an error. Without a topology it stays unchanged.
  m_bVADRequested = enable;
  return m_pTopo->EnableVAD(enable);
}
bool CEngine::IsVADEnabled() { return m_pTopo != nullptr && m_pTopo->IsVADEnabled(); }
int CEngine::Reserved36() { return Unsupported(); }
int CEngine::Reserved37() { return m_pTopo != nullptr ? 0 : 1; }
int CEngine::SetAecKind(int kind) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetAecKind(kind);
}
int CEngine::EnableNS(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->EnableNS(enable);
}
bool CEngine::IsNSEnabled() { return m_pTopo != nullptr && m_pTopo->IsNSEnabled(); }
int CEngine::EnableAGC(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->EnableAGC(enable);
}
bool CEngine::IsAGCEnabled() { return m_pTopo != nullptr && m_pTopo->IsAGCEnabled(); }

int CEngine::GetParamBlock(std::uint8_t* dst, int length) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetParamBlock(dst, length);
}
int CEngine::GetParamBlockLen(int* length) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetParamBlockLen(length);
}
int CEngine::GetParamByte(std::uint8_t* dst, int length) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetParamByte(dst, length);
}
int CEngine::GetParamByteLen(int* length) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetParamByteLen(length);
}
int CEngine::GetRecvUserCount(int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRecvUserCount(count);
}
int CEngine::GetRecvUserList(void* records, int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRecvUserList(records, count);
}
int CEngine::EnableRecvStat(int enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->EnableRecvStat(enable);
}
bool CEngine::IsRecvStatEnabled() { return m_pTopo != nullptr && m_pTopo->IsRecvStatEnabled(); }

// Copies a 24-byte header followed by as many 4-byte entries as the header's count gives. The
// topology writes to a local record first, so the caller's buffer receives only the entries in
// use.
int CEngine::GetExtraStat(void* record) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  if (record == nullptr) return SP_ENG_E_POINTER;
  // 104 bytes are the 24-byte header plus 20 entries of 4 bytes. The zero fill gives a count of 0
  // if the topology writes nothing.
  std::uint8_t local[104] = {};
  m_pTopo->GetExtraStat(local);
  std::int32_t count = 0;
  // The count is the header's last field, at byte 20. memcpy reads it without relying on the
  // alignment of a byte array.
  std::memcpy(&count, local + 20, 4);
  std::memcpy(record, local, 24);
  // The local record holds 20 entries; a larger count never reads past it.
  if (count > 20) count = 20;
  if (count > 0) {
    // A count of 3 copies 12 bytes here, 36 in all; with the cap at 20, a caller's buffer of 104
    // bytes is always enough. A zero or negative count leaves just the header.
    std::memcpy(static_cast<std::uint8_t*>(record) + 24, local + 24,
                static_cast<std::size_t>(count) * 4);
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
