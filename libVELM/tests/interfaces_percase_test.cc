// The engine's named interfaces and device controls: the name table and when it builds the
// topology, every primary slot's answer without a topology, the speech-break records, the
// capture state and the speaker and microphone controls. One process per case (process-wide
// factories, observer port and engine state).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/engine.h"
#include "libVELM/tests/support/TopoFakes.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Checks which interface pointer each name yields, what the engine answers before and after its
// topology exists, and how device calls reach the fake capture and render nodes. Asking for an
// interface can build the topology as a side effect, so the order of calls matters: a case that
// needs the bare engine must use the object directly. The fixture installs the fakes before it
// creates the engine. Log lines collect in gIfLines, which is not emptied between cases, so the
// exact counts span the process.
std::mutex gIfLinesMu;
std::vector<std::string> gIfLines;
void IfCapture(const char* line) {
  std::lock_guard<std::mutex> g(gIfLinesMu);
  gIfLines.emplace_back(line);
}
int IfLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gIfLinesMu);
  int n = 0;
  for (const auto& l : gIfLines) n += l.find(text) != std::string::npos;
  return n;
}

// The result for a null argument and, in most slots, for a missing topology. As an int it is
// -2147483647, so a test for a negative result catches it too.
constexpr int kPtr = static_cast<int>(0x80000001u);

// The null audio backend and the fakes have to be in place before the engine is created, and the
// engine is deleted before the fakes are removed, so it never outlives what it was built on.
class InterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetCallback(&IfCapture);
    platform::audio::Config config;
    config.backend = platform::audio::BackendKind::kNull;
    AudioUnitGenericImpl::GetInstance()->SetDeviceConfig(config);
    velm_test::InstallTopoFakes(&fakes, &observer);
    engine = new CEngine;
  }
  void TearDown() override {
    delete engine;
    velm_test::RemoveTopoFakes();
    CVELMExtLog::SetCallback(nullptr);
  }
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
  CEngine* engine = nullptr;
};

TEST_F(InterfacesTest, NameTable) {
  // Starts as a non-null value so that the reset to nullptr on a failed query can be seen.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(engine->QueryInterface(nullptr, &out), kPtr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(engine->QueryInterface("velm_pn", nullptr), kPtr);
  EXPECT_EQ(engine->TopoForTesting(), nullptr);

  EXPECT_EQ(engine->QueryInterface("velm_config", &out), 0);
  // The engine has several base classes, and each can sit at its own address inside the object.
  // QueryInterface returns a void pointer, so it must already point at the requested base; the
  // cast gives that address for comparison.
  EXPECT_EQ(out, static_cast<CVELMConfiguration*>(engine));
  EXPECT_EQ(engine->TopoForTesting(), nullptr) << "the configuration comes before the topology";

  // Names are matched with their case, so velm_PN is unknown although velm_pn exists. The topology
  // is built before the name is looked up, so even this failed query leaves one behind and logs
  // the warning.
  EXPECT_EQ(engine->QueryInterface("velm_PN", &out), static_cast<int>(0x80000006u));
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(engine->TopoForTesting(), nullptr) << "built all the same";
  EXPECT_EQ(IfLogged("[WARNING] CEngine::MakeSureConfigurationDeterminedAndTopoCreated !!!"), 1);

  struct Case {
    const char* name;
    void* expected;
  } cases[] = {
      {"velm_pn", static_cast<CSpeechEngine*>(engine)},
      {"velm_rsfec", static_cast<CVELMRsFEC*>(engine)},
      {"velm_JitterInfo", static_cast<CVELMJitterCtrl*>(engine)},
      {"velm_AecInfo", static_cast<CVELMAecCtrl*>(engine)},
      {"velm_DSPctrl", static_cast<CVELMDSPCtrl*>(engine)},
      {"velm_loopback", static_cast<CVELMLoopback*>(engine)},
      {"velm_methods", static_cast<CVELMMethods*>(engine)},
      {"velm_engine_stat_interface_id",
       static_cast<CVELMEngieStatInterface*>(CVELMEngineStat::GetInstance())},
      {"velm_do", &observer.marker},
      {"velm_EFFECT", &observer.marker},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine->QueryInterface(c.name, &out), 0) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // The secondary interfaces share the primary operations.
  engine->QueryInterface("velm_codec_config", &out);
  // The call goes through the secondary interface but reaches the engine's own check, which
  // refuses a complexity of 3 and logs it.
  EXPECT_EQ(static_cast<CVELMCodecConfig*>(out)->SetComplexity(3, false), -1);
  EXPECT_EQ(IfLogged("nComplexity is Wrong, 3."), 1);

  // A result of 0 does not promise a pointer: without an observer the query succeeds and gives
  // null, so callers have to check both.
  CObserverPort::SetInstance(nullptr);
  EXPECT_EQ(engine->QueryInterface("velm_fileAccompany", &out), 0);
  EXPECT_EQ(out, nullptr) << "no observer, no interface";
}

