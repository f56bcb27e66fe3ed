// The engine's options and queries: properties by node and name, dumps, per-user playback,
// speech processing switches, statistics records, the loopback source, interfaces by name and
// methods by name or index.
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

// Exposes the engine's options, queries and named interfaces, mostly by checking that the topology
// exists and forwarding to it. Property switches take another path: a record naming a node and a
// property is built and SetProperty hands it to the matching nodes in the topology's context.
// QueryInterface is the usual way in: asking for "velm_config" creates nothing, while other names
// realise the configuration first if there is no topology yet. Realise creates that topology and
// shares it with the speaker and microphone controls, so calls made earlier get an error or a
// neutral value. The loopback methods work on the observer port instead and need no topology.
#define VELM_TIMER() VELM_CALC_TIME(__PRETTY_FUNCTION__)

// A macro because it has to return from the method that uses it. The caller supplies the
// semicolon, and since it expands to a bare if, it should stand as a statement of its own.
#define VELM_TOPO_OR(result) \
  if (m_pTopo == nullptr) return (result)

int CEngine::SetProperty(const VelmPropertyRecord* property) {
  if (m_pTopo == nullptr || property == nullptr) {
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [%s]\n",
             GetResultText(SP_ENG_E_POINTER));
    return SP_ENG_E_POINTER;
  }
  // Rejecting small and negative sizes here is what allows the later cast to size_t and the memcpy
  // of property->size bytes.
  if (property->size < 532) {
    VELM_LOG(2, "[ERROR] Engine -- m_pTopo->GetCtx()->SetProperty(p) return error [%s]\n",
             GetResultText(SP_ENG_E_INVALIDARG));
    return SP_ENG_E_INVALIDARG;
  }
  // Matching nodes are collected under the node lock and called after it is released, so a node's
  // SetProperty does not run with the lock held. The collected pointers must stay valid until the
  // last call below.
  CStrmCtx* ctx = m_pTopo->GetContext();
  std::vector<CParserBase*> targets;
  {
    CSysAutoLock g(&ctx->m_nodeLock);
    for (const CStrmCtx::NodeRecord& r : ctx->m_nodes) {
      // Both the name and the id must match, with id -1 standing for any id, so several nodes
      // sharing a name can all receive one record.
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
  // A 532-byte record has its 532 bytes copied and the rest of local stays zero. A record that is
  // long enough is passed by its original address, so data placed after its head remains reachable
  // for the nodes.
  if (static_cast<std::size_t>(property->size) < sizeof local) {
    std::memset(static_cast<void*>(&local), 0, sizeof local);
    std::memcpy(static_cast<void*>(&local), property, static_cast<std::size_t>(property->size));
    p = &local;
  }
  // Results from the nodes are not collected: 0 means the record was well formed, even if no node
  // matched.
  for (CParserBase* node : targets) node->SetProperty(p);
  return 0;
}

// Only checks its preconditions; the argument is neither read nor stored.
int CEngine::Reserved70(void* argument) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return argument == nullptr ? SP_ENG_E_POINTER : 0;
}
int CEngine::Reserved71(void* argument) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return argument == nullptr ? SP_ENG_E_POINTER : 0;
}

namespace {
// Builds a property record carrying one integer and sends it through SetProperty. The record
// starts zeroed, and snprintf cuts an overlong name and still terminates it, so node and name are
// valid strings.
int SendSwitch(CEngine* engine, const char* node, const char* name, int value) {
  VelmPropertyRecord r{};
  r.size = 536;
  std::snprintf(r.nodeName, sizeof r.nodeName, "%s", node);
  // Addresses every node with this name, whatever its id.
  r.nodeId = -1;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.reserved = 0;
  r.value = value;
  return engine->SetProperty(&r);
}
}  // namespace

