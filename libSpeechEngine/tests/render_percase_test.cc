// The speaker node on the WAV-file device under the manual process clock (render ready, bit-exact
// playout after it, the leftover buffer), and the render base's push mode on a recording device
// (pre-fill, end of stream, positions, mute, modes). Each case runs in a process of its own (the
// device object is a singleton).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"
#include "libStreamFramework/Topo.h"
#include "platform/Clock.h"
#include "platform/Signal.h"
#include "tests/peer/audio/WavFile.h"

namespace VELM_AACLIB_SDK {
namespace {

// The value depends on the index alone, so a test can recompute any expected sample exactly. One
// period is 48 samples, and the cast drops the fraction instead of rounding.
std::int16_t SineAt(std::int64_t i) {
  return std::int16_t(12000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
}

// The graph upstream of the speaker: every pull gives the next 20 ms of a 1-kHz sine.
class SineUpstream final : public CParserNotify, public CParserEventNotify {
 public:
  // Buffers come from pool_, whose size of 1920 bytes is exactly what PullInput fills.
  int GetInputBuffer(int, CDatBuf** out) override { return pool_.Take(out); }
  // Writes 960 samples of two bytes, which is 20 ms of mono at 48 kHz. next_ runs on from pull to
  // pull, so a lost or repeated pull would shift every later sample and break the bit-exact
  // comparison.
  int PullInput(int, CDatBuf* b, int) override {
    auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
    for (int i = 0; i < 960; ++i) s[i] = SineAt(next_++);
    b->m_nLength = 1920;
    return 0;
  }
  // The calls of the push direction fail, because this fake serves a node that pulls.
  int DeliverOutput(int, CDatBuf*) override { return -1; }
  int GetOutputBuffer(int, CDatBuf**) override { return -1; }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }
  // Records the event number and drops both arguments. The lock lets a test read the list while
  // another thread reports.
  int Notify(int event, std::intptr_t, std::intptr_t) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(event);
    return 0;
  }
  // Returns a copy made under the lock, so the caller can compare it while further events arrive.
  std::vector<int> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }

 private:
  std::mutex mu;
  std::vector<int> events;
  std::int64_t next_ = 0;
  testing::PooledBuffers pool_{1920};
};

// Fixture that joins the node, the file device and a clock that moves when a test says so.
// StartNode drives a node without a graph, Period lets device time pass, and Played ends the run
// and returns the recorded samples.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock and the statistics port are installed before the unit is fetched and configured,
    // so both are in place for whatever the unit does from here on.
    platform::Clock::setProcessClockForTesting(&clock_);
    CEngineStatPort::SetInstance(&stat_);
    // The process id keeps cases that run at the same time from sharing a speaker file.
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-rnd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    unit_ = AudioUnitGenericImpl::GetInstance();
    platform::audio::Config config;
    config.backend = platform::audio::BackendKind::kFile;
    config.outFile = (dir_ / "speaker.wav").string();
    unit_->SetDeviceConfig(config);
    // Events sent through the context land in the same list as those sent to the node's notify
    // object.
    ctx_.m_pEventSink = &upstream_;
  }
  void TearDown() override {
    // The node goes before the unit's state is cleared. A null node_ is fine here, and a test that
    // deletes its node itself must set the pointer to null.
    delete node_;
    unit_->ClearAllState();
    CEngineStatPort::SetInstance(nullptr);
    // Both process-wide pointers refer to members of this fixture, so they have to be withdrawn
    // before the fixture is destroyed.
    platform::Clock::setProcessClockForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Does by hand what a graph would do: context, pull mode, input type, then the two start steps
  // in their order. It returns with the node in RND_STARTED, so the first Period already counts as
  // playing time.
  void StartNode() {
    node_ = CAudioUnitRender::Create();
    ASSERT_NE(node_, nullptr);
    node_->SetNotify(&upstream_);
    node_->AttachContext(&ctx_);
    ASSERT_EQ(node_->SetInputStrmMode(0, STRM_MODE_PULL), 0);
    CPCMStrmType* type = nullptr;
    CPCMStrmType::CreateWithFormat(&type, 48000, 1, 16, 200000);
    ASSERT_EQ(node_->SetInputType(0, type), 0);
    // Gives back the reference that this function got from CreateWithFormat; nothing below uses
    // the type.
    type->Release();
    ASSERT_EQ(node_->BeforeStartParser(), 0);
    ASSERT_EQ(node_->AfterStartParser(), 0);
    // The state changes on another thread, so this waits in real time, for up to 2000 * 5 ms = 10
    // s. The manual clock stands still meanwhile, and no device period is used up.
    for (int i = 0; i < 2000 && node_->GetState() != RND_STARTED; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the render thread's start
    }
    ASSERT_EQ(node_->GetState(), RND_STARTED);
  }
  // Moves the clock first and flushes afterwards, so the checks after the call see the effect of
  // the callbacks that fell due. The default of 20 ms matches one source buffer of 960 samples.
  void Period(int ms = 20) {
    clock_.advanceMs(ms);
    unit_->FlushDevicesForTesting();
  }
  // Stops the node and closes the device, then reads what the speaker file holds (with a
  // reader of its own, so the file's header is checked too).
  std::vector<std::int16_t> Played() {
    // In the graph test the node has already been through topo.Stop() when this runs.
    if (node_ != nullptr) node_->BeforeStopParser();
    unit_->ClearAllState();
    peer::audio::WavData wav;
    const std::string error = peer::audio::readWav((dir_ / "speaker.wav").string(), &wav);
    EXPECT_EQ(error, "");
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.channels, 1);
    return wav.samples;
  }

  platform::ManualClock clock_;
  testing::FakeEngineStat stat_;
  testing::LogCollector log_;
  SineUpstream upstream_;
  CStrmCtx ctx_;
  std::filesystem::path dir_;
  // Points to the singleton, which the fixture does not own.
  AudioUnitGenericImpl* unit_ = nullptr;
  // Owned by the fixture and deleted in TearDown.
  CAudioUnitRender* node_ = nullptr;
};

