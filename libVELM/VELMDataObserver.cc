#include "libVELM/VELMDataObserver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AutoDec.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/VelmSettings.h"
#include "libVELM/VoiceChanger.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr const char* kSrcNames[kDataSrcCount] = {
    "eMic",      "eMixToSend",      "eSend",           "eMixToPlay",     "ePlay",
    "eNetStream", "eVoiceDispose",  "eSyncMixtosend",  "eSrcAACRawStraem", "eLoopback",
    "sSrcExternalCap", "sSrcExternalRnd", "sSrcSpeakerLoopback"};

constexpr int kObserverRingBytes = 46080;        // 240 ms of 48 kHz stereo
constexpr int kObserverLoopbackRunning = 38400;  // source 9 with the device in state 5
constexpr int kObserverLoopbackIdle = 7680;
constexpr int kObserverExternalCapBytes = 76800;
constexpr int kObserverScratchBytes = 7680;

// The AAC decoders read the PLC kind where the codec layer keeps it.
std::atomic<int>& gVelmPlcKind = m_memplckind;

CSysLock& ObserverInstanceLock() {
  static CSysLock* lock = new CSysLock;
  return *lock;
}
std::atomic<CVELMDataObserver*> gObserver{nullptr};
int gObserverCount = 0;  // guarded by ObserverInstanceLock()

void ObserverEmptyRing(CRingBufHolder* holder) {
  CRingBuf* r = holder->ring;
  if (r == nullptr) return;
  r->read = r->write = 0;
  r->wrapped = false;
  if (r->data != nullptr && r->size > 0) std::memset(r->data, 0, static_cast<std::size_t>(r->size));
}

void ObserverReleaseEntry(CVELMDataObserver::CallbackEntry* e) {
  if (e->converter != nullptr) e->converter->Uninit();
  e->gain.reset();
}

}  // namespace

const float* VolumeLevelTable() {
  static const float* table = [] {
    auto* t = new float[kVolumeLevels];
    t[0] = 0.0f;
    for (int i = 1; i < kVolumeLevels; ++i) t[i] = static_cast<float>(std::pow(10.0, (i - 61) / 40.0));
    return t;
  }();
  return table;
}

int VelmPlcKind() { return gVelmPlcKind.load(std::memory_order_relaxed); }

int CUinList::AddUin(std::uint32_t highid, std::uint32_t lowid) {
  VELM_LOG(2, " AddUin highid = %u,lowid = %u\n", highid, lowid);
  for (const Uin& u : m_list) {
    if (u.highid == highid && u.lowid == lowid) return 0;
  }
  m_list.push_back({highid, lowid});
  return 0;
}

int CUinList::RemoveUin(std::uint32_t highid, std::uint32_t lowid) {
  VELM_LOG(2, " RemoveUin highid = %u,lowid = %u\n", highid, lowid);
  for (auto it = m_list.begin(); it != m_list.end(); ++it) {
    if (it->highid == highid && it->lowid == lowid) {
      m_list.erase(it);
      return 0;
    }
  }
  return -1;
}

int CUinList::AddUin(std::uint64_t uin) {
  return AddUin(static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin));
}

int CUinList::RemoveUin(std::uint64_t uin) {
  return RemoveUin(static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin));
}

const char* CVELMDataObserver::SrcName(int src) {
  return src >= 0 && src < kDataSrcCount ? kSrcNames[src] : "null";
}

CVELMDataObserver* CVELMDataObserver::CreateInstance() {
  CSysAutoLock guard(&ObserverInstanceLock());
  VELM_LOG(2, "CVELMDataObserver [%s] entry, ins_count_: %d", "CreateInstance", gObserverCount);
  if (gObserverCount == 0) {
    auto* observer = new CVELMDataObserver;
    gObserver.store(observer, std::memory_order_release);
    // The nodes' port: the observer, unless a stand-in was installed first (tests).
    if (CObserverPort::GetInstance() == nullptr) CObserverPort::SetInstance(observer);
  }
  ++gObserverCount;
  VELM_LOG(2, "CVELMDataObserver [%s] exit, ins_count_: %d", "CreateInstance", gObserverCount);
  return gObserver.load(std::memory_order_acquire);
}

void CVELMDataObserver::DestroyInstance() {
  CSysAutoLock guard(&ObserverInstanceLock());
  VELM_LOG(2, "CVELMDataObserver [%s] entry, ins_count_: %d", "DestroyInstance", gObserverCount);
  if (gObserverCount > 0 && --gObserverCount == 0) {
    CVELMDataObserver* observer = gObserver.exchange(nullptr, std::memory_order_acq_rel);
    if (CObserverPort::GetInstance() == observer) CObserverPort::SetInstance(nullptr);
    delete observer;
  }
  VELM_LOG(2, "CVELMDataObserver [%s] exit, ins_count_: %d", "DestroyInstance", gObserverCount);
}

void* CVELMDataObserver::GetNamedInterface(const char* name) {
  if (name != nullptr && std::strcmp(name, "velm_do") == 0) {
    return static_cast<CVELMDataInterface*>(this);
  }
  if (name != nullptr && std::strcmp(name, "velm_fileAccompany") == 0) {
    return static_cast<CVELMFileAccompyInterface*>(m_players.get());
  }
  if (name != nullptr && std::strcmp(name, "velm_EFFECT") == 0) {
    return static_cast<CVELMEffectInterface*>(m_players.get());
  }
  return nullptr;
}

CVELMDataObserver* CVELMDataObserver::GetInstance() {
  return gObserver.load(std::memory_order_acquire);
}

CVELMDataObserver::CVELMDataObserver()
    : CSysThread("DataObserver"), m_voiceChanger(std::make_unique<CVoiceChanger>()) {
  m_hWake = SysSemCreate();
  m_hPause = SysSemCreate();
  m_rawScratch.assign(kObserverScratchBytes, 0);
  CVELMEngineStat* stat = CVELMEngineStat::GetInstance();
  VelmAudioEngineInfo info;
  stat->getAudioEngineInfo(&info);
  const int state = stat->GetState();
  const bool running = state != E_UNINIT && state != E_DESTROY && info.devState == 5;
  for (int i = 0; i < kDataSrcCount; ++i) {
    SrcRecord& r = m_src[i];
    int bytes = kObserverRingBytes;
    if (i == 9) bytes = running ? kObserverLoopbackRunning : kObserverLoopbackIdle;
    if (i == 10) bytes = kObserverExternalCapBytes;
    CRingBuf::Alloc(&r.ring, bytes);
    if (i == 9) r.format = {16000, 1, 16};
    r.raw = i == 8;
    r.scratch.assign(kObserverScratchBytes, 0);
    LimiterCreate(&r.mixLimiter);
  }
  m_players = std::make_unique<CVELMAudioPlayers>(this);
}