int CEngine::EnableInputDump(int enable) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  // The node name decides who hears the switch: input and data dumps go to "prep", output dumps to
  // "mix".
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
  // Null is stored as an empty string. The directory is kept in the context and is not sent to the
  // nodes as a property.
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
  // Checks at build time that the head and three pointers fit in the size announced below; with
  // 8-byte pointers they take 24 bytes, leaving at most 536 for the head.
  static_assert(sizeof(VelmPropertyRecord) + 3 * sizeof(const char*) <= 560);
  // This size also keeps SetProperty from copying the record: a copy would hold only the head and
  // lose the texts behind it.
  r.head.size = 560;
  std::snprintf(r.head.nodeName, sizeof r.head.nodeName, "%s", "mix");
  r.head.nodeId = -1;
  std::snprintf(r.head.name, sizeof r.head.name, "%s", "SetupOutputDump");
  // Only the pointers are stored, so the three strings must stay valid while the nodes handle the
  // property.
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
  // A missing list counts as nothing to do: it returns 0, and does so even without a topology
  // because this check comes first.
  if (uidLo == nullptr || uidHi == nullptr) {
    VELM_LOG(2, "WhiteListClearAudioRecvState, uUIDLo == NULL || uUIDHi == NULL");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    // Written as signed numbers, so an id half of 0xFFFFFFFF appears as -1 in the log. A count of
    // zero or less logs no pairs.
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
  // Shares m_apiLock with IsEngineStarted, so a query for the running state waits until a route
  // change has finished.
  CSysAutoLock g(&m_apiLock);
  VELM_TIMER();
  return m_pTopo->SetAudioRoute(route);
}
// This and the similar short setters and getters return the topology's code unlogged and do not
// take m_apiLock.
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
// False also covers the case where no topology exists yet.
bool CEngine::IsHLSEnabled() { return m_pTopo != nullptr && m_pTopo->IsHLSEnabled(); }
float CEngine::SetPlayVolume(int percent) {
  // The error code is converted because the method returns a float; callers must compare with the
  // same converted value to recognise it.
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
  // Swaps the two 16-bit halves: 0x00010002 would become 0x00020001.
  w[0] = (w0 << 16) | (w0 >> 16);
  std::uint16_t h4, h6;
  std::memcpy(&h4, l + 4, 2);
  std::memcpy(&h6, l + 6, 2);
  w[1] = static_cast<std::uint32_t>(h6) << 16 | h4;
  // Reorders single bytes, from high to low 9, 10, 8, 11. With the zeroed source, the caller
  // receives twelve zero bytes.
  w[2] = static_cast<std::uint32_t>(l[9]) << 24 | static_cast<std::uint32_t>(l[10]) << 16 |
         static_cast<std::uint32_t>(l[8]) << 8 | l[11];
  std::memcpy(out, w, 12);
  return 0;
}

