// The data observer's pump and source rings: push delivery with conversion, pull callbacks into
// the rings and out through ReadSrcRingBuf, the refusals, the unfilled-pull warning, a wrong
// length cancelling the tick's pull, raw records, channel conversion, whole-frame writes, and
// the pump thread's bounded catch-up on the manual clock. One process per case: the observer,
// the log callback and the process clock are process-wide.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/VELMDataObserver.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;
using AP = CVELMDataInterface::audio_param;

namespace {

// The engine's log lines of the current case.
VELM_AACLIB_SDK::testing::LogCollector* gPumpCaptureLog = nullptr;
// Reads through the collector that SetUp installs, so it may be called only from inside a running
// case.
int PumpCount(const std::string& text) { return gPumpCaptureLog->Count(text); }

// What the fake application saw and does.
struct PumpApp {
  // Atomic because in the thread cases the pump thread counts while the test thread polls. The
  // vectors below have no lock, and the cases that read them run ProcessTick on the test thread.
  std::atomic<int> calls{0};
  std::vector<int> lengths;
  std::vector<AP> formats;
  std::vector<std::vector<unsigned char>> frames;
  enum Mode { kRecord, kTone, kNothing, kWrongLength } mode = kRecord;
};

// One body serves push and pull sources. For a push frame *len and *ap arrive filled in, while for
// a pull the callback sets them. It returns 0 in each mode, so the observer has to detect an
// unfilled or wrong pull from the length and format, not from the result.
int PumpCallback(int, unsigned char* buf, int* len, AP* ap, CallbackContext* ctx) {
  auto* app = static_cast<PumpApp*>(ctx->userData);
  ++app->calls;
  switch (app->mode) {
    case PumpApp::kRecord:
      app->lengths.push_back(*len);
      app->formats.push_back(*ap);
      // Copies the bytes out, so a case can inspect the frame after the callback has returned.
      app->frames.emplace_back(buf, buf + *len);
      return 0;
    case PumpApp::kTone: {
      // 20 ms of a 1-kHz tone at 48 kHz stereo.
      *ap = AP{48000, 2, 16};
      *len = 3840;
      auto* x = reinterpret_cast<std::int16_t*>(buf);
      // 48 samples make one period, so the 960 stereo pairs hold exactly 20 periods and successive
      // frames join without a jump. 960 pairs of two 2-byte samples give the 3840 bytes reported
      // above.
      for (int i = 0; i < 960; ++i)
        x[2 * i] = x[2 * i + 1] =
            static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * i / 48.0));
      return 0;
    }
    // Reports success but leaves *len and *ap as they came, which is how a pull counts as
    // unfilled.
    case PumpApp::kNothing:
      return 0;
    // The format is a valid one whose 20 ms would need 3840 bytes, so the length of 100 is the one
    // thing that does not fit.
    case PumpApp::kWrongLength:
      std::memset(buf, 0, 100);
      *ap = AP{48000, 2, 16};
      *len = 100;
      return 0;
  }
  return 0;
}
// Same behaviour at a second function address, so that a case can put two separate registrations
// on one source, each with its own PumpApp.
int PumpCallback2(int src, unsigned char* buf, int* len, AP* ap, CallbackContext* ctx) {
  return PumpCallback(src, buf, len, ap, ctx);
}

// Returns 20 ms of a 500-Hz tone, that is rate / 50 samples per channel: 48000 stereo gives 960 *
// 2 = 1920 samples or 3840 bytes, 16000 mono gives 320 samples or 640 bytes. The rate should be a
// multiple of 50, since the division drops any remainder.
std::vector<std::int16_t> PumpTone(int rate, int channels, double amp) {
  std::vector<std::int16_t> x(static_cast<std::size_t>(rate / 50 * channels));
  for (int i = 0; i < rate / 50; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Each channel gets the same value, so averaging the channels down to mono leaves the level
      // unchanged.
      x[i * channels + c] =
          static_cast<std::int16_t>(amp * std::sin(2 * 3.14159265 * 500.0 * i / rate));
    }
  }
  return x;
}

