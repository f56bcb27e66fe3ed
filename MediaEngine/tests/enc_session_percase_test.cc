// The video encode session: commands and frames on the encode thread, the send cache and the
// packet timer's three sending modes (passes paced by stepping the manual process clock), stream
// states towards the quality report, the statistics record. The encoders are real ones on a
// canned codec. Each case runs in its own process (clock, log writer, component registry).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/CannedVideoCodec.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "platform/ComponentRegistry.h"

namespace {

// Encoders on canned codecs: the first made is the main one, the second the mini one.
class EsCannedFactory : public IVideoPipelineFactory {
 public:
  // Relies on the session asking for its main encoder first: even calls get index 0, odd calls
  // index 1. The index is captured by value, so an encoder that makes a new codec later keeps
  // drawing on its own queue.
  std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t packetise) override {
    auto e = std::make_unique<CVideoEncoder>(packetise);
    const int which = made_++ % 2;
    // The lambda holds the factory's address and runs when the encoder wants a codec, not here, so
    // the factory has to outlive its encoders. Both arguments are ignored: any codec type,
    // hardware or not, gets the canned codec.
    e->SetCodecFactoryForTesting([this, which](int, bool) -> std::unique_ptr<VCodec> {
      auto c = std::make_unique<lantrel_test::CannedVideoCodec>(&units[which]);
      codecs[which] = c.get();
      return c;
    });
    return e;
  }
  // Access units the canned codecs hand out, main in [0] and mini in [1]. A test queues them
  // before the frame that should produce output; with an empty queue the codec is still called but
  // gives nothing back.
  std::deque<std::vector<uint8_t>> units[2];
  // Borrowed pointers to the codec each encoder made last, null until there is one. The encoder
  // owns the codec, so read them while the session is alive.
  lantrel_test::CannedVideoCodec* codecs[2] = {nullptr, nullptr};

 private:
  int made_ = 0;
};

// Keeps the capture points in the order they arrive. The list has no lock; the test that compares
// it does so after Frame() has seen the frame handled.
class EsRecorder : public IVidFluEvaTimeRecorder {
 public:
  bool SetVidFluEvaTime(int capturePoint, uint32_t) override {
    points.push_back(capturePoint);
    return true;
  }
  std::vector<int> points;
};

