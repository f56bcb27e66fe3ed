/*
 * Carries the observer's control side: the counted singleton, registrations, switches, formats,
 * volumes and the 20-ms pump thread. Registration calls edit a source's record under its lock,
 * release it, and go through SetDataSrc when the source must switch; that empties the ring, wakes
 * a sleeping pump and tells the mix subscribers. The pump counts the ticks due since it started,
 * runs ProcessTick for them and then lets the players check their play ends. The four pump
 * controls are serialised by m_controlLock and reach the thread through atomic flags and two
 * semaphores; the flag changes before the semaphore is signalled, so the woken thread finds the
 * new state.
 */
#include "libVELM/VELMDataObserver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AutoDec.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserverShared.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/VelmSettings.h"
#include "libVELM/VoiceChanger.h"

namespace VELM_AACLIB_SDK {

using namespace observer_detail;

namespace {

// The AAC decoders read the PLC kind where the codec layer keeps it.
std::atomic<int>& gVelmPlcKind = m_memplckind;

// The lock is created at first use and never deleted, so it still exists for a create or destroy
// that runs during static construction or destruction.
CSysLock& ObserverInstanceLock() {
  static CSysLock* lock = new CSysLock;
  return *lock;
}
std::atomic<CVELMDataObserver*> gObserver{nullptr};
int gObserverCount = 0;  // guarded by ObserverInstanceLock()

// Callers hold the source's lock. Entries are shared pointers, so one copied out of the list
// outlives its removal, but from here on it has no gain stage and its converter is uninitialised.
void ObserverReleaseEntry(CVELMDataObserver::CallbackEntry* e) {
  if (e->converter != nullptr) e->converter->Uninit();
  e->gain.reset();
}

}  // namespace

// Built once on first use and kept for the life of the process. Level 61 is 10^0 = 1.0, level 1
// about 0.0316 and level 121 about 31.62. The values rise strictly with the level, which the
// searches in SetAudioDataVolume and GetAudioDataVolumeLevel rely on.
const float* VolumeLevelTable() {
  static const float* table = [] {
    auto* t = new float[kVolumeLevels];
    t[0] = 0.0f;
    for (int i = 1; i < kVolumeLevels; ++i)
      t[i] = static_cast<float>(std::pow(10.0, (i - 61) / 40.0));
    return t;
  }();
  return table;
}

int VelmPlcKind() { return gVelmPlcKind.load(std::memory_order_relaxed); }

// Adding a pair already listed succeeds and changes nothing, so one RemoveUin undoes any number of
// adds. The list has no lock of its own; the observer calls it under source 5's lock.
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

// The upper 32 bits become highid and the lower 32 bits lowid: 0x0000000100000002 is the pair (1,
// 2).
int CUinList::AddUin(std::uint64_t uin) {
  return AddUin(static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin));
}

int CUinList::RemoveUin(std::uint64_t uin) {
  return RemoveUin(static_cast<std::uint32_t>(uin >> 32), static_cast<std::uint32_t>(uin));
}

const char* CVELMDataObserver::SrcName(int src) {
  return src >= 0 && src < kDataSrcCount ? kSrcNames[src] : "null";
}

// Construction runs under the instance lock, so two engines starting together share one observer.
// Each successful call needs its own DestroyInstance.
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
  // The test for a positive count comes first, so a surplus destroy neither makes the count
  // negative nor deletes anything.
  if (gObserverCount > 0 && --gObserverCount == 0) {
    // The pointer is cleared before the deletion, so GetInstance answers null while the destructor
    // runs.
    CVELMDataObserver* observer = gObserver.exchange(nullptr, std::memory_order_acq_rel);
    // A port installed by somebody else stays in place; just the observer's own registration is
    // withdrawn.
    if (CObserverPort::GetInstance() == observer) CObserverPort::SetInstance(nullptr);
    delete observer;
  }
  VELM_LOG(2, "CVELMDataObserver [%s] exit, ins_count_: %d", "DestroyInstance", gObserverCount);
}

// The result is a bare void pointer, and the interfaces are different bases of their objects, so
// the cast to the interface comes first. The caller must cast back to that same interface type,
// not to the concrete class. The players' interfaces live no longer than the observer.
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
  // Decides the size of source 9's ring below; ReInitRingbufSize can change it later.
  const bool running = state != E_UNINIT && state != E_DESTROY && info.devState == 5;
  for (int i = 0; i < kDataSrcCount; ++i) {
    SrcRecord& r = m_src[i];
    int bytes = kObserverRingBytes;
    if (i == 9) bytes = running ? kObserverLoopbackRunning : kObserverLoopbackIdle;
    if (i == 10) bytes = kObserverExternalCapBytes;
    CRingBuf::Alloc(&r.ring, bytes);
    // Source 9 starts as 16 kHz mono; the other sources keep the record's default of 48 kHz
    // stereo.
    if (i == 9) r.format = {16000, 1, 16};
    r.raw = i == 8;
    r.scratch.assign(kObserverScratchBytes, 0);
    LimiterCreate(&r.mixLimiter);
  }
  // The players come last: they are handed this observer, whose rings and limiters exist by now.
  m_players = std::make_unique<CVELMAudioPlayers>(this);
}