int CEngine::GetSpeechBreakList(void* out, int* count) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  if (out == nullptr || count == nullptr) return SP_ENG_E_POINTER;
  // Entries are fetched into a local buffer first because their layout differs from the 32-byte
  // one the caller receives.
  std::uint8_t summary[CPnTopo::kSummaryEntries * CPnTopo::kSummaryEntryBytes];
  int n = 0;
  m_pTopo->GetQualityReport(summary, &n);
  auto* dst = static_cast<std::uint8_t*>(out);
  // The caller's room bounds what is written.
  if (*count > 0 && n > *count) n = *count;
  if (n == 0) {
    *count = 1;
    // With nothing to report the caller still gets one entry, all zero except for the word at
    // offset 8.
    std::memset(dst, 0, 32);
    // Follows the layout of w2 below, where source byte 9 sits at bit 16: 0x14 << 16 = 0x00140000,
    // so this entry reads like one whose byte 9 is 20.
    const std::uint32_t def = 0x00140000u;
    std::memcpy(dst + 8, &def, 4);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* s = summary + i * CPnTopo::kSummaryEntryBytes;
    std::uint8_t* d = dst + i * 32;
    // Read through memcpy because a byte buffer gives no alignment guarantee for wider types.
    std::uint16_t s0, s2, s4, s6;
    std::memcpy(&s0, s, 2);
    std::memcpy(&s2, s + 2, 2);
    std::memcpy(&s4, s + 4, 2);
    std::memcpy(&s6, s + 6, 2);
    // The first half-word goes to the high end: s0 = 1 and s2 = 2 give 0x00010002. The next word
    // does the reverse and puts the later half-word, s6, on top.
    const std::uint32_t w0 = static_cast<std::uint32_t>(s0) << 16 | s2;
    const std::uint32_t w1 = static_cast<std::uint32_t>(s6) << 16 | s4;
    // Packs three bytes and leaves the top one zero: s[8] = 1, s[9] = 2 and s[10] = 3 give
    // 0x00020301. Source byte 11 is not passed on.
    const std::uint32_t w2 =
        static_cast<std::uint32_t>(s[9]) << 16 | static_cast<std::uint32_t>(s[10]) << 8 | s[8];
    std::memcpy(d, &w0, 4);
    std::memcpy(d + 4, &w1, 4);
    std::memcpy(d + 8, &w2, 4);
    std::memcpy(d + 12, s + 12, 4);
    // Source bytes 16 to 19 are skipped. The pieces add up to 4 + 4 + 4 + 4 + 16 = 32 bytes, which
    // is the stride of dst.
    std::memcpy(d + 16, s + 20, 16);
  }
  *count = n;
  return 0;
}

int CEngine::GetModuleReport(const std::uint32_t** out) {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  // Starts as null so the caller gets a null report, not a stray pointer, if the topology sets
  // nothing. The method returns 0 in that case too, so the pointer is what to check.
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
  // Source 9 is the loopback in all of these methods; the number has to change in all of them
  // together.
  return observer != nullptr && observer->IsSrcOn(9);
}

// Returns true on every path, also without an observer, so the result does not tell whether
// loopback is on; IsLoopbackEnabled does.
bool CEngine::EnableLoopback(bool enable) {
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer == nullptr) return true;
  // A request for the current state stops here, so the source is not switched again and the
  // statistics record only real changes.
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
  // Scales by 1000 and drops the fraction: 0.0235 gives 23.
  return static_cast<int>(AudioUnitGenericImpl::GetInstance()->GetRenderCallbackWarnTime() *
                          1000.0f);
}

// Looks up an interface by name and creates the topology on the way if needed. The output is
// cleared first, so a failed lookup leaves null behind. Any name other than "velm_config" triggers
// the creation, even one that then turns out to be unknown.
int CEngine::QueryInterface(const char* name, void** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  *out = nullptr;
  if (name == nullptr) return SP_ENG_E_POINTER;
  // Answered before the topology is created, so a caller can choose its features and call Realise
  // itself.
  if (std::strcmp(name, "velm_config") == 0) {
    *out = static_cast<CVELMConfiguration*>(this);
    return 0;
  }
  {
    // Two first calls on different threads realise once.
    std::lock_guard<std::mutex> g(m_realiseLock);
    // Tested inside the lock: a second thread that waited here finds the topology already made and
    // skips the block.
    if (m_pTopo == nullptr) {
      VELM_LOG(2, "[WARNING] CEngine::MakeSureConfigurationDeterminedAndTopoCreated !!!\n");
      BeginConfiguration();
      ValidateConfiguration();
      Realise();
    }
  }
  // Each cast to a base class must happen before the pointer becomes void*, since the bases of one
  // object can lie at different addresses. The caller must therefore convert the result back to
  // exactly the interface that belongs to the name.
  struct Entry {
    const char* name;
    void* pointer;
  };
  CObserverPort* observer = CObserverPort::GetInstance();
  // The observer's three interfaces are its own object.
  void* observerIf = observer != nullptr ? observer->GetNamedInterface(name) : nullptr;
  // Rebuilt on each call because it holds addresses belonging to this engine and the observer
  // interface found for this name.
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
    // A matching name returns 0 even when its pointer is null, as for the three observer names
    // when there is no observer.
    if (std::strcmp(e.name, name) == 0) {
      *out = e.pointer;
      return 0;
    }
  }
  return SP_ENG_E_NOT_FOUND;
}