// Answering 1 for the UDT mode is what turns on fast sending in the packet timer; the other
// callbacks have nothing to do here.
class EsFastSend : public IMEParamCallback {
 public:
  uint8_t GetUDTModeFlag() override { return 1; }
  void SetSyncDiff(uint64_t, int32_t, int32_t, int32_t) override {}
  void SetRecvParam(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
};

// The deadline runs on the real steady clock, because the process clock of these tests stands
// still until a test moves it. On a timeout the result is false, so the caller's ASSERT reports a
// stuck thread instead of hanging.
bool EsWait(const std::function<bool()>& done, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The fixed fields matter to later checks: the QP range 45 and 10 lets
// EachCommandReachesItsEncoder tell a kept range from one the session replaced.
VidEncArgCmd EsCmd(int32_t command, int w = 320, int h = 240, int bitRate = 500) {
  VidEncArgCmd c;
  c.command = command;
  c.codecType = 5;
  c.width = w;
  c.height = h;
  c.frameRate = 15;
  c.bitRate = bitRate;
  c.keyFrameInterval = 10;
  c.maxQp = 45;
  c.minQp = 10;
  c.gopType = 2;
  c.tuning = 30;
  return c;
}

// Byte 4 carries the stream's sub-type, 2 for main and 3 for mini, so length must be at least 5.
std::vector<uint8_t> EsPacket(uint32_t length, uint8_t subType = 2) {
  std::vector<uint8_t> p(length, 0x5A);
  p[4] = subType;
  return p;
}

class EncSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory goes into the registry before the session exists, so that the session's encoders
    // come from it.
    factory_ = std::make_shared<EsCannedFactory>();
    platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                       factory_);
    session_ = std::make_unique<CVideoEncSession>(1, &sink_);
    session_->SetReportCallback(&report_);
    session_->SetMECallback(&recorder_);
    ASSERT_EQ(session_->Init(1), 1);
    // Waits for the timer thread's first pass, so that the pass counts the tests take later start
    // from a running timer.
    ASSERT_TRUE(EsWait([&] { return session_->TimerPassesForTesting() >= 1; }));
  }
  void TearDown() override {
    // The session goes first: its threads and encoders still use the factory, the sinks and the
    // clock, and the singletons cleared after it.
    session_.reset();
    CMEInsideParam::DestroyInstance();
    platform::ComponentRegistry::instance().clearForTesting();
  }

  // One timer pass: once the timer waits out its period, the clock moves `ms` (at least the
  // 10-ms period) and the pass is awaited.
  void Pass(int ms = 10) {
    // The clock may move only once the timer is waiting. A step made earlier could fall before the
    // timer has set its deadline, and the pass would then not come.
    ASSERT_TRUE(EsWait([&] { return session_->TimerWaitingForTesting(); }));
    // Read after the wait above, so that the end of the previous pass is not taken for the new
    // one.
    const uint32_t before = session_->TimerPassesForTesting();
    log_.clock().advanceMs(ms);
    ASSERT_TRUE(EsWait([&] { return session_->TimerPassesForTesting() > before; }));
  }
  // Packets sent by one pass.
  size_t SentByPass(int ms = 10) {
    // Counting at the sink on both sides of one pass gives that pass's share, whatever earlier
    // passes sent.
    const size_t before = sink_.PacketCount();
    Pass(ms);
    return sink_.PacketCount() - before;
  }
  void Command(const VidEncArgCmd& c) {
    const uint32_t before = session_->CommandsHandledForTesting();
    // The record goes in as raw bytes through the same entry as pictures, and the session knows it
    // by its length. Waiting for the handled count lets the test read the encoders' state directly
    // afterwards.
    ASSERT_EQ(session_->WriteData(reinterpret_cast<const uint8_t*>(&c), sizeof c, 0, 0, 0, 0), 1);
    ASSERT_TRUE(EsWait([&] { return session_->CommandsHandledForTesting() > before; }));
  }
  void Frame(int w, int h, uint32_t length = 0, int index = 0) {
    std::vector<uint8_t> f = lantrel_test::MakePatternFrame(w, h, index);
    // A length of 0 stands for the whole picture; a smaller one passes off a short buffer under
    // the full size.
    if (length == 0) length = static_cast<uint32_t>(f.size());
    const uint32_t before = session_->FramesHandledForTesting();
    // Width goes in the upper 16 bits and height in the lower: 320 x 240 is 0x014000F0. The time
    // stamp grows by 100 a picture, so index 3 carries 1300.
    ASSERT_EQ(session_->WriteData(f.data(), length, static_cast<uint32_t>(w) << 16 | h, 0,
                                  1000 + 100 * index, 0),
              1);
    // A picture the session drops is counted as handled too, so this also returns for sizes that
    // are refused.
    ASSERT_TRUE(EsWait([&] { return session_->FramesHandledForTesting() > before; }));
  }
  void Fill(uint32_t pending, uint32_t length = 100) {
    std::vector<uint8_t> p = EsPacket(length);
    // Tops the cache up to a total rather than adding a number. The clock stands still meanwhile,
    // so no timer pass takes packets away, and the ASSERT ends the loop if the cache refuses one.
    while (session_->PendingForTesting() < pending) {
      ASSERT_TRUE(session_->CachePacket(p.data(), length));
    }
  }
  void Drain() {
    // The limit of 1,000 passes ends the loop even if the timer stops sending.
    for (int i = 0; i < 1000 && session_->PendingForTesting() > 0; ++i) Pass();
  }
  // The codec does not exist until a command has opened the encoder, so no codec counts as no
  // calls.
  int MainCalls() { return factory_->codecs[0] ? factory_->codecs[0]->calls : 0; }
  int MiniCalls() { return factory_->codecs[1] ? factory_->codecs[1]->calls : 0; }

  lantrel_test::AvLogCapture log_;
  std::shared_ptr<EsCannedFactory> factory_;
  lantrel_test::RecordingMediaSink sink_;
  lantrel_test::RecordingReport report_;
  EsRecorder recorder_;
  std::unique_ptr<CVideoEncSession> session_;
};