// Gives each case a fresh observer that is marked as running although no thread exists, so writes
// are accepted and the case calls ProcessTick itself. Cases that want the real thread clear that
// mark before they start the pump.
class ObserverPumpTest : public ::testing::Test {
 protected:
  std::unique_ptr<VELM_AACLIB_SDK::testing::LogCollector> log_;
  void SetUp() override {
    // The manual clock and the log collector are in place before the observer is created, so
    // whatever it reads or logs from its creation on goes to them.
    platform::Clock::setProcessClockForTesting(&clock_);
    log_ = std::make_unique<VELM_AACLIB_SDK::testing::LogCollector>();
    gPumpCaptureLog = log_.get();
    obs_ = CVELMDataObserver::CreateInstance();
    obs_->SetRunningForTesting(true);
  }
  void TearDown() override {
    obs_->SetRunningForTesting(false);
    // The observer goes before the collector and the manual clock, because it may still log or
    // read the time while it is being destroyed.
    CVELMDataObserver::DestroyInstance();
    log_.reset();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // Waits (bounded) for the pump thread to go idle with `app`'s call count steady (the manual
  // clock stands still meanwhile): that count, or -1.
  int SettledCalls(const PumpApp& app) {
    // A call count cannot be negative, so the first reading never matches and at least two
    // readings, 5 ms apart, are needed.
    int last = -1;
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int now = app.calls.load();
      // Both conditions matter. Just after the clock is advanced the thread can still look idle
      // because it has not woken yet, and a steady count alone could fall in the middle of a tick.
      if (now == last && obs_->IsIdleForTesting()) return now;
      last = now;
    }
    // Reached after about 2 s of real time. No case expects -1, so a pump that never settles fails
    // the caller's comparison instead of hanging the test.
    return -1;
  }
  platform::ManualClock clock_;
  CVELMDataObserver* obs_ = nullptr;
};

TEST_F(ObserverPumpTest, PushFramesDrainTwoPerTickConverted) {
  PumpApp app;
  const AP mono16{16000, 1, 16};
  // All three sources share one PumpApp, but only source 0 gets frames that are accepted, so the
  // call counts below belong to it.
  for (int src : {0, 2, 4}) {
    ASSERT_EQ(obs_->RegisterDataCallback(src, &PumpCallback, &app), 0);
    ASSERT_EQ(obs_->SetAudioDataFormat(src, &mono16), 0);
  }
  const AP engine{48000, 2, 16};
  const std::vector<std::int16_t> frame = PumpTone(48000, 2, 10000);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(obs_->WriteSrcRingBuf(0, frame.data(), 3840, &engine), 0);
  // Conversion happens on the way in: 960 stereo pairs at 48 kHz become 320 mono samples at 16
  // kHz, or 640 bytes, so the ring holds 1920 bytes instead of 3 * 3840.
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(0), 3 * 640) << "stored in the source format";
  obs_->ProcessTick();
  EXPECT_EQ(app.calls.load(), 2) << "two frames per tick";
  obs_->ProcessTick();
  EXPECT_EQ(app.calls.load(), 3) << "60 ms drained in two ticks";
  for (std::size_t i = 0; i < app.lengths.size(); ++i) {
    EXPECT_EQ(app.lengths[i], 640);
    EXPECT_EQ(app.formats[i].sampleRate, 16000);
    EXPECT_EQ(app.formats[i].channels, 1);
  }
  // The converted tone keeps its level (after the converter's start-up).
  double e = 0;
  // Takes the third frame, by which time the converter has two frames behind it and its start-up
  // no longer lowers the level.
  const auto* x = reinterpret_cast<const std::int16_t*>(app.frames[2].data());
  for (int i = 0; i < 320; ++i) e += double(x[i]) * x[i];
  // A sine of amplitude 10000 has an RMS of about 7071, so values from 5571 to 8571 pass. The 320
  // samples cover ten whole periods, which keeps a partial period from skewing the figure.
  EXPECT_NEAR(std::sqrt(e / 320), 10000 / std::sqrt(2.0), 1500);

  // Refusals: wrong length, off source, no pump.
  EXPECT_EQ(obs_->WriteSrcRingBuf(2, frame.data(), 3000, &engine), -1);
  EXPECT_EQ(obs_->WriteSrcRingBuf(1, frame.data(), 3840, &engine), -1) << "off";
  obs_->SetRunningForTesting(false);
  EXPECT_EQ(obs_->WriteSrcRingBuf(2, frame.data(), 3840, &engine), -1) << "pump not running";
  // Running is restored before the pause is set, so the next refusal can come from the pause
  // alone.
  obs_->SetRunningForTesting(true);
  obs_->SetPausedForTesting(true);
  EXPECT_EQ(obs_->WriteSrcRingBuf(2, frame.data(), 3840, &engine), -1) << "paused";
  obs_->SetPausedForTesting(false);
}

