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

struct Feature {
  const char* name;
  std::uint32_t bit;
};
constexpr Feature kFeatures[] = {
    {"velm_feature_indev_wrap", 0x01},
    {"velm_feature_outdev_wrap", 0x02},
    {"velm_feature_ap", 0x04},
    {"velm_feature_ecm", 0x08},
    {"velm_feature_agcw", 0x10},
    {"velm_feature_rsfec", 0x20},
    {"velm_feature_SpeechBreakDetect", 0x100},
    {"velm_feature_aecmaec", 0x200},
    {"velm_feature_ModuleReport", 0x400},
};

const Feature* FindFeature(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Feature& f : kFeatures) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

constexpr const char* kVelmVersion = "2.33.5.\"Release_Brisa1.9.5-19483\"";
constexpr const char* kManufacturer = "Apple";

std::int32_t WallMs32() { return static_cast<std::int32_t>(SysGetWallClockMs()); }

const char* Yn(bool b) { return b ? "Y" : "N"; }

}  // namespace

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

#define VELM_TIMER() VELM_CALC_TIME(__PRETTY_FUNCTION__)

// ---- machine information ----

const EngineMachineInfo& GetEngineMachineInfo() {
  static const EngineMachineInfo info = [] {
    EngineMachineInfo m;
    struct utsname u {};
    if (uname(&u) == 0) {
      int major = 0, minor = 0, patch = 0;
      std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
      m.osVersion = m.platform * 10000000 + major * 10000 + minor * 100 + patch;
      std::snprintf(m.model, sizeof m.model, "%s(%s)", u.nodename, u.release);
      const std::string machine = u.machine;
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

// ---- configuration ----

int CVELMConfigImpl::BeginConfiguration() {
  m_nFeatures = m_nRealisedFeatures;
  return 0;
}

int CVELMConfigImpl::IncludeFeature(const char* feature) {
  const Feature* f = FindFeature(feature);
  if (f == nullptr) {
    VELM_LOG(2, "[WARNING] CVELMConfigImpl::IncludeFeature -- Unknown Feature [%s]\n",
             feature != nullptr ? feature : "");
    return -1;
  }
  m_nFeatures |= f->bit;
  return 0;
}

int CVELMConfigImpl::ExcludeFeature(const char* feature) {
  const Feature* f = FindFeature(feature);
  if (f == nullptr) {
    VELM_LOG(2, "[WARNING] CVELMConfigImpl::ExcludeFeature -- Unknown Feature [%s]\n",
             feature != nullptr ? feature : "");
    return -1;
  }
  m_nFeatures &= ~f->bit;
  return 0;
}

int CVELMConfigImpl::Realise() {
  m_nRealisedFeatures = m_nFeatures;
  return 0;
}

// ---- speaker and microphone controls ----

namespace {
int LogCtl(int rc, const char* call) {
  if (rc != 0)
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->%s return error [%s]\n", call, GetResultText(rc));
  return rc;
}

template <typename GetState, typename Select>
int SelectDevice(CPnTopo* topo, int index, const char* selectCall, Select select) {
  if (topo == nullptr) return SP_ENG_E_POINTER;
  const bool started = topo->IsStarted();
  const bool mic = topo->IsMicEnabled();
  const bool speaker = topo->IsSpeakerEnabled();
  if (started) LogCtl(topo->Stop(), "Stop()");
  const int selected = LogCtl(select(index), selectCall);
  int result = selected;
  if (started) {
    // A failed selection is reported even when the restart succeeds.
    result = LogCtl(topo->Start(), "Start()") | selected;
  }
  result |= topo->EnableMic(mic);
  result |= topo->EnableSpeaker(speaker);
  return result;
}
struct NoState {};
}  // namespace

int CSpkCtrl::GetOutDevCnt(int* count) {
  if (count != nullptr) *count = 0;
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetOutDevCnt(count), "GetOutDevCnt(pnCnt)");
}
int CSpkCtrl::GetOutDevName(int index, SpEngDevInfo* info) {
  if (info == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  info->strDevNameUTF8[0] = '\0';
  return LogCtl(m_pTopo->GetOutDevName(index, info->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE,
                                       info->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE),
                "GetOutDevName(nDevIdx, pInfo->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE, "
                "pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE)");
}
int CSpkCtrl::SelOutDev(int index) {
  CPnTopo* topo = m_pTopo;
  return SelectDevice<NoState>(topo, index, "SelOutDev(nDevIdx)",
                               [topo](int i) { return topo->SelOutDev(i); });
}
int CSpkCtrl::GetSelOutDev(int* index) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetSelOutDev(index), "GetSelOutDev(pnDevIdx)");
}
int CSpkCtrl::GetOutDevVol(std::uint32_t* volume) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetOutDevVol(volume), "GetOutDevVol(pnVol)");
}
int CSpkCtrl::SetOutDevVol(std::uint32_t volume) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->SetOutDevVol(volume), "SetOutDevVol(nVol)");
}
int CSpkCtrl::GetOutDevLvl(int* level) {
  if (level == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetOutDevLvl(level), "GetOutDevLvl(pnLvl)");
}
int CSpkCtrl::GetRndMuteState(bool* mute) {
  if (mute == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetRndMuteState(mute), "GetRndMuteState(bMute)");
}
int CSpkCtrl::SetRndMute(bool mute) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return m_pTopo->SetRndMute(mute);
}
int CSpkCtrl::GetCurrentRndDeviceInfo(SpEngDevInfo* info) {
  if (info == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  info->strDevNameUTF8[0] = '\0';
  return LogCtl(m_pTopo->GetCurrentRndDeviceInfo(info->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE,
                                                 info->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE),
                "GetCurrentRndDeviceInfo( pInfo->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE, "
                "pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE)");
}

int CMicCtrl::GetCapDevCnt(int* count) {
  if (count != nullptr) *count = 0;
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapDevCnt(count), "GetCapDevCnt(pnCnt)");
}
int CMicCtrl::GetCapDevName(int index, SpEngDevInfo* info) {
  if (info == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  info->strDevNameUTF8[0] = '\0';
  return LogCtl(m_pTopo->GetCapDevName(index, info->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE,
                                       info->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE),
                "GetCapDevName(nDevIdx, pInfo->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE, "
                "pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE)");
}
int CMicCtrl::SelCapDev(int index) {
  CPnTopo* topo = m_pTopo;
  return SelectDevice<NoState>(topo, index, "SelCapDev(nDevIdx)",
                               [topo](int i) { return topo->SelCapDev(i); });
}
int CMicCtrl::GetSelCapDev(int* index) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetSelCapDev(index), "GetSelCapDev(pnDevIdx)");
}
int CMicCtrl::GetCapDevVol(std::uint32_t* volume) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapDevVol(volume), "GetCapDevVol(pnVol)");
}
int CMicCtrl::SetCapDevVol(std::uint32_t volume) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->SetCapDevVol(volume), "SetCapDevVol(nVol)");
}
int CMicCtrl::GetCapMicBoost(bool* on) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapMicBoost(on), "GetCapMicBoost(pEnabled)");
}
int CMicCtrl::SetCapMicBoost(bool on) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->SetCapMicBoost(on), "SetCapMicBoost(bEnabled)");
}
int CMicCtrl::GetCapDevLvl(int* level) {
  if (level == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapDevLvl(level), "GetCapDevLvl(pnLvl)");
}
int CMicCtrl::GetCapMuteState(bool* mute) {
  if (mute == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapMuteState(mute), "GetCapMuteState(bMute)");
}
int CMicCtrl::SetCapMute(bool mute) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return m_pTopo->SetCapMute(mute);
}
int CMicCtrl::GetCurrentCapDeviceInfo(SpEngDevInfo* info) {
  if (info == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  info->strDevNameUTF8[0] = '\0';
  return LogCtl(m_pTopo->GetCurrentCapDeviceInfo(info->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE,
                                                 info->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE),
                "GetCurrentCapDeviceInfo( pInfo->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE, "
                "pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE)");
}

// ---- the engine ----

CEngine::CEngine() = default;

CEngine::~CEngine() {
  delete m_pTopo;
  m_pTopo = nullptr;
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

int CEngine::NoEffect() const { return m_pTopo != nullptr ? 0 : SP_ENG_E_POINTER; }
int CEngine::Unsupported() const { return m_pTopo != nullptr ? -1 : SP_ENG_E_POINTER; }

#define VELM_TOPO_OR(result) \
  if (m_pTopo == nullptr) return (result)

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
  if (observer != nullptr && observer->IsEnginePaused()) {
    AudioUnitGenericImpl::GetInstance()->AcquireAudioDevice();
    observer->SetEnginePaused(false);
    CVELMEngineStat::GetInstance()->SetEnginePause(false);
    observer->WakeWorker();
    CVELMEngineStat::GetInstance()->EngineStateSwitch(E_RESUME);
    return 0;
  }
  m_nStartTime = WallMs32();
  int rc = SP_ENG_E_POINTER;
  if (m_pTopo != nullptr) {
    m_pTopo->HandOverControl();
    rc = m_pTopo->Start();
    LogTopoError("Start()", rc);
  }
  m_bJitterReady = true;
  VELM_LOG(2, "CALL isEngineReady:%s isJitterReady:%s isCapReady:%s isRndReady:%s\n",
           Yn(m_bEngineReady), Yn(m_bJitterReady), Yn(m_bCapReady), Yn(m_bRndReady));
  CheckEngineReadyState(false, 0);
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

int CEngine::CheckEngineReadyState(bool fromEvent, int b) {
  bool fire = false;
  {
    CSysAutoLock g(&m_readyLock);
    if (!m_bEngineReady && m_bJitterReady && m_bCapReady && m_bRndReady &&
        (!fromEvent || (m_pTopo != nullptr && m_pTopo->IsStarted()))) {
      m_bEngineReady = true;
      fire = true;
    }
  }
  // The notification runs after the lock: it calls into the host.
  if (!fire) return NotifySpeechEvent(0, 0, 0);
  VELM_LOG(2, " CALL CheckEngineReadyState: SpeechNotify ENGINE_READY\n");
  return NotifySpeechEvent(6, WallMs32() - m_nStartTime, b);
}

int CEngine::NotifySpeechEvent(int event, int a, int b) {
  CSpeechNotify* notify = m_pSpeechNotify.load();
  if (event == 0 || notify == nullptr) return SP_ENG_E_POINTER;
  return notify->Notify(event, a, b);
}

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
int CEngine::Reserved14(int) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->NetworkSinkPassThrough();
}
int CEngine::SetRsFecParam(int n, int m, bool flag) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetRsFecParam(n, m, flag);
}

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

