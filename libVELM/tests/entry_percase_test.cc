// The engine's entry points: one engine per process, counted references, the mode and the
// configuration text, the start-up registration. One process per case (the instance is
// process-wide).

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VELMEngineStat.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/tests/support/TopoFakes.h"
#include "platform/ComponentRegistry.h"
#include "platform/Settings.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::mutex gEntryLinesMu;
std::vector<std::string> gEntryLines;
void EntryCapture(const char* line) {
  std::lock_guard<std::mutex> g(gEntryLinesMu);
  gEntryLines.emplace_back(line);
}
int EntryLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gEntryLinesMu);
  int n = 0;
  for (const auto& l : gEntryLines) n += l.find(text) != std::string::npos;
  return n;
}

int TaskCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings::set("velm.audio_backend", "null");
    WinDLL_SetLogCallback(&EntryCapture);
    velm_test::InstallTopoFakes(&fakes, &observer);
  }
  void TearDown() override {
    velm_test::RemoveTopoFakes();
    WinDLL_SetLogCallback(nullptr);
  }
  velm_test::TopoFakes fakes;
  velm_test::TopoObserver observer;
};

TEST_F(EntryTest, CreateAndDestroyCases) {
  struct Step {
    const char* what;
    const char* config;
    std::uint32_t mode;
    bool destroy;
    bool expectInstance;
    int refAfter;
    bool mixAfter;
  };
  // One engine, counted: creates share it, destroys give references back.
  const Step steps[] = {
      {"mode 8 refused", nullptr, 8, false, false, 0, true},
      {"first create", "", 0, false, true, 1, true},
      {"other letter case", "notmixwithothers", 1, false, true, 2, true},
      {"second create switches the mix off", "NotMixWithOthers", 7, false, true, 3, false},
      {"mode 8 leaves the count", "NotMixWithOthers", 8, false, false, 3, false},
      {"destroy", nullptr, 0, true, true, 2, false},
      {"destroy", nullptr, 0, true, true, 1, false},
      // The engine's teardown resets the engine state.
      {"last destroy", nullptr, 0, true, false, 0, true},
      {"destroy at zero", nullptr, 0, true, false, 0, true},
  };
  CVELMInstance* first = nullptr;
  for (const Step& s : steps) {
    if (s.destroy) {
      EXPECT_EQ(VELM_WinDLL_DestroyInstance(first), 0) << s.what;
    } else {
      CVELMInstance* instance = VELM_WinDLL_CreateInstanceConfigStr(s.config, s.mode);
      EXPECT_EQ(instance != nullptr, s.expectInstance) << s.what;
      if (first == nullptr) first = instance;
      if (instance != nullptr) EXPECT_EQ(instance, first) << s.what;
    }
    EXPECT_EQ(EntryLogged("instance_ref:" + std::to_string(s.refAfter)) > 0, true) << s.what;
    EXPECT_EQ(CVELMEngineStat::GetInstance()->IsMix(), s.mixAfter) << s.what;
  }
  EXPECT_EQ(EntryLogged("Switch to eVelmMediaPlayback,future to do"), 1);
  EXPECT_EQ(EntryLogged("VELM_WinDLL_DestroyInstance without an instance"), 1);
  // After the last destroy a new engine is built.
  CVELMInstance* again = VELM_WinDLL_CreateInstance();
  ASSERT_NE(again, nullptr);
  void* pn = nullptr;
  EXPECT_EQ(again->QueryInterface("velm_pn", &pn), 0);
  ASSERT_NE(pn, nullptr);
  EXPECT_EQ(static_cast<CSpeechEngine*>(pn)->InitEngine(), 0);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(again), 0);
}

// The media engine's order of calls, then received talk packets through the engine's gate, the
// demultiplexer, the FEC decoder and the depacketiser to the jitter buffer, the decoder and the
// mixer input of the talker's channel.
TEST_F(EntryTest, ReceivedTalkPacketsReachTheMixer) {
  const int threadsBefore = TaskCount();
  velm_test::RecordingNotify notify;
  CVELMInstance* instance = VELM_WinDLL_CreateInstanceConfigStr("", 0);
  ASSERT_NE(instance, nullptr);
  CSpeechEngine* pn = nullptr;
  ASSERT_EQ(instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn)), 0);
  ASSERT_EQ(pn->InitEngine(), 0);
  EXPECT_EQ(pn->SetUserID(1234, 0), 0);
  EXPECT_EQ(pn->SetPreferredAudioFormat(16000, 1), 0);
  EXPECT_EQ(pn->SetBitRate(20000, false), 0);
  EXPECT_EQ(pn->SetCodec(0x1006, false), 0);
  EXPECT_EQ(pn->SetPacketSpan(20), 0);
  EXPECT_EQ(pn->SetSpeechNotify(&notify), 0);
  CSpeakerControl* spk = nullptr;
  CMicControl* mic = nullptr;
  EXPECT_EQ(pn->GetSpeakerControl(&spk), 0);
  EXPECT_EQ(pn->GetMicControl(&mic), 0);
  ASSERT_EQ(pn->StartEngine(), 0);
  EXPECT_EQ(pn->EnableRecvStat(1), 0);
  EXPECT_EQ(pn->EnableMic(true), 0);
  EXPECT_EQ(pn->EnableSpeaker(true), 0);
  EXPECT_EQ(fakes.netSink->inputInfo.value[0], 1234) << "the user id reaches the network sink";
  // The device paths report ready.
  pn->OnEngineEvent(1004, 0, 0);
  pn->OnEngineEvent(1005, 0, 0);
  fakes.netSrc->forward = true;
  for (const auto& p : peer::velm::talkStream(555, 0, 5, 0)) {
    EXPECT_EQ(pn->ReceiveNetPacket(reinterpret_cast<const std::uint8_t*>(p.bytes.data()),
                                   static_cast<int>(p.bytes.size()), 555, 0, nullptr, 0),
              0);
  }
  int inputsOnChannel0 = 0;
  {
    std::lock_guard<std::mutex> g(fakes.mix->mu);
    for (int pin : fakes.mix->inputPins) inputsOnChannel0 += pin == 0;
  }
  EXPECT_GE(inputsOnChannel0, 5) << "every talk frame reached mixer input 0";
  const auto events = notify.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].event, 7);
  EXPECT_EQ(events[1].event, 6);
  EXPECT_EQ(events[2], (velm_test::RecordingNotify::Event{1, 555, 1})) << "the talker entered";
  // The media engine's teardown.
  EXPECT_EQ(pn->Reserved27(), -1);
  EXPECT_EQ(pn->StopEngine(), 0);
  EXPECT_EQ(pn->SetNetworkSink(nullptr), 0);
  EXPECT_EQ(pn->SetSpeechNotify(nullptr), 0);
  EXPECT_EQ(pn->UninitEngine(), 0);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(instance), 0);
  // The race lane's sanitizer starts a thread of its own meanwhile: counted outside it only.
  if (platform_test::kRealTimeJudged) {
    EXPECT_EQ(TaskCount(), threadsBefore) << "no engine thread is left";
  }
}