TEST_F(ObserverPumpTest, WritersStoreWholeFramesOnly) {
  PumpApp app;
  obs_->RegisterDataCallback(0, &PumpCallback, &app);
  const AP engine{48000, 2, 16};
  const std::vector<std::int16_t> frame = PumpTone(48000, 2, 1000);
  // No tick runs in this case, so nothing drains the ring: twelve frames of 3840 bytes bring it to
  // 46080.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(obs_->WriteSrcRingBuf(0, frame.data(), 3840, &engine), 0);
  EXPECT_EQ(obs_->WriteSrcRingBuf(0, frame.data(), 3840, &engine), -1) << "no room for a frame";
  EXPECT_EQ(PumpCount("[DataObserver] src = eMic ringbuf is full"), 1);
  // The size is still exactly twelve frames, so the refused thirteenth left no partial data
  // behind.
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(0), 46080);
}

TEST_F(ObserverPumpTest, PullCallbacksFeedTheRing) {
  PumpApp app;
  app.mode = PumpApp::kTone;
  const AP want{48000, 2, 16};
  std::vector<std::int16_t> out(1920, 5);
  obs_->PullMixSrc(3);
  EXPECT_EQ(app.calls.load(), 0) << "nothing before the source is on";
  ASSERT_EQ(obs_->RegisterDataCallback(3, &PumpCallback, &app), 0);
  // Registering switches the source on, but the on-demand pull stays idle until a tick's pull has
  // delivered a frame once.
  obs_->PullMixSrc(3);
  EXPECT_EQ(app.calls.load(), 0) << "nothing before a pull delivered";
  EXPECT_EQ(obs_->ReadSrcRingBuf(3, out.data(), 3840, &want), -1) << "empty";
  EXPECT_EQ(PumpCount("[DataObserver] src = eMixToPlay ringbuf is empty"), 1);
  obs_->ProcessTick();
  EXPECT_EQ(app.calls.load(), 1);
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(3), 3840);
  // 3000 bytes are not 20 ms of the wanted format. The request is refused before anything is
  // taken, so the correct read below still gets the whole frame.
  EXPECT_EQ(obs_->ReadSrcRingBuf(3, out.data(), 3000, &want), -1) << "wrong length";
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(3), 3840) << "ring untouched";
  ASSERT_EQ(obs_->ReadSrcRingBuf(3, out.data(), 3840, &want), 0);
  double e = 0;
  for (std::int16_t v : out) e += double(v) * v;
  // The callback's amplitude of 8000 gives an RMS near 5657. The bound of 3000 proves that the
  // tone arrived without pinning its exact level.
  EXPECT_GT(std::sqrt(e / out.size()), 3000.0);
  // Now a pull has delivered: the mixers' on-demand pull works.
  obs_->PullMixSrc(3);
  EXPECT_EQ(app.calls.load(), 2);
  obs_->MuteDataSrc(3, true);
  // This frame was pulled before the mute was set and still comes out as zeros. The read itself
  // succeeds, so a muted source looks like silence to the mixer and not like an empty ring.
  ASSERT_EQ(obs_->ReadSrcRingBuf(3, out.data(), 3840, &want), 0);
  for (std::int16_t v : out) ASSERT_EQ(v, 0) << "muted";
}

TEST_F(ObserverPumpTest, UnfilledPullsWarnEveryFiveHundred) {
  PumpApp app;
  app.mode = PumpApp::kNothing;
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &app), 0);
  // Each tick finds the ring empty and makes one unfilled pull, so 499 ticks stop just short of
  // the warning.
  for (int i = 0; i < 499; ++i) obs_->ProcessTick();
  EXPECT_EQ(PumpCount("[Warning]Pull One Frame Invaild Data"), 0);
  obs_->ProcessTick();
  EXPECT_EQ(PumpCount("nSilenceCount = 500"), 1);
  // The count starts again from zero once the warning is out, which spaces the warnings 500
  // unfilled pulls apart.
  EXPECT_EQ(obs_->RecordForTesting(1).unfilledCount, 0);
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(1), 0);
}