TEST_F(EncSessionTest, FastSendTakesAThirdOfTheCache) {
  EsFastSend fast;
  CMEInsideParam::GetInstance()->SetObserver(&fast);
  struct Row {
    uint32_t pending;
    // A third, rounded up: 60 gives 20 and 400 gives 134. A cache of 4 goes out whole, where a
    // third would be 2.
    size_t sent;
  } rows[] = {{60, 20}, {4, 4}, {400, 134}};
  for (const Row& r : rows) {
    Fill(r.pending);
    EXPECT_EQ(SentByPass(), r.sent) << r.pending << " pending";
    // Empties the cache, so that the next row starts from its own count and not from the leftovers
    // (40 after the first row).
    Drain();
  }
  EXPECT_EQ(log_.Count("SendFast SendCount:20 CacheCount:60"), 1);
  // The observer is a local object, so it is taken out before the test ends; the same cache of 60
  // then sends 60 / 5 = 12.
  CMEInsideParam::GetInstance()->SetObserver(nullptr);
  Fill(60);
  EXPECT_EQ(SentByPass(), 12u) << "without fast send: a fifth";
}

TEST_F(EncSessionTest, BurstModeAtALowRate) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 100));
  // Ten waiting packets at 100 kbit/s are sent one every second pass, three in six passes. Which
  // pass comes first is not fixed, so the loop below checks that no two neighbours both send.
  Fill(10);
  std::vector<size_t> sent;
  for (int i = 0; i < 6; ++i) sent.push_back(SentByPass());
  size_t total = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    total += sent[i];
    EXPECT_LE(sent[i], 1u);
    if (i > 0) EXPECT_FALSE(sent[i] == 1 && sent[i - 1] == 1) << "one every second pass";
  }
  EXPECT_EQ(total, 3u);
  Drain();
  // A fuller cache changes the pace to two packets in every pass. Six passes take at most 12, so
  // 28 or more stay behind and the pace has no reason to drop.
  Fill(40);
  sent.clear();
  for (int i = 0; i < 6; ++i) sent.push_back(SentByPass());
  // Six passes are recorded so that five remain to check when the first is skipped.
  const size_t first = sent[0] == 0 ? 1 : 0;  // a pass the old divider skips
  for (size_t i = first; i < first + 5; ++i) EXPECT_EQ(sent[i], 2u) << i;
}

TEST_F(EncSessionTest, PacedModeKeepsTheWindowBudget) {
  session_->SetPacedSend(1);
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  // 590 packets stay under the 599 the cache holds, and at about 74 packets a window they outlast
  // the 300 passes, so the budget and not an empty cache ends a pass.
  Fill(590, 1000);
  int64_t windowStart = -1;
  int64_t bytes = 0;
  size_t total = 0;
  for (int i = 0; i < 300; ++i) {
    const size_t n = SentByPass();
    const int64_t tick = log_.clock().nowMs();
    // The test keeps its own copy of the window. It restarts before this pass is added, so the
    // packets just sent count towards the new window.
    if (windowStart < 0 || tick - windowStart >= 990) {
      windowStart = tick;
      bytes = 0;
    }
    EXPECT_LE(n, 5u);
    bytes += static_cast<int64_t>(n) * 1000;
    // Each packet goes out while the window is under its line, and a pass of fewer than five
    // stops at the line (the last packet may cross it).
    const int64_t line = 75000 * (tick + 100 - windowStart) / 1100;
    // At the window's start the line is 75000 x 100 / 1100 = 6,818 bytes, and five packets (5,000)
    // stay under it. Ten milliseconds later it is 7,500: the third packet starts at 7,000 and ends
    // at 8,000, and the pass stops at three.
    if (n > 0) EXPECT_LT(bytes - 1000, line) << i;
    if (n < 5 && session_->PendingForTesting() > 0) EXPECT_GE(bytes, line) << i;
    total += n;
  }
  // Three seconds of passes must move a real amount; a timer that sent nothing would satisfy the
  // checks in the loop that depend on n > 0.
  EXPECT_GT(total, 100u);
}