int CEngine::Realise() {
  m_nRealisedFeatures = m_nFeatures;
  // The topology is created only once; a later call returns -1 and leaves the existing one in
  // place.
  if (m_pTopo != nullptr) {
    VELM_LOG(2, "[ERROR]  CEngine::Realise -- Configuration Already Realised !!! \n");
    return -1;
  }
  m_pTopo = new CPnTopo;
  // The controls keep their own copies of the pointer, so whoever replaces or deletes the topology
  // must update both of them as well.
  m_spkCtrl.m_pTopo = m_pTopo;
  m_micCtrl.m_pTopo = m_pTopo;
  m_pTopo->SetEventSink(&m_graphEvents);
  return 0;
}

int CEngine::EnableFecMerge(bool enable) {
  // Without a topology this returns 0, where most neighbouring setters return SP_ENG_E_POINTER.
  if (m_pTopo == nullptr) return 0;
  return m_pTopo->EnableFecMerge(enable);
}

int CEngine::CloseSystem3A() {
  VELM_TOPO_OR(SP_ENG_E_POINTER);
  return m_pTopo->CloseSystem3A();
}
// False means either that the topology reports otherwise or that there is no topology yet.
bool CEngine::IsAecAbsent() { return m_pTopo != nullptr && m_pTopo->IsAecAbsent(); }

int CEngine::call_method_name(const char* name, void* param, int size) {
  if (m_pTopo == nullptr) {
    VELM_LOG(2, "[ERROR]  %s m_pTopo:%p", "call_method_name", static_cast<void*>(m_pTopo));
    return -1;
  }
  CStrmCtx* ctx = m_pTopo->GetContext();
  // A null name is turned into -1 and so shares the error path of an unknown one.
  const int index = name != nullptr ? get_method_index(ctx, name) : -1;
  if (index < 0) {
    VELM_LOG(2, "[ERROR] %s method:%s not exist", "call_method_name", name != nullptr ? name : "");
    return -1;
  }
  // Name calls end in the same index call as call_method_id; the lookup is the only extra step.
  return call_method_index(ctx, index, param, size);
}
// For methods without arguments: passes a null parameter of size 0.
int CEngine::call_method_name(const char* name) { return call_method_name(name, nullptr, 0); }
int CEngine::call_method_id(int id, void* param, int size) {
  if (m_pTopo == nullptr) {
    VELM_LOG(2, "[ERROR]  %s m_pTopo:%p", "call_method_id", static_cast<void*>(m_pTopo));
    return -1;
  }
  // The id skips the name lookup and goes on without a range check here, so call_method_index is
  // the one to judge it.
  return call_method_index(m_pTopo->GetContext(), id, param, size);
}
int CEngine::call_method_id(int id) { return call_method_id(id, nullptr, 0); }

void CEngine::OnObserverSourceChanged() {
  if (m_pTopo == nullptr) return;
  // Sets the microphone to the state it already has; the point is to run the topology's EnableMic
  // again after the source change, not to alter the switch.
  m_pTopo->EnableMic(m_pTopo->IsMicEnabled());
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool external = observer != nullptr && observer->HasCaptureSrcData();
  // Voice detection is forced off while an observer source supplies capture data. The request
  // itself is left untouched, so once that data is gone the next notification restores what was
  // asked for: a requested true goes to false and later back to true.
  m_pTopo->EnableVAD(external ? false : m_bVADRequested.load());
}

void CEngine::OnPlayDelay(int value) {
  // A delay that arrives before the topology exists is dropped, not kept for later.
  if (m_pTopo != nullptr) m_pTopo->SetPlayDelay(value);
}

}  // namespace VELM_AACLIB_SDK