TEST_F(ObserverPumpTest, AWrongLengthCancelsTheTicksPull) {
  PumpApp good, bad;
  good.mode = PumpApp::kTone;
  bad.mode = PumpApp::kWrongLength;
  // The good callback is registered along with the bad one to show that its valid tone is
  // discarded too when another callback on the source returns a wrong length.
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &good), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback2, &bad), 0);
  obs_->ProcessTick();
  EXPECT_EQ(good.calls.load(), 1);
  EXPECT_EQ(bad.calls.load(), 1);
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(1), 0) << "nothing written that tick";
  EXPECT_EQ(PumpCount("[DataObserver] The buf Len Is Not match"), 1);
}

TEST_F(ObserverPumpTest, RawRecordsReachEveryCallbackAndBadLengthsEmptyTheRing) {
  PumpApp a, b;
  ASSERT_EQ(obs_->RegisterDataCallback(8, &PumpCallback, &a), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(8, &PumpCallback2, &b), 0);
  const unsigned char record[60] = {1, 2, 3, 4, 5};
  // The record goes into the ring behind a 4-byte length, which the tick reads back to know how
  // much to hand to each callback.
  ASSERT_EQ(obs_->WriteRawRecord(record, 60), 0);
  obs_->ProcessTick();
  ASSERT_EQ(a.frames.size(), 1u);
  ASSERT_EQ(b.frames.size(), 1u);
  EXPECT_EQ(a.frames[0], b.frames[0]);
  EXPECT_EQ(a.frames[0].size(), 60u);
  EXPECT_EQ(a.frames[0][4], 5);
  // A length beyond what is held: the ring is emptied with one line.
  CRingBuf* ring = obs_->RecordForTesting(8).ring.ring;
  const std::int32_t huge = 5000;
  CRingBuf::Write(ring, &huge, 4);
  // Only 60 bytes follow a length of 5000. With a wrong length there is no telling where the next
  // record starts, so the whole ring is dropped and no callback runs.
  CRingBuf::Write(ring, record, 60);
  obs_->ProcessTick();
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(8), 0);
  EXPECT_EQ(PumpCount("bad record length 5000, ring emptied"), 1);
  EXPECT_EQ(a.frames.size(), 1u);
}

TEST_F(ObserverPumpTest, ChannelConversion) {
  const AP stereo{16000, 2, 16}, mono{16000, 1, 16};
  std::int16_t in[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  std::int16_t out[8] = {};
  // Lengths and the result are in bytes: four stereo pairs (16 bytes) give four mono samples (8
  // bytes). Averaging these opposite channels would cancel them to zero, hence the left one is
  // taken.
  EXPECT_EQ(obs_->ConvertChannels(in, 16, &stereo, out, 16, &mono), 8);
  EXPECT_EQ(out[0], 100) << "opposite channels: the left one";
  EXPECT_EQ(out[3], 400);
  EXPECT_EQ(PumpCount("The left channel data and right channel is opposition"), 1);
  for (int i = 0; i < 10; ++i) obs_->ConvertChannels(in, 16, &stereo, out, 16, &mono);
  EXPECT_EQ(PumpCount("The left channel data and right channel is opposition"), 1)
      << "once per 500";
  std::int16_t zeros[8] = {};
  obs_->ConvertChannels(zeros, 16, &stereo, out, 16, &mono);
  // Ordinary pairs are averaged: (100 + 300) / 2 = 200, and (-50 + 51) / 2 comes to 0 in whole
  // numbers.
  std::int16_t avg[4] = {100, 300, -50, 51};
  EXPECT_EQ(obs_->ConvertChannels(avg, 8, &stereo, out, 4, &mono), 4);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(obs_->ConvertChannels(avg, 8, &mono, out, 16, &stereo), 16);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 100);
  // Four mono samples need 16 bytes as stereo, so an output of 15 bytes is refused.
  EXPECT_EQ(obs_->ConvertChannels(avg, 8, &mono, out, 15, &stereo), -1) << "too small";
  const AP three{16000, 3, 16};
  EXPECT_EQ(obs_->ConvertChannels(avg, 8, &three, out, 16, &mono), -1);
}