// The order matters. The pump goes first because its loop uses the players and the records, then
// the players because stopping them unregisters callbacks, and the rings and limiters are freed
// once nothing is registered on them.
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

// The caller holds the source's lock, and the pointer returned stays valid only while the entry is
// in the list. A registration is identified by its function pointer alone; user data plays no
// part.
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
    // Registering the same function again on a source succeeds without effect: the first user data
    // and volume stay, even if this call brings others.
    if (FindEntry(r, fcb) != nullptr) return 0;
    auto entry = std::make_shared<CallbackEntry>();
    entry->fcb = fcb;
    entry->userData = userData;
    entry->converter = std::make_unique<CPCMFormatConvert>();
    entry->gain = std::make_unique<LimiterContext>();
    // These settings match the stage values a new CallbackEntry starts with (48000 Hz, 2 channels,
    // volume 1.0), so the limiter and the record of its configuration agree from the start.
    entry->gain->sampleRate = 48000;
    entry->gain->channels = 2;
    entry->gain->inputCount = 1;
    entry->gain->inputGains[0] = 1.0f;
    entry->gain->curveSet = 3;
    LimiterReset(entry->gain.get());
    r.callbacks.push_back(std::move(entry));
    // Decided under the lock but acted on after it. By then the volume is stored too, so a source
    // that was off does not start with the default gain.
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

// Returns -1 when the function is not registered on this source. The entry is released and removed
// under the lock; the switch-off follows outside it, because SetDataSrc emits a signal.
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
  // Source 12 loses its registrations but keeps its switch as it was.
  if (src != 12) SetDataSrc(src, false);
  return 0;
}

// The switch and the clearing of old data happen in one locked step, so no reader sees the source
// on with audio from before. The wake, the signal and the trace follow with the source lock
// released.
int CVELMDataObserver::SetDataSrc(int src, bool on) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    // Setting the state it already has leaves the ring, the converters and the meter alone and
    // emits no signal.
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
    // Converters carry samples over from one frame to the next, so they are primed with silence
    // along with the emptied ring; otherwise the tail of the old audio could lead the new.
    r.readConverter.PrimeWithSilence();
    r.writeConverter.PrimeWithSilence();
    r.enabled = on;
    r.unfilledCount = 0;
    // The per-user converters are guarded by source 5's lock, which is held here.
    if (src == 5) ResetNetStreamConverters();
  }
  // A pump asleep because all its sources were off has ticks to run again.
  if (on && IsPumpSrc(src)) Wake();
  if (src == 1 || src == 7) {
    VELM_LOG(2, "[DataObServer] emit bitstrem signal\n");
    // Set before the signal, so a subscriber that calls TakeSendMixOff from its slot already finds
    // it.
    if (!on) m_bSendMixOff.store(true);
    SigDataSrcChanged.emit();
  }
  {
    // The trace copies are shared by all sources and handed over by address. The trace object is
    // declared after the guard and so is destroyed before the lock is released.
    CSysAutoLock guard(&m_traceLock);
    m_strSrc = kSrcNames[src];
    m_bSrcEnable = on;
    CLogTrace trace(1111, this, "D_B");
    trace.AddString(&m_strSrc, "m_strSrc");
    trace.AddBool(&m_bSrcEnable, "m_bSrcEnable");
  }
  return 0;
}

// Answers false for a paused pump even when the source's own switch is on. Code that needs the
// bare switch reads the record, as SetDataSrc and PumpSrcsOff do.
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

