// Start-up registration of the audio engine: after `registerAVStartup` the talk topology's node
// factories make the real nodes, the gain control is there, the media engine's audio entry
// reaches the one process-wide audio engine instance through the engine's own entry table, and
// the room engine's audio op drives that same engine: speech received as talk packets plays on
// the speaker device (the file backend's output WAV). The SDK's audio control over the room
// engine's audio logic and a real media engine: its play volume and a data source's gain scale
// what the speaker plays, and its quality tips carry the audio engine's own statistics text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/MEServices.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVGSessionPort.h"
#include "av/client/AVStartup.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/VELMInstance.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/common/xpstream.h"
#include "avbase/tests/support/TestMainThread.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/TopoNodes.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/tests/support/SpeechTalk.h"
#include "platform/ComponentRegistry.h"
#include "platform/Settings.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/ToneLevels.h"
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
  avbase_test::TestMainThread::get();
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
  // How closely the played speech follows what came depends on the engine keeping its pace: in
  // the race lane the figure is printed, not judged.
  std::printf("the played speech against the sent: r %.3f at a lag of %d frames, %zu frames\n", r,
              lag, heard.size());
  if (platform_test::kRealTimeJudged) {
    EXPECT_GE(r, 0.8) << "lag " << lag << " frames, " << heard.size() << " frames played";
  }
}

// ---- The SDK's audio control over the room engine's audio logic and a real media engine. ----

// An entered room whose audio logic is the room engine's own (its session port over the logic).
class SdkRoomAudioContext : public morvane::av::AVAudioContext {
 public:
  bool IsContextStarted() override { return true; }
  bool IsRoomEntered() override { return true; }
  bool IsInRoom() override { return true; }
  bool GetAudioLogic(morvane::av::AVGAudioLogic** out) override {
    *out = morvane::av::TryAddRef(port);
    return *out != nullptr;
  }
  bool HasSession() override { return true; }
  morvane::av::AVAudioDeviceMgrImpl* AcquireAudioDeviceMgr() override { return nullptr; }
  morvane::av::AVGAudioLogic* port = nullptr;  // borrowed
};

// The SDK's delegate of the play-mix source (3), whose frames the engine mixes into what plays:
// fills every frame with a sine of amplitude 8,000 at
// the frame's own format; its frequency names the phase the test is in, so the speaker's file
// tells the phases apart whatever the playout latency.
class SdkPlayMixTone : public morvane::av::IAVAudioFrameReceivedDelegate {
 public:
  std::int32_t OnAudioFrameReceived(morvane::av::AudioFrame* frame, std::int32_t) override {
    const int rate = static_cast<int>(frame->desc.sample_rate);
    const int channels = std::max(1, static_cast<int>(frame->desc.channel_num));
    if (frame->data == nullptr || rate <= 0 || frame->desc.bits != 16) return -1;
    auto* out = reinterpret_cast<std::int16_t*>(frame->data);
    const std::size_t samples = frame->data_size / 2 / static_cast<std::size_t>(channels);
    const double step = 2.0 * M_PI * hz.load() / rate;
    for (std::size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<std::int16_t>(8000.0 * std::sin(phase_));
      for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
      phase_ = std::fmod(phase_ + step, 2.0 * M_PI);
    }
    ++frames;
    return 0;
  }
  std::atomic<double> hz{440.0};
  std::atomic<int> frames{0};

 private:
  double phase_ = 0;  // the engine's pump thread only
};

