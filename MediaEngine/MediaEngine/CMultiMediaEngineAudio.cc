// The media engine's audio side: the audio engine's bring-up and tear-down, its parameters,
// devices, processing switches, loopback and data operations, and the audio branch of the
// receive path. Threads and locks: see CMultiMediaEngine.h.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MediaEngine/ConfigSystem/ConfigPBProtocol.h"
#include "MediaEngine/MediaEngine/AudioSinks.h"
#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/xpstream.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libSpeechEngine/include/VELMEngieStatInterface.h"

#ifndef MELOG
// Each line logged through MELOG carries the tag CMultiMediaEngine. The #ifndef around it lets a
// definition from an included header take precedence.
#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)
#endif

namespace {

using VELM_AACLIB_SDK::CMicControl;
using VELM_AACLIB_SDK::CSpeakerControl;
using VELM_AACLIB_SDK::CSpeechEngine;

constexpr int kMaCodecSilk = 0x1006;
constexpr int kMaCodecAac = 0x100A;
constexpr std::uint32_t kMaRecvStatSwitch = 1;  // byte 33 of the media configuration record
// A threshold, not a limit: ReceiveAudio compares with a strict greater-than, so a packet that
// took exactly 500 is not logged and one that took 501 is. Nothing is aborted when it is passed.
constexpr std::uint64_t kMaSlowReceiveMs = 500;

// Adapter with the plain function signature that InitAudEngine hands to SetLogCallback. It holds
// no state, so it can be called at any time, whether or not an engine object is alive.
void MaEngineLog(const char* line) { MultiSpeechEngineLog(line); }

// A device text of at most `max` bytes of UTF-8 (not always terminated) as UTF-16.
std::u16string MaUtf16(const char* utf8, std::size_t max) {
  // strnlen stops at `max`, so a device text that fills its whole array without a terminator is
  // still read only inside that array.
  const morvane::av::xp::strutf16 text(utf8, static_cast<std::uint32_t>(strnlen(utf8, max)));
  // The converter's data() may be null, and a null pointer must not reach the std::u16string
  // constructor, hence the literal in its place.
  return std::u16string(text.data() ? text.data() : u"", text.length());
}

const char* MaYesNo(bool yes) { return yes ? "Y" : "N"; }

}  // namespace

// ---- Bring-up and tear-down. ----

bool CMultiMediaEngine::GetEngineInterface(const char* name, void** out) {
  // A true result only says that an instance exists. The named interface can still be missing, in
  // which case `*out` may stay null, so callers test both the result and the pointer. When there
  // is no instance the method returns before `*out` is cleared, which is why callers set their
  // pointer to null beforehand.
  VELM_AACLIB_SDK::CVELMInstance* instance;
  {
    // instanceMu_ covers only the look-up or making of the instance. QueryInterface runs after it
    // is released, so a slow query does not hold up other users of instance_.
    std::lock_guard<std::mutex> lock(instanceMu_);
    if (!EnsureAudioInstanceLocked()) return false;
    instance = instance_;
  }
  if (out) *out = nullptr;
  instance->QueryInterface(name, out);
  return true;
}

// Starts an engine that has already been brought up and does nothing without one. InitAudEngine
// makes the same StartEngine call itself, so a bring-up does not need this method as well.
void CMultiMediaEngine::StartAudEngine() {
  if (CSpeechEngine* pn = m_pAudioEngine.load()) pn->StartEngine();
}

// Holds audioMu_ from start to end, so bring-up and tear-down exclude each other and ReceiveAudio
// drops packets meanwhile. The mutex is not recursive: nothing called from here may take it, which
// rules out SetAudParam, ReapplyAudParam and ReselectAudioDevice. Returns false when an engine is
// already up or the interface cannot be had.
bool CMultiMediaEngine::InitAudEngine() {
  std::lock_guard<std::mutex> lock(audioMu_);
  if (m_pAudioEngine.load()) return false;
  const int category = static_cast<int>(GetMEAudioCategory());
  MELOG(1, "InitAudEngine() m_argAudio{nPlayDevId[%d] nRecDevId[%d]} gAudioCategory = %d",
        m_argAudio.speakerIndex, m_argAudio.micIndex, category);
  // Set before the speech engine is asked for, so that what the library logs during its own set-up
  // already reaches the log.
  if (audioEntry_) audioEntry_->SetLogCallback(&MaEngineLog);
  CSpeechEngine* pn = nullptr;
  if (!GetEngineInterface("velm_pn", reinterpret_cast<void**>(&pn)) || !pn) return false;
  // The engine's answer is kept in initEngineResult_ and does not end the bring-up. The true at
  // the end therefore means that the steps were run, not that InitEngine reported success.
  initEngineResult_ = pn->InitEngine();
  const std::uint64_t uin = selfUin_.load();
  // The engine takes the 64-bit id as low half, then high half. An id of 0x0000000200000001 goes
  // over as 1 and 2. GetDynamicVolume, ReadLastPlay and ReceiveAudio split ids the same way, and
  // the halves must keep this order for the figures to match their user.
  pn->SetUserID(static_cast<std::uint32_t>(uin), static_cast<std::uint32_t>(uin >> 32));
  // Starting values by category, in force until SetAudParam brings a record: category 0 gets mono
  // SILK at 16000 Hz, categories 1 to 4 get stereo AAC at 48000 Hz with twice the packet span.
  // With any other category nothing is set here and the engine keeps its own values.
  if (category == 0) {
    pn->SetPreferredAudioFormat(16000, 1);
    pn->SetBitRate(20000, false);
    pn->SetCodec(kMaCodecSilk, false);
    pn->SetPacketSpan(20);
  } else if (category >= 1 && category <= 4) {
    pn->SetPreferredAudioFormat(48000, 2);
    pn->SetBitRate(25000, false);
    pn->SetCodec(kMaCodecAac, false);
    pn->SetPacketSpan(40);
  } else {
    MELOG(1, "may be GameScene  gAudioCategory = %d", category);
  }
  // The engine is given a raw pointer, while netSink_ holds the reference that keeps the object
  // alive until UnInitAudEngine has taken it off the engine. Attach comes before SetNetworkSink,
  // so the sink already knows its target when the engine first sees it.
  auto netSink = std::make_shared<CNetWorkSinkImp>();
  netSink->Attach(sink_.load());
  pn->SetNetworkSink(netSink.get());
  {
    std::lock_guard<std::mutex> sinkLock(sinkMu_);
    netSink_ = netSink;
  }
  notify_ = std::make_unique<CSpeechNotifyImp>(sink_.load());
  pn->SetSpeechNotify(notify_.get());
  // Publishes the engine. From here on the methods that load m_pAudioEngine without taking
  // audioMu_ can reach it, so both sinks are set before this line.
  m_pAudioEngine = pn;

  CSpeakerControl* speaker = nullptr;
  pn->GetSpeakerControl(&speaker);
  // Must be stored before a device is chosen: SelectAudioDevice looks only at this member and
  // selects nothing while it is null.
  m_pSpeakerCtrl = speaker;
  // A stored id wins over a stored index, since an index can shift when devices come and go. If
  // the id matches no present device, nothing is selected and the index is not tried in its place.
  if (!m_argAudio.speakerId.empty()) {
    SelectAudioDeviceById(true, m_argAudio.speakerId);
  } else {
    SelectAudioDevice(true, m_argAudio.speakerIndex);
  }
  CMicControl* mic = nullptr;
  pn->GetMicControl(&mic);
  m_pMicCtrl = mic;
  // Same rule as for the speaker: id first, index only when no id is stored, and m_pMicCtrl set
  // beforehand.
  if (!m_argAudio.micId.empty()) {
    SelectAudioDeviceById(false, m_argAudio.micId);
  } else {
    SelectAudioDevice(false, m_argAudio.micIndex);
  }
  pn->StartEngine();
  // Hands over a volume that SetPlayVolume stored while there was no engine. 100 is skipped
  // because a weight of 100 / 100 leaves the mix unchanged.
  if (const std::uint32_t play = playVolume_.load(); play != 100) {
    pn->SetPlayVolume(static_cast<int>(play));
  }
  pn->EnableRecvStat(static_cast<int>(kMaRecvStatSwitch));
  // Taken while audioMu_ is still held, the same order as in UnInitAudEngine. Code that needs both
  // locks must keep to audioMu_ before statMu_, or the two can deadlock.
  std::lock_guard<std::mutex> statLock(statMu_);
  ResetAudioStatsLocked();
  return true;
}

