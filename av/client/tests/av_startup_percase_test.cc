// Start-up registration of the audio engine: after `registerAVStartup` the talk topology's node
// factories make the real nodes, the gain control is there, the media engine's audio entry
// reaches the one process-wide audio engine instance through the engine's own entry table, and
// the room engine's audio op drives that same engine: speech received as talk packets plays on
// the speaker device (the file backend's output WAV).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/MEServices.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVStartup.h"
#include "av/client/AVWorkerThreadTaskSchedule.h"
#include "av/client/MainThreadTask.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/tests/support/TestMainThread.h"
#include "av/engine/AudioLogic/VELMInstance.h"
#include "av/engine/Common/AVGEnvParam.h"
#include "avbase/common/xpstream.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/TopoNodes.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/tests/support/SpeechTalk.h"
#include "platform/ComponentRegistry.h"
#include "platform/Settings.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/WavFile.h"

namespace {

class AVStartupAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("av_startup_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    morvane::av::registerAVStartup();
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(AVStartupAudioTest, RealNodesAndGainControlAreRegistered) {
  const VELM_AACLIB_SDK::TopoNodeFactories f = VELM_AACLIB_SDK::GetTopoNodeFactories();
  for (bool present :
       {static_cast<bool>(f.netSrc), static_cast<bool>(f.netSink), static_cast<bool>(f.mix),
        static_cast<bool>(f.auxInMix), static_cast<bool>(f.prep), static_cast<bool>(f.jitter),
        static_cast<bool>(f.autoDec), static_cast<bool>(f.aec)}) {
    EXPECT_TRUE(present);
  }
  std::unique_ptr<VELM_AACLIB_SDK::CMixCtl> mix(f.mix());
  ASSERT_NE(mix, nullptr);
  ASSERT_NE(mix->Node(), nullptr);
  mix->SetOutputWeight(60);
  EXPECT_EQ(mix->GetOutputWeight(), 60);
  EXPECT_EQ(mix->GetInputUserId(0), 0u) << "no talker yet";
  EXPECT_NE(VELM_AACLIB_SDK::CreateGainControl(), nullptr);
}

// What the media engine needs from the SDK, filled by start-up: the main thread (its test and
// its post) and the quality report, whose sub-video first picture the decode session reports.
TEST_F(AVStartupAudioTest, TheMediaEngineFindsTheSdksMainThreadAndQualityReport) {
  avclient_test::TestMainThread::get();
  EXPECT_TRUE(morvane::av::MEIsOnMainThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = morvane::av::MEIsOnMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
  bool ran = false;
  std::thread([&] {
    EXPECT_TRUE(morvane::av::MEPostMainThreadTask([&] { ran = morvane::av::MEIsOnMainThread(); }));
  }).join();
  platform::MainLoop* loop = morvane::av::MainThreadLoop();  // the loop the SDK posts to
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->runUntil([&] { return ran; }, std::chrono::seconds(10)));

  auto report = platform::ComponentRegistry::instance().get<morvane::av::IAVReportCallback>(
      morvane::av::kAVQualityReportName);
  ASSERT_NE(report, nullptr);
  report->SetRecvPkgStatus(2, 3);
  EXPECT_EQ(morvane::av::AVQualityReport::GetInstance()->GetRecvPkgStatus(2), 3);
}

TEST_F(AVStartupAudioTest, MediaEngineEntryReachesTheOneEngineInstance) {
  auto& registry = platform::ComponentRegistry::instance();
  ASSERT_NE(registry.get<VELM_AACLIB_SDK::VelmEntryTable>(VELM_AACLIB_SDK::kVelmEntryTableName),
            nullptr);
  auto entry = registry.get<IMEAudioEngineEntry>(kMEAudioEngineEntryName);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->CreateInstanceConfigStr("", 8), nullptr) << "no audio scene 8";
  VELM_AACLIB_SDK::CVELMInstance* a = entry->CreateInstanceConfigStr("", 0);
  ASSERT_NE(a, nullptr);
  VELM_AACLIB_SDK::CVELMInstance* b = entry->CreateInstance();
  EXPECT_EQ(a, b) << "one process-wide instance, counted";
  EXPECT_EQ(VELM_WinDLL_CreateInstance(), a);
  EXPECT_EQ(entry->SetLogCallback(nullptr), 0);
  EXPECT_EQ(VELM_WinDLL_DestroyInstance(a), 0);
  EXPECT_EQ(entry->DestroyInstance(b), 0);
  EXPECT_EQ(entry->DestroyInstance(a), 0);
  // The last reference is gone: a new create makes the engine anew.
  VELM_AACLIB_SDK::CVELMInstance* c = entry->CreateInstance();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(entry->DestroyInstance(c), 0);
}

// The audio op's switch reports, waited for from the test's thread.
class StartupOpSink : public morvane::av::IAudioOpSinkPort {
 public:
  void OnMicOp(bool enabled, std::int32_t code) override { Add("mic", enabled, code); }
  void OnSpeakerOp(bool enabled, std::int32_t code) override { Add("speaker", enabled, code); }
  std::string WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_.size() >= count ? events_[count - 1] : std::string();
  }

