// The engine's configuration record (features to include) and its speaker and microphone
// controls: each control call goes to the topology, is logged when it fails, and a device
// selection restarts a started topology around it.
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
#include "libVELM/engine.h"

namespace VELM_AACLIB_SDK {

namespace {

// Keeps the engine's feature mask and passes speaker and microphone requests to the topology.
// Feature names are looked up in a fixed table and turned into bits; including and excluding
// change a working mask, and Realise copies it to the realised mask, from which the next
// BeginConfiguration starts again. The speaker and microphone controls work through a topology
// pointer and answer SP_ENG_E_POINTER while it is null. Selecting a device takes a longer path
// through SelectDevice, which stops a running topology, selects, starts it again and reapplies the
// microphone and speaker switches.
struct Feature {
  const char* name;
  std::uint32_t bit;
};
// Each feature has a bit of its own, so one mask can hold any combination: 0x04 | 0x20 = 0x24 is
// velm_feature_ap together with velm_feature_rsfec. A new entry needs an unused bit, otherwise
// excluding one feature would clear the other as well.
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

// Compares whole names, case included, and returns a pointer into the static table, so there is
// nothing to free. Null and unknown names both give null, which the callers turn into -1.
const Feature* FindFeature(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Feature& f : kFeatures) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

}  // namespace

// ---- configuration ----

int CVELMConfigImpl::BeginConfiguration() {
  // Starting from the realised mask drops every include or exclude made since the last Realise.
  m_nFeatures = m_nRealisedFeatures;
  return 0;
}

int CVELMConfigImpl::IncludeFeature(const char* feature) {
  const Feature* f = FindFeature(feature);
  if (f == nullptr) {
    // A null name ends up here too; it is logged as an empty string because %s must not be given a
    // null pointer.
    VELM_LOG(2, "[WARNING] CVELMConfigImpl::IncludeFeature -- Unknown Feature [%s]\n",
             feature != nullptr ? feature : "");
    return -1;
  }
  // OR keeps the other bits and makes a repeated include a no-op: 0x04 with 0x20 added is 0x24,
  // and adding it again still gives 0x24.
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
  // Clears this one bit: 0x24 & ~0x20 = 0x04. Excluding a feature that is not in the mask changes
  // nothing and still returns 0.
  m_nFeatures &= ~f->bit;
  return 0;
}

int CVELMConfigImpl::Realise() {
  // The working mask is kept, so later edits build on it but need another Realise to count.
  m_nRealisedFeatures = m_nFeatures;
  return 0;
}

// ---- speaker and microphone controls ----

namespace {
// Hands rc back unchanged so that a topology call can be wrapped in place. The call text is used
// only in the log line and must be kept in step with the wrapped call by hand.
int LogCtl(int rc, const char* call) {
  if (rc != 0)
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->%s return error [%s]\n", call, GetResultText(rc));
  return rc;
}

// Shared by both device selections; select is the one step that differs. The result is an OR of
// several codes, so zero means that the selection, the restart and both switches succeeded, while
// a non-zero value may mix two codes and should be tested only against zero.
template <typename GetState, typename Select>
int SelectDevice(CPnTopo* topo, int index, const char* selectCall, Select select) {
  if (topo == nullptr) return SP_ENG_E_POINTER;
  // The three states are read before anything is touched, so what is reapplied at the end is what
  // held when the caller asked, whatever the stop and restart do to it.
  const bool started = topo->IsStarted();
  const bool mic = topo->IsMicEnabled();
  const bool speaker = topo->IsSpeakerEnabled();
  // A failed stop is logged but left out of the result, and the selection is still tried.
  if (started) LogCtl(topo->Stop(), "Stop()");
  const int selected = LogCtl(select(index), selectCall);
  int result = selected;
  if (started) {
    // A failed selection is reported even when the restart succeeds.
    result = LogCtl(topo->Start(), "Start()") | selected;
  }
  // Reapplied on both paths, even if the topology was not running or the selection failed. Errors
  // from these two calls show up in the result but are not logged here.
  result |= topo->EnableMic(mic);
  result |= topo->EnableSpeaker(speaker);
  return result;
}
struct NoState {};
}  // namespace

// The count is zeroed before the topology check, so a caller that ignores the error sees no
// devices instead of an uninitialised number.
int CSpkCtrl::GetOutDevCnt(int* count) {
  if (count != nullptr) *count = 0;
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetOutDevCnt(count), "GetOutDevCnt(pnCnt)");
}
int CSpkCtrl::GetOutDevName(int index, SpEngDevInfo* info) {
  if (info == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  // Empties the name so that old text is not taken for this device's name if the call fails before
  // writing one. The id buffer is not cleared here.
  info->strDevNameUTF8[0] = '\0';
  return LogCtl(m_pTopo->GetOutDevName(index, info->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE,
                                       info->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE),
                "GetOutDevName(nDevIdx, pInfo->strDevNameUTF8, SP_ENG_DEV_INFO_MAX_SIZE, "
                "pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE)");
}
int CSpkCtrl::SelOutDev(int index) {
  CPnTopo* topo = m_pTopo;
  // A null topology may be captured here, because SelectDevice returns before it runs the lambda.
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
  // Returned without LogCtl, so a failed mute leaves no log line here; the caller has to look at
  // the result.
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
  // Same order as for the speaker: without a topology the caller gets an error and a count of 0.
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
// Runs the same stop, select and restart sequence as the speaker side, so picking a microphone
// also interrupts playback on a started topology.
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
  // The output pointer is checked along with the topology, and either one being null gives the
  // same code, so the caller cannot tell them apart.
  if (level == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapDevLvl(level), "GetCapDevLvl(pnLvl)");
}
int CMicCtrl::GetCapMuteState(bool* mute) {
  if (mute == nullptr || m_pTopo == nullptr) return SP_ENG_E_POINTER;
  return LogCtl(m_pTopo->GetCapMuteState(mute), "GetCapMuteState(bMute)");
}
int CMicCtrl::SetCapMute(bool mute) {
  if (m_pTopo == nullptr) return SP_ENG_E_POINTER;
  // Not logged on failure, like the speaker mute.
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

}  // namespace VELM_AACLIB_SDK