// Takes the engine down in the reverse sense of InitAudEngine: detach the network sink, stop the
// engine, remove both sinks from it, uninitialise it, and only then destroy the sink objects. It
// can also be called when no engine is up; the members are then simply reset.
void CMultiMediaEngine::UnInitAudEngine() {
  std::lock_guard<std::mutex> lock(audioMu_);
  CSpeechEngine* pn = m_pAudioEngine.load();
  MELOG(3, "UnInitAudEngine() m_pAudioEngine[%p]", static_cast<void*>(pn));
  std::shared_ptr<CNetWorkSinkImp> netSink;
  {
    std::lock_guard<std::mutex> sinkLock(sinkMu_);
    // The swap moves the reference out and leaves netSink_ empty under sinkMu_, so Detach can run
    // without that lock. The local reference keeps the object alive until the engine has let go of
    // it.
    netSink.swap(netSink_);
  }
  if (netSink) netSink->Detach();
  if (pn) {
    pn->Reserved27();
    pn->StopEngine();
    // Both pointers are cleared in the engine before the objects behind them are released further
    // down. Releasing first would leave the engine with dangling pointers.
    pn->SetNetworkSink(nullptr);
    pn->SetSpeechNotify(nullptr);
    pn->UninitEngine();
    m_pAudioEngine = nullptr;
  }
  // The engine is stopped and no longer holds either sink.
  netSink.reset();
  notify_.reset();
  // With these cleared, SpeakerControl and MicControl ask the instance again instead of returning
  // a held pointer, and SelectAudioDevice becomes a no-op until the next bring-up.
  m_pSpeakerCtrl = nullptr;
  m_pMicCtrl = nullptr;
  // Forgets the last applied record. Otherwise SetAudParam would find the next engine's record
  // equal to the previous engine's and skip it, leaving the new engine on its starting values.
  audioParam_ = morvane::av::MEAudioParam();
  std::lock_guard<std::mutex> statLock(statMu_);
  ResetAudioStatsLocked();
}

// ---- Parameters. ----

