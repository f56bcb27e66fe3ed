// The null sound sink keeps time as a device would, on a manual clock: it takes 200 ms ahead of
// what was heard, hears 48 frames a millisecond while running, stands still paused or dry, and a
// blocked write ends on cancel.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/Main/Player/AudioSink.h"
#include "platform/Clock.h"

namespace lantrel {
namespace {

std::vector<std::int16_t> sinkTestTone(size_t frames) {
  std::vector<std::int16_t> s(frames * AudioSink::kChannels);
  for (size_t i = 0; i < frames; ++i) {
    const std::int16_t v = (i / 50) % 2 ? 1000 : -1000;  // 480 Hz square
    s[i * 2] = v;
    s[i * 2 + 1] = static_cast<std::int16_t>(v / 2);
  }
  return s;
}

TEST(AudioSinkTest, NullSinkHearsAtTheRateOfItsClock) {
  platform::ManualClock clock;
  NullAudioSink sink(clock);
  const auto tone = sinkTestTone(AudioSink::kNullBufferFrames);
  // Fills without waiting up to its buffer; nothing heard before the clock moves.
  EXPECT_EQ(sink.write(tone.data(), AudioSink::kNullBufferFrames),
            static_cast<size_t>(AudioSink::kNullBufferFrames));
  EXPECT_EQ(sink.playedFrames(), 0);
  clock.advanceMs(50);
  EXPECT_EQ(sink.playedFrames(), 2400);
  // Paused: time passes, nothing is heard.
  sink.setPaused(true);
  clock.advanceMs(500);
  EXPECT_EQ(sink.playedFrames(), 2400);
  sink.setPaused(false);
  clock.advanceMs(100);
  EXPECT_EQ(sink.playedFrames(), 7200);
  // Never beyond what was written; the time it ran dry is not heard later.
  clock.advanceMs(1000);
  EXPECT_EQ(sink.playedFrames(), AudioSink::kNullBufferFrames);
  EXPECT_EQ(sink.write(tone.data(), 480), 480u);
  EXPECT_EQ(sink.playedFrames(), AudioSink::kNullBufferFrames);
  clock.advanceMs(5);
  EXPECT_EQ(sink.playedFrames(), AudioSink::kNullBufferFrames + 240);
  // A flush starts the count again.
  sink.flush();
  EXPECT_EQ(sink.playedFrames(), 0);

  const NullAudioSink::Received got = sink.receivedForTesting();
  EXPECT_EQ(got.frames, AudioSink::kNullBufferFrames + 480);
  EXPECT_EQ(got.peak[0], 1000);
  EXPECT_EQ(got.peak[1], 500);
  EXPECT_GT(got.leftZeroCrossings, 190);
}

TEST(AudioSinkTest, FullWriteWaitsForTheClockOrACancel) {
  platform::ManualClock clock;
  NullAudioSink sink(clock);
  const auto tone = sinkTestTone(AudioSink::kNullBufferFrames + 4800);
  std::atomic<size_t> taken{0};
  std::thread writer([&] { taken = sink.write(tone.data(), AudioSink::kNullBufferFrames + 4800); });
  // 100 ms of hearing makes room for the rest.
  for (int i = 0; i < 2000 && taken == 0; ++i) {
    clock.advanceMs(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  EXPECT_EQ(taken, static_cast<size_t>(AudioSink::kNullBufferFrames + 4800));

  // Full and paused: only a cancel ends the wait, and every later write returns at once until
  // the next flush.
  sink.flush();
  ASSERT_EQ(sink.write(tone.data(), AudioSink::kNullBufferFrames),
            static_cast<size_t>(AudioSink::kNullBufferFrames));
  sink.setPaused(true);
  taken = 1;
  std::thread blocked([&] { taken = sink.write(tone.data(), 4800); });
  sink.cancelWrite();
  blocked.join();
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(sink.write(tone.data(), 4800), 0u);
  sink.flush();
  EXPECT_EQ(sink.write(tone.data(), 4800), 4800u);
}

}  // namespace
}  // namespace lantrel