TEST_F(EncSessionTest, AFullCacheSkipsTheMainStreamAndDrops) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  Command(EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 100));
  // Eight units for each encoder are more than the three frames below can use, so a missing call
  // comes from the session and not from an empty queue.
  for (int i = 0; i < 8; ++i) {
    factory_->units[0].push_back(std::vector<uint8_t>(300, 1));
    factory_->units[1].push_back(std::vector<uint8_t>(200, 2));
  }
  Fill(400);
  // With 400 packets waiting the main encoder is passed over, while the mini stream is still
  // encoded.
  Frame(320, 240, 0, 0);
  EXPECT_EQ(MiniCalls(), 1);
  EXPECT_EQ(MainCalls(), 0);
  std::vector<uint8_t> p = EsPacket(100);
  // Fills until the cache refuses a packet; the next line pins the most it holds.
  while (session_->CachePacket(p.data(), 100)) {
  }
  EXPECT_EQ(session_->PendingForTesting(), 599u);
  Pass();  // 599 / 5 + 1 = 120 sent
  EXPECT_EQ(session_->PendingForTesting(), 479u);
  // 479 packets still wait, so the main encoder stays passed over, though the cache is no longer
  // full.
  Frame(320, 240, 0, 1);
  EXPECT_EQ(MainCalls(), 0);
  EXPECT_EQ(MiniCalls(), 2);
  // Passes alone: the flag stays up between 399 and 300 pending, and drops at 299 or fewer.
  while (session_->PendingForTesting() > 399) Pass();
  const uint32_t between = session_->PendingForTesting();
  // A pass takes a fifth, so the last one started from 400 or more and left at least 320. The
  // count therefore lands between the two limits, where the flag has to keep its earlier state.
  ASSERT_GT(between, 299u);
  EXPECT_TRUE(session_->CacheHighForTesting()) << between;
  while (session_->PendingForTesting() > 299) Pass();
  EXPECT_FALSE(session_->CacheHighForTesting());
  // With the flag down the main encoder gets its first call, and the mini one its third.
  Frame(320, 240, 0, 2);
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(MiniCalls(), 3);
}

TEST_F(EncSessionTest, AStreamSilentFor901MsIsReportedOffOnce) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  factory_->units[0] = {std::vector<uint8_t>(300, 1), std::vector<uint8_t>(300, 1)};
  Frame(320, 240);
  // Picks the main stream's on and off reports, in order, out of all timer reports: the first
  // field is the stream (0 main, 1 mini), the last is the state.
  auto mainReports = [&] {
    std::vector<bool> v;
    for (auto& t : report_.Timers())
      if (std::get<0>(t) == 0 && std::get<1>(t) == 4) v.push_back(std::get<2>(t));
    return v;
  };
  EXPECT_EQ(mainReports(), (std::vector<bool>{true}));
  // The clock has stood still since the frame's output, so this pass runs 891 ms after it.
  Pass(891);
  EXPECT_EQ(mainReports(), (std::vector<bool>{true}));
  Pass(10);  // 901 ms after the output
  EXPECT_EQ(mainReports(), (std::vector<bool>{true, false}));
  // Nothing pending and no check due: the timer sleeps through the next seconds.
  ASSERT_TRUE(EsWait([&] { return session_->TimerIdleForTesting(); }));
  const uint32_t passes = session_->TimerPassesForTesting();
  // Two seconds go by in small steps. A timer still running on its 10-ms period would have made
  // passes, and the unchanged count shows it made none.
  for (int i = 0; i < 20; ++i) log_.clock().advanceMs(100);
  EXPECT_TRUE(session_->TimerIdleForTesting());
  EXPECT_EQ(session_->TimerPassesForTesting(), passes);
  EXPECT_EQ(mainReports(), (std::vector<bool>{true, false}));
  Frame(320, 240, 0, 1);  // its output wakes the timer
  EXPECT_EQ(mainReports(), (std::vector<bool>{true, false, true}));
  Pass(890);
  Pass(10);  // 900 ms: not yet
  EXPECT_EQ(mainReports(), (std::vector<bool>{true, false, true}));
  // Passes come every 10 ms here, so the limit crossed after 900 ms is noticed at 910 ms.
  Pass(10);
  EXPECT_EQ(mainReports(), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(log_.Count("main enc no data out, datatype 2"), 2);
}