int CEngine::GetCaptureState() {
  if (m_pTopo == nullptr || !m_pTopo->IsStarted()) return 3;
  if (!IsCaptureStarted() && !m_pTopo->IsCaptureParked()) return 2;
  return IsMicEnabled() ? 0 : 1;
}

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

int CEngine::GetExtraStat(void* record) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  if (record == nullptr) return SP_ENG_E_POINTER;
  std::uint8_t local[104] = {};
  m_pTopo->GetExtraStat(local);
  std::int32_t count = 0;
  std::memcpy(&count, local + 20, 4);
  std::memcpy(record, local, 24);
  // The local record holds 20 entries; a larger count never reads past it.
  if (count > 20) count = 20;
  if (count > 0) {
    std::memcpy(static_cast<std::uint8_t*>(record) + 24, local + 24,
                static_cast<std::size_t>(count) * 4);
  }
  return 0;
}

int CEngine::SetProperty(const VelmPropertyRecord* property) {
  if (m_pTopo == nullptr || property == nullptr) {
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [%s]\n",
             GetResultText(SP_ENG_E_POINTER));
    return SP_ENG_E_POINTER;
  }
  if (property->size < 532) {
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [%s]\n",
             GetResultText(SP_ENG_E_INVALIDARG));
    return SP_ENG_E_INVALIDARG;
  }
  CStrmCtx* ctx = m_pTopo->GetContext();
  std::vector<CParserBase*> targets;
  {
    CSysAutoLock g(&ctx->m_nodeLock);
    for (const CStrmCtx::NodeRecord& r : ctx->m_nodes) {
      if (std::strncmp(r.name, property->nodeName, 260) == 0 &&
          (property->nodeId == -1 || property->nodeId == r.id)) {
        targets.push_back(r.node);
      }
    }
  }
  // Nodes read the record as a `ParserProperty` (and "SetupOutputDump" its texts after it); a
  // shorter record is copied into a zeroed one so no node reads past its end.
  static_assert(sizeof(ParserProperty) == sizeof(VelmPropertyRecord));
  ParserProperty local;
  const ParserProperty* p = reinterpret_cast<const ParserProperty*>(property);
  if (static_cast<std::size_t>(property->size) < sizeof local) {
    std::memset(&local, 0, sizeof local);
    std::memcpy(&local, property, static_cast<std::size_t>(property->size));
    p = &local;
  }
  for (CParserBase* node : targets) node->SetProperty(p);
  return 0;
}