// The slots connected at creation: the observer's source switch re-applies the microphone and
// the VAD request, the engine state's play value becomes the network source's play delay.
TEST_F(EntryTest, CreationConnectsTheObserverAndPlayValueSlots) {
  CVELMInstance* instance = VELM_WinDLL_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CSpeechEngine* pn = nullptr;
  ASSERT_EQ(instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn)), 0);
  ASSERT_EQ(pn->EnableVAD(true), 0);
  ASSERT_EQ(pn->EnableMic(false), 0);
  observer.captureData = true;
  observer.SetDataSrc(1, true);
  EXPECT_FALSE(fakes.prep->vad) << "external capture data switches the VAD off";
  EXPECT_TRUE(fakes.prep->sendSwitch) << "and keeps sending with the microphone off";
  observer.captureData = false;
  observer.SetDataSrc(1, false);
  EXPECT_TRUE(fakes.prep->vad) << "the request comes back";
  CVELMEngineStat::GetInstance()->ReportPlayValue(55);
  EXPECT_EQ(fakes.netSrc->playDelay, 55);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(instance), 0);
  // After the teardown neither signal reaches an engine.
  observer.SetDataSrc(1, true);
  CVELMEngineStat::GetInstance()->ReportPlayValue(66);
}

// Without a stand-in port the engine's first create brings the data observer, whose data
// interface the engine hands out as "velm_do"; the last destroy gives it back.
TEST_F(EntryTest, EngineHoldsTheDataObserverFromFirstCreateToLastDestroy) {
  CObserverPort::SetInstance(nullptr);
  EXPECT_EQ(CVELMDataObserver::GetInstance(), nullptr);
  CVELMInstance* instance = VELM_WinDLL_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CVELMDataObserver* observerOfEngine = CVELMDataObserver::GetInstance();
  ASSERT_NE(observerOfEngine, nullptr);
  EXPECT_EQ(CObserverPort::GetInstance(), observerOfEngine) << "the nodes' port";
  void* data = nullptr;
  ASSERT_EQ(instance->QueryInterface("velm_do", &data), 0);
  EXPECT_EQ(data, static_cast<CVELMDataInterface*>(observerOfEngine));
  void* effect = reinterpret_cast<void*>(1);
  EXPECT_EQ(instance->QueryInterface("velm_EFFECT", &effect), 0);
  EXPECT_EQ(effect, static_cast<CVELMEffectInterface*>(&observerOfEngine->Players()));
  EXPECT_EQ(VELM_WinDLL_CreateInstance(), instance);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(instance), 0);
  EXPECT_EQ(CVELMDataObserver::GetInstance(), observerOfEngine) << "one engine reference left";
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(instance), 0);
  EXPECT_EQ(CVELMDataObserver::GetInstance(), nullptr);
  EXPECT_EQ(CObserverPort::GetInstance(), nullptr);
  EXPECT_EQ(EntryLogged("CVELMDataObserver [CreateInstance] exit, ins_count_: 1"), 1);
  EXPECT_EQ(EntryLogged("CVELMDataObserver [DestroyInstance] exit, ins_count_: 0"), 1);
}

TEST_F(EntryTest, StartUpRegistersTheEntryTable) {
  RegisterVelmEntryPoints();
  auto table = platform::ComponentRegistry::instance().get<VelmEntryTable>(kVelmEntryTableName);
  ASSERT_NE(table, nullptr);
  CVELMInstance* instance = table->createInstanceConfigStr("", 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(table->createInstance(), instance);
  EXPECT_EQ(table->destroyInstance(instance), 0);
  EXPECT_EQ(table->destroyInstance(instance), 0);
  EXPECT_EQ(table->setLogCallback(nullptr), 0);
  platform::ComponentRegistry::instance().remove(kVelmEntryTableName);
}

}  // namespace