TEST_F(EncSessionTest, TheTimerSleepsOnAnEmptyCacheUntilAPacketComes) {
  ASSERT_TRUE(EsWait([&] { return session_->TimerIdleForTesting(); }));
  const uint32_t passes = session_->TimerPassesForTesting();
  for (int i = 0; i < 10; ++i) log_.clock().advanceMs(10);
  EXPECT_EQ(session_->TimerPassesForTesting(), passes);
  // The first cached packet has to wake the sleeping timer; SentByPass then waits until the timer
  // is on its 10-ms period before it moves the clock.
  Fill(3);
  EXPECT_EQ(SentByPass(), 2u);  // burst mode at 200 kbit/s: 2 a pass
  EXPECT_EQ(SentByPass(), 1u);
  ASSERT_TRUE(EsWait([&] { return session_->TimerIdleForTesting(); }));
  EXPECT_EQ(sink_.PacketCount(), 3u);
}

TEST_F(EncSessionTest, FrameSizesAndShortFrames) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  Command(EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 100));
  // The largest size taken, although the encoders were opened for smaller ones. The next two
  // pictures are one pixel too wide and one too high, and each leaves its size in the log.
  Frame(1920, 1280);
  EXPECT_EQ(MiniCalls(), 1);
  EXPECT_EQ(MainCalls(), 1);
  Frame(1921, 1080);
  Frame(1280, 1281);
  EXPECT_EQ(log_.Count("W: 1921 H:1080"), 1);
  EXPECT_EQ(log_.Count("W: 1280 H:1281"), 1);
  // 307,200 bytes, the luma plane alone, where a whole picture takes 460,800.
  Frame(640, 480, 640 * 480);  // shorter than its size: dropped without a word
  EXPECT_EQ(log_.Count("W: 640 H:480"), 0);
  EXPECT_EQ(MiniCalls(), 1);
  // The session's capture point, then each encoder's before its codec (mini 0x2001 first); the
  // canned codec had nothing to give back, so no output points.
  EXPECT_EQ(recorder_.points, (std::vector<int>{0x1000, 0x2001, 0x2000}));
  // A 112-byte buffer is always a command; nothing refuses an unknown one.
  std::vector<uint8_t> junk(112, 0xFF);
  EXPECT_EQ(session_->WriteData(junk.data(), 112, 0, 0, 0, 0), 1);
  EXPECT_EQ(session_->WriteData(nullptr, 10, 0, 0, 0, 0), 0);
}