int CEngine::Reserved70(void* argument) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return argument == nullptr ? SP_ENG_E_POINTER : 0;
}
int CEngine::Reserved71(void* argument) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return argument == nullptr ? SP_ENG_E_POINTER : 0;
}

namespace {
int SendSwitch(CEngine* engine, const char* node, const char* name, int value) {
  VelmPropertyRecord r{};
  r.size = 536;
  std::snprintf(r.nodeName, sizeof r.nodeName, "%s", node);
  r.nodeId = -1;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.reserved = 0;
  r.value = value;
  return engine->SetProperty(&r);
}
}  // namespace

int CEngine::EnableInputDump(int enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return SendSwitch(this, "prep", "EnableInputDump", enable);
}
int CEngine::EnableOutputDump(int enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return SendSwitch(this, "mix", "EnableOutputDump", enable);
}
int CEngine::EnableDataDump(int enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return SendSwitch(this, "prep", "EnableDataDump", enable);
}
int CEngine::SetDumpDirectory(const char* directory) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  m_pTopo->GetContext()->m_strDumpDir = directory != nullptr ? directory : "";
  return 0;
}
int CEngine::SetupOutputDump(const char* a, const char* b, const char* c) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  // The three texts travel as pointers after the record's head (560 bytes in all).
  struct {
    VelmPropertyRecord head;
    const char* texts[3];
  } r{};
  static_assert(sizeof(VelmPropertyRecord) + 3 * sizeof(const char*) <= 560);
  r.head.size = 560;
  std::snprintf(r.head.nodeName, sizeof r.head.nodeName, "%s", "mix");
  r.head.nodeId = -1;
  std::snprintf(r.head.name, sizeof r.head.name, "%s", "SetupOutputDump");
  r.texts[0] = a;
  r.texts[1] = b;
  r.texts[2] = c;
  return SetProperty(&r.head);
}