CVELMDataObserver::~CVELMDataObserver() {
  StopPump();
  // The players unregister their callbacks as they stop.
  m_players->StopAll();
  m_players.reset();
  for (int i = 0; i < kDataSrcCount; ++i) UnregisterAll(i);
  VELM_LOG(2, "CVELMDataObserver::~CVELMDataObserver");
  for (SrcRecord& r : m_src) {
    CRingBuf::Free(r.ring.ring);
    r.ring.ring = nullptr;
    LimiterFree(&r.mixLimiter);
  }
  SysSemDestroyHandle(&m_hWake);
  SysSemDestroyHandle(&m_hPause);
}

bool CVELMDataObserver::CheckSrc(int src) const {
  if (src >= 0 && src < kDataSrcCount) return true;
  VELM_LOG(0, "[Error][DataObserver]src type  is unkown,%d\n", src);
  return false;
}

CVELMDataObserver::CallbackEntry* CVELMDataObserver::FindEntry(SrcRecord& r, DataCallback fcb) {
  for (auto& e : r.callbacks) {
    if (e->fcb == fcb) return e.get();
  }
  return nullptr;
}

int CVELMDataObserver::RegisterDataCallback(int src, DataCallback fcb, void* userData) {
  return RegisterDataCallbackWithVolume(src, fcb, userData, -1.0f);
}

int CVELMDataObserver::RegisterDataCallbackWithVolume(int src, DataCallback fcb, void* userData,
                                                      float volume) {
  // A volume below 0 marks the plain registration (no volume step, no "[Info]" prefix).
  const bool withVolume = volume >= 0.0f;
  if (fcb == nullptr) {
    VELM_LOG(0, withVolume ? "[Error][Info][DataObserver]src callback is null\n"
                           : "[Error][DataObserver]src callback is null\n");
    return -1;
  }
  if (!CheckSrc(src)) return -1;
  VELM_LOG(2,
           withVolume ? "[Info][DataObServer]reg  src = %s ,fcb = %p, data: %p\n"
                      : "[DataObServer]reg  src = %s ,fcb = %p, data: %p\n",
           kSrcNames[src], reinterpret_cast<void*>(fcb), userData);
  SrcRecord& r = m_src[src];
  bool switchOn = false;
  {
    CSysAutoLock guard(&r.lock);
    if (FindEntry(r, fcb) != nullptr) return 0;
    auto entry = std::make_shared<CallbackEntry>();
    entry->fcb = fcb;
    entry->userData = userData;
    entry->converter = std::make_unique<CPCMFormatConvert>();
    entry->gain = std::make_unique<LimiterContext>();
    entry->gain->sampleRate = 48000;
    entry->gain->channels = 2;
    entry->gain->inputCount = 1;
    entry->gain->inputGains[0] = 1.0f;
    entry->gain->curveSet = 3;
    LimiterReset(entry->gain.get());
    r.callbacks.push_back(std::move(entry));
    switchOn = !r.enabled;
  }
  // The switch emits the source-switch signal: no source lock is held meanwhile.
  if (withVolume) SetAudioDataVolume(src, fcb, volume);
  if (switchOn) {
    SetDataSrc(src, true);
    CSysAutoLock guard(&r.lock);
    r.pulledBytes = 0;
  }
  return 0;
}

int CVELMDataObserver::UnregisterDataCallback(int src, DataCallback fcb) {
  if (!CheckSrc(src)) return -1;
  VELM_LOG(2, "[DataObServer]Unreg  src = %s ,fcb = %p\n", kSrcNames[src],
           reinterpret_cast<void*>(fcb));
  SrcRecord& r = m_src[src];
  bool switchOff = false;
  {
    CSysAutoLock guard(&r.lock);
    auto it = std::find_if(r.callbacks.begin(), r.callbacks.end(),
                           [&](const std::shared_ptr<CallbackEntry>& e) { return e->fcb == fcb; });
    if (it == r.callbacks.end()) return -1;
    ObserverReleaseEntry(it->get());
    r.callbacks.erase(it);
    switchOff = r.callbacks.empty() && r.enabled;
  }
  if (switchOff) SetDataSrc(src, false);
  return 0;
}

int CVELMDataObserver::UnregisterAll(int src) {
  if (!CheckSrc(src)) return -1;
  VELM_LOG(2, "[DataObServer]UnregAll src = %s \n", kSrcNames[src]);
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    for (auto& e : r.callbacks) ObserverReleaseEntry(e.get());
    r.callbacks.clear();
  }
  if (src != 12) SetDataSrc(src, false);
  return 0;
}

int CVELMDataObserver::SetDataSrc(int src, bool on) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    if (r.enabled == on) {
      VELM_LOG(2, "[DataObServer]DataSrc %s has %d\n", kSrcNames[src], on ? 1 : 0);
      return 0;
    }
    VELM_LOG(2, "[DataObServer]SetDataSrc %s to %d\n", kSrcNames[src], on ? 1 : 0);
    if (!on) {
      std::fill(std::begin(r.meter), std::end(r.meter), 0);
      r.meterWindow = r.meterFrames = 0;
    }
    VELM_LOG(2, "[DataObServer] Clear old data,Src = %s\n", kSrcNames[src]);
    ObserverEmptyRing(&r.ring);
    r.readConverter.PrimeWithSilence();
    r.writeConverter.PrimeWithSilence();
    r.enabled = on;
    r.unfilledCount = 0;
    if (src == 5) ResetNetStreamConverters();
  }
  if (src == 1 || src == 7) {
    VELM_LOG(2, "[DataObServer] emit bitstrem signal\n");
    if (!on) m_bSendMixOff.store(true);
    SigDataSrcChanged.emit();
  }
  {
    CSysAutoLock guard(&m_traceLock);
    m_strSrc = kSrcNames[src];
    m_bSrcEnable = on;
    CLogTrace trace(1111, this, "D_B");
    trace.AddString(&m_strSrc, "m_strSrc");
    trace.AddBool(&m_bSrcEnable, "m_bSrcEnable");
  }
  return 0;
}

bool CVELMDataObserver::IsDataSrcOn(int src) {
  if (!CheckSrc(src)) return false;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  return r.enabled && !m_bPaused.load();
}

bool CVELMDataObserver::CheckUinSrc(int src) const {
  if (!CheckSrc(src)) return false;
  if (src == 5) return true;
  VELM_LOG(1, "[DataObserver]Unspport this src = %d\n", src);
  return false;
}

int CVELMDataObserver::AddUin(int src, std::uint32_t highid, std::uint32_t lowid) {
  if (!CheckUinSrc(src)) return -1;
  CSysAutoLock guard(&m_src[5].lock);
  return m_src[5].uins.AddUin(highid, lowid);
}