// Start-up's registrations, a media engine from the media engine module's entry with its speaker
// on the file backend, the room engine's audio logic over it, and the SDK's audio control.
class AVStartupSdkAudioTest : public AVStartupAudioTest {
 protected:
  void SetUp() override {
    AVStartupAudioTest::SetUp();
    avbase_test::TestMainThread::get();  // this thread is the SDK's main thread
    outFile_ = (home_ / "sdk_speaker.wav").string();
    platform::Settings::set("velm.audio_backend", "file");
    platform::Settings::set("velm.audio_in_file", "");
    platform::Settings::set("velm.audio_out_file", outFile_);
    morvane::av::IMultiMediaEngine* e = nullptr;
    ASSERT_TRUE(::CreateMultiMediaEngine(u"", &e, 0, false, false, 0));
    ASSERT_NE(e, nullptr);
    engine_ = static_cast<CMultiMediaEngine*>(e);
    engine_->SetSink(&mediaSink_);
    engine_->SetSelfUin((std::uint64_t{9} << 32) | 5007);
    morvane::av::MEStreamSelect select;
    select.micIndex = -1;
    select.speakerIndex = -1;
    engine_->StartStream(4, &select);
    engine_->StartStream(3, &select);
    logic_ = new morvane::av::CAVGAudioLogic;
    ASSERT_TRUE(logic_->Init(engine_, nullptr, nullptr));
    context_ = std::make_shared<SdkRoomAudioContext>();
    context_->port = morvane::av::MakeAudioLogicPort(logic_);
    platform::ComponentRegistry::instance().put<morvane::av::AVAudioContext>(
        morvane::av::kAVAudioContextName, context_);
    ctrl_ = new morvane::av::AVAudioCtrlImpl();
  }
  void TearDown() override {
    Shutdown();
    AVStartupAudioTest::TearDown();
  }
  // Moves the process clock `ms` on, 10 ms at a time, letting the audio engine's pump and the
  // file backend's speaker (both on that clock) take each step.
  void Run(int ms) {
    for (int t = 0; t < ms; t += 10) {
      avbase_test::TestMainThread::get().advanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  // Everything goes; the media engine's release stops the speaker and completes its file.
  void Shutdown() {
    if (ctrl_ != nullptr) {
      ctrl_->UnregistAudioDataCallbackAll();
      ctrl_->Release();
      ctrl_ = nullptr;
    }
    platform::ComponentRegistry::instance().put<morvane::av::AVAudioContext>(
        morvane::av::kAVAudioContextName, nullptr);
    if (context_ && context_->port != nullptr) {
      context_->port->Release();
      context_->port = nullptr;
    }
    if (logic_ != nullptr) {
      logic_->Destroy();
      logic_->Release();
      logic_ = nullptr;
    }
    if (engine_ != nullptr) {
      engine_->Release();
      engine_ = nullptr;
    }
  }

  std::string outFile_;
  lantrel_test::RecordingMediaSink mediaSink_;
  CMultiMediaEngine* engine_ = nullptr;
  morvane::av::CAVGAudioLogic* logic_ = nullptr;
  std::shared_ptr<SdkRoomAudioContext> context_;
  morvane::av::AVAudioCtrlImpl* ctrl_ = nullptr;
};

// The SDK's gain of the play-mix source and its play volume scale what the speaker plays: each
// phase's level in the speaker's file against the first (unity) phase's. The audio engine's
// pump and the file backend's speaker run on the test's manual clock.
TEST_F(AVStartupSdkAudioTest, SdkDataGainAndPlayVolumeScaleWhatTheSpeakerPlays) {
  morvane::av::AVObjectPtr<SdkPlayMixTone> tone;
  tone.Adopt(new SdkPlayMixTone);
  ASSERT_EQ(ctrl_->RegistAudioDataCallback(3, tone.Get()), 0);

  struct Phase {
    const char* what;
    double hz;
    std::function<void()> set;
    double expectedRatio;  // level against the first phase
  };
  const std::vector<Phase> phases = {
      {"unity", 440, [] {}, 1.0},
      {"data gain 0.25", 660, [&] { EXPECT_EQ(ctrl_->SetAudioDataVolume(3, 0.25f), 0); }, 0.25},
      {"play volume 50", 880,
       [&] {
         EXPECT_EQ(ctrl_->SetAudioDataVolume(3, 1.0f), 0);
         ctrl_->SetPlayVolume(50);
       },
       0.5},
  };
  Run(500);
  for (const Phase& p : phases) {
    p.set();
    tone->hz = p.hz;
    Run(1200);
  }
  // What the SDK answers back comes from the engine.
  float gain = 0;
  EXPECT_EQ(ctrl_->GetAudioDataVolume(3, &gain), 0);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  EXPECT_EQ(ctrl_->GetPlayVolume(), 50u);
  EXPECT_GT(tone->frames.load(), 50) << "the engine pulled the SDK's consumer";
  Shutdown();

  peer::audio::WavData heard;
  ASSERT_EQ(peer::audio::readWav(outFile_, &heard), "");
  ASSERT_GE(heard.channels, 1);
  const int rate = heard.sampleRate;
  std::vector<std::int16_t> mono;
  for (std::size_t i = 0; i < heard.samples.size(); i += static_cast<std::size_t>(heard.channels))
    mono.push_back(heard.samples[i]);
  std::vector<double> hz;
  for (const Phase& p : phases) hz.push_back(p.hz);
  std::vector<std::size_t> blocks;
  const std::vector<double> levels = peer::audio::PhaseLevels(mono, rate, hz, &blocks);
  ASSERT_GT(levels[0], 1000.0) << "the unity tone was not played";
  for (std::size_t k = 1; k < phases.size(); ++k) {
    ASSERT_GE(blocks[k], 20u) << phases[k].what;
    const double ratio = levels[k] / levels[0];
    EXPECT_NEAR(ratio, phases[k].expectedRatio, phases[k].expectedRatio * 0.05) << phases[k].what;
  }
}

// The SDK's quality tips carry the audio engine's own statistics text, whole, between the
// device states and the closing line: the media engine's text of the process's one audio engine
// (its version and state), where the SDK's gain on the play-mix source shows with the level the
// engine measured of the SDK's tone (amplitude 8,000 at half gain).
TEST_F(AVStartupSdkAudioTest, QualityTipsCarryTheAudioEnginesStatistics) {
  morvane::av::AVObjectPtr<SdkPlayMixTone> tone;
  tone.Adopt(new SdkPlayMixTone);
  ASSERT_EQ(ctrl_->RegistAudioDataCallback(3, tone.Get()), 0);
  ASSERT_EQ(ctrl_->SetAudioDataVolume(3, 0.5f), 0);
  // The meter keeps the peak of each 100 pulls (2 s); a pull the pump made between the
  // registration and the gain counts in the first, so the level is read from the second.
  Run(3000);
  auto engineText = [&] {
    char text[2048] = {};
    engine_->GetEngineStat(text, static_cast<std::uint32_t>(sizeof text - 1));
    return std::string(text);
  };
  // The clock stands still: a pump step still running may change the meters between the
  // calls, so the tips are taken again until the engine's text is the same around them.
  std::string tips, before, after;
  for (int attempt = 0; attempt < 5; ++attempt) {
    before = engineText();
    tips = ctrl_->GetQualityTips();
    after = engineText();
    if (before == after) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(before, after);
  ASSERT_EQ(tips.rfind("音频部分:\r\n", 0), 0u) << tips;
  const std::string devices = " speaker_state:3\r\n";  // no device manager: state 3
  const std::size_t from = tips.find(devices);
  const std::size_t to = tips.find("其他[AudioCategory=");
  ASSERT_NE(from, std::string::npos) << tips;
  ASSERT_NE(to, std::string::npos) << tips;
  ASSERT_LE(from + devices.size(), to);
  const std::string stat = tips.substr(from + devices.size(), to - from - devices.size());
  EXPECT_EQ(stat, before);
  EXPECT_EQ(stat.rfind("V:Release_Brisa1.9.5-19483 State:E_START ", 0), 0u) << stat;
  const std::string mixToPlay = "\neMixToPlay:On  F:48000_2V:0.500 ";
  const std::size_t at = stat.find(mixToPlay);
  ASSERT_NE(at, std::string::npos) << stat;
  std::istringstream meters(stat.substr(at + mixToPlay.size()));
  int first = 0;
  int level = 0;
  meters >> first >> level;
  EXPECT_GE(level, 3800) << stat;
  EXPECT_LE(level, 4050) << stat;
}

}  // namespace