int CEngine::EnableSpeakerByUid(bool enable, std::uint32_t uidLo, std::uint32_t uidHi) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->EnableSpeakerByUid(enable, uidLo, uidHi);
  LogTopoError("EnableSpeakerByUid(bEnable, uUIDLo, uUIDHi)", rc);
  return rc;
}

int CEngine::WhiteListClearAudioRecvState(const std::uint32_t* uidLo, const std::uint32_t* uidHi,
                                          int count) {
  if (uidLo == nullptr || uidHi == nullptr) {
    VELM_LOG(2, "WhiteListClearAudioRecvState, uUIDLo == NULL || uUIDHi == NULL");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    VELM_LOG(2, "WhiteListClearAudioRecvState, (%d,%d)", static_cast<int>(uidLo[i]),
             static_cast<int>(uidHi[i]));
  }
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const int rc = m_pTopo->WhiteListClearAudioRecvState(uidLo, uidHi, count);
  LogTopoError("WhiteListClearAudioRecvState(uUIDLo, uUIDHi, nListNum)", rc);
  return rc;
}

int CEngine::SetAudioRoute(VelmiOSAudioRoute route) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  CSysAutoLock g(&m_apiLock);
  VELM_TIMER();
  return m_pTopo->SetAudioRoute(route);
}
int CEngine::SetVADKind(int kind) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetVADKind(kind);
}
int CEngine::SetAGCFactor(int value) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetAGCFactor(value);
}
int CEngine::SetPreAGCDy(int value) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetPreAGCDy(value);
}
int CEngine::EnableHLS(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->EnableHLS(enable);
}
bool CEngine::IsHLSEnabled() { return m_pTopo != nullptr && m_pTopo->IsHLSEnabled(); }
float CEngine::SetPlayVolume(int percent) {
  if (m_pTopo == nullptr) return static_cast<float>(SP_ENG_E_POINTER);
  return m_pTopo->SetPlayVolume(percent);
}
bool CEngine::IsEngineStarted() {
  if (m_pTopo == nullptr) return false;
  CSysAutoLock g(&m_apiLock);
  return m_pTopo->IsStarted();
}
int CEngine::SetCapProcFlag(int flag) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetCapProcFlag(flag);
}
int CEngine::EnableAgcW(bool enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->EnableAgcW(enable);
}
int CEngine::SetTrackWeight(const char* name, const void* record, int size) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetTrackWeight(name, record, size);
}
int CEngine::SetDspParam(const char* version, const char* name, int level, float value) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetDspParam(version, name, level, value);
}
int CEngine::GetDspInfo(const char* name, void* record, int size) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetDspInfo(name, record, size);
}
int CEngine::GetPESVInfo(char* header, char* version, float* record) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetPESVInfo(header, version, record);
}
int CEngine::GetRsFecStatCount(int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRsFecStatCount(count);
}
int CEngine::GetRsFecStatList(void* records, int* count, std::uint32_t* percent) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRsFecStatList(records, count, percent);
}
int CEngine::GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record, int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRsFecStatByUid(uidLo, uidHi, record, count);
}

