/*
 * Collects the running state of the voice engine in one process-wide object and hands it out as
 * structs, single values or a printable text. Reports from the device layer come in through an
 * adapter registered as the CEngineStatPort instance and forwarded to CVELMEngineStat. Single
 * numbers and flags live in atomics and are read without a lock; the state history, the machine
 * texts, the decode channel slots and the target jitter map are guarded by m_mu. Reset puts most
 * fields back to their start values and disables the text report, so SetEnabled(true) has to
 * follow before strcatAudioEngineStat yields anything.
 */
#include "libVELM/VELMEngineStat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioObjects.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "platform/audio/AudioDevice.h"

namespace VELM_AACLIB_SDK {

namespace {

// Indexed directly by the engine state, so the entries must stay in the order of the E_ constants;
// E_DESTROY is the last one EngineStateSwitch accepts.
constexpr const char* kEngineStateNames[] = {"E_UNKOWN", "E_CREATE", "E_INIT",
                                             "E_START",  "E_PAUSE",  "E_RESUME",
                                             "E_STOP",   "E_UNINIT", "E_DESTROY"};
// Indexed by route number. Callers of StatRouteName pass the entry count by hand (7 here, 5 for
// the input routes), so adding a name means changing those calls too.
constexpr const char* kOutputRouteNames[] = {
    "NA", "Receiver", "Speaker", "Headphones", "USBAudio", "BluetoothHFP", "BluetoothA2DP"};
constexpr const char* kInputRouteNames[] = {"NA", "BuiltInMic", "WiredMic", "USBAudio",
                                            "BluetoothHFP"};
constexpr const char* kMicOrientationNames[] = {"Unkown", "Top"};
constexpr const char* kEngineStatVersion = "Release_Brisa1.9.5-19483";

// Kept outside the class so that the name can be read without creating the instance. It points
// only at entries of kEngineStateNames, which live as long as the program, so a reader may keep
// the pointer after the state has moved on.
std::atomic<const char*> gVelmStateName{kEngineStateNames[0]};

// An index outside the table gives "NA", the same text as entry 0, so an unknown route number can
// be printed without a check by the caller.
const char* StatRouteName(const char* const* table, int count, int index) {
  return index >= 0 && index < count ? table[index] : "NA";
}

// Codes not listed give "UNKNOWN"; that includes -1, which Reset stores as the codec type until
// the first report arrives.
const char* StatCodecName(int code) {
  switch (code) {
    case 0x1000:
      return "AUDIO";
    case 0x1001:
      return "PCM";
    case 0x1002:
      return "SPEEX_MONO";
    case 0x1003:
      return "CELT_0_11_1";
    case 0x1004:
      return "SPEEX_ST";
    case 0x1005:
      return "SPEEX_IS";
    case 0x1006:
      return "SILK";
    case 0x1007:
      return "CELT_AUDIO";
    case 0x1008:
      return "G711_A";
    case 0x1009:
      return "G711_U";
    case 0x100A:
      return "AAC_HEV2";
    case 0x100B:
      return "AAC_HEV2_STD";
    case 0x100C:
      return "AAC_LC_STD";
    case 0x2000:
      return "VIDEO";
    case 0x3000:
      return "MUX";
    case 0x3001:
      return "PRUNDLE";
    case 0x3002:
      return "RR_INTERNAL";
    case 0x4000:
      return "SUB";
    case 0x5000:
      return "MISC";
    case 0x1021:
      return "OPUS";
    default:
      return "UNKNOWN";
  }
}

const char* OnOff(bool on) { return on ? "On" : "Off"; }
const char* OnOffCaps(bool on) { return on ? "ON" : "OFF"; }

// Appends a formatted piece; false (and nothing appended) when it would pass `limit` characters.
bool StatAppend(std::string* text, size_t limit, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into a local buffer first, so the text is either extended by the whole piece or left
// alone. A piece of 1024 characters or more fails even when the limit would allow it.
bool StatAppend(std::string* text, size_t limit, const char* format, ...) {
  char piece[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  // The test for a negative n has to come first: in the later comparisons n becomes unsigned, and
  // an error value would turn into a huge length.
  if (n < 0 || static_cast<size_t>(n) >= sizeof piece || text->size() + n > limit) return false;
  text->append(piece, n);
  return true;
}

}  // namespace

// Takes no lock. The acquire load pairs with the release stores in Reset and EngineStateSwitch.
const char* VelmCurrentEngineStateName() { return gVelmStateName.load(std::memory_order_acquire); }

namespace {

// The engine state as the device layer below sees it.
class EngineStatPortAdapter final : public CEngineStatPort {
 public:
  // The adapter does not own the object it forwards to; GetInstance creates both and deletes
  // neither, so the pointer stays valid for every late report.
  explicit EngineStatPortAdapter(CVELMEngineStat* stat) : m_stat(stat) {}
  void onReportDeviceErrCode(std::int32_t code) override { m_stat->onReportDeviceErrCode(code); }
  bool IsHeadphonePluggedIn() override { return m_stat->IsHeadphonePluggedIn(); }
  void OnRouteChange(int route) override { m_stat->OnRouteChange(route); }
  void SetRecvNetStream(bool on) override { m_stat->SetRecvNetStream(on); }
  void OnDevStateSwitched(int state) override { m_stat->SetDevState(state); }
  void onReportPCMStrmType(int kind, int sampleRate, int channels) override {
    m_stat->onReportPCMStrmType(kind, sampleRate, channels);
  }
  void onReportDevMeter(int kind, const std::int16_t* values) override {
    m_stat->onReportDevMeter(kind, values);
  }
  void onReportAECStrmType(int kind, int sampleRate, int channels) override {
    m_stat->onReportAECStrmType(kind, sampleRate, channels);
  }
  void onReportCodecType(std::int32_t codec) override { m_stat->onReportCodecType(codec); }
  void onReportEncBitRate(std::int32_t bitRate) override { m_stat->onReportEncBitRate(bitRate); }
  void RegisterAecNode(CAecmAec* node) override { m_stat->RegisterAecNode(node); }
  bool GetNeedJitterReset() override { return m_stat->GetNeedJitterReset(); }
  void ClearNeedJitterReset() override { m_stat->ClearNeedJitterReset(); }
  bool IsRecvNetStream() override { return m_stat->IsRecvNetStream(); }
  std::int32_t GetTargetJitterMs(std::uint64_t uin) override {
    return m_stat->GetTargetJitterMs(uin);
  }
  void onReportTargetJitterMs(std::uint64_t uin, std::int32_t ms) override {
    m_stat->onReportTargetJitterMs(uin, ms);
  }
  void onReportJitterStat(const JitterStatRecord& record, std::int32_t filteredMs, bool peakFound,
                          std::int32_t groupPackets) override {
    m_stat->onReportJitterStat(record, filteredMs, peakFound, groupPackets);
  }
  void SetLastPlayTimeStamp(std::uint64_t uin, std::uint32_t timestamp,
                            std::uint32_t tick) override {
    m_stat->SetLastPlayTimeStamp(uin, timestamp, tick);
  }
  void SetPlayoutDelayMs(std::int32_t ms) override { m_stat->SetPlayoutDelayMs(ms); }
  void SetDecoderDelay(std::int32_t delay) override { m_stat->SetDecoderDelay(delay); }
  void onReportDecFormat(std::uint64_t uin, bool allUsers, std::int32_t sampleRate,
                         std::int32_t channels, std::int32_t codec) override {
    m_stat->onReportDecFormat(uin, allUsers, sampleRate, channels, codec);
  }
  void onReportPrepAgc(float gainDb, float level, float maxDb, float outLevelDb) override {
    m_stat->onReportPrepAgc(gainDb, level, maxDb, outLevelDb);
  }
  void OnMicState(bool on) override { m_stat->OnMicState(on); }
  void onReportLoopState(std::int32_t state) override { m_stat->onReportLoopState(state); }
  void onReportDecValue(std::uint64_t uin, std::int32_t value) override {
    m_stat->onReportDecValue(uin, value);
  }

 private:
  CVELMEngineStat* const m_stat;
};

}  // namespace

CVELMEngineStat* CVELMEngineStat::GetInstance() {
  // The initializer of a function-local static runs once even when several threads call at the
  // same time. The constructor, and with it Reset, has finished before the port is registered, so
  // a report through the port never meets a half-built object. The registration happens on the
  // first call of GetInstance.
  static CVELMEngineStat* stat = [] {
    auto* s = new CVELMEngineStat;  // never destroyed: threads may still report
    CEngineStatPort::SetInstance(new EngineStatPortAdapter(s));
    return s;
  }();
  return stat;
}

CVELMEngineStat::CVELMEngineStat() { Reset(); }

// The array order is the order in which strcatAudioEngineStat prints the values, from the peak
// flag to the group packets, so the two have to change together. The ten stores are separate, and
// a reader running at the same time can see parts of two records.
void CVELMEngineStat::onReportJitterStat(const JitterStatRecord& record, std::int32_t filteredMs,
                                         bool peakFound, std::int32_t groupPackets) {
  const std::int32_t values[10] = {peakFound ? 1 : 0,  record.leastRequiredMs, record.targetMs,
                                   filteredMs,         record.bufferedMs,      record.compressRate,
                                   record.stretchRate, record.concealRate,     record.lossRate,
                                   groupPackets};
  for (int i = 0; i < 10; ++i) m_jitter[i].store(values[i], std::memory_order_relaxed);
}

void CVELMEngineStat::SetLastPlayTimeStamp(std::uint64_t uin, std::uint32_t timestamp,
                                           std::uint32_t tick) {
  std::lock_guard<std::mutex> g(m_mu);
  for (DecChannel& d : m_dec) {
    // The slot must be active as well as match the uin, so a late timestamp for a user who has
    // left is dropped.
    if (d.active && d.uin == uin) {
      d.lastPlayCapTimeStamp = static_cast<std::int32_t>(timestamp);
      d.lastPlaySysTimeStamp = static_cast<std::int32_t>(tick);
    }
  }
}

void CVELMEngineStat::onReportDecFormat(std::uint64_t uin, bool allUsers, std::int32_t sampleRate,
                                        std::int32_t channels, std::int32_t codec) {
  std::lock_guard<std::mutex> g(m_mu);
  for (DecChannel& d : m_dec) {
    // With allUsers set the uin is ignored and all ten slots take the format, inactive ones
    // included; a channel that becomes active later then already has it.
    if (allUsers || (d.active && d.uin == uin)) {
      d.sampleRate = sampleRate;
      d.channels = channels;
      d.codecType = codec;
    }
  }
}

void CVELMEngineStat::onReportDecValue(std::uint64_t uin, std::int32_t value) {
  std::lock_guard<std::mutex> g(m_mu);
  for (DecChannel& d : m_dec) {
    if (d.active && d.uin == uin) d.value = value;
  }
}

void CVELMEngineStat::SetPlayoutDelayMs(std::int32_t ms) {
  // Uses the decoder delay held at this moment. With ms = 60 and a decoder delay of 20 the stored
  // amount is 80, which ReportPlayValue adds to the value it is given.
  m_nJitterPlayAmount.store(ms + m_nDecoderDelay.load(), std::memory_order_relaxed);
}

void CVELMEngineStat::onReportPrepAgc(float gainDb, float level, float maxDb, float outLevelDb) {
  m_agcLevels[0].store(gainDb);
  m_agcLevels[1].store(level);
  m_agcLevels[2].store(maxDb);
  m_agcLevels[3].store(outLevelDb);
}

// A null node means that there is no software echo canceller; the flag derived here is what the
// text report prints as SoftwareAEC.
void CVELMEngineStat::RegisterAecNode(CAecmAec* node) {
  m_pAecNode.store(node);
  m_bSwAecOn.store(node != nullptr);
}

// Once the engine is uninitialized or destroyed, device errors and route changes are dropped and
// the headphone query answers false without asking the system. The other reports are still taken
// in.
bool CVELMEngineStat::IgnoredState() const {
  int s = m_nState.load(std::memory_order_relaxed);
  return s == E_UNINIT || s == E_DESTROY;
}

// Also run by the constructor. The instance reference set by SetInstanceRef and the target jitter
// entries are not touched and survive a reset.
void CVELMEngineStat::Reset() {
  m_bEnabled = false;
  m_llStartMs = SysGetWallClockMs();
  m_nSwitchBits = 0;
  m_bLoopbackState = false;
  m_nDevState = -1;
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  // Without an audio unit the scene falls back to 0, the same default that OnRouteChange uses.
  m_nScene = unit != nullptr ? unit->GetScene() : 0;
  m_bEnginePause = true;
  m_bStreamSwitch = false;
  m_nOutputRoute = 0;
  m_nInputRoute = 0;
  m_nDeviceErrCode = 0;
  // -1 stands for no codec reported yet, as 0 does for the formats below.
  m_codecType = -1;
  m_nPlayValue = 0;
  m_nCapValue = 0;
  for (auto* v :
       {&m_nMixSr,    &m_nMixCh,       &m_nCapSr,       &m_nCapCh,   &m_nPlaySr,  &m_nPlayCh,
        &m_nEncSr,    &m_nEncCh,       &m_nEncBitRate,  &m_nAECInSr, &m_nAECInCh, &m_nAECFarSr,
        &m_nAECFarCh, &m_nAECOutSr,    &m_nAECOutCh,    &m_nCapHwSr, &m_nCapHwCh, &m_nPlayHwSr,
        &m_nPlayHwCh, &m_nFirstPlayMs, &m_nHowlingValue}) {
    v->store(0);
  }
  for (auto& m : m_capMeter) m = 0;
  for (auto& m : m_rndMeter) m = 0;
  for (auto& j : m_jitter) j = 0;
  for (auto& a : m_agcLevels) a = 0.0f;
  m_nDecoderDelay = 0;
  m_pAecNode = nullptr;
  m_nJitterPlayAmount = 0;
  m_bRecvNetStream = true;
  m_bMix = true;
  m_bNeedJitterReset = false;
  m_bMicOn = false;
  m_bSpeakerOn = false;
  // The switch times start at now, so the first real switch reports the time since the reset.
  m_uMicSwitchMs = SysGetTickCount();
  m_uSpeakerSwitchMs = SysGetTickCount();
  m_uMicOnTotalMs = 0;
  m_DecChIndex = -1;
  m_uin = 0;
  m_bEnter = false;
  m_nState = 0;
  {
    // These members are plain arrays and structs, not atomics, so they are cleared under the lock
    // that their readers take.
    std::lock_guard<std::mutex> g(m_mu);
    // The history starts with the name of state 0 and a trailing space; EngineStateSwitch relies
    // on that space and appends directly behind it.
    std::snprintf(m_szHistory, sizeof m_szHistory, "%s ", kEngineStateNames[0]);
    m_szText1[0] = '\0';
    m_szText2[0] = '\0';
    for (DecChannel& d : m_dec) d = DecChannel{};
    m_uLastReportMs = SysGetTickCount();
  }
  gVelmStateName.store(kEngineStateNames[0], std::memory_order_release);
  const char* name = kEngineStateNames[0];
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddString(&name, "m_eStrEngineState");
}

// Null is stored as an empty text, and a text longer than its array is cut. Reset empties both, so
// they have to be set again after it to show in the report.
void CVELMEngineStat::SetMachineTexts(const char* manufacturer, const char* model) {
  std::lock_guard<std::mutex> g(m_mu);
  std::snprintf(m_szText1, sizeof m_szText1, "%s", manufacturer != nullptr ? manufacturer : "");
  std::snprintf(m_szText2, sizeof m_szText2, "%s", model != nullptr ? model : "");
}

void CVELMEngineStat::SetEnabled(bool enabled) {
  // Each enabling call restarts the clock behind the T: seconds of the report, even when the
  // report was enabled already; disabling leaves the start time as it is.
  if (enabled) m_llStartMs = SysGetWallClockMs();
  m_bEnabled = enabled;
}

void CVELMEngineStat::EngineStateSwitch(int state) {
  // The check protects the name lookups below. It also keeps m_nState a valid index, so the old
  // value returned by the exchange needs no check of its own.
  if (state < 0 || state > E_DESTROY) return;
  int old = m_nState.exchange(state);
  const char* oldName = kEngineStateNames[old];
  const char* newName = kEngineStateNames[state];
  VELM_LOG(2, "[EngineStateSwitch] %s to %s \n", oldName, newName);
  {
    std::lock_guard<std::mutex> g(m_mu);
    size_t used = std::strlen(m_szHistory);
    size_t add = std::strlen(newName) + 1;
    // add counts the name and its trailing space, and the strict comparison leaves room for the
    // terminator. From "E_UNKOWN " (9 characters), E_CREATE adds 9, giving "E_UNKOWN E_CREATE "
    // with the terminator at index 18. A name that does not fit is left out of the history, while
    // the current state still changes.
    if (used + add < sizeof m_szHistory) {
      std::memcpy(m_szHistory + used, newName, add - 1);
      m_szHistory[used + add - 1] = ' ';
      m_szHistory[used + add] = '\0';
    }
  }
  gVelmStateName.store(newName, std::memory_order_release);
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddString(&newName, "m_eStrEngineState");
}

// Copies at most size - 1 characters and terminates them, so a small buffer receives the oldest
// part of the history. With a null buffer or a size below 1 nothing is written.
void CVELMEngineStat::GetStateHistory(char* out, int size) {
  if (out == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> g(m_mu);
  std::snprintf(out, size, "%s", m_szHistory);
}

// Shared end of the two stream format reports. The slot carries pointers to the two counters
// together with the names under which they are traced, so a new stream kind needs only a new row
// in the caller's table.
void CVELMEngineStat::StoreStreamFormat(const FormatCounters& slot, int sampleRate, int channels) {
  slot.rate->store(sampleRate, std::memory_order_relaxed);
  slot.channels->store(channels, std::memory_order_relaxed);
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddInt(&sampleRate, slot.rateName);
  trace.AddInt(&channels, slot.channelsName);
}

// Kinds 4 to 7: the mixer, the capture, the playout and the encoder.
void CVELMEngineStat::onReportPCMStrmType(int kind, int sampleRate, int channels) {
  // Row order is kind minus 4: kind 6 picks row 2, the playout pair. The table holds addresses of
  // this object's members and is therefore built anew in each call.
  const FormatCounters slots[] = {{&m_nMixSr, &m_nMixCh, "m_nMixSr", "m_nMixCh"},
                                  {&m_nCapSr, &m_nCapCh, "m_nCapSr", "m_nCapCh"},
                                  {&m_nPlaySr, &m_nPlayCh, "m_nPlaySr", "m_nPlayCh"},
                                  {&m_nEncSr, &m_nEncCh, "m_nEncSr", "m_nEncCh"}};
  if (kind < 4 || kind > 7) {
    VELM_LOG(2, "%s Wrong pcm strmtype", "onReportPCMStrmType");
    return;
  }
  StoreStreamFormat(slots[kind - 4], sampleRate, channels);
}

// Kinds 0 to 2: the echo canceller's input, output and far end.
void CVELMEngineStat::onReportAECStrmType(int kind, int sampleRate, int channels) {
  const FormatCounters slots[] = {{&m_nAECInSr, &m_nAECInCh, "m_nAECInSr", "m_nAECInCh"},
                                  {&m_nAECOutSr, &m_nAECOutCh, "m_nAECOutSr", "m_nAECOutCh"},
                                  {&m_nAECFarSr, &m_nAECFarCh, "m_nAECFarSr", "m_nAECFarCh"}};
  // The range check has to stay ahead of the lookup, because kind is used as the row number
  // without any offset.
  if (kind < 0 || kind > 2) {
    VELM_LOG(2, "%s Wrong aec strmtype", "onReportPCMStrmType");
    return;
  }
  StoreStreamFormat(slots[kind], sampleRate, channels);
}

void CVELMEngineStat::onReportCodecType(int codecType) {
  m_codecType = codecType;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddInt(&codecType, "m_codecType");
}

// Kind 5 fills the capture meters and kind 6 the playout meters, the numbers these streams also
// have in onReportPCMStrmType. Another kind is logged and dropped. The caller must supply at least
// five values.
void CVELMEngineStat::onReportDevMeter(int kind, const std::int16_t* values) {
  if (values == nullptr) {
    VELM_LOG(2, "[%s] Val == NULL", "onReportDevMeter");
    return;
  }
  std::atomic<std::int16_t>* meters = nullptr;
  if (kind == 5) {
    meters = m_capMeter;
  } else if (kind == 6) {
    meters = m_rndMeter;
  } else {
    VELM_LOG(2, "%s Wrong TopoNode type", "onReportDevMeter");
    return;
  }
  for (int i = 0; i < 5; ++i) meters[i].store(values[i], std::memory_order_relaxed);
  CLogTrace trace(__LINE__, this, "E_S");
  const char* names5[] = {"m_capMeter1", "m_capMeter2", "m_capMeter3", "m_capMeter4",
                          "m_capMeter5"};
  const char* names6[] = {"m_rndMeter1", "m_rndMeter2", "m_rndMeter3", "m_rndMeter4",
                          "m_rndMeter5"};
  for (int i = 0; i < 5; ++i) trace.AddShort(&values[i], kind == 5 ? names5[i] : names6[i]);
}

void CVELMEngineStat::OnMicState(bool on) {
  bool was = m_bMicOn.load();
  std::uint64_t now = SysGetTickCount();
  // Only a real change touches the times. A repeated "on" must not move the switch time, or the
  // running stretch that GetMicOnSeconds adds would start again from zero.
  if (was != on) {
    std::uint64_t spent = now - m_uMicSwitchMs.load();
    VELM_LOG(2, "[Warning]Mic State From %s To %s Spent %u ms\n", was ? "On" : "Off",
             on ? "On" : "Off", static_cast<unsigned>(spent));
    // The total holds finished stretches only; it grows when the microphone goes off, never while
    // it is on.
    if (was && !on) m_uMicOnTotalMs += spent;
    // Stored before m_bMicOn is set, so when the microphone goes on, a GetMicOnSeconds call that
    // sees the flag also counts from this switch and not from the previous one.
    m_uMicSwitchMs = now;
  }
  m_bMicOn = on;
  if (on) {
    // Bit 0 of the switch bits is the microphone and bit 1 the speaker, so 3 means both are on.
    // The atomic or/and changes one bit without losing a change made to the other by another
    // thread.
    m_nSwitchBits.fetch_or(1);
  } else {
    m_nSwitchBits.fetch_and(~1);
  }
  bool value = on;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddBool(&value, "m_bMicOn");
}

// Works like OnMicState, but keeps no total of the time spent on.
void CVELMEngineStat::OnSpeakerState(bool on) {
  bool was = m_bSpeakerOn.load();
  std::uint64_t now = SysGetTickCount();
  if (was != on) {
    VELM_LOG(2, "[Warning]Speaker State From %s To %s Spent %u ms\n", was ? "On" : "Off",
             on ? "On" : "Off", static_cast<unsigned>(now - m_uSpeakerSwitchMs.load()));
    m_uSpeakerSwitchMs = now;
  }
  m_bSpeakerOn = on;
  if (on) {
    m_nSwitchBits.fetch_or(2);
  } else {
    m_nSwitchBits.fetch_and(~2);
  }
  bool value = on;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddBool(&value, "m_bSpeakerOn");
}

// Adds the stretch still running to the finished ones and cuts to whole seconds. After 2500 ms on,
// a pause and 700 ms on again, the total is 3200 ms and the result 3.
int CVELMEngineStat::GetMicOnSeconds() {
  std::uint64_t total = m_uMicOnTotalMs.load();
  if (m_bMicOn.load()) total += SysGetTickCount() - m_uMicSwitchMs.load();
  return static_cast<int>(total / 1000);
}

void CVELMEngineStat::SetLoopbackState(bool on) {
  m_bLoopbackState = on;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddBool(&on, "m_bLoopbackState");
}

void CVELMEngineStat::SetEnginePause(bool on) {
  m_bEnginePause = on;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddBool(&on, "m_bEnginePause");
}

void CVELMEngineStat::onReportDeviceErrCode(std::int32_t code) {
  // Errors arriving after the engine has been shut down are dropped, so the code from its active
  // time stays in the report.
  if (IgnoredState()) return;
  m_nDeviceErrCode = code;
  int value = code;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddInt(&value, "m_nDeviceErrCode");
}

bool CVELMEngineStat::IsHeadphonePluggedIn() {
  if (IgnoredState()) return false;
  // The system is asked only while no route is known. A headphone answer is stored as the route,
  // which saves the query next time; on any other answer or a failure the route stays NA and the
  // next call asks again.
  if (m_nOutputRoute.load() == kRouteNA) {
    AudioObjectID device = 0;
    std::uint32_t source = 0;
    int status = VelmAudioObjectDefaultDevice(platform::audio::kSelectorDefaultOutput, &device);
    if (status != 0) {
      VELM_LOG(0,
               "VelmAudioObjectDefaultOutputDeviceDataSourceID -- DefaultOutputDevice failed, %d\n",
               status);
    } else if ((status = VelmAudioObjectDataSourceID(device, &source)) != 0) {
      VELM_LOG(0,
               "VelmAudioObjectDefaultOutputDeviceDataSourceID -- OutputDataSourceID failed, %d\n",
               status);
    } else if (source == platform::audio::kDataSourceHeadphones) {
      m_nOutputRoute = kRouteHeadphones;
    }
  }
  return m_nOutputRoute.load() == kRouteHeadphones;
}

// The order matters: the observer's buffers are resized from the old and the new route, then the
// device state is recomputed if headphones came or went, and only at the end is the route recorded
// for all other cases.
void CVELMEngineStat::OnRouteChange(int route) {
  if (IgnoredState()) return;
  int old = m_nOutputRoute.load();
  // True only when Bluetooth HFP is entered or left. Speaker to HFP asks for 38400 and HFP to
  // speaker for 7680, while speaker to headphones leaves the buffers alone.
  if ((route == kRouteBluetoothHFP) != (old == kRouteBluetoothHFP)) {
    if (CObserverPort* observer = CObserverPort::GetInstance()) {
      observer->ReInitRingbufSize(route == kRouteBluetoothHFP ? 38400 : 7680);
    }
  }
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  int scene = unit != nullptr ? unit->GetScene() : 0;
  // The device state is switched only in scenes 0 and 1, and only when exactly one of the two
  // routes is headphones; a repeated headphone report does nothing here.
  if ((scene == 0 || scene == 1) && old != route &&
      (old == kRouteHeadphones || route == kRouteHeadphones)) {
    VELM_LOG(2, "VoiceChat Scece HeadPhone Plugin or out, do state change\n");
    // Stored ahead of the calls into the unit, so anything that asks for the route while the state
    // is computed and switched gets the new one.
    m_nOutputRoute = route;
    if (unit != nullptr) {
      std::int32_t state = unit->CaluDevState(scene, unit->GetDevState(), m_bLoopbackState.load());
      VELM_LOG(2, " Dev State = %d\n", state);
      unit->SwitchToDevState(static_cast<EDevState>(state), false);
    }
  }
  m_nOutputRoute = route;
  const char* name = StatRouteName(kOutputRouteNames, 7, route);
  {
    // The inner block ends the trace object's life before the headphone query and the unit call
    // that follow.
    CLogTrace trace(__LINE__, this, "E_S");
    trace.AddString(&name, "m_strRoute");
  }
  // If the new route is NA, this query may find headphones through the system and change the
  // stored route, so the route can differ from the name just traced.
  if (IsHeadphonePluggedIn() && unit != nullptr) unit->RequestLoopbackResync();
}

// Enters a user into one of the ten slots or takes one out. The slot is chosen by the caller, and
// entering over an occupied slot replaces its user.
void CVELMEngineStat::addDeleteDecChannel(int index, bool enter, std::uint64_t uin) {
  if (index < 0 || index >= 10) {
    VELM_LOG(2, "[%s], WRONG nChIdex!!,nChIdex: %d", "addDeleteDecChannel", index);
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_dec[index].active = enter;
    // Clearing the uin matters because UpdateDecodeChannel and GetDecodeChannelEos compare the uin
    // without looking at the active flag; a user who has left is then no longer found.
    m_dec[index].uin = enter ? uin : 0;
    // A new user starts as seen, so GetDecodeChannelEos does not report an end of stream left over
    // from the slot's earlier user.
    if (enter) m_dec[index].seen = true;
  }
  m_DecChIndex = index;
  m_uin = uin;
  m_bEnter = enter;
  // The three members above always take the latest change, but a change with uin 0 is not traced.
  if (uin != 0) {
    int idx = index;
    unsigned long user = static_cast<unsigned long>(uin);
    bool entered = enter;
    CLogTrace trace(__LINE__, this, "E_S");
    trace.AddInt(&idx, "m_DecChIndex");
    trace.AddULong(&user, "m_uin");
    trace.AddBool(&entered, "m_bEnter");
  }
}

bool CVELMEngineStat::IsDecChannelActive(int index) {
  if (index < 0 || index >= 10) return false;
  std::lock_guard<std::mutex> g(m_mu);
  return m_dec[index].active;
}

std::uint64_t CVELMEngineStat::GetDecChannelUin(int index) {
  if (index < 0 || index >= 10) return 0;
  std::lock_guard<std::mutex> g(m_mu);
  return m_dec[index].uin;
}

// Updates the first slot that holds the uin. The time is kept only when the stream is no longer
// seen, so a stream that comes back leaves the last end time in place.
void CVELMEngineStat::UpdateDecodeChannel(std::uint64_t uin, bool seen, std::int32_t time) {
  std::lock_guard<std::mutex> g(m_mu);
  for (DecChannel& d : m_dec) {
    if (d.uin != uin) continue;
    d.seen = seen;
    if (!seen) d.lastEosTime = time;
    break;
  }
}

// True only for a known user whose stream is marked as not seen; an unknown uin and a stream still
// running both give false and leave eosTime unwritten. A null eosTime is allowed when only the
// answer is wanted.
bool CVELMEngineStat::GetDecodeChannelEos(std::uint64_t uin, std::int32_t* eosTime) {
  std::lock_guard<std::mutex> g(m_mu);
  for (const DecChannel& d : m_dec) {
    if (d.uin != uin || d.seen) continue;
    if (eosTime != nullptr) *eosTime = d.lastEosTime;
    return true;
  }
  return false;
}

// The pointer is kept only to be printed as an address in the text report; nothing here follows it
// or takes ownership.
void CVELMEngineStat::SetInstanceRef(int count, const void* instance) {
  m_nVelmRef = count;
  m_pInstance = instance;
  CLogTrace trace(__LINE__, this, "E_S");
  trace.AddInt(&count, "m_nVelmRef");
}

void CVELMEngineStat::SetRecvNetStream(bool on) {
  VELM_LOG(2, "%s_%s", "SetRecvNetStream", on ? "true" : "false");
  // The exchange returns the previous value, so the reset request is raised only on the change
  // from on to off. A second "off" does not raise it again after ClearNeedJitterReset.
  if (m_bRecvNetStream.exchange(on) && !on) m_bNeedJitterReset = true;
}

// The value passed on is the given one plus the delay from SetPlayoutDelayMs: 100 with a stored
// amount of 80 gives 180, both in the report and to the listeners of the signal.
void CVELMEngineStat::ReportPlayValue(int value) {
  int play = value + m_nJitterPlayAmount.load(std::memory_order_relaxed);
  m_nPlayValue = play;
  m_sigPlayValue.emit(play);
}

void CVELMEngineStat::onReportTargetJitterMs(std::uint64_t uin, std::int32_t ms) {
  bool added = false;
  {
    std::lock_guard<std::mutex> g(m_mu);
    // emplace leaves an existing entry as it is, so the first value reported for a uin is the one
    // kept. The log line is written after the lock is released and only for a new entry.
    added = m_targetJitter.emplace(uin, ms).second;
  }
  if (added) {
    VELM_LOG(2, "%s ,add new pair, uin: %llu, tgtJitterMs: %d", "onReportTargetJitterMs",
             static_cast<unsigned long long>(uin), ms);
  }
}

std::int32_t CVELMEngineStat::GetTargetJitterMs(std::uint64_t uin) {
  std::lock_guard<std::mutex> g(m_mu);
  auto it = m_targetJitter.find(uin);
  // -1 means that no target has been reported for this uin.
  return it != m_targetJitter.end() ? it->second : -1;
}

int CVELMEngineStat::getAudioEngineInfo(VelmAudioEngineInfo* out) {
  if (out == nullptr) {
    VELM_LOG(2, "%s,m_AudioEngineStat == NULL", "getAudioEngineInfo");
    return -1;
  }
  // Filled locally and copied out in one step at the end. The atomics are read one after another,
  // so the fields may come from slightly different moments; the decoder part is consistent because
  // it is read under the lock.
  VelmAudioEngineInfo info;
  info.switchBits = m_nSwitchBits;
  info.loopback = m_bLoopbackState ? 1 : 0;
  info.devState = m_nDevState;
  info.scene = m_nScene;
  info.enginePaused = m_bEnginePause ? 1 : 0;
  info.streamSwitch = m_bStreamSwitch ? 1 : 0;
  info.outputRoute = m_nOutputRoute;
  info.deviceErrCode = m_nDeviceErrCode;
  info.plcKind = m_nPlcKind;
  info.encSampleRate = m_nEncSr;
  info.encChannels = m_nEncCh;
  info.codecType = m_codecType;
  info.playValue = m_nPlayValue;
  {
    std::lock_guard<std::mutex> g(m_mu);
    int n = 0;
    for (const DecChannel& d : m_dec) {
      // Active channels are packed to the front, so an entry's position is not its slot number:
      // with slots 2 and 5 active they become entries 0 and 1. From the seventh active channel on
      // they are left out.
      if (!d.active || n == 6) continue;
      info.decCodecType[n] = d.codecType;
      info.decSampleRate[n] = d.sampleRate;
      info.decChannels[n] = d.channels;
      info.decValue[n] = d.value4;
      // Only the low 32 bits are passed on; a uin of 0x100000005 appears as 5.
      info.decUinLow[n] = static_cast<std::uint32_t>(d.uin);
      ++n;
    }
    info.decCount = n;
  }
  *out = info;
  return 0;
}

int CVELMEngineStat::GetLastPlayTimeStamps(std::uint32_t uinLow, std::uint32_t uinHigh,
                                           std::int32_t* capTs, std::int32_t* sysTs) {
  if (capTs == nullptr || sysTs == nullptr) {
    VELM_LOG(2, "[ERROR] lastPlayMeCapTimeStamp == NULL || lastPlaySysTimeStamp == NULL");
    return -1;
  }
  // Joins the two halves: high 1 and low 5 give 0x100000005. The cast must come before the shift,
  // since shifting a 32-bit value by 32 is undefined.
  std::uint64_t uin = (static_cast<std::uint64_t>(uinHigh) << 32) | uinLow;
  std::lock_guard<std::mutex> g(m_mu);
  for (const DecChannel& d : m_dec) {
    if (!d.active || d.uin != uin) continue;
    *capTs = d.lastPlayCapTimeStamp;
    *sysTs = d.lastPlaySysTimeStamp;
    return 0;
  }
  // No active channel has this uin; the two outputs are left unwritten.
  return -1;
}

// Takes the uin in two halves like GetLastPlayTimeStamps and returns -1 when no active channel has
// it.
int CVELMEngineStat::GetDecodeChannelValue(std::uint32_t uinLow, std::uint32_t uinHigh) {
  std::uint64_t uin = (static_cast<std::uint64_t>(uinHigh) << 32) | uinLow;
  std::lock_guard<std::mutex> g(m_mu);
  for (const DecChannel& d : m_dec) {
    if (d.uin == uin && d.active) return d.value;
  }
  return -1;
}

int CVELMEngineStat::GetDeviceInfo(VelmDeviceInfo* out) {
  if (out == nullptr) return -1;
  VelmDeviceInfo info;
  // Without an audio unit the call still succeeds and hands out the struct's default values.
  if (AudioUnitGeneric* unit = GetAudioUnitGeneric()) {
    AudioDeviceStat stat;
    unit->GetDeviceStat(&stat);
    info.audioUnit = unit->GetUnitSubType();
    // The duration is in seconds and the cast cuts the fraction: 0.0213 s becomes 21 ms.
    info.ioBufferMs = static_cast<std::uint32_t>(unit->GetIOBufferDuration() * 1000.0f);
    info.audioUnitErrorCode = static_cast<std::uint32_t>(stat.errors[1].status);
    info.maxCapMeter = static_cast<std::uint32_t>(stat.capMeterMax);
  }
  *out = info;
  return 0;
}

// Builds the whole report in a string and copies it out only if it fits. Returns the number of
// characters written, or 0 for bad arguments, a disabled report or a text too long for the buffer.
int CVELMEngineStat::strcatAudioEngineStat(char* text, int size) {
  if (text == nullptr || size < 1) {
    VELM_LOG(2, "engineStatStr: %p,maxBufLen: %d", static_cast<void*>(text), size);
    return 0;
  }
  if (!m_bEnabled) {
    std::memset(text, 0, size);
    return 0;
  }
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  // memcpy below reads a full 64 bytes from each member, so these sizes must not exceed those of
  // m_szText1 and m_szText2. Working on copies keeps the long formatting outside the lock.
  char text1[64], text2[64];
  {
    std::lock_guard<std::mutex> g(m_mu);
    std::memcpy(text1, m_szText1, sizeof text1);
    std::memcpy(text2, m_szText2, sizeof text2);
  }
  const int seconds = static_cast<int>((SysGetWallClockMs() - m_llStartMs.load()) / 1000);
  const float ioBuffer = unit != nullptr ? unit->GetIOBufferDuration() : 0.0f;
  std::string out;
  out.reserve(4096);
  char block[2048];
  // The arguments must follow the format in number, order and type. Numeric atomics are read with
  // load() because an atomic object cannot be passed through a variadic call.
  int written = std::snprintf(
      block, sizeof block,
      "V:%s State:%s %s_%s M:%d S:%d P:%s\noutDev:%s InDev:%s exSetoutDev:%s RvNS:%s NdReJt:%s\n"
      "T:%ds Mix:%s PLAY:%d CAP:%d E:%d Ref:%d A:%p\n%-10s:%-6f %-10s:%-6f %-10s:%-6u\n"
      "%-4s:%-3s\n%-10s:%-6s %-10s:%-6s %-10s:%s \n%-4s:%-3s \n%-13s:%-3s\n%-11s:%-3d\n"
      "%-11s:%-3s\n%-13s:%-3s I:%d,%d F:%d,%d O:%d,%d\n"
      "%-4s:%-3s G:%.1fdB N:%.1fdB M:%.1fdB E:%.1fdB\n%-4s:%-3s\n%-4s:%-3s\n%-4s:%-3s %d,%d\n"
      "%-4s:%-3s hw:%d,%d sr:%d,%d\n%-4s %-3s %d,%d,%d,%d,%d\n%-4s:%-3s hw:%d,%d sr:%d,%d\n"
      "%-4s %-3s %d,%d,%d,%d,%d\n%-4s:%-3s %s %d,%d B:%d\n%-4s:%-3s HB:%d\n",
      kEngineStatVersion, kEngineStateNames[m_nState.load()], text1, text2, m_nScene.load(),
      m_nDevState.load(), OnOffCaps(m_bEnginePause),
      StatRouteName(kOutputRouteNames, 7, m_nOutputRoute),
      StatRouteName(kInputRouteNames, 5, m_nInputRoute), StatRouteName(kOutputRouteNames, 7, 0),
      OnOff(m_bRecvNetStream), OnOff(m_bNeedJitterReset), seconds, OnOff(m_bMix),
      m_nPlayValue.load(), m_nCapValue.load(), m_nDeviceErrCode.load(), m_nVelmRef.load(),
      m_pInstance.load(), "iobuffer(s)", static_cast<double>(ioBuffer), "inputgain", 0.0,
      "firstplay", static_cast<unsigned>(m_nFirstPlayMs.load()), "Mic", OnOffCaps(m_bMicOn),
      "MicOrientation", kMicOrientationNames[0], "MicPolarPattern", kMicOrientationNames[0],
      "RecordPermission", m_bRecordPermission ? "Y" : "N", "Spk", OnOffCaps(m_bSpeakerOn),
      "StreamSwitch", OnOffCaps(m_bStreamSwitch), "PLCKind", m_nPlcKind.load(), "HardwareAEC",
      OnOffCaps(m_bHwAecOn), "SoftwareAEC", OnOffCaps(m_bSwAecOn), m_nAECInSr.load(),
      m_nAECInCh.load(), m_nAECFarSr.load(), m_nAECFarCh.load(), m_nAECOutSr.load(),
      m_nAECOutCh.load(), "AGC", OnOffCaps(m_bAgcOn), static_cast<double>(m_agcLevels[0].load()),
      static_cast<double>(m_agcLevels[1].load()), static_cast<double>(m_agcLevels[2].load()),
      static_cast<double>(m_agcLevels[3].load()), "NS", OnOffCaps(m_bNsOn), "VAD",
      OnOffCaps(m_bVadOn), "MIX", "", m_nMixSr.load(), m_nMixCh.load(), "CAP", "",
      m_nCapHwSr.load(), m_nCapHwCh.load(), m_nCapSr.load(), m_nCapCh.load(), "", "",
      m_capMeter[0].load(), m_capMeter[1].load(), m_capMeter[2].load(), m_capMeter[3].load(),
      m_capMeter[4].load(), "PLAY", "", m_nPlayHwSr.load(), m_nPlayHwCh.load(), m_nPlaySr.load(),
      m_nPlayCh.load(), "", "", m_rndMeter[0].load(), m_rndMeter[1].load(), m_rndMeter[2].load(),
      m_rndMeter[3].load(), m_rndMeter[4].load(), "ENC", "", StatCodecName(m_codecType),
      m_nEncSr.load(), m_nEncCh.load(), m_nEncBitRate.load(), "Howling", OnOffCaps(m_bHowlingOn),
      m_nHowlingValue.load());
  if (written < 0) {
    VELM_LOG(2, "[%s] ERROR CONST_STR, nWrittenInBytes: %d", "strcatAudioEngineStat", written);
  } else {
    // snprintf returns the length the full text would have had, which can exceed the buffer. If it
    // returned 3000, the block would hold 2047 characters, and only those are taken.
    out.assign(block, std::min<size_t>(written, sizeof block - 1));
  }

  bool complete = written >= 0;
  {
    std::lock_guard<std::mutex> g(m_mu);
    int n = 0;
    // At most six active channels are listed, as in getAudioEngineInfo, but here each line shows
    // the real slot number.
    for (int i = 0; i < 10 && n < 6 && complete; ++i) {
      const DecChannel& d = m_dec[i];
      if (!d.active) continue;
      // The limit of 2047 covers the main block and these lines together. The first line that does
      // not fit ends the loop and also drops the later sections, while the text gathered so far is
      // still delivered.
      complete = StatAppend(&out, 2047, "%-3s%d:%-3s %s %d,%d\n", "DEC", i, "",
                            StatCodecName(d.codecType), d.sampleRate, d.channels);
      ++n;
    }
  }
  if (!complete && written >= 0) {
    VELM_LOG(2, "[%s] ERROR nLen, nLen: %d", "strcatAudioEngineStat", static_cast<int>(out.size()));
  }
  if (complete) {
    // m_mu is no longer held here, so the observer and the unit may call back into methods that
    // lock it without a deadlock.
    if (CObserverPort* observer = CObserverPort::GetInstance()) {
      std::string lines;
      for (int src = 0; src < 13; ++src) {
        const char* line = observer->FormatSrcStatLine(src);
        // The observer lines together stay below 1024 characters. One that would pass this is
        // skipped whole, and a shorter one after it can still be added.
        if (line != nullptr && lines.size() + std::strlen(line) < 1024) lines += line;
      }
      out += lines;
    }
    std::int32_t j[10];
    // Reading clears the jitter values, so each complete report shows what arrived since the last
    // one, and zeros mean that nothing new came in. An incomplete report does not get here and
    // leaves them for the next.
    for (int i = 0; i < 10; ++i) j[i] = m_jitter[i].exchange(0);
    StatAppend(&out, SIZE_MAX,
               "BufStatistic:\nPFnd %-4d Least   %-4d Target %-4d Filter %-4d CurBuf %-4d\n"
               "Acce  %-4d Preem %-4d Plc      %-4d Loss %-4d(ms)\nFEC:[%-2d]\n",
               j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], j[9]);
    if (unit != nullptr) {
      StatAppend(&out, SIZE_MAX, "%u_%s\n", unit->GetUnitSubType(), unit->GetDevStateName());
      const char* extra = unit->GetExtraText();
      out += extra != nullptr ? extra : "";
    }
    VelmDeviceInfo dev;
    GetDeviceInfo(&dev);
    StatAppend(&out, SIZE_MAX,
               "AU:%u,Mode:%u,Category:%u,CategoryOption:%u,iobuf:%u,\nAudioSessionErrorCode:%llu,"
               "AudioUnitErrorCode:%llu,\n            nMediaServerErrorCode %llu,MaxCapMeter %u\n",
               dev.audioUnit, dev.mode, dev.category, dev.categoryOption, dev.ioBufferMs,
               static_cast<unsigned long long>(dev.audioSessionErrorCode),
               static_cast<unsigned long long>(dev.audioUnitErrorCode),
               static_cast<unsigned long long>(dev.mediaServerErrorCode), dev.maxCapMeter);
  }

  // Zeroing the whole buffer also supplies the terminator, since the copy itself adds none.
  std::memset(text, 0, size);
  // The strict comparison keeps one byte for that terminator: a buffer of 2048 takes 2047
  // characters. A longer text is not cut; the caller gets an empty buffer and 0.
  if (out.size() < static_cast<size_t>(size)) {
    std::memcpy(text, out.data(), out.size());
    return static_cast<int>(out.size());
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