// Accepts the listed rates with one or two channels and refuses anything else with -1. A bit depth
// other than 16 draws a warning but not a refusal.
int CVELMDataObserver::SetAudioDataFormat(int src, const audio_param* f) {
  if (!CheckSrc(src) || f == nullptr) return -1;
  static constexpr int kRates[] = {8000, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const bool rateOk =
      std::find(std::begin(kRates), std::end(kRates), f->sampleRate) != std::end(kRates);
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
    // Rate and channels decide whether the format changed. An unchanged one returns here, which
    // keeps the buffered audio.
    if (r.format.sampleRate == f->sampleRate && r.format.channels == f->channels) return 0;
    r.format = *f;
    // The buffered bytes are in the old format and would be misread in the new one.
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

// Stores the volume for one registration and returns -1 when the function is not registered.
// Negative values become 0, values in the top step or above become the table's maximum, and the
// rest are stored as given.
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
      // The loop stops at the first level whose gain is not below v. For 1.0 that is level 61, so
      // the value stands. For 30.0 it is 121, since level 120 is about 29.85, and 31.62 is stored.
      // For 50.0 the loop runs out at 122, with the same result.
      if (level >= kVolumeLevels - 1) {
        VELM_LOG(1, "[DataObserver][Warning]max 30db,src = %s,fcb = %p,volume = %f\n",
                 kSrcNames[src], reinterpret_cast<void*>(fcb),
                 static_cast<double>(table[kVolumeLevels - 1]));
        stored = table[kVolumeLevels - 1];
      }
    }
    e->volume = stored;
    // The record keeps the volume set last on any of the source's registrations; FormatSrcStatLine
    // prints it.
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

// Levels out of range are clamped: -5 gives level 0, silence, and 200 gives level 121.
int CVELMDataObserver::SetAudioDataVolumeLevel(int src, DataCallback fcb, int level) {
  return SetAudioDataVolume(src, fcb, VolumeLevelTable()[std::clamp(level, 0, kVolumeLevels - 1)]);
}

// Inverse of SetAudioDataVolumeLevel. A volume between two levels is reported as the higher one:
// 1.02 lies between level 61 (1.0) and level 62 (about 1.059) and gives 62. When the function is
// not registered the result is -1 and the caller's variable is left untouched.
int CVELMDataObserver::GetAudioDataVolumeLevel(int src, DataCallback fcb, int* level) {
  if (level == nullptr) return -1;
  float volume = 0.0f;
  if (GetAudioDataVolume(src, fcb, &volume) != 0) return -1;
  const float* table = VolumeLevelTable();
  const float v = std::max(volume, 0.0f);
  *level = 0;
  // Level 0 has been stored already, so silence and anything above the table's maximum both report
  // 0.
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

// The kind is kept in two places, the decoders' atomic and the engine statistics, and both must
// change together. Relaxed order is enough for the atomic, as no other data is published through
// it.
int CVELMDataObserver::EnablePLC(bool on) {
  const int kind = on ? 2 : 0;
  gVelmPlcKind.store(kind, std::memory_order_relaxed);
  CVELMEngineStat::GetInstance()->SetPlcKind(kind);
  VELM_LOG(2, "enablePLC m_memplckind = %d\n", kind);
  return 0;
}

// Sets the flag alone: the switch, the registrations and the buffered data stay as they are.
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

// The text lives in the source's record, and the next call for the same source overwrites it, so a
// caller that keeps it must copy it. A bad index gives an empty string, not null.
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
// The sources the pump's tick serves.
constexpr int kPumpSrcs[] = {0, 1, 2, 3, 4, 8};
}  // namespace

bool CVELMDataObserver::IsPumpSrc(int src) {
  return std::find(std::begin(kPumpSrcs), std::end(kPumpSrcs), src) != std::end(kPumpSrcs);
}

// Takes the source locks one after another, so the answer may be outdated on return. That is
// harmless to the pump's sleep: SetDataSrc turns the source on first and signals the wake
// semaphore afterwards, which ends the wait.
bool CVELMDataObserver::PumpSrcsOff() {
  for (int src : kPumpSrcs) {
    SrcRecord& r = m_src[src];
    CSysAutoLock guard(&r.lock);
    if (r.enabled) return false;
  }
  return true;
}

// Serves 0 to 4 in ascending order and then 8, with 1 and 3 pulled and the others delivered. The
// sources served here must match kPumpSrcs, or the pump could sleep while one of them is on.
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
  // At least one tick, because the setting is raised to 20 ms first; a setting of 200 ms would
  // allow 10.
  const std::uint64_t maxBehind =
      static_cast<std::uint64_t>(std::max(20, VelmPumpMaxCatchupMs())) / 20;
  while (!m_bExit.load()) {
    if (m_bPaused.load()) {
      VELM_LOG(2,
               "[DataObserver] Pause DataObserver Thread Success and Dataobserver stop working\n");
      // ResumePump and StopPump clear the flag before signalling. The loop then starts over and
      // checks both the exit and the pause flag again.
      SysSemWait(m_hPause);
      VELM_LOG(
          2,
          "[DataObserver] EndPause DataObserver Thread Success and Dataobserver start working\n");
      // IsDataSrcOn answered false during the pause, so the subscribers must read the switches
      // again.
      SigDataSrcChanged.emit();
      continue;
    }
    const std::uint64_t t = SysGetTickCount();
    // Ticks due so far, counting the one at time zero: 1 at 0 ms, 3 at 45 ms. Counting from the
    // start time instead of adding up sleeps keeps late wake-ups from accumulating.
    const std::uint64_t need = (t - t0) / 20 + 1;
    // After a stall the pump catches up at most maxBehind ticks; older ones are dropped.
    if (need > ticks + maxBehind) ticks = need - maxBehind;
    // One tick per pass, so exit and pause are noticed between catch-up ticks. With 10 ticks run,
    // 30 due and a limit of 5, the count jumps to 25 and the next five passes run ticks 26 to 30.
    // Time spent paused is cut down in the same way.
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
      // Noted before the switches are looked at: a wake that comes during the look makes the
      // counts differ, and IsIdleForTesting then does not report idle.
      m_idleAtWake.store(m_wakes.load());
      const bool off = PumpSrcsOff();
      // With 3 ticks run, the fourth is due 60 ms after the start. With all sources off no tick is
      // due, hence the largest value.
      m_idleUntil.store(off ? std::numeric_limits<std::uint64_t>::max() : t0 + ticks * 20);
      m_bIdle.store(true);
      if (off) {
        // Every tick would find its sources off and do nothing: sleep until one is switched on
        // (or the pump is paused or stopped), then go on with the current period's tick rather
        // than catching up ticks that had nothing to serve.
        SysSemWait(m_hWake);
        // Leaves exactly one tick due: waking 1010 ms after the start sets 50, and the next pass
        // computes 51.
        ticks = (SysGetTickCount() - t0) / 20;
      } else {
        // Shorter than a tick, so the loop looks at the clock again before a whole period has gone
        // by; a wake ends the wait early.
        SysSemWaitFor(m_hWake, 15);
      }
    }
    // Reached after a tick and after a sleep, but not after a pause, which restarts the loop.
    m_players->CheckPlayEnds();
  }
  return 0;
}