int CVELMDataObserver::RemoveUin(int src, std::uint32_t highid, std::uint32_t lowid) {
  if (!CheckUinSrc(src)) return -1;
  CSysAutoLock guard(&m_src[5].lock);
  return m_src[5].uins.RemoveUin(highid, lowid);
}

int CVELMDataObserver::ClearUin(int src) {
  if (!CheckUinSrc(src)) return -1;
  CSysAutoLock guard(&m_src[5].lock);
  m_src[5].uins.ClearUin();
  return 0;
}

int CVELMDataObserver::SetAudioDataFormat(int src, const audio_param* f) {
  if (!CheckSrc(src) || f == nullptr) return -1;
  static constexpr int kRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const bool rateOk = std::find(std::begin(kRates), std::end(kRates), f->sampleRate) != std::end(kRates);
  if (!rateOk || (f->channels != 1 && f->channels != 2)) {
    VELM_LOG(0, "[DataObserver]setoutput format error,pOutputFormatParam: (%d,%d,%d)\n",
             f->sampleRate, f->channels, f->bits);
    return -1;
  }
  if (f->bits != 16) {
    VELM_LOG(1,
             "[warning] bit not 16,may be casue exception of audio,we need 16,but your set is %d\n",
             f->bits);
  }
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    if (r.format.sampleRate == f->sampleRate && r.format.channels == f->channels) return 0;
    r.format = *f;
    ObserverEmptyRing(&r.ring);
  }
  VELM_LOG(2, "[DataObserver]src = %s,audioparam sr= %d,ch = %d,bits = %d\n", kSrcNames[src],
           f->sampleRate, f->channels, f->bits);
  CSysAutoLock guard(&m_traceLock);
  m_strSrc = kSrcNames[src];
  m_nSrcSr = f->sampleRate;
  m_nSrcCh = f->channels;
  CLogTrace trace(2333, this, "D_B");
  trace.AddString(&m_strSrc, "m_strSrc");
  trace.AddInt(&m_nSrcSr, "m_nSrcSr");
  trace.AddInt(&m_nSrcCh, "m_nSrcCh");
  return 0;
}

int CVELMDataObserver::GetAudioDataFormat(int src, audio_param* out) {
  if (!CheckSrc(src) || out == nullptr) return -1;
  CSysAutoLock guard(&m_src[src].lock);
  *out = m_src[src].format;
  return 0;
}

int CVELMDataObserver::SetAudioDataVolume(int src, DataCallback fcb, float v) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  const float* table = VolumeLevelTable();
  float stored = v;
  {
    CSysAutoLock guard(&r.lock);
    CallbackEntry* e = FindEntry(r, fcb);
    if (e == nullptr) return -1;
    if (v < 0.0f) {
      VELM_LOG(1, "[DataObserver][Warning] src = %s,fcb = %p,volume = %f\n", kSrcNames[src],
               reinterpret_cast<void*>(fcb), 0.0);
      stored = 0.0f;
    } else if (v != 0.0f) {
      int level = 0;
      while (level < kVolumeLevels && v > table[level]) ++level;
      if (level >= kVolumeLevels - 1) {
        VELM_LOG(1, "[DataObserver][Warning]max 30db,src = %s,fcb = %p,volume = %f\n",
                 kSrcNames[src], reinterpret_cast<void*>(fcb),
                 static_cast<double>(table[kVolumeLevels - 1]));
        stored = table[kVolumeLevels - 1];
      }
    }
    e->volume = stored;
    r.volume = stored;
  }
  VELM_LOG(2, "[DataObserver]src = %s,fcb = %p,volume = %f\n", kSrcNames[src],
           reinterpret_cast<void*>(fcb), static_cast<double>(stored));
  CSysAutoLock guard(&m_traceLock);
  m_strSrc = kSrcNames[src];
  m_nSrcVolume = stored;
  CLogTrace trace(2436, this, "D_B");
  trace.AddString(&m_strSrc, "m_strSrc");
  trace.AddFloat(&m_nSrcVolume, "m_nSrcVolume");
  return 0;
}

int CVELMDataObserver::GetAudioDataVolume(int src, DataCallback fcb, float* out) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  CallbackEntry* e = FindEntry(r, fcb);
  if (e == nullptr || out == nullptr) return -1;
  *out = e->volume;
  return 0;
}

int CVELMDataObserver::SetAudioDataVolumeLevel(int src, DataCallback fcb, int level) {
  return SetAudioDataVolume(src, fcb, VolumeLevelTable()[std::clamp(level, 0, kVolumeLevels - 1)]);
}

int CVELMDataObserver::GetAudioDataVolumeLevel(int src, DataCallback fcb, int* level) {
  if (level == nullptr) return -1;
  float volume = 0.0f;
  if (GetAudioDataVolume(src, fcb, &volume) != 0) return -1;
  const float* table = VolumeLevelTable();
  const float v = std::max(volume, 0.0f);
  *level = 0;
  if (v == 0.0f || v > table[kVolumeLevels - 1]) return 0;
  // The volumes stored are the table's own floats, so equality finds their level.
  for (int i = 0; i < kVolumeLevels; ++i) {
    if (v <= table[i]) {
      *level = i;
      break;
    }
  }
  return 0;
}

int CVELMDataObserver::GetSrcRingBufSize(int src) {
  if (!CheckSrc(src)) return -1;
  CSysAutoLock guard(&m_src[src].lock);
  return m_src[src].ring.capacity;
}

int CVELMDataObserver::GetSrcRingBufDataSize(int src) {
  if (!CheckSrc(src)) return -1;
  CSysAutoLock guard(&m_src[src].lock);
  return CRingBuf::Held(m_src[src].ring.ring);
}

int CVELMDataObserver::EnablePLC(bool on) {
  const int kind = on ? 2 : 0;
  gVelmPlcKind.store(kind, std::memory_order_relaxed);
  CVELMEngineStat::GetInstance()->SetPlcKind(kind);
  VELM_LOG(2, "enablePLC m_memplckind = %d\n", kind);
  return 0;
}

int CVELMDataObserver::MuteDataSrc(int src, bool mute) {
  if (!CheckSrc(src)) return -1;
  VELM_LOG(2, "[DataObServer]MuteDataSrc %s to %d\n", kSrcNames[src], mute ? 1 : 0);
  CSysAutoLock guard(&m_src[src].lock);
  m_src[src].mute = mute;
  return 0;
}

bool CVELMDataObserver::IsDataSrcMute(int src) {
  if (!CheckSrc(src)) return false;
  CSysAutoLock guard(&m_src[src].lock);
  return m_src[src].mute;
}

void CVELMDataObserver::ReInitRingbufSize(int size) {
  SrcRecord& r = m_src[9];
  CSysAutoLock guard(&r.lock);
  VELM_LOG(2, " ReInitRingbufSize = %d,src = %s\n", size, kSrcNames[9]);
  CRingBuf::ReInit(&r.ring, size);
}