TEST_F(EncSessionTest, EachCommandReachesItsEncoder) {
  CVideoEncoder* main = session_->MainEncoderForTesting();
  CVideoEncoder* mini = session_->MiniEncoderForTesting();
  Command(EsCmd(enCmdCreatVidEncArg, 640, 480, 700));
  EXPECT_EQ(main->GetEncInfo(4), 700);
  EXPECT_EQ(main->GetEncInfo(6), 640);
  EXPECT_EQ(mini->GetEncInfo(4), 0) << "the mini encoder is not opened by command 0";
  VidEncArgCmd small = EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 120);
  // Asks for hardware on purpose, to show that the mini encoder ignores it.
  small.hwFlag = 1;
  Command(small);
  EXPECT_EQ(mini->GetEncInfo(4), 120);
  EXPECT_EQ(mini->GetHwEncodeState(), 0) << "the mini encoder is always software";

  // For type 2 a reset of the main encoder replaces the command's QP range 45 and 10 by 37 for
  // both ends, while the mini encoder's reset keeps its own. With type 1, further down, the mini
  // reset is the one that gets 37.
  session_->SetVideoType(2);
  Command(EsCmd(enCmdResetVidEncArg, 640, 480, 800));
  EXPECT_EQ(main->GetEncInfo(4), 800);
  EXPECT_EQ(main->MaxQpForTesting(), 37);
  EXPECT_EQ(main->MinQpForTesting(), 37);
  Command(EsCmd(enCmdResetSmallVidEncArg, 160, 120, 130));
  EXPECT_EQ(mini->MaxQpForTesting(), 45) << "a sub-video session's small reset keeps its QPs";
  session_->SetVideoType(1);
  Command(EsCmd(enCmdResetSmallVidEncArg, 160, 120, 140));
  EXPECT_EQ(mini->MaxQpForTesting(), 37);
  EXPECT_EQ(mini->MinQpForTesting(), 37);

  VidEncArgCmd fec = EsCmd(enCmdFecArg);
  fec.fec[0] = 30;
  fec.fec[1] = 10;
  fec.newFecMatrix = 1;
  // One FEC command reaches both encoders. Frame classes 0 and 1 got a share and use mode 2, the
  // new matrix; class 2 was given none and stays at 0.
  Command(fec);
  for (CVideoEncoder* e : {main, mini}) {
    EXPECT_EQ(e->FecModeForTesting(0), 2);
    EXPECT_EQ(e->FecModeForTesting(1), 2);
    EXPECT_EQ(e->FecModeForTesting(2), 0);
  }
  VideoEncStat stat;
  ASSERT_TRUE(session_->GetEncVideoStat(&stat));
  EXPECT_EQ(stat.ifec, 30u);
  EXPECT_EQ(stat.spfec, 10u);

  Command(EsCmd(enCmdCloseVidEnc));
  EXPECT_EQ(main->GetEncInfo(0), 0);
  Command(EsCmd(enCmdCloseSmallVidEnc));
  EXPECT_EQ(mini->GetEncInfo(0), 0);
  // Closing a stream reports it off, main before mini as they were closed, even though neither had
  // any output.
  EXPECT_EQ(report_.Timers(),
            (std::vector<std::tuple<uint32_t, uint32_t, bool>>{{0, 4, false}, {1, 4, false}}));
  ASSERT_TRUE(session_->GetEncVideoStat(&stat));
  EXPECT_EQ(stat.small.width, 0u);
  EXPECT_FALSE(session_->GetEncVideoStat(nullptr));
}

TEST_F(EncSessionTest, StatisticsRecordFields) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  Command(EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 100));
  for (int i = 0; i < 4; ++i) {
    factory_->units[0].push_back(std::vector<uint8_t>(1000, 1));
    factory_->units[1].push_back(std::vector<uint8_t>(500, 2));
  }
  for (int i = 0; i < 4; ++i) Frame(320, 240, 0, i);
  // The four frames were handled with the clock at rest, so this step alone makes the two seconds
  // that the rates are divided by.
  log_.clock().advanceMs(2000);  // closes the statistics windows
  VideoEncStat stat;
  ASSERT_TRUE(session_->GetEncVideoStat(&stat));
  // Reads the record as a row of 32-bit fields, so it checks their positions too: moving a member
  // of VideoEncStat breaks the numbers below. The pointer stands one before the record, so index 0
  // must not be read.
  const uint32_t* field = reinterpret_cast<const uint32_t*>(&stat) - 1;  // 1-based
  EXPECT_EQ(field[1], 20u);                                              // 4 frames in 2 s, × 10
  EXPECT_EQ(field[4], 8u);                                               // batches of both encoders
  EXPECT_EQ(field[8], 20u);  // main batches a second × 10
  // Each 1,000-byte unit goes out with 15 bytes more: 4,060 bytes x 8 / 2 s = 16,240 bit/s, stored
  // as 16 kbit/s.
  EXPECT_EQ(field[9], 16u);  // 4 × 1,015 bytes in 2 s
  EXPECT_EQ(field[21], 160u);
  EXPECT_EQ(field[22], 120u);
  EXPECT_EQ(field[23], 5u);
  EXPECT_EQ(field[24], 20u);
  EXPECT_EQ(field[25], 8u);  // 4 × 515 bytes in 2 s
  EXPECT_EQ(field[5], 320u);
}