bool CMultiMediaEngine::SetAudParam(const morvane::av::MEAudioParam& param) {
  // Applies a whole parameter record to the running engine. False has two meanings: there is no
  // engine, or the record equals the one applied last. A caller cannot read it as a plain failure.
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "m_pAudioEngine == null");
    return false;
  }
  {
    // audioMu_ is held only to compare here and to store at the end. Holding it across all the
    // engine calls between would make ReceiveAudio drop every packet that arrives during them.
    std::lock_guard<std::mutex> lock(audioMu_);
    if (param == audioParam_) {
      MELOG(1, "[INFO] audio Param is same");
      return false;
    }
  }
  const morvane::av::MEAudioParam& p = param;
  MELOG(1,
        "[INFO] codetype:%d %d %d %d  FEC arg:%d,%d,%d Arg: %d %d %d DTX:%d VAD:%d AEC:%d NS:%d "
        "AGC:%d FB:%d RS:%d DSP:%d JBM:%d,%d-%d-%d",
        p.dwCodecType, p.dwSampleRate, p.dwChannels, p.dwBitrate, p.dwFecArg1, p.dwFecArg2,
        p.dwFecArg3, p.dwCodecArg1, p.dwDuration, p.dwCodecArg3, p.cDTX, p.cVAD, p.cAEC, p.cNS,
        p.cAGC, p.cFB, p.cRS, p.dwDSP, p.dwJitterMinDelay, p.dwJitterMinMaxDelay,
        p.dwJitterMaxMaxDelay, p.dwJitterDropScale);
  SetAudCodecArg(static_cast<int>(p.dwCodecType), static_cast<int>(p.dwSampleRate),
                 static_cast<int>(p.dwChannels), static_cast<int>(p.dwBitrate));
  SetAudFecArg(static_cast<int>(p.dwFecArg1), static_cast<int>(p.dwFecArg2),
               static_cast<int>(p.dwFecArg3));
  // Two engine operations without effect take the two argument fields.
  pn->Reserved14(static_cast<int>(p.dwCodecArg1));
  pn->SetPacketSpan(static_cast<int>(p.dwDuration));
  pn->Reserved13(static_cast<int>(p.dwCodecArg3));
  // This is only a log line: the AGC, NS and VAD switches are passed to the engine right after it.
  // cAEC is logged but leads to no engine call in this method.
  MELOG(2,
        "CMultiMediaEngine::SetAudParam android platform skip the setting,baecm:%s bagcw:%s "
        "aec:%s agc:%s ns:%s dtx:%s vad:%s",
        MaYesNo(false), MaYesNo(false), MaYesNo(p.cAEC == 1), MaYesNo(p.cAGC == 1),
        MaYesNo(p.cNS == 1), MaYesNo(p.cDTX == 1), MaYesNo(p.cVAD == 1));
  // The one-byte switches count as on only when they are exactly 1; any other value, 2 for
  // instance, switches off.
  pn->EnableAGC(p.cAGC == 1);
  pn->EnableNS(p.cNS == 1);
  pn->Reserved39(p.cDTX == 1 ? 1 : 0);  // the engine's DTX switch: no effect
  pn->EnableVAD(p.cVAD == 1);
  // Replaces the receive-statistics setting that InitAudEngine made, so from the first record on
  // cFB decides.
  pn->EnableRecvStat(p.cFB == 1 ? 1 : 0);
  VELM_AACLIB_SDK::CVELMDSPCtrl* dsp = nullptr;
  if (GetEngineInterface("velm_DSPctrl", reinterpret_cast<void**>(&dsp)) && dsp) {
    // dwDSP packs three values: the top byte, the next byte, and the low 16 bits in thousandths.
    // 0x02012710 gives dy 2, vadKind 1 and, from 0x2710 = 10000, volMax 10.0. Zero means that no
    // values were supplied and leaves the DSP as it is; any other value sets all three, even a
    // part that is itself zero.
    if (p.dwDSP != 0) {
      const float dy = static_cast<float>((p.dwDSP >> 24) & 0xFF);
      const float vadKind = static_cast<float>((p.dwDSP >> 16) & 0xFF);
      const float volMax = static_cast<float>(p.dwDSP & 0xFFFF) / 1000.0F;
      dsp->SetDspParam("DSP1.0", "preAGCdy", 2, dy);
      dsp->SetDspParam("DSP1.0", "preVADkind", 2, vadKind);
      dsp->SetDspParam("DSP1.0", "preAGCvvolmax", 2, volMax);
      MELOG(2,
            "[DSP]CMultiMediaEngine:DSPparameter has been set by server:dy[%f]vadkind[%f]"
            "fbmax[%f]",
            static_cast<double>(dy), static_cast<double>(vadKind), static_cast<double>(volMax));
    }
    // GetConfig may return null, so both flags are guarded and count as false without a
    // configuration.
    const ConfigSysSt* config = ConfigPBProtocol::GetInstance()->GetConfig();
    const bool configured = config && config->m_SwitchInfo.bIsBeConfig;
    const bool howling = config && config->m_SwitchInfo.HowlingEnable();
    MELOG(1, "[DSP]CMultiMediaEngine:DSPparameter bIsBeConfig: %d,m_isHowlingEnable: %d",
          configured ? 1 : 0, howling ? 1 : 0);
    // Sent only when the switch has really been configured. Without that the DSP keeps its present
    // howling setting instead of being switched off by a default.
    if (configured) dsp->SetDspParam("DSP1.0", "howlingOn", 0, howling ? 1.0F : 0.0F);
  }
  // The FEC and jitter interfaces are optional, like the DSP one above. If one is missing its part
  // of the record is passed over and the call still succeeds.
  VELM_AACLIB_SDK::CVELMFecConfig* fec = nullptr;
  if (GetEngineInterface("velm_fecconfig", reinterpret_cast<void**>(&fec)) && fec) {
    fec->EnableFecMerge(p.cRS == 1);
  }
  VELM_AACLIB_SDK::CVELMJitterCtrl* jitter = nullptr;
  if (GetEngineInterface("velm_JitterInfo", reinterpret_cast<void**>(&jitter)) && jitter) {
    jitter->SetJitterMinDelay(static_cast<int>(p.dwJitterMinDelay));
    jitter->SetJitterParams(static_cast<int>(p.dwJitterMinMaxDelay),
                            static_cast<int>(p.dwJitterMaxMaxDelay),
                            static_cast<int>(p.dwJitterDropScale));
  }
  // The record is remembered only after it has been applied. It counts as applied even if an
  // optional interface was missing, so sending the same record again does not retry that part;
  // SetAudParam reports it as unchanged.
  std::lock_guard<std::mutex> lock(audioMu_);
  audioParam_ = param;
  return true;
}

void CMultiMediaEngine::ReapplyAudParam() {
  morvane::av::MEAudioParam stored;
  {
    std::lock_guard<std::mutex> lock(audioMu_);
    stored = audioParam_;
  }
  SetAudParam(stored);
}

// Also called on its own, without a full record. It does not touch audioParam_, so SetAudParam's
// comparison knows nothing of values set this way. The result is true with or without an engine.
bool CMultiMediaEngine::SetAudCodecArg(std::int32_t codecType, std::int32_t sampleRate,
                                       std::int32_t channels, std::int32_t bitRate) {
  if (CSpeechEngine* pn = m_pAudioEngine.load()) {
    pn->SetPreferredAudioFormat(sampleRate, channels);
    pn->SetBitRate(bitRate, false);
    pn->SetCodec(codecType, false);
  }
  return true;
}

// Passes the loss percentage and the two Reed-Solomon figures to the engine if there is one. As
// with SetAudCodecArg, audioParam_ is left alone and the result is true either way.
bool CMultiMediaEngine::SetAudFecArg(std::int32_t lossPercent, std::int32_t rsN, std::int32_t rsM) {
  if (CSpeechEngine* pn = m_pAudioEngine.load()) {
    pn->SetPacketLossPercentage(lossPercent, false);
    pn->SetRsFecParam(rsN, rsM, false);
  }
  return true;
}

// ---- Devices. ----

CSpeakerControl* CMultiMediaEngine::SpeakerControl() {
  // While the engine is up the held pointer is used. Otherwise the control is fetched through the
  // instance, so devices can be listed before InitAudEngine. That pointer is deliberately not
  // stored in m_pSpeakerCtrl: only bring-up and tear-down write the member, and SelectAudioDevice
  // takes it as the sign that an engine is up.
  if (CSpeakerControl* held = m_pSpeakerCtrl.load()) return held;
  CSpeechEngine* pn = nullptr;
  if (!GetEngineInterface("velm_pn", reinterpret_cast<void**>(&pn)) || !pn) return nullptr;
  CSpeakerControl* control = nullptr;
  pn->GetSpeakerControl(&control);
  return control;
}

// The microphone's counterpart of SpeakerControl, with the same fallback and the same rule that
// the fetched pointer is not kept.
CMicControl* CMultiMediaEngine::MicControl() {
  if (CMicControl* held = m_pMicCtrl.load()) return held;
  CSpeechEngine* pn = nullptr;
  if (!GetEngineInterface("velm_pn", reinterpret_cast<void**>(&pn)) || !pn) return nullptr;
  CMicControl* control = nullptr;
  pn->GetMicControl(&control);
  return control;
}