const char* CVELMDataObserver::FormatSrcStatLine(int src) {
  if (!CheckSrc(src)) return "";
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  std::snprintf(r.statText, sizeof(r.statText), "%-5s:%-3s F:%-5d_%-1dV:%0.3f %d %d %d %d %d\n",
                kSrcNames[src], r.enabled ? "On" : "Off", r.format.sampleRate, r.format.channels,
                static_cast<double>(r.volume), r.meter[0], r.meter[1], r.meter[2], r.meter[3],
                r.meter[4]);
  return r.statText;
}

namespace {

int ObserverFrameBytes(const CVELMDataInterface::audio_param& f) { return f.sampleRate * f.channels / 25; }

bool ObserverFormatOk(const CVELMDataInterface::audio_param& f) {
  static constexpr int kRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(kRates), std::end(kRates), f.sampleRate) != std::end(kRates) &&
         (f.channels == 1 || f.channels == 2);
}

int ObserverFree(const CRingBuf* r) { return r == nullptr ? 0 : r->size - CRingBuf::Held(r); }

}  // namespace

int CVELMDataObserver::ConvertFrameFormat(const std::uint8_t* in, const audio_param& srcFmt,
                                          std::uint8_t* out, const audio_param& dstFmt,
                                          CPCMFormatConvert* converter, int divisor) {
  if (in == nullptr || out == nullptr || converter == nullptr || divisor <= 0) return -1;
  const int inBytes = ObserverFrameBytes(srcFmt) / divisor;
  const int outBytes = ObserverFrameBytes(dstFmt) / divisor;
  if (srcFmt.sampleRate == dstFmt.sampleRate && srcFmt.channels == dstFmt.channels) {
    std::memcpy(out, in, static_cast<std::size_t>(inBytes));
    return 0;
  }
  converter->SetFormat(srcFmt.sampleRate, srcFmt.channels, dstFmt.sampleRate, dstFmt.channels);
  if (converter->Convert(in, inBytes, out, outBytes) != outBytes) {
    VELM_LOG(1, "[DataObserver] The Resample Len Is Not match\n");
    return -1;
  }
  return 0;
}

int CVELMDataObserver::ApplyDigtalVolume(CallbackEntry* e, const audio_param& fmt,
                                         const std::uint8_t* in, int samples, std::uint8_t* out,
                                         float volume) {
  if (e == nullptr || e->gain == nullptr || samples > 1920 || samples < 0) return -1;
  LimiterContext* c = e->gain.get();
  if (fmt.sampleRate != e->stageRate || fmt.channels != e->stageChannels || volume != e->stageVolume) {
    e->stageRate = fmt.sampleRate;
    e->stageChannels = fmt.channels;
    e->stageVolume = volume;
    // A volume of 80 or more keeps the previous configuration.
    if (volume < 80.0f) {
      c->channels = fmt.channels;
      c->sampleRate = fmt.sampleRate;
      c->inputCount = 1;
      c->inputGains[0] = volume;
      c->curveSet = 3;
      LimiterReset(c);
    }
  }
  if (samples == 0) return 0;
  const std::int16_t* inputs[1] = {reinterpret_cast<const std::int16_t*>(in)};
  LimiterProcess(c, inputs, samples, reinterpret_cast<std::int16_t*>(out), nullptr);
  return 0;
}

int CVELMDataObserver::MixWithLimiter(LimiterHandle* h, const audio_param& fmt, const std::uint8_t* a,
                                      const std::uint8_t* b, std::uint8_t* out, int samples) {
  if (h == nullptr || h->context == nullptr || samples > 1920 || samples < 0) return -1;
  if (fmt.sampleRate != h->sampleRate || fmt.channels != h->channels) {
    h->sampleRate = fmt.sampleRate;
    h->channels = fmt.channels;
    LimiterInit(h->context, fmt.sampleRate, fmt.channels, h->inputGains[0], h->inputGains[1]);
  }
  if (samples == 0) return 0;
  std::int16_t first[1920];
  std::memcpy(first, a, static_cast<std::size_t>(samples) * 2);  // out may be a
  const std::int16_t* inputs[2] = {first, reinterpret_cast<const std::int16_t*>(b)};
  h->context->inputCount = 2;
  LimiterProcess(h->context, inputs, samples, reinterpret_cast<std::int16_t*>(out), nullptr);
  return 0;
}

void CVELMDataObserver::UpdateSrcMeter(int src, const std::uint8_t* pcm, int bytes) {
  SrcRecord& r = m_src[src];
  const auto* x = reinterpret_cast<const std::int16_t*>(pcm);
  std::int16_t& peak = r.meter[r.meterWindow];
  for (int i = 0; i < bytes / 2; ++i) {
    const int v = std::min(32767, std::abs(static_cast<int>(x[i])));
    peak = static_cast<std::int16_t>(std::max<int>(peak, v));
  }
  if (++r.meterFrames >= 100) {
    r.meterFrames = 0;
    if (++r.meterWindow >= 5) {
      VELM_LOG(2, "%s Meter : %d, %d, %d, %d, %d\n", kSrcNames[src], r.meter[0], r.meter[1],
               r.meter[2], r.meter[3], r.meter[4]);
      std::fill(std::begin(r.meter), std::end(r.meter), 0);
      r.meterWindow = 0;
    }
  }
}

void CVELMDataObserver::ResetNetStreamConverters() {
  for (NetStreamSlot& slot : m_netSlots) {
    if (slot.highid == 0 && slot.lowid == 0) continue;
    slot.highid = slot.lowid = 0;
    slot.lastUsedMs = 0;
    slot.converter.PrimeWithSilence();
  }
}

int CVELMDataObserver::WriteSrcRingBuf(int src, const void* buf, int len, const audio_param* ap) {
  if (RefuseData() || buf == nullptr || ap == nullptr || !CheckSrc(src)) return -1;
  if (len != ObserverFrameBytes(*ap) || len > 3840 || !ObserverFormatOk(*ap)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  const int frame = ObserverFrameBytes(r.format);
  if (ObserverFree(r.ring.ring) == 0) VELM_LOG(1, "[DataObserver] src = %s ringbuf is full\n", kSrcNames[src]);
  if (ConvertFrameFormat(static_cast<const std::uint8_t*>(buf), *ap, r.scratch.data(), r.format,
                         &r.writeConverter, 1) != 0) {
    return -1;
  }
  // A whole frame or nothing: a partial frame would shift every later frame in the ring.
  if (ObserverFree(r.ring.ring) < frame) return -1;
  return CRingBuf::Write(r.ring.ring, r.scratch.data(), frame) == frame ? 0 : -1;
}

int CVELMDataObserver::WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                                       int bits) {
  const audio_param ap{rate, channels, bits};
  return WriteSrcRingBuf(src, data, bytes, &ap);
}