// The statistics record and the frame extra data are written by the encode thread's commands
// and by the caller at the same time: each report carries one command's FEC pair whole, and the
// encoders' extra data has one writer.
TEST_F(EncSessionTest, FiguresAndExtraDataCrossThreadsWhole) {
  Command(EsCmd(enCmdCreatVidEncArg));
  Command(EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 100));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  // Static, so the bytes outlive the session whatever it keeps of the pointer.
  static const uint8_t kExtra[2][8] = {{1}, {2}};
  std::thread caller([&] {
    VideoEncStat stat;
    // Runs at least 50 rounds even if the commands finish first, so the check on reads below does
    // not depend on how the threads are scheduled.
    for (int i = 0; !done.load() || i < 50; ++i) {
      session_->SetExtraData(kExtra[i % 2], 4 + i % 2);
      if (!session_->GetEncVideoStat(&stat)) continue;
      // Each FEC command below sets both shares to one value, so two different values can only
      // come from two commands.
      if (stat.ifec != stat.spfec) ++torn;
      ++reads;
    }
  });
  // Keep ASSERT macros out of this body until the join: one that fails would leave the test with
  // the thread still joinable, which ends the process. Those inside Command() leave only
  // Command().
  for (int i = 0; i < 150; ++i) {
    VidEncArgCmd fec = EsCmd(enCmdFecArg);
    fec.fec[0] = fec.fec[1] = 10 + i % 30;
    Command(fec);
    Command(EsCmd(enCmdResetVidEncArg, 320, 240, 500 + i));
  }
  done = true;
  caller.join();
  EXPECT_EQ(torn.load(), 0) << "reports paired one command's I-frame FEC with another's";
  EXPECT_GE(reads.load(), 50);
}

TEST_F(EncSessionTest, TheCallersFrameIsCopiedAndLongPacketsRefused) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  std::vector<uint8_t> want = lantrel_test::MakePatternFrame(320, 240, 5);
  {
    // The buffer is freed as soon as WriteData returns, perhaps before the encode thread has
    // looked at the picture, so the codec sees the right bytes only if the session took a copy.
    auto frame = std::make_unique<uint8_t[]>(want.size());
    std::memcpy(frame.get(), want.data(), want.size());
    ASSERT_EQ(session_->WriteData(frame.get(), static_cast<uint32_t>(want.size()),
                                  320u << 16 | 240u, 0, 1000, 0),
              1);
  }  // freed by its owner at once
  ASSERT_TRUE(EsWait([&] { return session_->FramesHandledForTesting() == 1; }));
  EXPECT_EQ(factory_->codecs[0]->lastInput, want);

  // One byte over the longest packet the cache takes; 2,048 is the last length accepted.
  std::vector<uint8_t> p = EsPacket(2049);
  EXPECT_FALSE(session_->CachePacket(p.data(), 2049));
  EXPECT_TRUE(session_->CachePacket(p.data(), 2048));
}

TEST_F(EncSessionTest, ThreadNames) {
  Command(EsCmd(enCmdCreatVidEncArg, 320, 240, 500));
  factory_->units[0].push_back(std::vector<uint8_t>(300, 1));
  Frame(320, 240);
  // Both expected names are 15 characters long, the most a Linux thread name holds. The codec
  // notes the encode thread and the sink the packet timer's.
  EXPECT_EQ(factory_->codecs[0]->threadName, "brisaVideoEncod");
  Pass();
  ASSERT_GE(sink_.PacketCount(), 1u);
  EXPECT_EQ(sink_.packets[0].thread, "brisaVideoNetPa");
}

}  // namespace