// Every primary slot's answer before the configuration is realised.
TEST_F(InterfacesTest, EverySlotWithoutTopology) {
  // Taken straight from the engine, because QueryInterface("velm_pn") would build the topology and
  // change the answers below. Slots that return a state or a switch mostly answer 0, the capture
  // state is 3, the call_method slots give -1, and most others give kPtr.
  CSpeechEngine* pn = engine;
  std::uint8_t buf[128] = {};
  int n = 1;
  std::uint32_t u = 0;
  const std::uint32_t* report = nullptr;
  // The lambdas hold references to the scratch variables above, so a slot may change a value that
  // a later row passes on; the expected results do not depend on it.
  struct Row {
    int slot;
    std::function<int()> call;
    int expected;
  };
  const std::vector<Row> rows = {
      {5, [&] { return pn->SetPacketSpan(20); }, kPtr},
      {8, [&] { return pn->SetPreferredAudioFormat(16000, 1); }, kPtr},
      {9, [&] { return pn->SetCodec(0x1006, false); }, kPtr},
      {10, [&] { return pn->SetBitRate(20000, false); }, kPtr},
      {11, [&] { return pn->SetFramesPerPacket(1, false); }, kPtr},
      {12, [&] { return pn->SetPacketLossPercentage(5, false); }, kPtr},
      {13, [&] { return pn->Reserved13(1); }, kPtr},
      {14, [&] { return pn->Reserved14(1); }, kPtr},
      {15, [&] { return pn->SetRsFecParam(3, 2, false); }, kPtr},
      {22, [&] { return int(pn->IsCaptureStarted()); }, 0},
      {23, [&] { return int(pn->IsRenderStarted()); }, 0},
      {24, [&] { return pn->GetCaptureState(); }, 3},
      {26, [&] { return pn->Reserved26(); }, kPtr},
      {27, [&] { return pn->Reserved27(); }, kPtr},
      {28, [&] { return pn->ReceiveNetPacket(buf, 10, 1, 0, nullptr, 0); }, 0},
      {32, [&] { return pn->Reserved32(1); }, kPtr},
      {33, [&] { return pn->Reserved33(1); }, 0},
      {34, [&] { return pn->EnableVAD(true); }, kPtr},
      {35, [&] { return int(pn->IsVADEnabled()); }, 0},
      {36, [&] { return pn->Reserved36(); }, kPtr},
      {37, [&] { return pn->Reserved37(); }, 1},
      {38, [&] { return pn->SetAecKind(1); }, kPtr},
      {39, [&] { return pn->Reserved39(1); }, 0},
      {40, [&] { return pn->EnableNS(true); }, kPtr},
      {41, [&] { return int(pn->IsNSEnabled()); }, 0},
      {42, [&] { return pn->EnableAGC(true); }, kPtr},
      {43, [&] { return int(pn->IsAGCEnabled()); }, 0},
      {44, [&] { return pn->Reserved44(); }, kPtr},
      {52, [&] { return pn->Reserved52(); }, kPtr},
      {53, [&] { return pn->GetParamBlock(buf, 128); }, kPtr},
      {54, [&] { return pn->GetParamBlockLen(&n); }, kPtr},
      {55, [&] { return pn->GetParamByte(buf, 1); }, kPtr},
      {56, [&] { return pn->GetParamByteLen(&n); }, kPtr},
      {57, [&] { return pn->GetRecvUserCount(&n); }, kPtr},
      {58, [&] { return pn->GetRecvUserList(buf, &n); }, kPtr},
      {59, [&] { return pn->EnableRecvStat(1); }, kPtr},
      {60, [&] { return int(pn->IsRecvStatEnabled()); }, 0},
      {61, [&] { return pn->Reserved61(1); }, kPtr},
      {62, [&] { return pn->GetExtraStat(buf); }, kPtr},
      {63, [&] { return pn->Reserved63(); }, kPtr},
      {68, [&] { return pn->Reserved68(); }, kPtr},
      {69, [&] { return pn->SetProperty(nullptr); }, kPtr},
      {70, [&] { return pn->Reserved70(buf); }, kPtr},
      {71, [&] { return pn->Reserved71(buf); }, kPtr},
      {72, [&] { return pn->EnableInputDump(1); }, kPtr},
      {73, [&] { return pn->EnableOutputDump(1); }, kPtr},
      {74, [&] { return pn->EnableDataDump(1); }, kPtr},
      {75, [&] { return pn->SetDumpDirectory("/tmp"); }, kPtr},
      {76, [&] { return pn->SetupOutputDump("a", "b", "c"); }, kPtr},
      {81, [&] { return pn->Reserved81(); }, kPtr},
      {82, [&] { return pn->SetAudioRoute(2); }, kPtr},
      {83, [&] { return pn->SetVADKind(1); }, kPtr},
      {84, [&] { return pn->SetAGCFactor(2); }, kPtr},
      {85, [&] { return pn->SetPreAGCDy(2); }, kPtr},
      {86, [&] { return pn->EnableHLS(true); }, kPtr},
      {87, [&] { return int(pn->IsHLSEnabled()); }, 0},
      {89, [&] { return pn->Reserved89(); }, kPtr},
      {91, [&] { return pn->Reserved91(); }, kPtr},
      {94, [&] { return int(pn->IsEngineStarted()); }, 0},
      {95, [&] { return pn->SetCapProcFlag(1); }, kPtr},
      {96, [&] { return pn->EnableAgcW(true); }, kPtr},
      {97, [&] { return pn->Reserved97(); }, 0},
      {98, [&] { return pn->SetTrackWeight("TrackWeightOption", buf, 20); }, kPtr},
      {99, [&] { return pn->SetDspParam("DSP1.0", "weights", 0, 1.0f); }, kPtr},
      {100, [&] { return pn->GetDspInfo("VADinfo", buf, 8); }, kPtr},
      {101, [&] { return pn->GetPESVInfo(reinterpret_cast<char*>(buf), reinterpret_cast<char*>(buf + 8), reinterpret_cast<float*>(buf + 16)); }, kPtr},
      {102, [&] { return pn->GetRsFecStatCount(&n); }, kPtr},
      {103, [&] { return pn->GetRsFecStatList(buf, &n, &u); }, kPtr},
      {104, [&] { return pn->GetRsFecStatByUid(1, 0, buf, &n); }, kPtr},
      {105, [&] { return pn->GetSpeechBreakInfo(buf); }, kPtr},
      {106, [&] { return pn->GetSpeechBreakList(buf, &n); }, kPtr},
      {108, [&] { return pn->SetInternalSampleRate(16000, false); }, kPtr},
      {109, [&] { return pn->SetComplexity(1, false); }, kPtr},
      {110, [&] { return pn->GetCodec(&n); }, kPtr},
      {111, [&] { return pn->GetAudioFormat(&n, &n); }, kPtr},
      {112, [&] { return pn->GetBitRate(&n); }, kPtr},
      {113, [&] { return pn->GetPacketLossPercentage(&n); }, kPtr},
      {114, [&] { return pn->GetRsFecParam(&n, &n); }, kPtr},
      {115, [&] { return pn->GetJitterStatCount(&n); }, kPtr},
      {116, [&] { return pn->GetJitterStatList(buf, &n); }, kPtr},
      {117, [&] { return pn->SetJitterMinDelay(80); }, kPtr},
      {118, [&] { return pn->SetJitterParams(1, 2, 3); }, kPtr},
      {119, [&] { return pn->GetAecInfo(buf); }, kPtr},
      {120, [&] { return pn->Reserved120(); }, kPtr},
      {128, [&] { return pn->EnableFecMerge(true); }, 0},
      {130, [&] { return pn->Reserved130(); }, kPtr},
      {131, [&] { return pn->CloseSystem3A(); }, kPtr},
      {132, [&] { return int(pn->IsAecAbsent()); }, 0},
      {133, [&] { return pn->call_method_name("GetScene", buf, 0); }, -1},
      {134, [&] { return pn->call_method_name("GetScene"); }, -1},
      {135, [&] { return pn->call_method_id(0, buf, 0); }, -1},
      {136, [&] { return pn->call_method_id(0); }, -1},
      {107, [&] { return pn->GetModuleReport(&report); }, kPtr},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.expected) << "slot " << r.slot;
  // This slot returns a float. A float cannot hold kPtr's -2147483647 exactly, and the nearest
  // value it can hold is -2147483648.
  EXPECT_EQ(pn->SetPlayVolume(50), -2147483648.0f);
  // Two, because only rows 133 and 134 call by name; the two calls by id do not log this text.
  EXPECT_EQ(IfLogged("[ERROR]  call_method_name m_pTopo:"), 2);
  EXPECT_EQ(engine->TopoForTesting(), nullptr) << "no slot builds the topology";
}