int CVELMDataObserver::ReadSrcRingBuf(int src, void* dst, int len, const audio_param* want) {
  if (RefuseData() || dst == nullptr || want == nullptr || !CheckSrc(src)) return -1;
  if (len != ObserverFrameBytes(*want) || len > 3840 || !ObserverFormatOk(*want)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  const int held = CRingBuf::Held(r.ring.ring);
  if (held == 0) VELM_LOG(1, "[DataObserver] src = %s ringbuf is empty\n", kSrcNames[src]);
  const int frame = ObserverFrameBytes(r.format);
  if (held < frame) return -1;
  CRingBuf::Read(r.ring.ring, r.scratch.data(), frame);
  const int rc = ConvertFrameFormat(r.scratch.data(), r.format, static_cast<std::uint8_t*>(dst),
                                    *want, &r.readConverter, 1);
  if (rc == 0 && r.mute) std::memset(dst, 0, static_cast<std::size_t>(len));
  return rc;
}

int CVELMDataObserver::WriteRawRecord(const void* record, int len) {
  if (RefuseData() || record == nullptr || len <= 0) return -1;
  SrcRecord& r = m_src[8];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  if (len > static_cast<int>(m_rawScratch.size()) || ObserverFree(r.ring.ring) < len + 4) {
    VELM_LOG(1, "[Warning][DataObserver] src = %s ringbuf is not enough\n", kSrcNames[8]);
    return -1;
  }
  const std::int32_t length = len;
  CRingBuf::Write(r.ring.ring, &length, 4);
  CRingBuf::Write(r.ring.ring, record, len);
  return 0;
}

bool CVELMDataObserver::HasCaptureSrcData() {
  for (int src : {1, 7}) {
    CSysAutoLock guard(&m_src[src].lock);
    if (m_src[src].enabled && !m_src[src].callbacks.empty()) return true;
  }
  return false;
}

bool CVELMDataObserver::IsLoopbackSrcOn() {
  CSysAutoLock guard(&m_src[9].lock);
  return m_src[9].enabled;
}

int CVELMDataObserver::ConvertChannels(const void* src, int srcBytes, const audio_param* sf, void* dst,
                                       int dstCapacity, const audio_param* df) {
  if (src == nullptr || dst == nullptr || sf == nullptr || df == nullptr || srcBytes < 0) return -1;
  if ((sf->channels != 1 && sf->channels != 2) || (df->channels != 1 && df->channels != 2)) return -1;
  const auto* in = static_cast<const std::int16_t*>(src);
  auto* out = static_cast<std::int16_t*>(dst);
  if (sf->channels == df->channels) {
    if (dstCapacity < srcBytes) return -1;
    std::memmove(dst, src, static_cast<std::size_t>(srcBytes));
    return srcBytes;
  }
  if (sf->channels == 1) {
    if (dstCapacity < 2 * srcBytes) return -1;
    for (int i = srcBytes / 2 - 1; i >= 0; --i) out[2 * i] = out[2 * i + 1] = in[i];
    return 2 * srcBytes;
  }
  if (dstCapacity < srcBytes / 2) return -1;
  const int frames = srcBytes / 4;
  bool allZero = true, leftSilent = true;
  for (int i = 0; i < frames; ++i) {
    const int v = (in[2 * i] + in[2 * i + 1]) / 2;
    allZero = allZero && v == 0;
    leftSilent = leftSilent && in[2 * i] == 0;
  }
  if (allZero) {
    // Opposite channels cancel: the left channel stands for both. Logged only for sound, at most
    // once per 500 such frames.
    if (!leftSilent && m_nOppositionFrames++ % 500 == 0) {
      VELM_LOG(1,
               "[[DataObserver] The left channel data and right channel is opposition,we choose "
               "left channel\n");
    }
    for (int i = 0; i < frames; ++i) out[i] = in[2 * i];
  } else {
    for (int i = 0; i < frames; ++i) out[i] = static_cast<std::int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
  }
  return frames * 2;
}

void CVELMDataObserver::WriteSamples(const std::int16_t* samples, int count, const audio_param* ap) {
  if (RefuseData() || samples == nullptr || ap == nullptr || count <= 0) return;
  SrcRecord& r = m_src[9];
  CSysAutoLock guard(&r.lock);
  if (ap->sampleRate != r.format.sampleRate) {
    VELM_LOG(1,
             "[DataObserver],WriteSamples must match samplerate, the buf sr is = %d,your request "
             "sr is = %d\n",
             ap->sampleRate, r.format.sampleRate);
    return;
  }
  if (!r.enabled || r.ring.ring == nullptr) return;
  const int bytes = ConvertChannels(samples, count * 2, ap, r.scratch.data(),
                                    static_cast<int>(r.scratch.size()), &r.format);
  if (bytes <= 0 || ObserverFree(r.ring.ring) < bytes) return;
  CRingBuf::Write(r.ring.ring, r.scratch.data(), bytes);
}

int CVELMDataObserver::WriteLoopbackSamples(const std::int16_t* data, int samples, int rate,
                                            int channels) {
  const audio_param ap{rate, channels, 16};
  WriteSamples(data, samples, &ap);
  return 0;
}

int CVELMDataObserver::ReadLoopbackSamples(std::int16_t* out, int bytes) {
  if (RefuseData() || out == nullptr || bytes <= 0) return -1;
  SrcRecord& r = m_src[9];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr || CRingBuf::Held(r.ring.ring) < bytes) return -1;
  CRingBuf::Read(r.ring.ring, out, bytes);
  if (r.mute) std::memset(out, 0, static_cast<std::size_t>(bytes));
  return 0;
}

void CVELMDataObserver::NotifyPcmSrc(int src) {
  SrcRecord& r = m_src[src];
  const int frame = ObserverFrameBytes(r.format);
  if (frame <= 0 || frame > 3840 || CRingBuf::Held(r.ring.ring) < frame) return;
  CRingBuf::Read(r.ring.ring, m_notifyFrame, frame);
  // A snapshot: a callback may register or unregister on this source meanwhile.
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    std::memcpy(m_notifyCopy, m_notifyFrame, static_cast<std::size_t>(frame));
    const int vol = ApplyDigtalVolume(e.get(), r.format, m_notifyCopy, frame / 2, m_notifyCopy, e->volume);
    int len = frame;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    const int rc = e->fcb(src, m_notifyCopy, &len, &format, &ctx);
    if (rc != 0 || vol != 0) {
      VELM_LOG(1, "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    } else {
      UpdateSrcMeter(src, m_notifyCopy, frame);
    }
  }
}