// Five periods (100 ms) bring silence and no pull. The sixth reports event 1005 and already
// carries the first source samples, so sample 5 * 960 = 4800 of the file must be SineAt(0).
TEST_F(RenderTest, SilenceUntilReadyThenTheSourceBitExact) {
  StartNode();
  for (int i = 0; i < 5; ++i) Period();
  EXPECT_TRUE(upstream_.Events().empty());
  EXPECT_EQ(node_->PullsForTesting(), 0);
  Period();
  EXPECT_EQ(upstream_.Events(), std::vector<int>{1005});
  for (int i = 0; i < 10; ++i) Period();
  const std::vector<std::int16_t> played = Played();
  // 5 silent periods, the one that reports ready and 10 more make 16 periods of 960 samples;
  // another count means a period was dropped or written twice.
  ASSERT_EQ(played.size(), 16u * 960);
  for (std::size_t i = 0; i < 5 * 960; ++i) ASSERT_EQ(played[i], 0) << i;
  for (std::size_t i = 5 * 960; i < played.size(); ++i) {
    ASSERT_EQ(played[i], SineAt(std::int64_t(i - 5 * 960))) << i;
  }
}

// A pull-mode source of the same 1-kHz sine, for a real graph.
class SineSource final : public CParserBase {
 public:
  SineSource() : CParserBase("sine") {}
  // The comma expression stores the count and then returns 0 for success.
  int GetInputCount(int* c) override { return *c = 0, 0; }
  int GetOutputCount(int* c) override { return *c = 1, 0; }
  int GetInputAvailableType(int, int, CParStrmType**) override { return -1; }
  int SetInputType(int, const CParStrmType*) override { return -1; }
  // Offers a single type. Any index above 0 ends the caller's enumeration, and the reference to
  // the new type passes to the caller, since it is not released here.
  int GetOutputAvailableType(int, int index, CParStrmType** out) override {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    CPCMStrmType* t = nullptr;
    CPCMStrmType::CreateWithFormat(&t, 48000, 1, 16, 200000);
    *out = t;
    return 0;
  }
  int SetOutputType(int, const CParStrmType*) override { return 0; }
  int GetOutputStrmMode(int, int index, int* mode) override {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = STRM_MODE_PULL;
    return 0;
  }
  int SetOutputStrmMode(int, int mode) override { return mode == 0 || mode == 2 ? 0 : -1; }
  int ProcessInput(int, CDatBuf*) override { return -1; }
  // Fills buffers just as SineUpstream does, starting at index 0, so both playout tests can expect
  // the same samples.
  int ProcessOutput(int, CDatBuf* b) override {
    auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
    for (int i = 0; i < 960; ++i) s[i] = SineAt(next_++);
    b->m_nLength = 1920;
    return 0;
  }
  int GetInputStreamInfo(int, StrmInfo*) override { return -1; }
  // The 1920 is the number of bytes that ProcessOutput writes; the two have to change together.
  int GetOutputStreamInfo(int, StrmInfo* info) override {
    *info = StrmInfo{4, 1920, 0};
    return 0;
  }
  int StartParser() override { return 0; }
  int StopParser() override { return 0; }
  int GetParserFlags() override { return PARSER_FLAG_SOURCE; }