TEST_F(ObserverPumpTest, LoopbackSamplesAtTheSourceRate) {
  obs_->SetDataSrc(9, true);
  const AP ap16{16000, 1, 16}, ap48{48000, 1, 16};
  const std::vector<std::int16_t> x = PumpTone(16000, 1, 3000);
  // The length here counts samples, whereas ReadLoopbackSamples below takes bytes: 320 samples are
  // read back as 640 bytes.
  obs_->WriteSamples(x.data(), static_cast<int>(x.size()), &ap48);
  EXPECT_EQ(PumpCount("WriteSamples must match samplerate"), 1);
  obs_->WriteSamples(x.data(), static_cast<int>(x.size()), &ap16);
  // Just one frame is held, so the write with the other sample rate stored nothing.
  EXPECT_EQ(obs_->LoopbackBufferedBytes(), 640);
  std::vector<std::int16_t> out(320);
  ASSERT_EQ(obs_->ReadLoopbackSamples(out.data(), 640), 0);
  EXPECT_EQ(out, x);
  EXPECT_EQ(obs_->ReadLoopbackSamples(out.data(), 640), -1) << "empty";
  EXPECT_TRUE(obs_->IsLoopbackSrcOn());
}

// Here userData is a vector of (low user id, length) pairs, not a PumpApp. User 99 is the one that
// makes it fail, after the call has been recorded.
int PumpUinCallback(int src, unsigned char* buf, int* len, AP* ap, CallbackContext* ctx) {
  auto* seen = static_cast<std::vector<std::pair<std::uint32_t, int>>*>(ctx->userData);
  seen->push_back({ctx->uinLow, *len});
  return ctx->uinLow == 99 ? -1 : 0;
}

// Source 5: per-user delivery in the source format, with the user's id; a failing callback ends
// the frame.
TEST_F(ObserverPumpTest, NetStreamDeliversPerUser) {
  std::vector<std::pair<std::uint32_t, int>> seen;
  const AP mono16{16000, 1, 16};
  ASSERT_EQ(obs_->SetAudioDataFormat(5, &mono16), 0);
  std::vector<std::int16_t> frame = PumpTone(48000, 2, 3000);
  const AP ap{48000, 2, 16};
  EXPECT_EQ(obs_->NotifyNetStream(0, 7, frame.data(), 3840, &ap), -1) << "no registration";
  PumpApp app;
  // The order of registration matters: this callback runs first, so its failure for user 99 keeps
  // the frame from the PumpApp registered after it.
  ASSERT_EQ(obs_->RegisterDataCallback(5, &PumpUinCallback, &seen), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(5, &PumpCallback, &app), 0);
  for (std::uint32_t user = 1; user <= 8; ++user) {
    // Rebuilt for each user, so that every delivery starts from the same samples whatever the
    // previous call did to the buffer.
    frame = PumpTone(48000, 2, 3000);
    ASSERT_EQ(obs_->NotifyNetStream(0, user, frame.data(), 3840, &ap), 0) << user;
  }
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[7].first, 8u);
  EXPECT_EQ(seen[7].second, 640) << "in the source format";
  // Users 7 and 8 find the six converters taken. Each gets a log line, yet their frames are still
  // delivered, as the eight successful calls show.
  EXPECT_EQ(PumpCount("no free converter for user"), 2) << "six slots";
  EXPECT_EQ(app.calls.load(), 8);
  EXPECT_EQ(obs_->NotifyNetStream(0, 99, frame.data(), 3840, &ap), -1);
  EXPECT_EQ(PumpCount("[DataObserver] Notify BufWithUin Something Wrong"), 1);
  EXPECT_EQ(app.calls.load(), 8) << "the failing callback ended the frame";
  EXPECT_EQ(obs_->NotifyNetStream(0, 1, frame.data(), 3000, &ap), -1) << "wrong length";
}