// The topology fills nothing, so the caller gets the reordering of a zeroed record.
int CEngine::GetSpeechBreakInfo(void* out) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  if (out == nullptr) return SP_ENG_E_POINTER;
  std::uint8_t l[12] = {};
  std::uint32_t w[3];
  std::uint32_t w0;
  std::memcpy(&w0, l, 4);
  w[0] = (w0 << 16) | (w0 >> 16);
  std::uint16_t h4, h6;
  std::memcpy(&h4, l + 4, 2);
  std::memcpy(&h6, l + 6, 2);
  w[1] = static_cast<std::uint32_t>(h6) << 16 | h4;
  w[2] = static_cast<std::uint32_t>(l[9]) << 24 | static_cast<std::uint32_t>(l[10]) << 16 |
         static_cast<std::uint32_t>(l[8]) << 8 | l[11];
  std::memcpy(out, w, 12);
  return 0;
}

int CEngine::GetSpeechBreakList(void* out, int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  if (out == nullptr || count == nullptr) return SP_ENG_E_POINTER;
  std::uint8_t summary[CPnTopo::kSummaryEntries * CPnTopo::kSummaryEntryBytes];
  int n = 0;
  m_pTopo->GetQualityReport(summary, &n);
  auto* dst = static_cast<std::uint8_t*>(out);
  // The caller's room bounds what is written.
  if (*count > 0 && n > *count) n = *count;
  if (n == 0) {
    *count = 1;
    std::memset(dst, 0, 32);
    const std::uint32_t def = 0x00140000u;
    std::memcpy(dst + 8, &def, 4);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* s = summary + i * CPnTopo::kSummaryEntryBytes;
    std::uint8_t* d = dst + i * 32;
    std::uint16_t s0, s2, s4, s6;
    std::memcpy(&s0, s, 2);
    std::memcpy(&s2, s + 2, 2);
    std::memcpy(&s4, s + 4, 2);
    std::memcpy(&s6, s + 6, 2);
    const std::uint32_t w0 = static_cast<std::uint32_t>(s0) << 16 | s2;
    const std::uint32_t w1 = static_cast<std::uint32_t>(s6) << 16 | s4;
    const std::uint32_t w2 =
        static_cast<std::uint32_t>(s[9]) << 16 | static_cast<std::uint32_t>(s[10]) << 8 | s[8];
    std::memcpy(d, &w0, 4);
    std::memcpy(d + 4, &w1, 4);
    std::memcpy(d + 8, &w2, 4);
    std::memcpy(d + 12, s + 12, 4);
    std::memcpy(d + 16, s + 20, 16);
  }
  *count = n;
  return 0;
}