// `*outCount` is written only on success. The local count starts at 0, so a control that reports
// nothing gives 0 devices rather than an undefined number.
bool CMultiMediaEngine::GetAudioDeviceCount(bool isPlayback, std::int32_t* outCount) {
  if (!outCount) return false;
  int count = 0;
  if (isPlayback) {
    CSpeakerControl* c = SpeakerControl();
    if (!c) return false;
    c->GetOutDevCnt(&count);
  } else {
    CMicControl* c = MicControl();
    if (!c) return false;
    c->GetCapDevCnt(&count);
  }
  *outCount = count;
  return true;
}

// True means that the device control was reached, not that the index exists. `info` is zeroed
// first, so if the control fills in nothing both texts come out empty. Either output may be null
// when the caller does not need it.
bool CMultiMediaEngine::GetDeviceName(bool isPlayback, std::int32_t index, std::u16string* outName,
                                      std::u16string* outId) {
  VELM_AACLIB_SDK::SpEngDevInfo info{};
  if (isPlayback) {
    CSpeakerControl* c = SpeakerControl();
    if (!c) return false;
    c->GetOutDevName(index, &info);
  } else {
    CMicControl* c = MicControl();
    if (!c) return false;
    c->GetCapDevName(index, &info);
  }
  if (outName) *outName = MaUtf16(info.strDevNameUTF8, sizeof info.strDevNameUTF8);
  if (outId) *outId = MaUtf16(info.strDevIdUTF8, sizeof info.strDevIdUTF8);
  return true;
}

bool CMultiMediaEngine::GetDeviceLevel(bool isPlayback, std::int32_t* outLevel) {
  if (!outLevel) return false;
  int level = 0;
  if (isPlayback) {
    CSpeakerControl* c = SpeakerControl();
    if (!c) return false;
    c->GetOutDevLvl(&level);
  } else {
    CMicControl* c = MicControl();
    if (!c) return false;
    c->GetCapDevLvl(&level);
  }
  *outLevel = level;
  return true;
}

// Unlike the count and the level, the volume is written by the control straight into the caller's
// variable. Callers should set it beforehand, since the returned code of the control is not looked
// at.
bool CMultiMediaEngine::GetDeviceVolume(bool isPlayback, std::uint32_t* outVolume) {
  if (!outVolume) return false;
  if (isPlayback) {
    CSpeakerControl* c = SpeakerControl();
    if (!c) return false;
    c->GetOutDevVol(outVolume);
  } else {
    CMicControl* c = MicControl();
    if (!c) return false;
    c->GetCapDevVol(outVolume);
  }
  return true;
}

// Returns true even when there is no control to take the volume, so the result cannot be used to
// tell whether the volume was set.
bool CMultiMediaEngine::SetDeviceVolume(bool isPlayback, std::uint32_t volume) {
  if (isPlayback) {
    if (CSpeakerControl* c = SpeakerControl()) c->SetOutDevVol(volume);
  } else {
    if (CMicControl* c = MicControl()) c->SetCapDevVol(volume);
  }
  return true;
}

// Uses only the held controls and has no fallback through the instance, so without a brought-up
// engine the choice is logged and then lost while the result is still true. The device for the
// next bring-up comes from m_argAudio instead.
bool CMultiMediaEngine::SelectAudioDevice(bool isPlayback, std::int32_t index) {
  MELOG(2, "bPlayback= %d devId:%d", isPlayback ? 1 : 0, index);
  if (isPlayback) {
    CSpeakerControl* c = m_pSpeakerCtrl.load();
    MELOG(2, "m_pSpeakerCtrl %p", static_cast<void*>(c));
    if (c) c->SelOutDev(index);
  } else {
    CMicControl* c = m_pMicCtrl.load();
    MELOG(2, "m_pMicCtrl %p", static_cast<void*>(c));
    if (c) c->SelCapDev(index);
  }
  return true;
}

// The controls select by index only, so the id is looked up in the present device list first. With
// ids A, B, C a request for C ends as index 2. The first match wins. An empty id is passed on as
// index -1.
bool CMultiMediaEngine::SelectAudioDeviceById(bool isPlayback, const std::u16string& id) {
  if (id.empty()) return SelectAudioDevice(isPlayback, -1);
  std::int32_t count = 0;
  // The result can be ignored: on failure count stays 0, the loop does not run and the method
  // returns false.
  GetAudioDeviceCount(isPlayback, &count);
  MELOG(2, "SelectDevice devcount %d", count);
  for (std::int32_t index = 0; index < count; ++index) {
    std::u16string name;
    std::u16string deviceId;
    if (!GetDeviceName(isPlayback, index, &name, &deviceId)) continue;
    if (deviceId == id) {
      SelectAudioDevice(isPlayback, index);
      MELOG(2, "SelectDevice index: %d %d", index, isPlayback ? 1 : 0);
      return true;
    }
  }
  return false;
}

// Kind 8 asks for the current speaker and kind 7 for the current microphone; any other kind is
// refused. What comes back is the device's id, not its display name, ready for
// SelectAudioDeviceById.
bool CMultiMediaEngine::GetCurrentDevice(std::uint32_t kind, std::u16string* out) {
  VELM_AACLIB_SDK::SpEngDevInfo info{};
  if (kind == 8) {
    CSpeakerControl* c = SpeakerControl();
    if (!c) return false;
    c->GetCurrentRndDeviceInfo(&info);
  } else if (kind == 7) {
    CMicControl* c = MicControl();
    if (!c) return false;
    c->GetCurrentCapDeviceInfo(&info);
  } else {
    return false;
  }
  if (out) *out = MaUtf16(info.strDevIdUTF8, sizeof info.strDevIdUTF8);
  return true;
}

bool CMultiMediaEngine::ReselectAudioDevice(bool isPlayback) {
  std::u16string id;
  if (!GetCurrentDevice(isPlayback ? 8 : 7, &id)) return false;
  SelectAudioDeviceById(isPlayback, id);
  if (!m_arStreams[3].load()) return false;
  morvane::av::MEAudioParam stored;
  {
    std::lock_guard<std::mutex> lock(audioMu_);
    stored = audioParam_;
  }
  return SetAudParam(stored);
}