 private:
  std::int64_t next_ = 0;
};

// Runs the timeline of the previous test through a real graph: 16 periods, the first 5 silent. The
// tee must neither alter, drop nor delay samples for the comparison to hold.
TEST_F(RenderTest, SineThroughTeeIsPlayedBitExact) {
  CTopo topo;  // the nodes' context: it outlives them
  node_ = CAudioUnitRender::Create();
  SineSource sine;
  CTee tee(1);
  ASSERT_EQ(topo.Init(), 0);
  // Here upstream_ just collects events; the audio comes from the SineSource node.
  topo.SetEventSink(&upstream_);
  CTopoNode* ns = topo.AddNode(&sine);
  CTopoNode* nt = topo.AddNode(&tee);
  CTopoNode* nr = topo.AddNode(node_);
  ASSERT_EQ(topo.Link(nt, nr, nullptr, 0), 0);
  ASSERT_EQ(topo.Link(ns, nt, nullptr, 0), 0);
  ASSERT_EQ(topo.Start(), 0);
  for (int i = 0; i < 2000 && node_->GetState() != RND_STARTED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(node_->GetState(), RND_STARTED);
  for (int i = 0; i < 16; ++i) Period();
  EXPECT_EQ(upstream_.Events(), std::vector<int>{1005});
  topo.Stop();
  const std::vector<std::int16_t> played = Played();
  ASSERT_EQ(played.size(), 16u * 960);
  for (std::size_t i = 0; i < 5 * 960; ++i) ASSERT_EQ(played[i], 0) << i;
  for (std::size_t i = 5 * 960; i < played.size(); ++i) {
    ASSERT_EQ(played[i], SineAt(std::int64_t(i - 5 * 960))) << i;
  }
  topo.Uninit();
  // topo is a local and is gone before TearDown runs, so the node must be deleted here while its
  // context still exists. Clearing the pointer keeps TearDown from deleting it again.
  delete node_;
  node_ = nullptr;
}

TEST_F(RenderTest, LongGapReportsReadyAtOnceAndLeftoverServesHalfPeriods) {
  StartNode();
  Period();
  EXPECT_TRUE(upstream_.Events().empty());
  // One long step takes the place of the several short periods that the first test needs before
  // event 1005, and it leads to one pull, not one for each 20 ms that passed.
  Period(150);
  EXPECT_EQ(upstream_.Events(), std::vector<int>{1005});
  const int pulls = node_->PullsForTesting();
  EXPECT_EQ(pulls, 1);
  // 10-ms requests over 20-ms buffers: every second one comes from the leftover.
  std::vector<std::int16_t> out(480);
  // One mono buffer of 960 bytes, that is 480 samples or 10 ms.
  AudioUnitBufferList list{1, {1, 960, out.data()}};
  for (int i = 1; i <= 4; ++i) {
    node_->OnAudioUnitCallback(nullptr, 0, 0, 480, &list, false);
    // Requests 1 to 4 give 1, 1, 2 and 2 extra pulls: an odd request pulls 20 ms and uses half,
    // and the even one after it takes the other half.
    EXPECT_EQ(node_->PullsForTesting(), pulls + (i + 1) / 2) << i;
  }
}

// The render thread watches the device's heartbeat: it wakes for the first callback, then about
// once per 200 ms instead of once a period, and warns when 200 ms pass without a callback.
TEST_F(RenderTest, WatchTakesCallbacksInBatchesAndWarnsAfter200MsWithout) {
  struct ReadyCount : platform::HasSlots {
    // Atomic because the signal can be raised on the render thread while the test polls the count.
    std::atomic<int> n{0};
    void OnReady() { ++n; }
  } ready;
  StartNode();
  // Connected before the first Period, so that the first callback's signal is counted.
  node_->m_sigRenderReady.connect(&ready, &ReadyCount::OnReady);
  // Sleeps in real time to let the render thread run; the manual clock does not move.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  // Passes made while starting are taken off through this baseline.
  const int before = node_->WatchPassesForTesting();
  Period();
  for (int i = 0; i < 500 && ready.n == 0; ++i) settle();  // the render thread's wake
  EXPECT_EQ(ready.n, 1);
  for (int i = 0; i < 100; ++i) Period();  // 2 s of 20-ms callbacks
  settle();
  // Waking for every callback would add about 100 passes in these 2 s, and one per 200 ms adds
  // about 10, so 25 tells the two apart with room for scheduling.
  EXPECT_LE(node_->WatchPassesForTesting() - before, 25);
  EXPECT_EQ(log_.Count("Render -- Wait time out"), 0);
  EXPECT_EQ(ready.n, 2);  // and once more for the first pull

  ASSERT_EQ(unit_->StopPlayout(), 0);  // no more callbacks
  // One millisecond short of the limit. The wait after it gives the thread time to log a wrong
  // warning before the count is checked.
  clock_.advanceMs(199);
  settle();
  EXPECT_EQ(log_.Count("Render -- Wait time out"), 0);
  clock_.advanceMs(1);
  // The warning comes from another thread, so it is polled for up to 10 s and then must have
  // appeared exactly once.
  for (int i = 0; i < 500 && log_.Count("Render -- Wait time out") == 0; ++i) settle();
  EXPECT_EQ(log_.Count("Render -- Wait time out"), 1);
}

TEST_F(RenderTest, PullBeforeStartFailsAndDeviceList) {
  node_ = CAudioUnitRender::Create();
  std::vector<std::uint8_t> out(1920);
  EXPECT_EQ(node_->PullData(out.data(), 1920), -1);
  char name[32];
  EXPECT_EQ(node_->GetDevName(0, name, sizeof name, nullptr, 0), 0);
  EXPECT_STREQ(name, "Default Speaker");
  EXPECT_EQ(node_->GetDevName(1, name, sizeof name, nullptr, 0), -1);
  struct Mode {
    int index, result, mode;
  } modes[] = {{0, 0, STRM_MODE_PULL}, {1, 0, STRM_MODE_PUSH}, {2, SP_ENG_NO_MORE_ITEMS, 0}};
  for (const Mode& m : modes) {
    // Starts at -1 to show that the call writes the mode even past the last entry, where the table
    // expects 0.
    int mode = -1;
    EXPECT_EQ(node_->GetInputStrmMode(0, m.index, &mode), m.result) << m.index;
    EXPECT_EQ(mode, m.mode) << m.index;
  }
}

// A push-mode device that only records what it is given and never plays it.
class RecordingRnd final : public CAudRndBase {
 public:
  // Chooses push mode at once, so the tests can set a type and feed buffers straight away.
  RecordingRnd() : CAudRndBase("rec") { SetInputStrmMode(0, STRM_MODE_PUSH); }
  // Stops while this class still exists. Once the base destructor runs, virtual calls no longer
  // reach the device methods overridden here.
  ~RecordingRnd() override { StopParser(); }
  int GetDevCnt(std::int32_t*) override { return 0; }
  int GetDevName(std::int32_t, char*, std::int32_t, char*, std::int32_t) override { return 0; }
  int SelDev(std::int32_t) override { return 0; }
  int GetSelDev(std::int32_t*) override { return 0; }
  std::int32_t GetDevLatencyBytes() override { return 0; }
  int OpenDevice() override { return 0; }
  void CloseDevice() override {}
  int StartDevice() override { return ++starts, 0; }
  int StopDevice() override { return ++stops, 0; }
  // Accepts the whole block at once and never reports a partial write. The lock is shared with
  // GetBufferedBytes, which reads the size of the same vector.
  int WriteData(const std::uint8_t* data, std::int32_t bytes, std::int32_t* written) override {
    std::lock_guard<std::mutex> g(mu);
    played.insert(played.end(), data, data + bytes);
    *written = bytes;
    return 0;
  }
  bool CanWrite() override { return true; }
  // As nothing is ever played, everything written still counts as buffered. extraBuffered lets a
  // test claim more than that.
  std::int32_t GetBufferedBytes() override {
    std::lock_guard<std::mutex> g(mu);
    return std::int32_t(played.size()) + extraBuffered;
  }
  int PullData(std::uint8_t*, std::int32_t) override { return -1; }
  int Queued() { return m_queue.GetCount(); }
  // Gives up silently after 10 s, so the caller has to check IsExited itself.
  void WaitStopped() {
    for (int i = 0; i < 2000 && !IsExited(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::mutex mu;
  std::vector<std::uint8_t> played;
  // Not guarded by mu: the test changes it after the render thread has exited.
  std::int32_t extraBuffered = 0;
  std::atomic<int> starts{0}, stops{0};
};

// Builds one input buffer, which the caller must release. With the end-of-stream flag it comes
// from TakeEmpty and value is ignored; otherwise it holds 960 equal samples, or 20 ms.
CDatBuf* NewBuf(testing::PooledBuffers& pool, std::uint32_t flags, std::int16_t value,
                std::int64_t mediaTime) {
  CDatBuf* b = nullptr;
  if (flags & DATBUF_FLAG_EOS) {
    pool.TakeEmpty(&b);
  } else {
    pool.Take(&b);
    auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
    for (int i = 0; i < 960; ++i) s[i] = value;
    b->m_nLength = 1920;
  }
  b->m_uFlags = flags;
  b->m_llMediaTime = mediaTime;
  return b;
}

TEST_F(RenderTest, PushModeEndOfStreamPrefillsDrainsAndStops) {
  testing::PooledBuffers pool(1920);
  CPCMStrmType* type = nullptr;
  CPCMStrmType::CreateWithFormat(&type, 48000, 1, 16, 200000);
  {
    // A muted buffer is accepted and timed, but holds silence; a second end of stream is
    // ignored.
    RecordingRnd rnd;
    ASSERT_EQ(rnd.SetInputType(0, type), 0);
    rnd.MuteInput();
    // The value 1000 makes the muting visible, since the buffer passed in is itself overwritten
    // with zeros. The time of 4000000 units of 100 ns is 400 ms, and the buffer's own 20 ms bring
    // the received end to 420 ms, reported below as 42.
    CDatBuf* audio = NewBuf(pool, 0, 1000, 4000000);
    CDatBuf* eos = NewBuf(pool, DATBUF_FLAG_EOS, 0, 0);
    CDatBuf* eos2 = NewBuf(pool, DATBUF_FLAG_EOS, 0, 0);
    EXPECT_EQ(rnd.ProcessInput(0, audio), 0);
    EXPECT_EQ(reinterpret_cast<std::int16_t*>(audio->GetData())[0], 0);
    std::int32_t stat[8] = {};
    rnd.GetRenderStat(stat);
    EXPECT_EQ(stat[0], 48000);
    EXPECT_EQ(stat[7], 42);  // 420 ms received ahead of the play position
    EXPECT_EQ(rnd.ProcessInput(0, eos), 0);
    EXPECT_EQ(rnd.ProcessInput(0, eos2), 0);
    // This object is never started, so nothing drains the queue: it holds the audio and the first
    // end of stream.
    EXPECT_EQ(rnd.Queued(), 2);
    audio->Release();
    eos->Release();
    eos2->Release();
  }
  {
    // Only an end of stream queued at the start.
    RecordingRnd rnd;
    ASSERT_EQ(rnd.SetInputType(0, type), 0);
    CDatBuf* eos = NewBuf(pool, DATBUF_FLAG_EOS, 0, 0);
    // Queued before StartParser, so the end of stream is already waiting when the render thread
    // begins.
    rnd.ProcessInput(0, eos);
    eos->Release();
    ASSERT_EQ(rnd.StartParser(), 0);
    rnd.WaitStopped();
    ASSERT_TRUE(rnd.IsExited());
    EXPECT_EQ(rnd.GetState(), RND_STOPPED);
    EXPECT_EQ(rnd.starts, 1);
    EXPECT_EQ(rnd.stops, 1);
    // Silence up to just above 60 ms (5760 bytes).
    EXPECT_EQ(rnd.played.size(), 4u * 1920);
    EXPECT_TRUE(std::all_of(rnd.played.begin(), rnd.played.end(), [](auto b) { return b == 0; }));

    std::int64_t p1 = 0, p2 = 0;
    rnd.GetPlayPosition(&p1);
    // 1920 bytes stand for 20 ms, the amount by which a position computed afresh from the buffered
    // bytes would fall back.
    rnd.extraBuffered = 1920;  // the device reports more queued: the position must not go back
    rnd.GetPlayPosition(&p2);
    EXPECT_EQ(p2, p1);
  }
  type->Release();
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