namespace {

// Filled through EsOnUnit while the session runs, hence the lock; the test reads it after the
// session has been destroyed.
struct EsUnits {
  std::mutex mu;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> units;  // (stream tag, access unit)
};

// Copies each unit, because decoding starts when the session and its encoders are already gone.
void EsOnUnit(uint8_t tag, int length, const uint8_t* data, uint32_t, void* custom) {
  auto* u = static_cast<EsUnits*>(custom);
  std::lock_guard<std::mutex> lock(u->mu);
  u->units.emplace_back(tag, std::vector<uint8_t>(data, data + length));
}

void EsOnPicture(void* user, uint8_t* data, int length, uint32_t, float) {
  static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(data, data + length);
}

}  // namespace

TEST(EncSessionReal, TheProductEncodersOnTheMovingPattern) {
  lantrel_test::AvLogCapture log;
  // With no factory registered the session falls back to the product's encoders, which is what
  // this test is about.
  platform::ComponentRegistry::instance().clearForTesting();  // the product's encoders
  lantrel_test::RecordingMediaSink sink;
  EsUnits units;
  {
    // The inner block destroys the session before the results are read, so nothing adds to the
    // sink or the units any more. Both are declared outside it and outlive it.
    CVideoEncSession session(1, &sink);
    session.SetCodecCallBack(EsOnUnit, &units);
    ASSERT_EQ(session.Init(1), 1);
    for (const VidEncArgCmd& c : {EsCmd(enCmdCreatVidEncArg, 320, 240, 1500),
                                  EsCmd(enCmdCreatSmallVidEncArg, 160, 120, 500)}) {
      ASSERT_EQ(session.WriteData(reinterpret_cast<const uint8_t*>(&c), sizeof c, 0, 0, 0, 0), 1);
    }
    // Both encoders must be open before the first picture, or the count of six units each would
    // fall short.
    ASSERT_TRUE(EsWait([&] { return session.CommandsHandledForTesting() == 2; }));
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> f = lantrel_test::MakePatternFrame(320, 240, i);
      ASSERT_EQ(session.WriteData(f.data(), static_cast<uint32_t>(f.size()), 320u << 16 | 240u, 0,
                                  1000 + 70 * i, 0),
                1);
      ASSERT_TRUE(EsWait([&] { return session.FramesHandledForTesting() == uint32_t(i + 1); }));
    }
    for (int i = 0; i < 50 && session.PendingForTesting() > 0; ++i) {
      // The same handshake as Pass() in the fixture: wait for the timer, note the count, move the
      // clock, await the pass.
      ASSERT_TRUE(EsWait([&] { return session.TimerWaitingForTesting(); }));
      const uint32_t before = session.TimerPassesForTesting();
      log.clock().advanceMs(10);
      ASSERT_TRUE(EsWait([&] { return session.TimerPassesForTesting() > before; }));
    }
    EXPECT_EQ(session.PendingForTesting(), 0u);
  }
  // Both streams went out: sub-types 2 and 3 in the packets, 6 access units each.
  int main = 0, mini = 0;
  for (auto& p : sink.packets) (p.bytes[4] == 2 ? main : mini) += 1;
  EXPECT_GT(main, 0);
  EXPECT_GT(mini, 0);
  std::vector<std::vector<uint8_t>> pictures;
  H264Dec dec;
  VCodecParam p;
  p.width = 320;
  p.height = 240;
  ASSERT_EQ(dec.Init(p), 1);
  dec.SetCallback(&pictures, EsOnPicture, 0);
  int mainUnits = 0;
  for (auto& u : units.units) {
    // The mini stream is a separate 160 x 120 sequence; its units would upset a decoder that
    // follows the main one.
    if (u.first != 2) continue;
    ++mainUnits;
    dec.DoCodec(u.second.data(), static_cast<int>(u.second.size()), 0, 1);
  }
  EXPECT_EQ(mainUnits, 6);
  ASSERT_EQ(pictures.size(), 6u);
  // Compares the last picture: predicted pictures build on earlier ones, so an error along the way
  // tends to show here.
  std::vector<uint8_t> src = lantrel_test::MakePatternFrame(320, 240, 5);
  EXPECT_GE(lantrel_test::LumaPsnr(pictures[5].data(), src.data(), 320, 240), 30.0);
}