// The room engine's device operations: direction 0 microphone, 1 speaker.
void CMultiMediaEngine::SelectDevice(std::uint32_t direction, std::int32_t index) {
  // Only direction 1 means the speaker. Any other number, not just 0, is treated as the
  // microphone; the same test is used in the other direction-based methods below.
  SelectAudioDevice(direction == 1, index);
}
void CMultiMediaEngine::SelectDeviceById(std::uint32_t direction, const std::u16string& id) {
  SelectAudioDeviceById(direction == 1, id);
}
void CMultiMediaEngine::ReselectDevice(bool isPlayback) { ReselectAudioDevice(isPlayback); }
// 0 stands both for an empty device list and for a control that could not be reached.
std::uint32_t CMultiMediaEngine::GetDeviceCount(std::uint32_t direction) {
  std::int32_t count = 0;
  return GetAudioDeviceCount(direction == 1, &count) ? static_cast<std::uint32_t>(count) : 0;
}
bool CMultiMediaEngine::GetDeviceInfo(std::uint32_t direction, std::uint32_t index,
                                      std::u16string* id, std::u16string* name) {
  // The output order differs between the two methods: this one takes id before name, GetDeviceName
  // takes name before id. Both are u16string pointers, so the compiler would not notice a mix-up.
  return GetDeviceName(direction == 1, static_cast<std::int32_t>(index), name, id);
}
void CMultiMediaEngine::SetVolume(std::uint32_t direction, std::uint32_t volume) {
  SetDeviceVolume(direction == 1, volume);
}
bool CMultiMediaEngine::GetVolume(std::uint32_t direction, std::uint32_t* volume) {
  return GetDeviceVolume(direction == 1, volume);
}
bool CMultiMediaEngine::GetDynamicVolume(std::uint32_t direction, std::uint32_t* volume) {
  std::int32_t level = 0;
  if (!volume || !GetDeviceLevel(direction == 1, &level)) return false;
  *volume = static_cast<std::uint32_t>(level);
  return true;
}
std::uint32_t CMultiMediaEngine::GetUserDynamicVolume(std::uint64_t tinyId) {
  return static_cast<std::uint32_t>(GetDynamicVolume(tinyId));
}

// ---- Processing switches. ----

bool CMultiMediaEngine::EnableMicAGC(bool enable) {
  // True needs both an engine and an answer of 0 from it; EnableNS and EnableVAD work the same
  // way. The choice is not written to audioParam_, so the next record that differs from the last
  // one overrides it, while an identical record is skipped and leaves it in force.
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "EnableMicAGC(%u) pAudioEngine=NULL", enable ? 1U : 0U);
    return false;
  }
  const int ret = pn->EnableAGC(enable);
  MELOG(3, "EnableMicAGC(%u) nRet[%d]", enable ? 1U : 0U, ret);
  return ret == 0;
}

bool CMultiMediaEngine::EnableNS(bool enable) {
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "EnableNS(%u) pAudioEngine=NULL", enable ? 1U : 0U);
    return false;
  }
  const int ret = pn->EnableNS(enable);
  MELOG(3, "EnableNS(%u) nRet[%d]", enable ? 1U : 0U, ret);
  return ret == 0;
}

bool CMultiMediaEngine::EnableAEC(bool enable) {
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "EnableAEC(%u) pAudioEngine=NULL", enable ? 1U : 0U);
    return false;
  }
  // The engine has no switchable echo canceller of this kind: it logs and answers 0.
  const int ret = pn->SetAecKind(enable ? 1 : 0);
  MELOG(3, "EnableAEC(%u) nRet[%d]", enable ? 1U : 0U, ret);
  return ret == 0;
}

bool CMultiMediaEngine::EnableVAD(bool enable) {
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "EnableVAD(%u) pAudioEngine=NULL", enable ? 1U : 0U);
    return false;
  }
  const int ret = pn->EnableVAD(enable);
  MELOG(3, "EnableVAD(%u) nRet[%d]", enable ? 1U : 0U, ret);
  return ret == 0;
}

// These queries ask the engine each time and answer false when there is none, so false does not
// tell a switched-off feature from a missing engine.
bool CMultiMediaEngine::IsMicAGCEnabled() {
  CSpeechEngine* pn = m_pAudioEngine.load();
  return pn && pn->IsAGCEnabled();
}
bool CMultiMediaEngine::IsNSEnabled() {
  CSpeechEngine* pn = m_pAudioEngine.load();
  return pn && pn->IsNSEnabled();
}
bool CMultiMediaEngine::IsAECEnabled() { return false; }  // the engine's query always answers 0
bool CMultiMediaEngine::IsVADEnable() {
  CSpeechEngine* pn = m_pAudioEngine.load();
  return pn && pn->IsVADEnabled();
}

// ---- Loopback. ----

bool CMultiMediaEngine::EnableLoopback(bool enable) {
  // False can mean that the loopback interface was not available, which is logged, or that the
  // loopback itself answered false, which is not.
  VELM_AACLIB_SDK::CVELMLoopback* loopback = nullptr;
  if (!GetVelmInstance() ||
      !GetEngineInterface("velm_loopback", reinterpret_cast<void**>(&loopback)) || !loopback) {
    MELOG(1, "GetEngineInterface failed ");
    return false;
  }
  return loopback->EnableLoopback(enable);
}

std::string CMultiMediaEngine::GetLoopbackStatus() {
  VELM_AACLIB_SDK::CVELMLoopback* loopback = nullptr;
  if (!GetEngineInterface("velm_loopback", reinterpret_cast<void**>(&loopback)) || !loopback) {
    MELOG(1, "GetEngineInterface failed ");
    return std::string();
  }
  // The fixed text and three ints of at most 11 characters each stay far below 500, so nothing is
  // cut off. The numbers are written as quoted strings, as in "used_buffer_size":"320", and a
  // reader has to parse them as such.
  char text[500] = {};
  std::snprintf(text, sizeof text,
                "{\"used_buffer_size\":\"%d\", \"capacity_buffer_size\":\"%d\", "
                "\"time_iobuffer\":\"%d\"}",
                loopback->GetLoopbackUsedSize(), loopback->GetLoopbackCapacity(),
                loopback->GetLoopbackIOBufferTime());
  return text;
}

// ---- Data operations. ----

VELM_AACLIB_SDK::CVELMDataInterface* CMultiMediaEngine::DataObserver() {
  // The pointer is kept after the first success, and a failure is not remembered, so the next call
  // asks again. UnInitAudEngine does not clear it: data operations depend on the instance, not on
  // a brought-up speech engine.
  if (auto* held = m_pAudDataObserver.load()) return held;
  VELM_AACLIB_SDK::CVELMDataInterface* observer = nullptr;
  if (!GetEngineInterface("velm_do", reinterpret_cast<void**>(&observer)) || !observer) {
    return nullptr;
  }
  m_pAudDataObserver = observer;
  return observer;
}