// With a user list, source 5 takes only the users it lists; an emptied list takes everyone.
TEST_F(ObserverPumpTest, NetStreamUserListLimitsTheUsers) {
  std::vector<std::pair<std::uint32_t, int>> seen;
  ASSERT_EQ(obs_->RegisterDataCallback(5, &PumpUinCallback, &seen), 0);
  const AP ap{48000, 2, 16};
  std::vector<std::int16_t> frame = PumpTone(48000, 2, 3000);
  // The arguments after the source are the high and then the low half of the user id. Both halves
  // must match, so low id 3 under high id 1 is refused below.
  ASSERT_EQ(obs_->AddUin(5, 0, 3), 0);
  EXPECT_EQ(obs_->NotifyNetStream(0, 4, frame.data(), 3840, &ap), -1);
  EXPECT_EQ(obs_->NotifyNetStream(1, 3, frame.data(), 3840, &ap), -1) << "another high id";
  frame = PumpTone(48000, 2, 3000);
  EXPECT_EQ(obs_->NotifyNetStream(0, 3, frame.data(), 3840, &ap), 0);
  ASSERT_EQ(obs_->ClearUin(5), 0);
  frame = PumpTone(48000, 2, 3000);
  EXPECT_EQ(obs_->NotifyNetStream(0, 4, frame.data(), 3840, &ap), 0);
  // Two entries for four calls: the refused users never reached the callback.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 3u);
  EXPECT_EQ(seen[1].first, 4u);
}

// The engine's nodes reach the same operations through the port.
TEST_F(ObserverPumpTest, ThePortReachesTheSources) {
  CObserverPort* port = CObserverPort::GetInstance();
  ASSERT_EQ(port, static_cast<CObserverPort*>(obs_));
  PumpApp app;
  app.mode = PumpApp::kTone;
  EXPECT_FALSE(port->HasCaptureSrcData());
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &app), 0);
  EXPECT_TRUE(port->HasCaptureSrcData());
  obs_->ProcessTick();
  std::vector<std::int16_t> out(320);
  // The tick stored 48 kHz stereo, and the reader asks for 16 kHz mono, so 3840 bytes become 640
  // on the way out. That uses up the whole frame, and the next read finds the ring empty.
  EXPECT_EQ(port->ReadSrcRingBuf(1, out.data(), 640, 16000, 1), 0) << "converted for the reader";
  EXPECT_EQ(port->ReadSrcRingBuf(1, out.data(), 640, 16000, 1), -1) << "empty";
  EXPECT_FALSE(port->TakeSendMixOff());
  obs_->UnregisterAll(1);
  EXPECT_TRUE(port->TakeSendMixOff()) << "switching the send mix off";
  EXPECT_FALSE(port->TakeSendMixOff()) << "read and cleared";
  obs_->SetDataSrc(8, true);
  const unsigned char record[8] = {};
  EXPECT_EQ(port->WriteRawRecord(record, 8), 0);
  // 8 bytes of data plus the 4-byte length in front of them.
  EXPECT_EQ(obs_->GetSrcRingBufDataSize(8), 12);
  EXPECT_EQ(port->WriteRawRecord(record, 8000), -1) << "whole records only";
  EXPECT_EQ(PumpCount("[Warning][DataObserver] src = eSrcAACRawStraem ringbuf is not enough"), 1);
}

// The pump thread on the manual clock: after a one-second stall it catches up at most 200 ms.
TEST_F(ObserverPumpTest, ThreadCatchesUpAtMostTheLimit) {
  // Clears the mark that SetUp made, otherwise StartPump would take the pump for already working
  // and start no thread.
  obs_->SetRunningForTesting(false);
  PumpApp app;
  app.mode = PumpApp::kNothing;  // leaves the ring empty, so every tick calls it once
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &app), 0);
  ASSERT_EQ(obs_->StartPump(), 0);
  // A second start succeeds without a second thread and leaves one log line.
  EXPECT_EQ(obs_->StartPump(), 0);
  EXPECT_EQ(PumpCount("[DataObserver] DataObserver is already working"), 1);
  const auto settle = [&] { return SettledCalls(app); };
  EXPECT_EQ(settle(), 1) << "the first tick";
  clock_.advanceMs(1000);
  // 1000 ms are 50 periods of 20 ms, but catch-up stops at 200 ms or 10 ticks: 1 + 10 = 11.
  EXPECT_EQ(settle(), 11) << "ten ticks of catch-up, not fifty";
  clock_.advanceMs(40);
  // 40 ms add exactly two ticks, 11 + 2 = 13, so the 40 periods skipped before are not made up
  // later.
  EXPECT_EQ(settle(), 13);
  obs_->StopPump();
  EXPECT_EQ(PumpCount("[DataObserver] Destroy DataObserver Thread Success"), 1);
  obs_->StopPump();
  EXPECT_EQ(PumpCount("[DataObserver] DataObserver already exit"), 1);
}

