// The topology's devices: both sides' device choice, volume and level, the audio format and the
// audio unit's scene and device hold.
#include <cmath>
#include <cstring>
#include <mutex>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libSpeechEngine/aecmaec/AgcFeedbackEvent.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"

namespace VELM_AACLIB_SDK {

// ---- devices ----

namespace {

// The operations both sides' device nodes share; 0x80000001 without the node (a failed
// creation).
int DeviceCount(CAudDevBase* d, int* count) {
  // A null capture or render pointer stays null when converted to the shared base, so this one
  // check covers both sides. Without a node the caller's count is left unwritten, so read it only
  // after a successful result.
  return d == nullptr ? SP_ENG_E_POINTER : d->GetDevCnt(count);
}
int DeviceName(CAudDevBase* d, int index, char* name, int nameLen, char* id, int idLen) {
  return d == nullptr ? SP_ENG_E_POINTER : d->GetDevName(index, name, nameLen, id, idLen);
}
int DeviceSelect(CAudDevBase* d, int index) {
  // The index is passed on unchecked, so judging its range is up to the node, whose result code
  // goes back to the caller unchanged.
  return d == nullptr ? SP_ENG_E_POINTER : d->SelDev(index);
}
int DeviceSelected(CAudDevBase* d, int* index) {
  return d == nullptr ? SP_ENG_E_POINTER : d->GetSelDev(index);
}
int DeviceVolume(CAudDevBase* d, std::uint32_t* volume) {
  return d == nullptr ? SP_ENG_E_POINTER : d->GetDevVol(volume);
}
int DeviceSetVolume(CAudDevBase* d, std::uint32_t volume) {
  return d == nullptr ? SP_ENG_E_POINTER : d->SetDevVol(volume);
}
// The mute and current-device queries are not served by the devices: they only say whether
// the node exists.
int DevicePresent(const void* d) { return d == nullptr ? SP_ENG_E_POINTER : 0; }

}  // namespace

// Each operation for the render side (Out/Rnd), then the capture side (Cap).
int CPnTopo::GetOutDevCnt(int* count) { return DeviceCount(m_pRender, count); }
int CPnTopo::GetCapDevCnt(int* count) { return DeviceCount(m_pCapture, count); }
int CPnTopo::GetOutDevName(int index, char* name, int nameLen, char* id, int idLen) {
  return DeviceName(m_pRender, index, name, nameLen, id, idLen);
}
int CPnTopo::GetCapDevName(int index, char* name, int nameLen, char* id, int idLen) {
  return DeviceName(m_pCapture, index, name, nameLen, id, idLen);
}
int CPnTopo::SelOutDev(int index) { return DeviceSelect(m_pRender, index); }
int CPnTopo::SelCapDev(int index) { return DeviceSelect(m_pCapture, index); }
int CPnTopo::GetSelOutDev(int* index) { return DeviceSelected(m_pRender, index); }
int CPnTopo::GetSelCapDev(int* index) { return DeviceSelected(m_pCapture, index); }
int CPnTopo::GetOutDevVol(std::uint32_t* volume) { return DeviceVolume(m_pRender, volume); }
int CPnTopo::GetCapDevVol(std::uint32_t* volume) { return DeviceVolume(m_pCapture, volume); }
int CPnTopo::SetOutDevVol(std::uint32_t volume) { return DeviceSetVolume(m_pRender, volume); }
int CPnTopo::SetCapDevVol(std::uint32_t volume) { return DeviceSetVolume(m_pCapture, volume); }
// Unlike the capture version, this leaves the caller's level alone before asking the node, so on a
// failure the value is whatever the caller or the node put there.
int CPnTopo::GetOutDevLvl(int* level) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->GetDevLvl(level);
}
int CPnTopo::GetCapDevLvl(int* level) {
  if (m_pCapture == nullptr) return SP_ENG_E_POINTER;
  // Zeroed before the node is asked, so a call that fails without writing a level reads as silence
  // instead of an uninitialised value. With no capture node the function has already returned and
  // the level is untouched.
  if (level != nullptr) *level = 0;
  return m_pCapture->GetDevLvl(level);
}
// The output flag is never written. A result of 0 means only that the node exists, so the caller's
// bool keeps its earlier value and must not be taken as the mute state.
int CPnTopo::GetRndMuteState(bool*) { return DevicePresent(m_pRender); }
int CPnTopo::GetCapMuteState(bool*) { return DevicePresent(m_pCapture); }
int CPnTopo::SetRndMute(bool) { return DevicePresent(m_pRender); }
int CPnTopo::SetCapMute(bool) { return DevicePresent(m_pCapture); }
// Neither buffer is filled, not even with a terminator, so a caller that prints them after a 0
// result must have initialised them itself.
int CPnTopo::GetCurrentRndDeviceInfo(char*, int, char*, int) { return DevicePresent(m_pRender); }
int CPnTopo::GetCurrentCapDeviceInfo(char*, int, char*, int) { return DevicePresent(m_pCapture); }
int CPnTopo::GetCapMicBoost(bool* on) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->GetMicBoost(on);
}
int CPnTopo::SetCapMicBoost(bool on) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetMicBoost(on);
}
bool CPnTopo::IsRenderStarted() { return m_pRender != nullptr && m_pRender->IsDevStarted(); }
// Without a capture node (a failed creation): 0x80000001.
int CPnTopo::SetCapProcFlag(int flag) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetProcFlag(flag);
}
int CPnTopo::SetCapProcGain(std::uint32_t gain) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetProcGain(gain);
}
bool CPnTopo::IsCaptureStarted() { return m_pCapture != nullptr && m_pCapture->IsStarted(); }
int CPnTopo::GetBufSizeToPlay() {
  // 0 also stands for a missing render node or a topology that is not started, so it does not
  // prove that a running device has played everything out.
  if (m_pRender == nullptr || !m_bStarted) return 0;
  return m_pRender->GetBufSizeToPlay();
}