// Registering and unregistering accept sources 0 to 8, while the switch, format and volume
// operations below stop at 7. A bad source, a null callback and a missing data interface all
// answer -1, so the caller cannot tell them apart.
int CMultiMediaEngine::RegisterAudioDataCallback(int src, AudioDataCallback callback, void* user) {
  if (src < 0 || src > 8 || !callback) return -1;
  auto* d = DataObserver();
  return d ? d->RegisterDataCallback(src, callback, user) : -1;
}
int CMultiMediaEngine::UnregisterAudioDataCallback(int src, AudioDataCallback callback) {
  if (src < 0 || src > 8 || !callback) return -1;
  auto* d = DataObserver();
  return d ? d->UnregisterDataCallback(src, callback) : -1;
}
int CMultiMediaEngine::UnregisterAllAudioDataCallback(int src) {
  if (src < 0 || src > 8) return -1;
  auto* d = DataObserver();
  return d ? d->UnregisterAll(src) : -1;
}
// Sources 10 and 11 are refused by this range check. They are switched only through
// EnableExternalCap and EnableExternalRnd, which call the data interface directly.
int CMultiMediaEngine::SetAudioDataSrc(int src, bool on) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  return d ? d->SetDataSrc(src, on) : -1;
}
// A yes-or-no answer, so a source out of range or a missing interface gives 0 and not the -1 used
// by its neighbours.
int CMultiMediaEngine::IsAudioDataSrcOn(int src) {
  if (src < 0 || src > 7) return 0;
  auto* d = DataObserver();
  return d && d->IsDataSrcOn(src) ? 1 : 0;
}
int CMultiMediaEngine::SetAudioDataFormatOf(int src, const morvane::av::MEAudioFormat& format) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  if (!d) return -1;
  VELM_AACLIB_SDK::CVELMDataInterface::audio_param p;
  p.sampleRate = static_cast<std::int32_t>(format.sampleRate);
  p.channels = static_cast<std::int32_t>(format.channels);
  p.bits = static_cast<std::int32_t>(format.bits);
  return d->SetAudioDataFormat(src, &p);
}
int CMultiMediaEngine::GetAudioDataFormatOf(int src, morvane::av::MEAudioFormat* out) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  if (!d) return -1;
  VELM_AACLIB_SDK::CVELMDataInterface::audio_param p;
  const int ret = d->GetAudioDataFormat(src, &p);
  if (out) {
    out->sampleRate = static_cast<std::uint32_t>(p.sampleRate);
    out->channels = static_cast<std::uint32_t>(p.channels);
    out->bits = static_cast<std::uint32_t>(p.bits);
  }
  return ret;
}
// A null callback is not refused here, unlike in RegisterAudioDataCallback; it is passed on to the
// data interface.
int CMultiMediaEngine::SetAudioDataVolumeOf(int src, AudioDataCallback callback, float volume) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  return d ? d->SetAudioDataVolume(src, callback, volume) : -1;
}
// `out` is checked before the data interface is looked up, so a null pointer never reaches it from
// here.
int CMultiMediaEngine::GetAudioDataVolumeOf(int src, AudioDataCallback callback, float* out) {
  if (src < 0 || src > 7 || !out) return -1;
  auto* d = DataObserver();
  return d ? d->GetAudioDataVolume(src, callback, out) : -1;
}
int CMultiMediaEngine::SetAudioDataDBVolumeOf(int src, AudioDataCallback callback, int step) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  return d ? d->SetAudioDataVolumeLevel(src, callback, step) : -1;
}
int CMultiMediaEngine::GetAudioDataDBVolumeOf(int src, AudioDataCallback callback, int* out) {
  if (src < 0 || src > 7) return -1;
  auto* d = DataObserver();
  return d ? d->GetAudioDataVolumeLevel(src, callback, out) : -1;
}
// The option number is unnamed and ignored: every number gets the same answer.
int CMultiMediaEngine::GetAudioDataOption(int) {
  auto* d = DataObserver();
  return d ? d->Reserved() : -1;
}

// Failures are -1 carried in an unsigned result, so the caller sees 4294967295 and must compare
// with that or cast back to int; a test for less than zero would never hold. The other unsigned
// methods here report errors in the same way.
std::uint32_t CMultiMediaEngine::FillExternalAudioFrame(const std::uint8_t* data,
                                                        std::uint32_t length, std::uint32_t rate,
                                                        std::uint32_t channels,
                                                        std::uint32_t bits) {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::FillExternalAudioFrame NULL == m_pAudDataObserver");
    return static_cast<std::uint32_t>(-1);
  }
  return static_cast<std::uint32_t>(
      d->ExternalFillCapBuffer(data, static_cast<int>(length), static_cast<int>(rate),
                               static_cast<int>(channels), static_cast<int>(bits)));
}
std::uint32_t CMultiMediaEngine::EnableExternalCap(bool enable) {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "EnableExternalCap");
    return static_cast<std::uint32_t>(-1);
  }
  // 10 is the data interface's source for external capture; IsEnableExternalCap queries the same
  // number, so the two must change together.
  return static_cast<std::uint32_t>(d->SetDataSrc(10, enable));
}
bool CMultiMediaEngine::IsEnableExternalCap() {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "IsEnableExternalCap");
    return false;
  }
  return d->IsDataSrcOn(10);
}
std::uint32_t CMultiMediaEngine::EnableExternalRnd(bool enable) {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "EnableExternalRnd");
    return static_cast<std::uint32_t>(-1);
  }
  // 11 is the source for external rendering, matched by IsEnableExternalRnd.
  return static_cast<std::uint32_t>(d->SetDataSrc(11, enable));
}
bool CMultiMediaEngine::IsEnableExternalRnd() {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "IsEnableExternalRnd");
    return false;
  }
  return d->IsDataSrcOn(11);
}
std::uint32_t CMultiMediaEngine::ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                                       std::uint32_t rate, std::uint32_t channels,
                                                       std::uint32_t bits) {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "ExternalPullRndBuffer");
    return static_cast<std::uint32_t>(-1);
  }
  return static_cast<std::uint32_t>(
      d->ExternalPullRndBuffer(data, static_cast<int>(length), static_cast<int>(rate),
                               static_cast<int>(channels), static_cast<int>(bits)));
}