 private:
  void Add(const char* what, bool enabled, std::int32_t code) {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(std::string(what) + " " + (enabled ? "1 " : "0 ") + std::to_string(code));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// Returns once everything posted to the AV worker thread before the call has run there.
void StartupWorkerSync() {
  morvane::av::AVWorkerThreadTaskSchedule* worker = nullptr;
  if (!morvane::av::AVWorkerThreadTaskSchedule::GetInstance(&worker)) return;
  // Shared with the probe, which may outlive a wait that timed out.
  struct Probe {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto probe = std::make_shared<Probe>();
  morvane::av::AVMultiThreadObject<morvane::av::AVWorkerThreadTaskSchedule> bound;
  worker->PostTaskAsync(&bound, worker->MakeAsynCall("probe", [probe] {
    std::lock_guard<std::mutex> g(probe->mutex);
    probe->done = true;
    probe->cv.notify_all();
  }));
  {
    std::unique_lock<std::mutex> lock(probe->mutex);
    EXPECT_TRUE(probe->cv.wait_for(lock, std::chrono::seconds(10), [&] { return probe->done; }));
  }
  worker->Release();
}

TEST_F(AVStartupAudioTest, RoomAudioOpPlaysReceivedSpeechThroughTheRealEngine) {
  constexpr std::uint64_t kStudent = (std::uint64_t{9} << 32) | 5005;
  constexpr std::uint32_t kTeacher = 6006;
  peer::audio::Samples speech48;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48), "");
  const peer::audio::Samples speech = peer::audio::resample(speech48, 48000, 16000);
  constexpr int kFrames = 150;  // 3 s
  const std::vector<std::string> packets = velm_test::SpeechTalkPackets(speech, kFrames, kTeacher);
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));

  const std::string outFile = (home_ / "speaker.wav").string();
  platform::Settings::set("velm.audio_backend", "file");
  platform::Settings::set("velm.audio_out_file", outFile);
  morvane::av::AVGAPI_SetSDKEnv(kStudent, 4, 0, morvane::av::xp::strutf16(), 1);

  auto& registry = platform::ComponentRegistry::instance();
  ASSERT_NE(registry.get<morvane::av::IVELMEntry>(morvane::av::kVELMEntryName), nullptr);
  auto factory = morvane::av::GetAVAudioOpFactory();
  ASSERT_NE(factory, nullptr);
  morvane::av::AVObjectPtr<morvane::av::AVAudioOpPort> op;
  op.Adopt(factory->CreateAudioOp());
  morvane::av::AVObjectPtr<StartupOpSink> sink;
  sink.Adopt(new StartupOpSink);
  // The room engine opens and starts the engine, then switches the speaker on.
  ASSERT_TRUE(op->init(0, sink.Get()));
  op->enableSpeaker(true);
  EXPECT_EQ(sink->WaitFor(1), "speaker 1 0");

  // The media engine's side of the same engine hands in every received packet.
  auto media = registry.get<IMEAudioEngineEntry>(kMEAudioEngineEntryName);
  ASSERT_NE(media, nullptr);
  VELM_AACLIB_SDK::CVELMInstance* instance = media->CreateInstanceConfigStr("", 0);
  ASSERT_NE(instance, nullptr);
  VELM_AACLIB_SDK::CSpeechEngine* pn = nullptr;
  instance->QueryInterface("velm_pn", reinterpret_cast<void**>(&pn));
  ASSERT_NE(pn, nullptr);
  EXPECT_TRUE(pn->IsEngineStarted()) << "the room engine's op started it";
  EXPECT_TRUE(pn->IsSpeakerEnabled());
  // The teacher's stream starts a little after the student's engine came up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto next = std::chrono::steady_clock::now();
  for (const std::string& p : packets) {
    std::int32_t delay = 0;
    pn->ReceiveNetPacket(reinterpret_cast<const std::uint8_t*>(p.data()),
                         static_cast<int>(p.size()), kTeacher, 0, &delay, 0);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The op's voice change reaches the same engine's voice changer; 0 switches it off.
  VELM_AACLIB_SDK::CVELMDataInterface* data = nullptr;
  instance->QueryInterface("velm_do", reinterpret_cast<void**>(&data));
  auto* observer = dynamic_cast<VELM_AACLIB_SDK::CVELMDataObserver*>(data);
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(op->setVoiceChangeType(3), 0);
  EXPECT_TRUE(observer->IsVoiceChangeOn());
  EXPECT_EQ(op->setVoiceChangeType(11), -1);
  EXPECT_TRUE(observer->IsVoiceChangeOn()) << "a refused type changes nothing";
  EXPECT_EQ(op->setVoiceChangeType(0), 0);
  EXPECT_FALSE(observer->IsVoiceChangeOn());
  op->uninit();
  EXPECT_EQ(media->DestroyInstance(instance), 0);
  // The op's last release hands its deletion to the worker thread; closures still queued there
  // when the process ends are dropped, so the test waits for it.
  morvane::av::AVWeakPtr<morvane::av::AVAudioOpPort> weakOp(op.Get());
  op.Reset();
  StartupWorkerSync();
  EXPECT_FALSE(weakOp.Lock()) << "the op was deleted on the worker thread";

  peer::audio::WavData played;
  ASSERT_EQ(peer::audio::readWav(outFile, &played), "");
  ASSERT_GE(played.channels, 1);
  peer::audio::Samples first;  // the first channel
  for (std::size_t i = 0; i < played.samples.size(); i += played.channels) {
    first.push_back(played.samples[i]);
  }
  const auto reference = velm_test::Envelope20ms(
      peer::audio::Samples(speech.begin(), speech.begin() + kFrames * 320), 16000);
  const auto heard = velm_test::Envelope20ms(first, played.sampleRate);
  int lag = 0;
  const double r = velm_test::BestLagCorrelation(reference, heard, -50, 100, &lag);
  EXPECT_GE(r, 0.8) << "lag " << lag << " frames, " << heard.size() << " frames played";
}

}  // namespace
