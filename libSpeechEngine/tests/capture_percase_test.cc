// The microphone node on the WAV-file device (48 kHz mono) under the manual process clock: frame
// size, rate, stamps and flags, the first-frame backlog drop, chunking, gains, the device list,
// restart and end of stream, and the meter's clearing of a device error. Each case runs in a
// process of its own (the device object is a singleton).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Clock.h"
#include "tests/peer/audio/WavFile.h"

namespace VELM_AACLIB_SDK {
namespace {

// Hands out graph buffers and records what the node delivers; counts graph events.
class CaptureGraph final : public CParserNotify, public CParserEventNotify {
 public:
  struct Frame {
    std::int32_t length;
    std::uint32_t flags;
    std::int64_t mediaTime;
    bool hasType;
  };
  int GetOutputBuffer(int, CDatBuf** out) override {
    if (refuse) return -1;
    return pool_.Take(out);
  }
  int DeliverOutput(int, CDatBuf* b) override {
    std::unique_lock<std::mutex> g(mu);
    frames.push_back({b->m_nLength, b->m_uFlags, b->m_llMediaTime, b->m_pStrmType != nullptr});
    cv.notify_all();
    // A slow graph: a held delivery returns once let go.
    cv.wait_for(g, std::chrono::seconds(20), [&] { return !held || letGo > 0; });
    if (held && letGo > 0) --letGo;
    return 0;
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> g(mu);
    held = on;
    cv.notify_all();
  }
  void LetOneGo() {
    std::lock_guard<std::mutex> g(mu);
    ++letGo;
    cv.notify_all();
  }
  std::size_t FrameCount() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
  // Copies for the test thread: the node's thread goes on delivering.
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> g(mu);
    return frames;
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  int GetInputBuffer(int, CDatBuf**) override { return -1; }
  int PullInput(int, CDatBuf*, int) override { return -1; }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }
  int Notify(int event, std::intptr_t, std::intptr_t) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(event);
    cv.notify_all();
    return 0;
  }
  bool WaitFrames(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
  bool WaitEvents(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Frame> frames;  // guarded by mu
  std::vector<int> events;    // guarded by mu
  std::atomic<bool> refuse{false};
  bool held = false;  // guarded by mu
  int letGo = 0;      // guarded by mu

 private:
  testing::PooledBuffers pool_{3840};
};

// Records the loopback writes the capture node makes.
class LoopbackObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsSrcOn(int src) override { return src == 9 || (src == 6 && voiceSource); }
  int WriteLoopbackSamples(const std::int16_t*, int samples, int, int) override {
    writes.push_back(samples);
    return 0;
  }
  bool voiceSource = false;
  std::vector<int> writes;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CEngineStatPort::SetInstance(&stat_);
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-cap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    unit_ = AudioUnitGenericImpl::GetInstance();
    ctx_.m_pEventSink = &graph_;
  }
  void TearDown() override {
    delete node_;
    unit_->ClearAllState();
    CObserverPort::SetInstance(nullptr);
    CEngineStatPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Seconds of a 440-Hz tone at 48 kHz mono as the microphone's file.
  void UseToneFile(int seconds) {
    std::vector<std::int16_t> pcm(std::size_t(48000) * seconds);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = std::int16_t(10000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    }
    const std::string path = (dir_ / "mic.wav").string();
    ASSERT_TRUE(peer::audio::writeWav(path, 1, 48000, pcm));
    platform::audio::Config config;
    config.backend = platform::audio::BackendKind::kFile;
    config.inFile = path;
    unit_->SetDeviceConfig(config);
  }
  void MakeNode() {
    node_ = CAudioUnitCapture::Create();
    ASSERT_NE(node_, nullptr);
    node_->SetNotify(&graph_);
    node_->AttachContext(&ctx_);
    ASSERT_EQ(node_->SetOutputFormat(48000, 1), 0);
  }
  // Starts the node and waits until its thread runs the device.
  void Start(std::size_t startsSoFar) {
    ASSERT_EQ(node_->BeforeStartParser(), 0);
    ASSERT_EQ(node_->AfterStartParser(), 0);
    ASSERT_TRUE(graph_.WaitEvents(startsSoFar + 1));
  }
  // One device period, then waits for the frame it makes.
  void Period() {
    const std::size_t before = graph_.FrameCount();
    clock_.advanceMs(20);
    unit_->FlushDevicesForTesting();
    ASSERT_TRUE(graph_.WaitFrames(before + 1));
  }

  platform::ManualClock clock_;
  testing::FakeEngineStat stat_;
  testing::LogCollector log_;
  CaptureGraph graph_;
  CStrmCtx ctx_;
  std::filesystem::path dir_;
  AudioUnitGenericImpl* unit_ = nullptr;
  CAudioUnitCapture* node_ = nullptr;
};

TEST_F(CaptureTest, DeliversStampedTwentyMillisecondFramesAndEndsWithEos) {
  UseToneFile(2);
  MakeNode();
  Start(0);
  EXPECT_EQ(graph_.Events(), std::vector<int>{1004});
  for (int i = 0; i < 50; ++i) Period();  // one second
  ASSERT_EQ(graph_.Frames().size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const CaptureGraph::Frame f = graph_.Frames()[i];
    EXPECT_EQ(f.length, 1920);
    EXPECT_EQ(f.flags & ~std::uint32_t(DATBUF_FLAG_TYPE), 0x200Cu);
    EXPECT_EQ(f.hasType, i == 0);
    EXPECT_EQ((f.flags & DATBUF_FLAG_TYPE) != 0, i == 0);
    if (i > 0) EXPECT_EQ(f.mediaTime - graph_.Frames()[i - 1].mediaTime, 200000);
  }
  EXPECT_EQ(stat_.pcmTypes.back().kind, 5);
  EXPECT_EQ(stat_.pcmTypes.back().sampleRate, 48000);
  ASSERT_EQ(node_->BeforeStopParser(), 0);
  ASSERT_EQ(graph_.Frames().size(), 51u);
  EXPECT_EQ(graph_.Frames().back().flags, std::uint32_t(DATBUF_FLAG_EOS));
  EXPECT_EQ(graph_.Frames().back().length, 0);
  EXPECT_FALSE(unit_->IsInitialised());

  // A restart: the first buffer carries the type again, media time goes on forward.
  const std::int64_t lastTime = graph_.Frames()[49].mediaTime;
  Start(1);
  for (int i = 0; i < 3; ++i) Period();
  ASSERT_EQ(graph_.Frames().size(), 54u);
  EXPECT_TRUE(graph_.Frames()[51].flags & DATBUF_FLAG_TYPE);
  EXPECT_FALSE(graph_.Frames()[52].flags & DATBUF_FLAG_TYPE);
  EXPECT_GT(graph_.Frames()[51].mediaTime, lastTime);
  EXPECT_EQ(graph_.Frames()[53].mediaTime - graph_.Frames()[52].mediaTime, 200000);
  ASSERT_EQ(node_->BeforeStopParser(), 0);
}

TEST_F(CaptureTest, NoGraphBufferEndsThePassAndTheNextWakeUpDelivers) {
  UseToneFile(1);
  MakeNode();
  Start(0);
  graph_.refuse = true;
  clock_.advanceMs(20);
  unit_->FlushDevicesForTesting();
  for (int i = 0; i < 2000 && node_->MissedBuffersForTesting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(node_->MissedBuffersForTesting(), 1);  // one try per wake-up, no spinning
  EXPECT_TRUE(graph_.Frames().empty());
  graph_.refuse = false;
  Period();  // the frame left in the ring goes out with the new one
  ASSERT_TRUE(graph_.WaitFrames(2));
  EXPECT_EQ(graph_.Frames().size(), 2u);
  ASSERT_EQ(node_->BeforeStopParser(), 0);
}

// A capture behind its device never uses its data up: a format request made during a pass gets
// the lock after the frame in hand, and the frames left go with the next pass.
TEST_F(CaptureTest, AControlThreadGetsTheLockBetweenTwoFramesOfAPass) {
  UseToneFile(2);
  MakeNode();
  Start(0);
  Period();  // the first frame, which drops any backlog
  graph_.Hold(true);
  for (int i = 0; i < 10; ++i) {  // ten device periods
    clock_.advanceMs(20);
    unit_->FlushDevicesForTesting();
  }
  ASSERT_TRUE(graph_.WaitFrames(2));  // the pass is in the graph with the second
  std::future<int> format =
      std::async(std::launch::async, [this] { return node_->SetOutputFormat(48000, 1); });
  for (int i = 0; i < 2000 && node_->ControlWaitingForTesting() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(node_->ControlWaitingForTesting(), 1);
  graph_.LetOneGo();  // the second frame leaves the graph; the next would be held
  EXPECT_EQ(format.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  graph_.Hold(false);
  EXPECT_EQ(format.get(), 0);
  Period();
  ASSERT_TRUE(graph_.WaitFrames(12)) << graph_.FrameCount();  // nothing lost: the nine left and the new one
  EXPECT_EQ(graph_.FrameCount(), 12u);
  ASSERT_EQ(node_->BeforeStopParser(), 0);
}

TEST_F(CaptureTest, FirstFrameDropsBacklogLaterFramesNever) {
  unit_->SetDeviceConfig(platform::audio::Config{});
  MakeNode();
  ASSERT_EQ(node_->OpenCapture(), 0);
  std::vector<std::int16_t> pcm(960, 100);
  AudioUnitBufferList list{1, {1, 1920, pcm.data()}};
  auto feed = [&](int periods) {
    for (int i = 0; i < periods; ++i) node_->OnAudioUnitCallback(nullptr, 0, 1, 960, &list, false);
  };
  std::vector<std::uint8_t> frame(1920);
  EXPECT_EQ(node_->FillBuffer(frame.data(), 1920, nullptr, nullptr), 0);  // nothing yet
  feed(3);
  EXPECT_EQ(node_->FillBuffer(frame.data(), 1920, nullptr, nullptr), 1920);
  EXPECT_EQ(node_->GetBufferedBytes(), 0);
  feed(3);
  EXPECT_EQ(node_->FillBuffer(frame.data(), 1920, nullptr, nullptr), 1920);
  EXPECT_EQ(node_->GetBufferedBytes(), 3840);
  node_->CloseCapture();
}

TEST_F(CaptureTest, CallbackGoesToTheRingWholeUnlessVoiceSourceIsOn) {
  LoopbackObserver observer;
  CObserverPort::SetInstance(&observer);
  unit_->SetDeviceConfig(platform::audio::Config{});
  MakeNode();
  ASSERT_EQ(node_->OpenCapture(), 0);
  std::vector<std::int16_t> pcm(960, 100);
  AudioUnitBufferList list{1, {1, 1920, pcm.data()}};
  node_->OnAudioUnitCallback(nullptr, 0, 1, 960, &list, false);
  EXPECT_EQ(observer.writes, std::vector<int>{960});
  EXPECT_EQ(node_->GetBufferedBytes(), 1920);
  observer.voiceSource = true;
  node_->OnAudioUnitCallback(nullptr, 0, 1, 960, &list, false);
  EXPECT_EQ(observer.writes, (std::vector<int>{960, 480, 480}));
  EXPECT_EQ(node_->GetBufferedBytes(), 3840);
  node_->CloseCapture();
}

TEST_F(CaptureTest, OverrunsDropTheOldestBytes) {
  unit_->SetDeviceConfig(platform::audio::Config{});
  MakeNode();
  ASSERT_EQ(node_->OpenCapture(), 0);
  // 55 callbacks of 20 ms: the ring keeps the newest second.
  std::vector<std::int16_t> pcm(960);
  AudioUnitBufferList list{1, {1, 1920, pcm.data()}};
  for (int i = 0; i < 55; ++i) {
    std::fill(pcm.begin(), pcm.end(), std::int16_t(i));
    node_->OnAudioUnitCallback(nullptr, 0, 1, 960, &list, false);
  }
  EXPECT_EQ(node_->GetBufferedBytes(), 96000);
  EXPECT_EQ(node_->RingDroppedBytesForTesting(), 5 * 1920);
  node_->CloseCapture();
}

TEST_F(CaptureTest, GainsVolumesAndDeviceList) {
  unit_->SetDeviceConfig(platform::audio::Config{});
  MakeNode();
  // The base's software gain saturates instead of wrapping.
  CDatBuf* buf = nullptr;
  ASSERT_EQ(graph_.GetOutputBuffer(0, &buf), 0);
  auto* s = reinterpret_cast<std::int16_t*>(buf->GetData());
  s[0] = -20000;
  s[1] = 20000;
  s[2] = 100;
  buf->m_nLength = 6;
  node_->SetSoftGain(2.0f);
  node_->CAudCapBase::ProcessCaptured(buf);
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[1], 32767);
  EXPECT_EQ(s[2], 200);
  // The node's own gain from the hardware volume.
  node_->SetHwVolume(32768);
  node_->ProcessCaptured(buf);
  EXPECT_EQ(s[2], 100);
  std::uint32_t level = 0;
  node_->SetHwVolume(70000);
  node_->GetHwVolume(&level);
  EXPECT_EQ(level, 65535u);
  buf->Release();

  char name[32], id[8];
  EXPECT_EQ(node_->GetDevName(0, name, sizeof name, id, sizeof id), 0);
  EXPECT_STREQ(name, "Default Microphone");
  EXPECT_STREQ(id, "Default");  // cut to its buffer
  EXPECT_EQ(node_->GetDevName(1, name, sizeof name, id, sizeof id), -1);
  EXPECT_EQ(log_.Count("[ERROR][AUCap] Index out of range."), 1);
  EXPECT_EQ(node_->SelDev(1), 0);
  EXPECT_EQ(log_.Count("Only one device"), 1);
  std::int32_t count = 0;
  EXPECT_EQ(node_->GetDevCnt(&count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(CaptureTest, FiveHeardMeterWindowsClearTheDeviceError) {
  UseToneFile(11);
  MakeNode();
  VelmSetDeviceErrorBits(0x00000400);
  Start(0);
  for (int i = 0; i < 500; ++i) Period();  // five 2-s windows
  EXPECT_EQ(VelmDeviceErrorCode(), 0u);
  ASSERT_FALSE(stat_.errCodes.empty());
  EXPECT_EQ(stat_.errCodes.back(), 0);
  ASSERT_FALSE(stat_.meters.empty());
  EXPECT_EQ(stat_.meters.back().first, 5);
  EXPECT_GT(stat_.meters.back().second[4], 9000);
  ASSERT_EQ(node_->BeforeStopParser(), 0);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