// Fetching velm_pn builds the topology, so the calls succeed here where the slot table expects
// kPtr. The buffers are filled with 0xEE beforehand, so a zero read back was really written and
// not left over. The count goes in as the room offered, 2, and comes back as the records written,
// 1.
TEST_F(InterfacesTest, SpeechBreakRecords) {
  CSpeechEngine* pn = nullptr;
  engine->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  std::uint8_t list[64];
  std::memset(list, 0xEE, sizeof list);
  int count = 2;
  EXPECT_EQ(pn->GetSpeechBreakList(list, &count), 0);
  EXPECT_EQ(count, 1);
  std::uint32_t word = 0;
  std::memcpy(&word, list + 8, 4);
  EXPECT_EQ(word, 0x00140000u);
  for (int i : {0, 4, 12, 28}) {
    std::memcpy(&word, list + i, 4);
    EXPECT_EQ(word, 0u) << i;
  }
  std::uint8_t info[12];
  std::memset(info, 0xEE, sizeof info);
  EXPECT_EQ(pn->GetSpeechBreakInfo(info), 0);
  for (std::uint8_t b : info) EXPECT_EQ(b, 0) << "nothing fills the record: zeros";
}

// The state falls step by step: 3 until the engine has started, even with a topology present, 2
// once it runs, 1 when the capture node has started, and 0 when the microphone is enabled as well.
// Each step needs the one before it, so the order of the calls is part of the test.
TEST_F(InterfacesTest, CaptureStateFollowsTheTopologyAndTheNode) {
  CSpeechEngine* pn = nullptr;
  engine->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  EXPECT_EQ(pn->GetCaptureState(), 3);
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  EXPECT_EQ(pn->GetCaptureState(), 2) << "topology started, capture node not yet";
  fakes.capture->MarkStarted(true);
  EXPECT_EQ(pn->GetCaptureState(), 1);
  ASSERT_EQ(pn->EnableMic(true), 0);
  EXPECT_EQ(pn->GetCaptureState(), 0);
  pn->StopEngine();
}