void CVELMDataObserver::NotifyRawSrc(int src) {
  SrcRecord& r = m_src[src];
  std::int32_t length = 0;
  if (CRingBuf::Held(r.ring.ring) < 4) return;
  CRingBuf::Read(r.ring.ring, &length, 4);
  if (length == 0) return;
  if (length < 0 || length > static_cast<int>(m_rawScratch.size()) ||
      length > CRingBuf::Held(r.ring.ring)) {
    // A record that cannot be whole: nothing after it can be trusted either.
    VELM_LOG(0, "[DataObserver] src = %s bad record length %d, ring emptied\n", kSrcNames[src], length);
    ObserverEmptyRing(&r.ring);
    return;
  }
  CRingBuf::Read(r.ring.ring, m_rawScratch.data(), length);
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    int n = length;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    if (e->fcb(src, m_rawScratch.data(), &n, &format, &ctx) != 0) {
      VELM_LOG(1, "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    }
  }
}

int CVELMDataObserver::NotifySrc(int src) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  for (int run = 0; run < 2 && r.enabled; ++run) {
    if (r.raw) {
      NotifyRawSrc(src);
    } else {
      NotifyPcmSrc(src);
    }
  }
  return 0;
}

void CVELMDataObserver::PullOneFrame(int src) {
  SrcRecord& r = m_src[src];
  const int frameBytes = ObserverFrameBytes(r.format);
  if (frameBytes <= 0 || frameBytes > 3840) return;
  std::memset(m_pullAccum, 0, sizeof(m_pullAccum));
  bool delivered = false;
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    audio_param ap = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    std::memset(m_pullFrame, 0x7F, sizeof(m_pullFrame));
    int len = frameBytes;
    const int rc = e->fcb(src, m_pullFrame, &len, &ap, &ctx);
    const int checked = std::clamp(len, 0, frameBytes);
    bool untouched = checked > 0;
    for (int i = 0; i < checked && untouched; ++i) untouched = m_pullFrame[i] == 0x7F;
    if (untouched) {
      if (++r.unfilledCount % 500 == 0) {
        VELM_LOG(1,
                 "[Warning]Pull One Frame Invaild Data,may be client not fill data,src = %s,nLen = "
                 "%d,sr = %d,ch = %d nSilenceCount = %d\n",
                 kSrcNames[src], len, ap.sampleRate, ap.channels, r.unfilledCount);
        r.unfilledCount = 0;
      }
      continue;
    }
    if (rc != 0 || len == 0) continue;
    // The callback may rewrite the format: only a supported one whose frame fits is taken.
    if (!ObserverFormatOk(ap) || len != ObserverFrameBytes(ap) || len > 3840) {
      VELM_LOG(1,
               "[DataObserver] The buf Len Is Not match,fcb = %p,src = %s,bufLen = %d,ap:(%d,%d)\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src], len, ap.sampleRate, ap.channels);
      return;
    }
    if (ConvertFrameFormat(m_pullFrame, ap, m_pullConv, r.format, e->converter.get(), 1) != 0) continue;
    if (ApplyDigtalVolume(e.get(), r.format, m_pullConv, frameBytes / 2, m_pullConv, e->volume) != 0) continue;
    if (MixWithLimiter(&r.mixLimiter, r.format, m_pullAccum, m_pullConv, m_pullAccum, frameBytes / 2) != 0) {
      continue;
    }
    UpdateSrcMeter(src, m_pullAccum, frameBytes);
    r.pulledBytes += frameBytes;
    delivered = true;
  }
  if (!delivered) return;
  if (ObserverFree(r.ring.ring) < frameBytes) {
    VELM_LOG(1, "[DataObserver] XXXX src = %s ringbuf is full\n", kSrcNames[src]);
    return;  // whole frames only
  }
  CRingBuf::Write(r.ring.ring, m_pullAccum, frameBytes);
}

int CVELMDataObserver::PullSrc(int src) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock mix(&m_mixLock);
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  if (ObserverFree(r.ring.ring) > 0) PullOneFrame(src);
  return 0;
}

void CVELMDataObserver::PullMixSrc(int src) {
  if (RefuseData() || (src != 1 && src != 3)) return;
  {
    SrcRecord& r = m_src[src];
    CSysAutoLock guard(&r.lock);
    if (!r.enabled || r.pulledBytes == 0) return;
  }
  // Both pull sources advance together; their locks are taken in index order after the mix lock.
  CSysAutoLock mix(&m_mixLock);
  CSysAutoLock first(&m_src[1].lock);
  CSysAutoLock second(&m_src[3].lock);
  const int other = src == 1 ? 3 : 1;
  for (int s : {src, other}) {
    SrcRecord& r = m_src[s];
    if (r.enabled && r.ring.ring != nullptr && ObserverFree(r.ring.ring) > 0) PullOneFrame(s);
  }
}

void CVELMDataObserver::ProcessTick() {
  for (int src = 0; src <= 4; ++src) {
    if (src == 1 || src == 3) {
      PullSrc(src);
    } else {
      NotifySrc(src);
    }
  }
  NotifySrc(8);
}

int CVELMDataObserver::ThreadProc() {
  std::uint64_t t0 = SysGetTickCount();
  std::uint64_t ticks = 0;
  const std::uint64_t maxBehind = static_cast<std::uint64_t>(std::max(20, VelmPumpMaxCatchupMs())) / 20;
  while (!m_bExit.load()) {
    if (m_bPaused.load()) {
      VELM_LOG(2, "[DataObserver] Pause DataObserver Thread Success and Dataobserver stop working\n");
      SysSemWait(m_hPause);
      VELM_LOG(2, "[DataObserver] EndPause DataObserver Thread Success and Dataobserver start working\n");
      SigDataSrcChanged.emit();
      continue;
    }
    const std::uint64_t t = SysGetTickCount();
    const std::uint64_t need = (t - t0) / 20 + 1;
    // After a stall the pump catches up at most maxBehind ticks; older ones are dropped.
    if (need > ticks + maxBehind) ticks = need - maxBehind;
    if (ticks < need) {
      ++ticks;
      ProcessTick();
      const std::uint64_t end = SysGetTickCount();
      m_bIdle.store(false);
      if (end - t > 20) {
        VELM_LOG(1,
                 "[DataObserver] avg_time per tick:%f ms delta_count:%ld cbt:%ldms allt:%ldms "
                 "need_count:%ld run_count:%ld ",
                 static_cast<double>(t - t0) / static_cast<double>(ticks),
                 static_cast<long>(need - ticks), static_cast<long>(end - t),
                 static_cast<long>(end - t), static_cast<long>(need), static_cast<long>(ticks));
      }
    } else {
      m_bIdle.store(true);
      SysSemWaitFor(m_hWake, 15);
    }
    m_players->CheckPlayEnds();
  }
  return 0;
}