// The room engine's data functions are the audio engine's own: passed straight through.
std::uint32_t CMultiMediaEngine::RegistAudioDataCallback(std::uint32_t source,
                                                         morvane::av::MEAudioDataCallback cb,
                                                         void* user) {
  if (source > 8) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(RegisterAudioDataCallback(static_cast<int>(source), cb, user));
}
std::uint32_t CMultiMediaEngine::UnregistAudioDataCallback(std::uint32_t source,
                                                           morvane::av::MEAudioDataCallback cb) {
  if (source > 8) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(UnregisterAudioDataCallback(static_cast<int>(source), cb));
}
// No range check is needed before the cast. A source above the int range turns negative,
// 4294967295 becoming -1, and the called method refuses anything outside 0 to 8.
// SetAudioDataSource, IsAudioDataSourceOn and the two format methods rely on the same check in
// their targets.
std::uint32_t CMultiMediaEngine::ClearAudioDataCallbacks(std::uint32_t source) {
  return static_cast<std::uint32_t>(UnregisterAllAudioDataCallback(static_cast<int>(source)));
}
std::uint32_t CMultiMediaEngine::SetAudioDataSource(std::uint32_t source, bool on) {
  return static_cast<std::uint32_t>(SetAudioDataSrc(static_cast<int>(source), on));
}
bool CMultiMediaEngine::IsAudioDataSourceOn(std::uint32_t source) {
  return IsAudioDataSrcOn(static_cast<int>(source)) != 0;
}
std::uint32_t CMultiMediaEngine::SetAudioDataFormat(std::uint32_t source,
                                                    const morvane::av::MEAudioFormat& format) {
  return static_cast<std::uint32_t>(SetAudioDataFormatOf(static_cast<int>(source), format));
}
std::uint32_t CMultiMediaEngine::GetAudioDataFormat(std::uint32_t source,
                                                    morvane::av::MEAudioFormat* format) {
  return static_cast<std::uint32_t>(GetAudioDataFormatOf(static_cast<int>(source), format));
}
// Sources above 7 are refused before the index is narrowed to the data interface's int.
std::uint32_t CMultiMediaEngine::SetAudioDataVolume(std::uint32_t source,
                                                    morvane::av::MEAudioDataCallback cb,
                                                    float volume) {
  if (source > 7) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(SetAudioDataVolumeOf(static_cast<int>(source), cb, volume));
}
std::uint32_t CMultiMediaEngine::GetAudioDataVolume(std::uint32_t source,
                                                    morvane::av::MEAudioDataCallback cb,
                                                    float* volume) {
  if (source > 7) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(GetAudioDataVolumeOf(static_cast<int>(source), cb, volume));
}
std::uint32_t CMultiMediaEngine::SetAudioDataDBVolume(std::uint32_t source,
                                                      morvane::av::MEAudioDataCallback cb,
                                                      std::int32_t level) {
  if (source > 7) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(SetAudioDataDBVolumeOf(static_cast<int>(source), cb, level));
}
std::uint32_t CMultiMediaEngine::GetAudioDataDBVolume(std::uint32_t source,
                                                      morvane::av::MEAudioDataCallback cb,
                                                      std::int32_t* level) {
  if (source > 7 || level == nullptr) return static_cast<std::uint32_t>(-1);
  // A local int takes the answer, and `*level` is written only when the interface reports 0, so on
  // failure the caller's value stays as it was.
  int out = 0;
  const int ret = GetAudioDataDBVolumeOf(static_cast<int>(source), cb, &out);
  if (ret == 0) *level = out;
  return static_cast<std::uint32_t>(ret);
}

// True means that the running engine has taken the volume. False still leaves it stored for later,
// so setting a volume before bring-up is a valid use.
bool CMultiMediaEngine::SetPlayVolume(std::uint32_t percent) {
  // The mix scales by weight / 100 with saturation; a weight beyond int range means nothing more.
  const std::uint32_t kept = std::min<std::uint32_t>(percent, 100000);
  // Stored before the engine is looked up, so that InitAudEngine can apply it if there is none
  // yet. What is stored is the capped figure: a request for 250000 is kept, and later read back,
  // as 100000.
  playVolume_.store(kept);
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) {
    MELOG(1, "SetPlayVolume(%u) pAudioEngine=NULL", kept);
    return false;
  }
  // The engine answers the new weight as a fraction, negative while it has no mixer yet.
  const float applied = pn->SetPlayVolume(static_cast<int>(kept));
  MELOG(1, "SetPlayVolume(%u) applied %f", kept, static_cast<double>(applied));
  return applied >= 0.0f;
}
// Answers the stored percentage without asking the engine, so it works when no engine is up and
// returns what was last requested after capping.
bool CMultiMediaEngine::GetPlayVolume(std::uint32_t* percent) {
  if (!percent) return false;
  *percent = playVolume_.load();
  return true;
}

// ---- Other audio operations. ----

std::uint32_t CMultiMediaEngine::GetAudioCategory(std::uint32_t* out) {
  if (!out) {
    MELOG(1, "GetAudioCategory: currentAudioCategory == NULL");
    return static_cast<std::uint32_t>(-1);
  }
  *out = static_cast<std::uint32_t>(QueryAudioCategory());
  MELOG(1, "GetAudioCategory: %d", static_cast<int>(*out));
  return 0;
}

// The level comes from the user's decode channel. 0 is also the answer when there is no instance
// or no statistics interface, so it does not prove that the user is silent.
int CMultiMediaEngine::GetDynamicVolume(std::uint64_t uin) {
  MELOG(1, "GetDynamicVolume uin %lld", static_cast<long long>(uin));
  if (!GetVelmInstance()) {
    MELOG(1, "no pinst");
    return 0;
  }
  VELM_AACLIB_SDK::CVELMEngieStatInterface* stat = nullptr;
  if (!GetEngineInterface("velm_engine_stat_interface_id", reinterpret_cast<void**>(&stat)) ||
      !stat) {
    MELOG(1, "no pEngieStatInterface");
    return 0;
  }
  return stat->GetDecodeChannelValue(static_cast<std::uint32_t>(uin),
                                     static_cast<std::uint32_t>(uin >> 32));
}

bool CMultiMediaEngine::GetEngineStat(char* buffer, int length) {
  // Not through GetEngineInterface: also the sub-video engine makes an instance here.
  VELM_AACLIB_SDK::CVELMInstance* instance;
  {
    std::lock_guard<std::mutex> lock(instanceMu_);
    // Checked and created under instanceMu_, so two callers arriving together cannot each make an
    // instance. Without a loaded entry instance_ stays null and the method fails just below.
    if (!instance_ && audioEntry_) instance_ = audioEntry_->CreateInstance();
    instance = instance_;
  }
  if (!instance) {
    MELOG(1, "no pinst");
    return false;
  }
  VELM_AACLIB_SDK::CVELMEngieStatInterface* stat = nullptr;
  instance->QueryInterface("velm_engine_stat_interface_id", reinterpret_cast<void**>(&stat));
  // The text is written only with a usable buffer. The method returns true even when nothing was
  // written, because its result says only that an instance exists.
  if (stat && buffer && length > 0) {
    stat->strcatAudioEngineStat(buffer, length);
  } else if (!stat) {
    MELOG(1, "no pEngieStatInterface");
  }
  return true;
}

std::uint32_t CMultiMediaEngine::GetEngineStat(char* buffer, std::uint32_t size) {
  // Caps the size at 1048576 before it is narrowed to int. Without the cap a size of 4294967295
  // would become -1 and the length test in the other overload would skip the writing.
  const int length = static_cast<int>(std::min<std::uint32_t>(size, 1u << 20));
  return GetEngineStat(buffer, length) ? 1u : 0u;
}