TEST_F(InterfacesTest, DeviceControls) {
  CSpeechEngine* pn = nullptr;
  engine->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  CMicControl* mic = nullptr;
  CSpeakerControl* spk = nullptr;
  ASSERT_EQ(pn->GetMicControl(&mic), 0);
  ASSERT_EQ(pn->GetSpeakerControl(&spk), 0);
  EXPECT_EQ(pn->GetMicControl(nullptr), kPtr);

  EXPECT_EQ(mic->GetCapDevName(0, nullptr), kPtr);
  EXPECT_TRUE(fakes.capture->calls.empty()) << "a null record never reaches the topology";
  SpEngDevInfo info{};
  // The old name must be gone after the failed call, so a caller never shows a stale device name.
  std::snprintf(info.strDevNameUTF8, sizeof info.strDevNameUTF8, "old");
  EXPECT_EQ(mic->GetCapDevName(0, &info), -1);
  EXPECT_EQ(info.strDevNameUTF8[0], '\0');
  EXPECT_EQ(fakes.capture->calls, std::vector<std::string>{"GetDevName"});
  EXPECT_EQ(IfLogged("[ERROR] Engine -- m_pTopo->GetCapDevName(nDevIdx, pInfo->strDevNameUTF8, "
                     "SP_ENG_DEV_INFO_MAX_SIZE, pInfo->strDevIdUTF8, SP_ENG_DEV_INFO_MAX_SIZE) "
                     "return error [Generic Error]"),
            1);
  EXPECT_EQ(mic->GetCapDevLvl(nullptr), kPtr);
  int cnt = -1;
  EXPECT_EQ(spk->GetOutDevCnt(&cnt), 0);
  EXPECT_EQ(cnt, 2);

  // Selection on a started topology: stop, select, start, the switches again.
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  ASSERT_EQ(pn->EnableMic(true), 0);
  // Drops the entries made so far, so that the list below shows only what the selection does.
  fakes.capture->calls.clear();
  // Changing the device on a running engine restarts the capture node around the selection. The
  // engine and the microphone were on before and must be on afterwards, which the two checks below
  // confirm.
  EXPECT_EQ(mic->SelCapDev(1), 0);
  EXPECT_EQ(fakes.capture->calls, (std::vector<std::string>{"stop", "SelDev1", "start"}));
  EXPECT_TRUE(pn->IsEngineStarted());
  EXPECT_TRUE(pn->IsMicEnabled());
  // A failed selection is not hidden by a successful restart.
  fakes.capture->selectResult = -1;
  // The restart itself would report success, so the selection's own result has to be kept and
  // returned.
  EXPECT_NE(mic->SelCapDev(2), 0);
  EXPECT_EQ(IfLogged("[ERROR] Engine -- m_pTopo->SelCapDev(nDevIdx) return error [Generic Error]"),
            1);
  pn->StopEngine();
  // On a stopped topology only the selection runs and its result is returned.
  fakes.render->selectResult = static_cast<int>(0x80000002u);
  EXPECT_EQ(spk->SelOutDev(1), static_cast<int>(0x80000002u));
  // The render list is not cleared anywhere in this case. An exact match therefore also shows that
  // the device count, the engine start and the microphone selections added nothing to it.
  EXPECT_EQ(fakes.render->calls, std::vector<std::string>{"SelDev1"});
}

// Uses no fixture: the two control objects are created on their own, with no engine or topology
// behind them.
TEST(InterfacesNoTopology, ControlsWithoutTopology) {
  CSpkCtrl spk;
  CMicCtrl mic;
  int count = 5;
  EXPECT_EQ(spk.GetOutDevCnt(&count), kPtr);
  // The output is reset even though the call fails, so a caller that ignores the result sees no
  // devices instead of the old 5.
  EXPECT_EQ(count, 0) << "the count is cleared first";
  EXPECT_EQ(mic.SelCapDev(0), kPtr);
  SpEngDevInfo info{};
  EXPECT_EQ(mic.GetCurrentCapDeviceInfo(&info), kPtr);
}

}  // namespace