bool CVELMDataObserver::IsIdleForTesting() const {
  return m_bIdle.load() && m_idleAtWake.load() == m_wakes.load() &&
         SysGetTickCount() < m_idleUntil.load();
}

int CVELMDataObserver::StartPump() {
  CSysAutoLock guard(&m_controlLock);
  if (!m_bExit.load()) {
    VELM_LOG(2, "[DataObserver] DataObserver is already working\n");
    return 0;
  }
  // Cleared before the thread exists, because ThreadProc leaves its loop at once if it finds the
  // flag set. A failed creation sets it again, so a later StartPump can retry.
  m_bExit.store(false);
  if (CreateThread() != 0) {
    VELM_LOG(0, "[DataObserver] Create DataObserver Thread Fail\n");
    m_bExit.store(true);
    return -1;
  }
  VELM_LOG(2, "[DataObserver] Create DataObserver Thread Success and Dataobserver start working\n");
  return 0;
}

// Does not wait for the pump: a tick already running finishes, and the pause takes hold at the top
// of the next pass.
void CVELMDataObserver::PausePump() {
  CSysAutoLock guard(&m_controlLock);
  m_bPaused.store(true);
  Wake();  // a pump asleep with its sources off notes the pause at once
}

void CVELMDataObserver::ResumePump() {
  CSysAutoLock guard(&m_controlLock);
  // The exchange lets one resume per pause through. A resume without a pause gives no signal,
  // which would otherwise cut the next pause short.
  if (!m_bPaused.exchange(false)) return;
  // Counted before the signal, so IsIdleForTesting stops reporting idle before the pump moves.
  m_wakes.fetch_add(1);
  SysSemSignal(m_hPause);
}

// Holds the control lock until the thread has ended. Code running on the pump thread, such as a
// data callback, must therefore not call the pump controls: it would wait for this lock while the
// join waits for it.
void CVELMDataObserver::StopPump() {
  CSysAutoLock guard(&m_controlLock);
  // A paused pump sleeps on the pause semaphore, which Wake does not signal. Without this the join
  // below would never return.
  if (m_bPaused.exchange(false)) SysSemSignal(m_hPause);
  if (m_bExit.load()) {
    VELM_LOG(2, "[DataObserver] DataObserver already exit\n");
    return;
  }
  m_voiceChanger->Stop();
  // Set before the wake, so a pump roused from its sleep finds it and leaves the loop.
  m_bExit.store(true);
  Wake();
  Join();
  // With the pump ended, the buffered audio is dropped so that a later start does not play it.
  // Switches and registrations stay, and the sources carry on after the next StartPump.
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

}  // namespace VELM_AACLIB_SDK