// Asked of the audio engine each time rather than kept here: it holds a decode channel only for
// the senders it hears, and drops one when its sender falls silent or leaves, so a member gone
// from the room has no figures left.
bool CMultiMediaEngine::ReadLastPlay(std::uint64_t sender, std::int32_t* capTs,
                                     std::int32_t* sysTs) {
  // Asked for by name once per instance: the receive path reads figures with every packet.
  VELM_AACLIB_SDK::CVELMEngieStatInterface* stat = m_pEngineStat.load();
  // The lock is taken only until the pointer is known; later calls go by the atomic load alone. A
  // null answer is stored as null, so the next call asks again. This path never creates an
  // instance: without one it just reports that there are no figures.
  if (!stat) {
    std::lock_guard<std::mutex> instanceLock(instanceMu_);
    if (instance_) {
      instance_->QueryInterface("velm_engine_stat_interface_id", reinterpret_cast<void**>(&stat));
      m_pEngineStat.store(stat);
    }
  }
  return stat &&
         stat->GetLastPlayTimeStamps(static_cast<std::uint32_t>(sender),
                                     static_cast<std::uint32_t>(sender >> 32), capTs, sysTs) == 0;
}

// When the engine has no figures for the user both outputs keep their old values and nothing is
// reported, so callers should initialise them. Either pointer may be null.
void CMultiMediaEngine::GetLastPlayTimeStamp(std::uint64_t uin, std::int32_t* outCapTs,
                                             std::int32_t* outSysTs) {
  std::int32_t cap = 0;
  std::int32_t sys = 0;
  if (!ReadLastPlay(uin, &cap, &sys)) return;
  if (outCapTs) *outCapTs = cap;
  if (outSysTs) *outSysTs = sys;
}

// The reporting form of GetLastPlayTimeStamp: it needs both pointers and tells by its result
// whether they were filled. The first figure is the capture stamp, the second the system stamp.
// The signed values are only reinterpreted, so -1 would appear as 4294967295.
bool CMultiMediaEngine::GetUserFigures(std::uint64_t sender, std::uint32_t* first,
                                       std::uint32_t* second) {
  if (first == nullptr || second == nullptr) return false;
  std::int32_t cap = 0;
  std::int32_t sys = 0;
  if (!ReadLastPlay(sender, &cap, &sys)) return false;
  *first = static_cast<std::uint32_t>(cap);
  *second = static_cast<std::uint32_t>(sys);
  return true;
}

// The ids come as two parallel arrays of 32-bit halves, so both must hold `count` entries, and
// entry i of each belongs to the same user. True means that the interface answered 0.
bool CMultiMediaEngine::WhiteListClearAudioRecvState(const std::uint32_t* lowHalves,
                                                     const std::uint32_t* highHalves,
                                                     std::int32_t count) {
  VELM_AACLIB_SDK::CVELMEnableSpeakerByUid* white = nullptr;
  if (!GetVelmInstance() ||
      !GetEngineInterface("velm_enable_speaker_by_id", reinterpret_cast<void**>(&white)) ||
      !white) {
    MELOG(1, "GetEngineInterface failed ");
    return false;
  }
  return white->WhiteListClearAudioRecvState(lowHalves, highHalves, count) == 0;
}

// Same operation for callers that do not need the result; a failure shows only in the log.
void CMultiMediaEngine::EnableSpeakerById(const std::uint32_t* lowHalves,
                                          const std::uint32_t* highHalves, std::uint32_t count) {
  WhiteListClearAudioRecvState(lowHalves, highHalves, static_cast<std::int32_t>(count));
}

// This setter and the two after it accept their calls and do nothing.
void CMultiMediaEngine::SetAudioOutputMode(std::uint32_t) {}
void CMultiMediaEngine::SetAudioFlag(std::uint8_t) {}
void CMultiMediaEngine::SetNetworkQuality(std::uint32_t, std::uint16_t) {}
std::uint32_t CMultiMediaEngine::SetVoiceChangeType(std::uint32_t type) {
  auto* d = DataObserver();
  if (!d) {
    MELOG(1, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "SetVoiceChangeType");
    return static_cast<std::uint32_t>(-1);
  }
  // Types 0 to 10 are passed on. The data interface is checked first, so without it the call fails
  // for every type.
  if (type > 10) return static_cast<std::uint32_t>(-1);
  return static_cast<std::uint32_t>(d->SetVoiceChangeType(static_cast<int>(type)));
}
// Not supported here: the arguments are ignored and the answer is always the error value.
std::uint32_t CMultiMediaEngine::SetSpeakerAudioVolume(const std::vector<std::uint64_t>&,
                                                       const std::vector<float>&,
                                                       const std::vector<float>&,
                                                       const std::vector<float>&) {
  return static_cast<std::uint32_t>(-1);
}

// ---- Receive path: audio. ----

void CMultiMediaEngine::ReceiveAudio(std::uint64_t sender, const std::uint8_t* body,
                                     std::uint32_t length, std::int32_t* playDelay) {
  // Never wait for the audio engine: a bring-up or tear-down in progress drops the packet.
  std::unique_lock<std::mutex> lock(audioMu_, std::try_to_lock);
  // The packet is dropped without a log line and `*playDelay` is left as it was. Once taken, the
  // lock is held across ReceiveNetPacket, so UnInitAudEngine cannot take the engine away in the
  // middle of a packet. For the same reason nothing that runs inside that call on this thread may
  // take audioMu_.
  if (!lock.owns_lock()) return;
  CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) return;
  std::uint32_t stamp = 0;
  // The stamp is the first four bytes, lowest byte first: 78 56 34 12 in hex gives 0x12345678.
  // Building it byte by byte works for any alignment of `body` and any byte order of the machine.
  for (int i = 0; i < 4; ++i) stamp |= static_cast<std::uint32_t>(body[i]) << (8 * i);
  const std::uint64_t start = VELM_AACLIB_SDK::SysGetTickCount();
  // The audio data starts after a 6-byte head, of which only the stamp is read here; a body of 46
  // bytes passes 40 to the engine. The caller must supply at least 6 bytes, because the
  // subtraction is unsigned and would wrap around below that.
  pn->ReceiveNetPacket(body + 6, static_cast<int>(length - 6), static_cast<std::uint32_t>(sender),
                       static_cast<std::uint32_t>(sender >> 32), playDelay, stamp);
  const std::uint64_t cost = VELM_AACLIB_SDK::SysGetTickCount() - start;
  // Only reports. The time counts against the thread that delivers packets, and audioMu_ is held
  // throughout, so a slow call also delays a bring-up, a tear-down or a parameter change.
  if (cost > kMaSlowReceiveMs) {
    MELOG(1, "CMultiMediaEngine::ReceiveNetData, ReceiveNetPacket cost Long time: %llu",
          static_cast<unsigned long long>(cost));
  }
}