int CEngine::GetModuleReport(const std::uint32_t** out) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  const std::uint32_t* local = nullptr;
  m_pTopo->GetModuleReport(&local);
  if (out != nullptr) *out = local;
  return 0;
}

int CEngine::SetInternalSampleRate(int rate, bool flag) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetInternalSampleRate(rate, flag);
}
int CEngine::SetComplexity(int complexity, bool flag) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetComplexity(complexity, flag);
}
int CEngine::GetCodec(int* codec) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetCodec(codec);
}
int CEngine::GetAudioFormat(int* sampleRate, int* channels) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetAudioFormat(sampleRate, channels);
}
int CEngine::GetBitRate(int* bitRate) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetBitRate(bitRate);
}
int CEngine::GetPacketLossPercentage(int* loss) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetPacketLossPercentage(loss);
}
int CEngine::GetRsFecParam(int* n, int* m) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetRsFecParam(n, m);
}
int CEngine::GetJitterStatCount(int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetJitterStatCount(count);
}
int CEngine::GetJitterStatList(void* records, int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetJitterStatList(records, count);
}
int CEngine::SetJitterMinDelay(int ms) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetJitterMinDelay(ms);
}
int CEngine::SetJitterParams(int floor, int ceiling, int percent) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->SetJitterParams(floor, ceiling, percent);
}
int CEngine::GetAecInfo(void* record) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->GetAecInfo(record);
}
int CEngine::Reserved120() {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->Reserved120();
}

bool CEngine::IsLoopbackEnabled() {
  CObserverPort* observer = CObserverPort::GetInstance();
  return observer != nullptr && observer->IsSrcOn(9);
}

bool CEngine::EnableLoopback(bool enable) {
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer == nullptr) return true;
  if (observer->IsSrcOn(9) == enable) {
    VELM_LOG(2, " Loopback is in this state %s\n", enable ? "On" : "Off");
    return true;
  }
  observer->SetDataSrc(9, enable);
  CVELMEngineStat::GetInstance()->SetLoopbackState(enable);
  return true;
}

int CEngine::GetLoopbackCapacity() {
  CObserverPort* observer = CObserverPort::GetInstance();
  return observer != nullptr ? observer->GetSrcRingCapacity(9) : 0;
}
int CEngine::GetLoopbackUsedSize() {
  CObserverPort* observer = CObserverPort::GetInstance();
  return observer != nullptr ? observer->GetSrcRingUsed(9) : 0;
}
int CEngine::GetLoopbackIOBufferTime() {
  return static_cast<int>(AudioUnitGenericImpl::GetInstance()->GetRenderCallbackWarnTime() *
                          1000.0f);
}