int CVELMDataObserver::StartPump() {
  CSysAutoLock guard(&m_controlLock);
  if (!m_bExit.load()) {
    VELM_LOG(2, "[DataObserver] DataObserver is already working\n");
    return 0;
  }
  m_bExit.store(false);
  if (CreateThread() != 0) {
    VELM_LOG(0, "[DataObserver] Create DataObserver Thread Fail\n");
    m_bExit.store(true);
    return -1;
  }
  VELM_LOG(2, "[DataObserver] Create DataObserver Thread Success and Dataobserver start working\n");
  return 0;
}

void CVELMDataObserver::PausePump() {
  CSysAutoLock guard(&m_controlLock);
  m_bPaused.store(true);
}

void CVELMDataObserver::ResumePump() {
  CSysAutoLock guard(&m_controlLock);
  if (!m_bPaused.exchange(false)) return;
  SysSemSignal(m_hPause);
}

void CVELMDataObserver::StopPump() {
  CSysAutoLock guard(&m_controlLock);
  if (m_bPaused.exchange(false)) SysSemSignal(m_hPause);
  if (m_bExit.load()) {
    VELM_LOG(2, "[DataObserver] DataObserver already exit\n");
    return;
  }
  m_voiceChanger->Stop();
  m_bExit.store(true);
  SysSemSignal(m_hWake);
  Join();
  for (SrcRecord& r : m_src) {
    CSysAutoLock lock(&r.lock);
    ObserverEmptyRing(&r.ring);
  }
  {
    CSysAutoLock lock(&m_src[5].lock);
    ResetNetStreamConverters();
  }
  VELM_LOG(2, "[DataObserver] Destroy DataObserver Thread Success and Dataobserver stop working\n");
}

void CVELMDataObserver::VoiceChangeFunc(void* data, int byteLength, const audio_param* format) {
  if (RefuseData() || format == nullptr) return;
  m_voiceChanger->VoiceChangeFunc(data, byteLength, format->sampleRate, format->channels,
                                  format->bits);
}

int CVELMDataObserver::SetVoiceChange(bool on, std::int32_t pitchWord, std::int32_t effectWord) {
  return m_voiceChanger->SetVoiceChange(on, pitchWord, effectWord);
}

// The types are the changer's own pitch types 1..10 (1-6, 9 and 10 move the voice towards a
// register of their own, 7 raises it and speeds it up, 8 slows it down), without effects.
int CVELMDataObserver::SetVoiceChangeType(int type) {
  if (type < 0 || type > 10) {
    VELM_LOG(1, "[DataObserver] SetVoiceChangeType %d out of range\n", type);
    return -1;
  }
  VELM_LOG(2, "[DataObserver] SetVoiceChangeType %d\n", type);
  if (type == 0) return SetVoiceChange(false, -1, -1);
  return SetVoiceChange(true, type, -1);
}

bool CVELMDataObserver::IsVoiceChangeOn() { return m_voiceChanger->IsOn(); }

int CVELMDataObserver::ExternalFillCapBuffer(const void* buf, int len, int sampleRate, int channels,
                                             int bits) {
  return ExternalExchange(10, buf, len, sampleRate, channels, bits);
}

int CVELMDataObserver::ExternalPullRndBuffer(const void* buf, int len, int sampleRate, int channels,
                                             int bits) {
  return ExternalExchange(11, buf, len, sampleRate, channels, bits);
}

int CVELMDataObserver::ExternalExchange(int src, const void* buf, int len, int sampleRate,
                                        int channels, int bits) {
  const bool capture = src == 10;
  const char* op = capture ? "ExternalFillCapBuffer" : "ExternalPullRndBuffer";
  if (buf == nullptr || len <= 0 || bits != 16) {
    VELM_LOG(0, "[ERROR] %s, buf: %p, len: %d, bits: %d", op, buf, len, bits);
    return -1;
  }
  const audio_param given{sampleRate, channels, 16};
  if (!ObserverFormatOk(given)) {
    VELM_LOG(0, "[ERROR] %s, format (%d,%d) not supported", op, sampleRate, channels);
    return -1;
  }
  if (capture && !m_bSystemPlayReady.load()) {
    VELM_LOG(1, "[CVELMDataObserver]SystemPlay Not Ready\n");
    return -1;
  }
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    if (!r.enabled) {
      if (capture) VELM_LOG(1, "[CVELMDataObserver][sSrcExternalCap].bDataEnable is false\n");
      return -1;
    }
  }
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  if (capture) {
    const int scene = unit != nullptr ? unit->GetScene() : -1;
    if (scene != eVelmMediaPlayback) {
      VELM_LOG(1, "[CVELMDataObserver]Scene %d !=  EVELMScencePlayback\n", scene);
      return -1;
    }
  }
  CSysAutoLock guard(&r.lock);
  const bool first = r.filledBytes == 0;
  const bool changed = r.format.sampleRate != sampleRate || r.format.channels != channels;
  if (first || changed) {
    if (first) {
      VELM_LOG(2, " %s first audio frame: (%d,%d)", kSrcNames[src], sampleRate, channels);
    } else {
      VELM_LOG(1, " %s new audio format: (%d,%d), buffered audio dropped", kSrcNames[src],
               sampleRate, channels);
    }
    r.format = given;
    if (CRingBuf::ReInit(&r.ring, sampleRate * channels / 25 * 20) != 0) {
      VELM_LOG(0, "[ERROR] %s, init externCapRingbuf failed", kSrcNames[src]);
      r.enabled = false;
      return -1;
    }
    ObserverEmptyRing(&r.ring);
  }
  r.filledBytes += len;
  CRingBuf::Write(r.ring.ring, buf, std::min(len, r.ring.ring->size));
  if (unit == nullptr) return 0;
  const audio_param want{capture ? unit->GetCapSampleRate() : unit->GetPlaySampleRate(),
                         capture ? unit->GetCapChannels() : unit->GetPlayChannels(), 16};
  if (!ObserverFormatOk(want)) return 0;
  const int wantBytes = ObserverFrameBytes(want);
  while (CRingBuf::Held(r.ring.ring) >= ObserverFrameBytes(r.format)) {
    std::memset(m_externalFrame, 0, sizeof(m_externalFrame));
    if (ReadSrcRingBuf(src, m_externalFrame, wantBytes, &want) != 0) break;
    AudioUnitCallbackDelegate* handler = unit->GetCallbackDelegate(capture ? 1 : 0);
    const int deviceRate = capture ? unit->GetCapSampleRate() : unit->GetPlaySampleRate();
    const int deviceChannels = capture ? unit->GetCapChannels() : unit->GetPlayChannels();
    if (handler == nullptr || deviceRate != want.sampleRate || deviceChannels != want.channels) {
      VELM_LOG(0,
               capture ? "[Error]Fill Sample or channel is Not match,ExternalsampleRate = %d, CapSr "
                         "= %d,Externalch = %d, CapCh = %d,filllen = %d\n"
                       : "[Error]Pull Sample or channel is Not match,ExternalsampleRate = %d, RndSr "
                         "= %d,Externalch = %d, RndCh = %d,pulllen = %d\n",
               want.sampleRate, deviceRate, want.channels, deviceChannels, wantBytes);
      continue;
    }
    AudioUnitBufferList list;
    list.buffer.channels = static_cast<std::uint32_t>(want.channels);
    list.buffer.bytes = static_cast<std::uint32_t>(wantBytes);
    // Capture hands the frame in; render fills the frame buffer, which only paces the runs.
    list.buffer.data = m_externalFrame;
    std::uint32_t flags = 0;
    handler->OnAudioUnitCallback(&flags, 0, capture ? 1 : 0,
                                 static_cast<std::uint32_t>(want.sampleRate / 50), &list, false);
  }
  return 0;
}