// With every pump source off the thread sleeps: no ticks pile up for a catch-up, and switching a
// source on runs the current period's tick at once; a pause and a stop still reach it.
TEST_F(ObserverPumpTest, ThePumpSleepsWhileItsSourcesAreOff) {
  obs_->SetRunningForTesting(false);
  PumpApp app;
  app.mode = PumpApp::kNothing;  // leaves the ring empty, so every tick calls it once
  const auto settle = [&] { return SettledCalls(app); };
  ASSERT_EQ(obs_->StartPump(), 0);
  EXPECT_EQ(settle(), 0);
  clock_.advanceMs(1000);
  EXPECT_EQ(settle(), 0);
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &app), 0);
  EXPECT_EQ(settle(), 1) << "the tick of the current period, at once";
  clock_.advanceMs(40);
  EXPECT_EQ(settle(), 3);

  ASSERT_EQ(obs_->UnregisterAll(1), 0);
  clock_.advanceMs(1000);
  // Turning the last source off puts the thread back to sleep, so this second adds no calls.
  EXPECT_EQ(settle(), 3);
  obs_->PausePump();
  // The line comes once the pause has taken effect, so the case waits for it, at most about 2 s,
  // before registering again.
  for (int i = 0; i < 400 && PumpCount("[DataObserver] Pause DataObserver Thread Success") == 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(PumpCount("[DataObserver] Pause DataObserver Thread Success"), 1);
  // Switched on while the pump is paused: the first tick after the pause serves it. (Switched on
  // after the resume, it could come just after that tick, and wait for the next period's.)
  ASSERT_EQ(obs_->RegisterDataCallback(1, &PumpCallback, &app), 0);
  obs_->ResumePump();
  EXPECT_EQ(settle(), 4) << "one tick, not a second's catch-up";
  EXPECT_EQ(PumpCount("[DataObserver] EndPause DataObserver Thread Success"), 1);
  ASSERT_EQ(obs_->UnregisterAll(1), 0);
  EXPECT_EQ(settle(), 4);
  obs_->StopPump();  // ends the sleep
  EXPECT_EQ(PumpCount("[DataObserver] Destroy DataObserver Thread Success"), 1);
}

// The talk topology starts, pauses and stops the pump through the engine core's port: a played
// frame (source 4) is taken and reaches its callback only while the pump runs unpaused.
TEST_F(ObserverPumpTest, TheTopologysWorkerIsThePump) {
  obs_->SetRunningForTesting(false);
  CObserverPort* port = CObserverPort::GetInstance();
  ASSERT_EQ(port, static_cast<CObserverPort*>(obs_));
  PumpApp app;
  ASSERT_EQ(obs_->RegisterDataCallback(4, &PumpCallback, &app), 0);
  const std::vector<std::int16_t> frame = PumpTone(48000, 2, 8000);
  EXPECT_EQ(port->WriteSrcRingBuf(4, frame.data(), 3840, 48000, 2, 16), -1) << "no pump yet";

  port->StartWorker();
  ASSERT_TRUE(obs_->IsPumpRunning());
  ASSERT_EQ(port->WriteSrcRingBuf(4, frame.data(), 3840, 48000, 2, 16), 0);
  // The thread's first tick may have passed before the frame was written, so one more period is
  // needed to be sure that a tick finds it.
  clock_.advanceMs(20);
  for (int i = 0; i < 400 && app.calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // bounded wait for the thread
  }
  EXPECT_EQ(app.calls.load(), 1) << "the played frame reached its callback";

  port->SetEnginePaused(true);
  EXPECT_TRUE(port->IsEnginePaused());
  EXPECT_EQ(port->WriteSrcRingBuf(4, frame.data(), 3840, 48000, 2, 16), -1) << "paused";
  port->SetEnginePaused(false);
  port->WakeWorker();
  EXPECT_FALSE(port->IsEnginePaused());
  // Checks acceptance alone. Delivery of this frame would depend on a further tick, and the clock
  // is not advanced again.
  EXPECT_EQ(port->WriteSrcRingBuf(4, frame.data(), 3840, 48000, 2, 16), 0);

  port->StopWorker();
  EXPECT_FALSE(obs_->IsPumpRunning());
  EXPECT_EQ(PumpCount("[DataObserver] Destroy DataObserver Thread Success"), 1);
}

}  // namespace