int CEngine::QueryInterface(const char* name, void** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = nullptr;
  if (name == nullptr) return SP_ENG_E_POINTER;
  if (std::strcmp(name, "velm_config") == 0) {
    *out = static_cast<CVELMConfiguration*>(this);
    return 0;
  }
  {
    // Two first calls on different threads realise once.
    std::lock_guard<std::mutex> g(m_realiseLock);
    if (m_pTopo == nullptr) {
      VELM_LOG(2, "[WARNING] CEngine::MakeSureConfigurationDeterminedAndTopoCreated !!!\n");
      BeginConfiguration();
      ValidateConfiguration();
      Realise();
    }
  }
  struct Entry {
    const char* name;
    void* pointer;
  };
  CObserverPort* observer = CObserverPort::GetInstance();
  // The observer's three interfaces are its own object.
  void* observerIf = observer != nullptr ? observer->GetNamedInterface(name) : nullptr;
  const Entry table[] = {
      {"velm_pn", static_cast<CSpeechEngine*>(this)},
      {"velm_ecm", static_cast<CVELMECMobile*>(this)},
      {"velm_aecmaec", static_cast<CVELMAECMAEC*>(this)},
      {"velm_SpeechBreakDetect", static_cast<CVELMSpeechBreakDetect*>(this)},
      {"velm_ModuleReport", static_cast<CVELMModuleReport*>(this)},
      {"velm_rsfec", static_cast<CVELMRsFEC*>(this)},
      {"velm_ios_audio_route", static_cast<CVELMiOSAudioRoute*>(this)},
      {"velm_codec_config", static_cast<CVELMCodecConfig*>(this)},
      {"velm_JitterInfo", static_cast<CVELMJitterCtrl*>(this)},
      {"velm_AecInfo", static_cast<CVELMAecCtrl*>(this)},
      {"velm_DSPctrl", static_cast<CVELMDSPCtrl*>(this)},
      {"velm_fecconfig", static_cast<CVELMFecConfig*>(this)},
      {"velm_do", observerIf},
      {"velm_fileAccompany", observerIf},
      {"velm_EFFECT", observerIf},
      {"velm_enable_speaker_by_id", static_cast<CVELMEnableSpeakerByUid*>(this)},
      {"velm_loopback", static_cast<CVELMLoopback*>(this)},
      {"velm_engine_stat_interface_id",
       static_cast<CVELMEngieStatInterface*>(CVELMEngineStat::GetInstance())},
      {"velm_methods", static_cast<CVELMMethods*>(this)},
  };
  for (const Entry& e : table) {
    if (std::strcmp(e.name, name) == 0) {
      *out = e.pointer;
      return 0;
    }
  }
  return SP_ENG_E_NOT_FOUND;
}

int CEngine::Realise() {
  m_nRealisedFeatures = m_nFeatures;
  if (m_pTopo != nullptr) {
    VELM_LOG(2, "[ERROR]  CEngine::Realise -- Configuration Already Realised !!! \n");
    return -1;
  }
  m_pTopo = new CPnTopo;
  m_spkCtrl.m_pTopo = m_pTopo;
  m_micCtrl.m_pTopo = m_pTopo;
  m_pTopo->SetEventSink(&m_graphEvents);
  return 0;
}

int CEngine::EnableFecMerge(bool enable) {
  if (m_pTopo == nullptr) return 0;
  return m_pTopo->EnableFecMerge(enable);
}

int CEngine::CloseSystem3A() {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->CloseSystem3A();
}
bool CEngine::IsAecAbsent() { return m_pTopo != nullptr && m_pTopo->IsAecAbsent(); }

int CEngine::call_method_name(const char* name, void* param, int size) {
  if (m_pTopo == nullptr) {
    VELM_LOG(2, "[ERROR]  %s m_pTopo:%p", "call_method_name", static_cast<void*>(m_pTopo));
    return -1;
  }
  CStrmCtx* ctx = m_pTopo->GetContext();
  const int index = name != nullptr ? get_method_index(ctx, name) : -1;
  if (index < 0) {
    VELM_LOG(2, "[ERROR] %s method:%s not exist", "call_method_name", name != nullptr ? name : "");
    return -1;
  }
  return call_method_index(ctx, index, param, size);
}
int CEngine::call_method_name(const char* name) { return call_method_name(name, nullptr, 0); }
int CEngine::call_method_id(int id, void* param, int size) {
  if (m_pTopo == nullptr) {
    VELM_LOG(2, "[ERROR]  %s m_pTopo:%p", "call_method_id", static_cast<void*>(m_pTopo));
    return -1;
  }
  return call_method_index(m_pTopo->GetContext(), id, param, size);
}
int CEngine::call_method_id(int id) { return call_method_id(id, nullptr, 0); }

void CEngine::OnObserverSourceChanged() {
  if (m_pTopo == nullptr) return;
  m_pTopo->EnableMic(m_pTopo->IsMicEnabled());
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool external = observer != nullptr && observer->HasCaptureSrcData();
  m_pTopo->EnableVAD(external ? false : m_bVADRequested.load());
}

void CEngine::OnPlayDelay(int value) {
  if (m_pTopo != nullptr) m_pTopo->SetPlayDelay(value);
}

}  // namespace VELM_AACLIB_SDK