void CVELMDataObserver::UserDefinedVoiceDispose(int src, void* data, int byteLength,
                                                const audio_param* format) {
  if (RefuseData() || src < 0 || src >= kDataSrcCount) return;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (r.callbacks.empty() || !r.enabled || data == nullptr || format == nullptr) return;
  const int rate = format->sampleRate * format->channels;
  int divisor;
  if (byteLength == rate / 25) {
    divisor = 1;
  } else if (byteLength == rate / 50) {
    divisor = 2;
  } else {
    VELM_LOG(2, "[DataObserver] Only Support 10ms or 20ms process,nbytelen = %d,nrlen = %d\n",
             byteLength, rate / 50);
    return;
  }
  const audio_param given = *format;
  const int registeredBytes = ObserverFrameBytes(r.format) / divisor;
  if (byteLength > static_cast<int>(sizeof(m_voiceSaved)) ||
      registeredBytes > static_cast<int>(r.scratch.size())) {
    return;
  }
  CPCMFormatConvert* in = divisor == 2 ? &m_voiceIn10 : &r.readConverter;
  CPCMFormatConvert* back = divisor == 2 ? &m_voiceBack10 : &r.writeConverter;
  if (ConvertFrameFormat(static_cast<const std::uint8_t*>(data), given, r.scratch.data(), r.format,
                         in, divisor) != 0) {
    VELM_LOG(2, "[DataObserver] Notify %s Resample Out Wrong,src = %s\n", "UserDefinedVoiceDispose",
             kSrcNames[src]);
    return;
  }
  std::memcpy(m_voiceSaved, data, static_cast<std::size_t>(byteLength));
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  int previous = 0;
  DataCallback last = nullptr;
  for (const auto& e : entries) {
    if (previous != 0) {
      VELM_LOG(2, "[DataObserver] Notify %s ApplyDigtalVolume Wrong,src = %s\n",
               "UserDefinedVoiceDispose", kSrcNames[src]);
    }
    int len = registeredBytes;
    audio_param registered = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    const int rc = e->fcb(src, r.scratch.data(), &len, &registered, &ctx);
    const int vol = ApplyDigtalVolume(e.get(), r.format, r.scratch.data(), registeredBytes / 2,
                                      r.scratch.data(), e->volume);
    previous = rc | vol;
    last = e->fcb;
    if (previous != 0) {
      VELM_LOG(2, "[DataObserver] Notify %s Something Wrong,fcb = %p,src = %s\n",
               "UserDefinedVoiceDispose", reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    }
  }
  if (ConvertFrameFormat(r.scratch.data(), r.format, static_cast<std::uint8_t*>(data), given, back,
                         divisor) != 0) {
    VELM_LOG(2, "[DataObserver] Notify %s Resample back Wrong,fcb = %p,src = %s\n",
             "UserDefinedVoiceDispose", reinterpret_cast<void*>(last), kSrcNames[src]);
    // A half-converted frame would be sent as noise: the caller's frame goes on unchanged.
    std::memcpy(data, m_voiceSaved, static_cast<std::size_t>(byteLength));
  }
}

int CVELMDataObserver::NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow,
                                       std::int16_t* frame, int len, const audio_param* ap) {
  if (RefuseData() || frame == nullptr || ap == nullptr || !ObserverFormatOk(*ap)) return -1;
  if (len != ObserverFrameBytes(*ap) || len > 3840) return -1;
  SrcRecord& r = m_src[5];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.callbacks.empty()) return -1;
  // A non-empty user list limits the source to the users it lists.
  const std::vector<CUinList::Uin>& wanted = r.uins.List();
  if (!wanted.empty() &&
      std::none_of(wanted.begin(), wanted.end(), [uinHigh, uinLow](const CUinList::Uin& u) {
        return u.highid == uinHigh && u.lowid == uinLow;
      })) {
    return -1;
  }
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  if (ApplyDigtalVolume(entries[0].get(), *ap, reinterpret_cast<std::uint8_t*>(frame), len / 2,
                        reinterpret_cast<std::uint8_t*>(frame), entries[0]->volume) != 0) {
    return -1;
  }
  // The user's converter slot: the one holding the user, else a free one, else the one used
  // longest ago.
  NetStreamSlot* slot = nullptr;
  for (NetStreamSlot& s : m_netSlots) {
    if (s.highid == uinHigh && s.lowid == uinLow && (uinHigh != 0 || uinLow != 0)) slot = &s;
  }
  if (slot == nullptr) {
    for (NetStreamSlot& s : m_netSlots) {
      if (s.highid == 0 && s.lowid == 0) {
        slot = &s;
        break;
      }
    }
  }
  if (slot == nullptr) {
    slot = &m_netSlots[0];
    for (NetStreamSlot& s : m_netSlots) {
      if (s.lastUsedMs < slot->lastUsedMs) slot = &s;
    }
    VELM_LOG(1, "[DataObserver] no free converter for user %u_%u, taking the oldest\n", uinHigh,
             uinLow);
    slot->converter.PrimeWithSilence();
  }
  slot->highid = uinHigh;
  slot->lowid = uinLow;
  slot->lastUsedMs = SysGetTickCount();
  if (ConvertFrameFormat(reinterpret_cast<const std::uint8_t*>(frame), *ap, r.scratch.data(),
                         r.format, &slot->converter, 1) != 0) {
    return -1;
  }
  const int outBytes = ObserverFrameBytes(r.format);
  for (const auto& e : entries) {
    int n = outBytes;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, uinHigh, uinLow};
    if (e->fcb(5, r.scratch.data(), &n, &format, &ctx) != 0) {
      VELM_LOG(1, "[DataObserver] Notify BufWithUin Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[5]);
      return -1;
    }
  }
  UpdateSrcMeter(5, r.scratch.data(), outBytes);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