// ---- audio format and scenes ----

int CPnTopo::SetPreferredAudioFormat(int sampleRate, int channels) {
  VELM_LOG(2, " Preferred Audio Format -- Sample rate: %d, Channels: %d\n", sampleRate, channels);
  // A repeated format costs nothing, but the members start at 48000 and 2 without having been
  // applied to any node. While m_bFormatUnset is set, a request for exactly 48000 and 2 therefore
  // still goes through; the same request afterwards returns 0 here.
  if (sampleRate == m_nSampleRate && channels == m_nChannelCount && !m_bFormatUnset) return 0;
  m_bFormatUnset = false;
  if (m_pCapture == nullptr) return SP_ENG_E_POINTER;
  // The capture node keeps the device's format; the send path's format is the echo canceller's
  // output, so a format the capture node refuses is still taken when the device format is
  // unchanged.
  int rc = m_pCapture->SetOutputFormat(sampleRate, channels);
  if (rc != 0) {
    VELM_LOG(2, "[Error][CPnTopo]: Set Output Format of Capture-node Failed\n");
    // Without an echo canceller nothing later in the send path can deliver the requested format,
    // so the refusal is final. The return comes before the members are stored, so GetAudioFormat
    // keeps reporting the previous format.
    if (m_pAec == nullptr) return -1;
  }
  m_nSampleRate = sampleRate;
  m_nChannelCount = channels;
  VELM_LOG(2, " Audio Format to be set -- Sample rate: %d, Channels: %d\n", sampleRate, channels);
  if (m_pCapture != nullptr && m_pRender != nullptr) {
    CPCMStrmType* type = nullptr;
    // The type object is not handed to any node; the echo canceller gets the plain numbers.
    // Creating it acts as a check: a format it cannot be built for ends in -1 before the echo
    // canceller is changed.
    if (CPCMStrmType::CreateWithFormat(&type, sampleRate, channels, 16, 200000) != 0 ||
        type == nullptr) {
      VELM_LOG(2, "[Error][CPnTopo]: Create new Type Failed\n");
      return -1;
    }
    if (m_pAec != nullptr) m_pAec->SetOutputFormat(sampleRate, channels);
    // Gives back the reference obtained from the creation above; an early return added between the
    // two would leak the object.
    type->Release();
  }
  return 0;
}

// Reports the format kept by SetPreferredAudioFormat, not one read from a device; after a refusal
// by the capture node the two can differ. Both pointers are checked first, so an error never
// leaves just one value written.
int CPnTopo::GetAudioFormat(int* sampleRate, int* channels) {
  if (sampleRate == nullptr || channels == nullptr) return SP_ENG_E_POINTER;
  *sampleRate = m_nSampleRate;
  *channels = m_nChannelCount;
  return 0;
}

// Gives up the audio device first, then marks the pause in the observer and the engine statistics.
// The topology is not stopped: m_bStarted and the graph stay as they are, so IsStarted can still
// return true while paused. The result of the device release is dropped and the call returns 0
// regardless.
int CPnTopo::PauseEngine() {
  AudioUnitGenericImpl::GetInstance()->ReleaseAudioDevice();
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->SetEnginePaused(true);
  CVELMEngineStat::GetInstance()->SetEnginePause(true);
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_PAUSE);
  return 0;
}

// The scene lives in the process-wide audio unit object, not in this topology, so these calls need
// no node and work whether or not the topology is started.
int CPnTopo::SetScene(int scene) { return AudioUnitGenericImpl::GetInstance()->SetScene(scene); }
int CPnTopo::GetScene() { return AudioUnitGenericImpl::GetInstance()->GetScene(); }
int CPnTopo::AcquireAudioDevice() {
  return AudioUnitGenericImpl::GetInstance()->AcquireAudioDevice();
}
// Releases the device only; unlike PauseEngine it leaves the observer's and the statistics' pause
// state unchanged.
int CPnTopo::ReleaseAudioDevice() {
  return AudioUnitGenericImpl::GetInstance()->ReleaseAudioDevice();
}

int CPnTopo::CloseSystem3A() {
  // Only the presence of the echo canceller decides the result. With one, the request is logged
  // and answered with 0 but no setting changes, so 0 does not mean that the system processing is
  // off.
  if (m_pAec == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2,
           "[Warning] VPIO AudioUnit Close System 3A may be exist bug,so can't set in "
           "eVelmMediaPlayAndRecord scene or voicechat\n");
  return 0;
}

}  // namespace VELM_AACLIB_SDK
