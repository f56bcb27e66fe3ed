// The engine object over a topology of fake nodes: readiness and its single event 6, the packet
// gate, resuming a paused engine, loopback, properties, the configuration's features, result
// texts, the failure lines of forwarded operations and the operation timer. One process per
// case: the engine state, the observer port and the node factories are process-wide.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/engine.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;
using velm_test::RecordingNotify;

namespace {

// Nothing empties this list while the process runs, so the exact counts asked of EngLogged hold
// only with one process per case. The mutex lets lines arrive from a second thread, as when
// InitEngine and StartEngine run on a std::thread.
std::mutex gEngLinesMu;
std::vector<std::string> gEngLines;
void EngCapture(const char* line) {
  std::lock_guard<std::mutex> g(gEngLinesMu);
  gEngLines.emplace_back(line);
}
int EngLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gEngLinesMu);
  int n = 0;
  for (const auto& l : gEngLines) n += l.find(text) != std::string::npos;
  return n;
}

using Events = std::vector<RecordingNotify::Event>;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock);
    CVELMExtLog::SetCallback(&EngCapture);
    platform::audio::Config config;
    config.backend = platform::audio::BackendKind::kNull;
    AudioUnitGenericImpl::GetInstance()->SetDeviceConfig(config);
    velm_test::InstallTopoFakes(&fakes, &observer);
    engine = new CEngine;
    engine->SetSpeechNotify(&notify);
  }
  // The engine goes first, while the fakes, the log callback and the clock it may use still stand.
  // The clock is a member of the fixture, so the process-wide pointer to it has to be cleared
  // before the fixture is destroyed.
  void TearDown() override {
    delete engine;
    velm_test::RemoveTopoFakes();
    CVELMExtLog::SetCallback(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // The query's result is not checked: if it sets nothing, the returned pointer is null. The query
  // also realises the engine, so a test that needs it unrealised must not call Pn().
  CSpeechEngine* Pn() {
    void* out = nullptr;
    engine->QueryInterface("velm_pn", &out);
    return static_cast<CSpeechEngine*>(out);
  }
  platform::ManualClock clock;
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
  RecordingNotify notify;
  CEngine* engine = nullptr;
};

TEST_F(EngineTest, ReadinessSendsEngineReadyOnceAtTheStart) {
  CSpeechEngine* pn = Pn();
  ASSERT_EQ(pn->InitEngine(), 0);
  // Both readiness events are refused before the start, with the code whose text is Null Pointer,
  // yet they are remembered: StartEngine alone then brings event 6.
  EXPECT_EQ(engine->OnEngineEvent(1004, 0, 0), static_cast<int>(0x80000001u));
  EXPECT_EQ(engine->OnEngineEvent(1005, 0, 0), static_cast<int>(0x80000001u));
  EXPECT_TRUE(notify.Events().empty()) << "jitter-ready comes with the start";
  ASSERT_EQ(pn->StartEngine(), 0);
  // Event 6 precedes 7, and its value is 0 because the manual clock has not moved since the start.
  EXPECT_EQ(notify.Events(), (Events{{6, 0, 0}, {7, 0, 0}}));
  // Later readiness events change nothing.
  engine->OnEngineEvent(1004, 0, 0);
  engine->OnEngineEvent(1005, 0, 0);
  EXPECT_EQ(notify.Events().size(), 2u);
  ASSERT_EQ(pn->StopEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  EXPECT_EQ(notify.Events(), (Events{{6, 0, 0}, {7, 0, 0}, {7, 0, 0}}));
  EXPECT_EQ(EngLogged("[Method - VELM_AACLIB_SDK::CEngine::StartEngine] [Target - StartEngine] -- "),
            2);
  pn->StopEngine();
  pn->UninitEngine();
}

// The media engine realises the engine where it is made, starts it on its audio logic's thread
// and ends it where it goes: each call, one at a time, may come from another thread.
TEST_F(EngineTest, ControlCallsFromSeveralThreadsOneAtATime) {
  CSpeechEngine* pn = Pn();  // realised on this thread
  int init = -1, start = -1;
  std::thread([&] {
    init = pn->InitEngine();
    start = pn->StartEngine();
  }).join();
  EXPECT_EQ(init, 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(pn->StopEngine(), 0);
  EXPECT_EQ(pn->UninitEngine(), 0);
}

TEST_F(EngineTest, ReadinessAfterTheStartFiresFromTheLastEvent) {
  CSpeechEngine* pn = Pn();
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  EXPECT_EQ(notify.Events(), (Events{{7, 0, 0}}));
  engine->OnEngineEvent(1004, 0, 0);
  // Only 1004 has arrived at 0 ms; 1005 completes the pair at 250 ms, so event 6 carries 250, not
  // 0.
  clock.advanceMs(250);
  EXPECT_EQ(engine->OnEngineEvent(1005, 0, 0), 0);
  EXPECT_EQ(notify.Events().back(), (RecordingNotify::Event{6, 250, 0})) << "ms since the start";
  // Node events map to the host's event numbers.
  engine->OnEngineEvent(1000, 1, 0);
  engine->OnEngineEvent(3000, 77, 1);
  engine->OnEngineEvent(3001, 77, 2);
  // 1001 succeeds but sends the host nothing: the last three events are still 1000 as 3, 3000 as 1
  // and 3001 as 2, with their arguments unchanged.
  EXPECT_EQ(engine->OnEngineEvent(1001, 5, 5), 0);
  const Events all = notify.Events();
  EXPECT_EQ(Events(all.end() - 3, all.end()), (Events{{3, 1, 0}, {1, 77, 1}, {2, 77, 2}}));
  pn->StopEngine();
}

TEST_F(EngineTest, PacketsBeforeReadinessAreDropped) {
  CSpeechEngine* pn = Pn();
  const std::uint8_t packet[14] = {};
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  std::int32_t delay = 0;
  // A dropped packet also returns 0, so the result cannot tell the two cases apart; the fake
  // source's list can.
  EXPECT_EQ(pn->ReceiveNetPacket(packet, 14, 5, 0, &delay, 0), 0);
  EXPECT_TRUE(fakes.netSrc->received.empty());
  engine->OnEngineEvent(1004, 0, 0);
  engine->OnEngineEvent(1005, 0, 0);
  EXPECT_EQ(pn->ReceiveNetPacket(packet, 14, 5, 0, &delay, 0), 0);
  EXPECT_EQ(fakes.netSrc->received, std::vector<std::string>{"6:14:5"});
  pn->StopEngine();
}

TEST_F(EngineTest, StartWhilePausedResumes) {
  CSpeechEngine* pn = Pn();
  ASSERT_EQ(pn->InitEngine(), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  ASSERT_EQ(pn->call_method_name("PauseEngine"), 0);
  EXPECT_TRUE(observer.paused);
  const size_t before = notify.Events().size();
  // While paused, the same StartEngine call wakes the observer once and moves the state to
  // E_RESUME rather than starting again.
  EXPECT_EQ(pn->StartEngine(), 0);
  EXPECT_EQ(notify.Events().size(), before) << "no event 7 for a resume";
  EXPECT_FALSE(observer.paused);
  EXPECT_EQ(observer.wakes, 1);
  EXPECT_EQ(CVELMEngineStat::GetInstance()->GetState(), E_RESUME);
  EXPECT_EQ(pn->call_method_name("NoSuchMethod"), -1);
  EXPECT_EQ(EngLogged("[ERROR] call_method_name method:NoSuchMethod not exist"), 1);
  pn->StopEngine();
}

TEST_F(EngineTest, LoopbackSwitchesSourceNineOnce) {
  CSpeechEngine* pn = Pn();
  EXPECT_TRUE(pn->EnableLoopback(true));
  EXPECT_TRUE(observer.on[9]);
  EXPECT_TRUE(pn->IsLoopbackEnabled());
  EXPECT_TRUE(pn->EnableLoopback(true));
  EXPECT_EQ(EngLogged(" Loopback is in this state On"), 1);
  EXPECT_EQ(pn->GetLoopbackCapacity(), 9600);
  EXPECT_EQ(pn->GetLoopbackUsedSize(), 1920);
  EXPECT_EQ(pn->GetLoopbackIOBufferTime(), 0);
}

TEST_F(EngineTest, PropertiesReachNodesByName) {
  CSpeechEngine* pn = Pn();
  VelmPropertyRecord r{};
  r.size = 531;
  EXPECT_EQ(pn->SetProperty(&r), static_cast<int>(0x80000002u));
  r.size = 536;
  std::snprintf(r.nodeName, sizeof r.nodeName, "nobody");
  r.nodeId = -1;
  // No node bears this name and the call still returns 0, so success does not prove that a node
  // took the property.
  EXPECT_EQ(pn->SetProperty(&r), 0);
  EXPECT_EQ(pn->SetProperty(nullptr), static_cast<int>(0x80000001u));
  ASSERT_EQ(pn->InitEngine(), 0);  // nodes are registered in the context when linked
  EXPECT_EQ(pn->EnableInputDump(1), 0);
  EXPECT_EQ(fakes.prep->properties, std::vector<std::string>{"EnableInputDump"});
  EXPECT_EQ(pn->EnableOutputDump(1), 0);
  EXPECT_EQ(fakes.mix->properties, std::vector<std::string>{"EnableOutputDump"});
}

TEST_F(EngineTest, ConfigurationFeaturesAndRealise) {
  void* out = nullptr;
  // Asks for the configuration and avoids Pn(), because the topology must still be null until
  // Realise() is called below.
  ASSERT_EQ(engine->QueryInterface("velm_config", &out), 0);
  auto* config = static_cast<CVELMConfiguration*>(out);
  EXPECT_EQ(config->IncludeFeature("velm_feature_rsfec"), 0);
  EXPECT_EQ(engine->Features() & 0xFF, 0x20u);
  EXPECT_EQ(config->IncludeFeature("velm_feature_bogus"), -1);
  EXPECT_EQ(EngLogged("[WARNING] CVELMConfigImpl::IncludeFeature -- Unknown Feature [velm_feature_bogus]"),
            1);
  EXPECT_EQ(config->IncludeFeature("velm_feature_ModuleReport"), 0);
  // 0x20 from rsfec plus 0x400 from ModuleReport; the refused name added no bit.
  EXPECT_EQ(engine->Features(), 0x420u);
  EXPECT_EQ(config->ExcludeFeature("velm_feature_rsfec"), 0);
  EXPECT_EQ(engine->TopoForTesting(), nullptr);
  ASSERT_EQ(engine->Realise(), 0);
  CPnTopo* topo = engine->TopoForTesting();
  // With rsfec excluded 0x400 is left, and ecm adds 0x008, giving the 0x408 seen below.
  config->IncludeFeature("velm_feature_ecm");
  // The second Realise() returns -1 and keeps the topology pointer, but -1 does not mean that
  // nothing happened: the realised features have changed.
  EXPECT_EQ(engine->Realise(), -1);
  EXPECT_EQ(engine->TopoForTesting(), topo);
  EXPECT_EQ(engine->RealisedFeatures(), 0x408u) << "the working set is copied all the same";
  config->BeginConfiguration();
  EXPECT_EQ(engine->Features(), 0x408u);
}

// -1 has a fixed text, whereas -9 gets its number appended to the same words. The positive codes 5
// and 6 give Unknown Error, but 0x00020000, also positive, has a text of its own. The codes from
// 0x80000000 up are cast because they do not fit a positive int.
TEST(EngineResultText, Lookup) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-1, "Generic Error"},
               {5, "Unknown Error"},
               {6, "Unknown Error"},
               {-9, "Generic Error -9"},
               {0, "OK"},
               {static_cast<int>(0x80010003u), "Error Creating Audio Renderer"},
               {static_cast<int>(0x80000006u), "Item Not Found"},
               {0x00020000, "Warning PN ooo"}};
  for (const Case& c : cases) EXPECT_STREQ(GetResultText(c.code), c.text) << c.code;
}

TEST(EngineTimer, MethodAndTargetFromTheSignature) {
  // The return type, the virtual keyword and the parameter list are cut away, leaving the
  // qualified name. Without a fourth argument the target is the part after the last ::, here
  // StartEngine; a given one replaces it.
  CSysCalcTimeConsumption t(__FILE__, __LINE__, "virtual int VELM_AACLIB_SDK::CEngine::StartEngine()");
  EXPECT_STREQ(t.Method(), "VELM_AACLIB_SDK::CEngine::StartEngine");
  EXPECT_STREQ(t.Target(), "StartEngine");
  CSysCalcTimeConsumption u(__FILE__, __LINE__, "int Free(int a, char b)", "Given");
  EXPECT_STREQ(u.Method(), "Free");
  EXPECT_STREQ(u.Target(), "Given");
}

TEST_F(EngineTest, ForwardedFailuresAreLoggedWithTheirText) {
  // A topology without a pre-processing node: the microphone cannot be switched.
  velm_test::TopoFakes local;
  velm_test::InstallTopoFakes(&local, &observer);
  // Reads the set, clears two entries and writes it back whole, so the remaining factories still
  // make the local fakes. This has to come before Pn(), which realises the engine.
  TopoNodeFactories f = GetTopoNodeFactories();
  f.prep = nullptr;
  f.netSrc = nullptr;
  SetTopoNodeFactories(f);
  CSpeechEngine* pn = Pn();
  EXPECT_EQ(pn->EnableMic(true), static_cast<int>(0x80000001u));
  // The line quotes the forwarded call and ends with the text for the returned code: 0x80000001
  // reads Null Pointer, and 0x80000003 further down reads Error Building Topo.
  EXPECT_EQ(EngLogged("[ERROR] Engine -- m_pTopo->EnableMic(bEnable) return error [Null Pointer]\n"),
            1);
  EXPECT_EQ(pn->InitEngine(), static_cast<int>(0x80000003u));
  EXPECT_EQ(EngLogged("[ERROR] Engine -- m_pTopo->Init() return error [Error Building Topo]\n"), 1);
  // After the failed InitEngine() the object still answers calls: clearing the sink succeeds and
  // the microphone reads as off.
  EXPECT_EQ(pn->SetNetworkSink(nullptr), 0);
  EXPECT_EQ(pn->IsMicEnabled(), false);
}

}  // namespace
