// The demo teacher's sources: the lesson clip decoded into pictures, the clip camera handing
// them out looped at the asked size and rate on the process clock, and the microphone's tone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/peer/audio/WavFile.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/live/teacher/ClipCaptureBackend.h"
#include "tests/peer/live/teacher/Teacher.h"

namespace {

using peer::LessonClip;
using platform::video::PixelBuffer;
using teacher::ClipCaptureBackend;
using teacher::ClipPicture;

// Luma of an RGB colour (BT.601, limited range).
int CcLuma(const std::array<std::uint8_t, 3>& rgb) {
  return static_cast<int>(16 + (65.481 * rgb[0] + 128.553 * rgb[1] + 24.966 * rgb[2]) / 255 + 0.5);
}

// Whether a luma plane of `w` × `h` (rows `pitch` apart) shows the clip's bars above the band.
bool CcBarsInLuma(const std::uint8_t* y, int pitch, int w, int h) {
  const int row = h * (LessonClip::kBandTop / 2) / LessonClip::kHeight;
  for (std::size_t i = 0; i < LessonClip::kBars.size(); ++i) {
    const int x = static_cast<int>((i * LessonClip::kBarWidth + LessonClip::kBarWidth / 2) * w /
                                   LessonClip::kWidth);
    if (std::abs(y[row * pitch + x] - CcLuma(LessonClip::kBars[i])) > 12) return false;
  }
  return true;
}

TEST(ClipPictures, TheLessonClipDecodesIntoItsFramesAndBadFilesSayWhy) {
  std::string error;
  const std::vector<ClipPicture> pictures =
      teacher::DecodeClipPictures(peer::lessonClipFile(), &error);
  // Every frame a player shows: the container's edit list drops the encoder's first one.
  ASSERT_GE(pictures.size(), static_cast<std::size_t>(LessonClip::kFrames - 1)) << error;
  ASSERT_LE(pictures.size(), static_cast<std::size_t>(LessonClip::kFrames));
  for (const ClipPicture& p : pictures) {
    ASSERT_EQ(p.width, LessonClip::kWidth);
    ASSERT_EQ(p.height, LessonClip::kHeight);
    ASSERT_EQ(p.i420.size(), static_cast<std::size_t>(p.width * p.height * 3 / 2));
    EXPECT_TRUE(CcBarsInLuma(p.i420.data(), p.width, p.width, p.height));
  }
  // The box in the band moves: two frames differ there.
  const std::size_t band = static_cast<std::size_t>(LessonClip::kBandTop + 10) * LessonClip::kWidth;
  EXPECT_NE(std::memcmp(pictures[0].i420.data() + band, pictures[10].i420.data() + band,
                        LessonClip::kWidth),
            0);

  const std::string sound =
      ::testing::TempDir() + "clip_sound_" + std::to_string(::getpid()) + ".wav";
  ASSERT_EQ(teacher::WriteToneWav(sound, 1), "");
  struct Row {
    const char* name;
    std::string path;
  };
  const Row rows[] = {
      {"missing", "/nonexistent/lesson.mp4"},
      {"sound only", sound},
      {"no video sample", peer::emptyVideoClipFile()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    error.clear();
    EXPECT_TRUE(teacher::DecodeClipPictures(row.path, &error).empty());
    EXPECT_FALSE(error.empty());
  }
  std::remove(sound.c_str());
}

class ClipCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    std::string error;
    std::vector<ClipPicture> pictures = teacher::DecodeClipPictures(peer::lessonClipFile(), &error);
    ASSERT_FALSE(pictures.empty()) << error;
    pictureCount_ = pictures.size();
    backend_ = std::make_unique<ClipCaptureBackend>(std::move(pictures), "lesson clip");
  }
  void TearDown() override {
    backend_.reset();
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void Run(int ms, int stepMs) {
    for (int t = 0; t < ms; t += stepMs) {
      clock_.advanceMs(stepMs);
      backend_->queue().postAndWait([] {});
    }
  }
  ClipCaptureBackend::FrameHandler Record() {
    return [this](const std::shared_ptr<PixelBuffer>& f) {
      // A copy: the pool takes its buffers back.
      auto copy = std::make_shared<PixelBuffer>(f->width(), f->height(), f->format());
      for (int plane = 0; plane < f->planeCount(); ++plane) {
        for (int y = 0; y < f->planeHeight(plane); ++y) {
          std::memcpy(copy->plane(plane) + y * copy->pitch(plane),
                      f->plane(plane) + y * f->pitch(plane), static_cast<std::size_t>(f->width()));
        }
      }
      std::lock_guard<std::mutex> g(mu_);
      onQueue_ = onQueue_ && backend_->queue().isCurrent();
      frames_.push_back(copy);
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_.size();
  }

  platform::ManualClock clock_;
  std::unique_ptr<ClipCaptureBackend> backend_;
  std::mutex mu_;
  std::vector<std::shared_ptr<PixelBuffer>> frames_;
  bool onQueue_ = true;
  std::size_t pictureCount_ = 0;
};

TEST_F(ClipCamera, TheClipLoopsAtTheAskedSizeAndRateUntilStopped) {
  ASSERT_EQ(backend_->devices().size(), 1u);
  EXPECT_FALSE(backend_->start(1, 640, 480, 25, Record()));  // one device only
  EXPECT_FALSE(backend_->start(0, 641, 480, 25, Record()));  // a size the pool refuses
  ASSERT_TRUE(backend_->start(0, 640, 480, 25, Record()));
  backend_->queue().postAndWait([] {});
  EXPECT_EQ(Count(), 1u);  // the first picture at once
  Run(2000, 20);
  EXPECT_EQ(Count(), 51u);
  EXPECT_EQ(backend_->framesSent(), 51);
  std::lock_guard<std::mutex> g(mu_);
  EXPECT_TRUE(onQueue_);
  for (const auto& f : frames_) {
    ASSERT_EQ(f->width(), 640);
    ASSERT_EQ(f->height(), 480);
    EXPECT_TRUE(CcBarsInLuma(f->plane(0), f->pitch(0), 640, 480));
  }
  // After the clip's last picture comes its first again; the second one differs.
  const std::size_t bytes = static_cast<std::size_t>(frames_[0]->pitch(0)) * 480;
  ASSERT_LT(pictureCount_, frames_.size());
  EXPECT_EQ(std::memcmp(frames_[0]->plane(0), frames_[pictureCount_]->plane(0), bytes), 0);
  EXPECT_NE(std::memcmp(frames_[0]->plane(0), frames_[1]->plane(0), bytes), 0);
}

TEST_F(ClipCamera, StopEndsTheFramesAndARestartTakesTheNewSize) {
  ASSERT_TRUE(backend_->start(0, 320, 240, 10, Record()));
  backend_->queue().postAndWait([] {});
  Run(1000, 50);
  const std::size_t before = Count();
  EXPECT_EQ(before, 11u);
  backend_->stop();
  EXPECT_FALSE(backend_->isRunning());
  Run(1000, 50);
  EXPECT_EQ(Count(), before);
  ASSERT_TRUE(backend_->start(0, 160, 120, 10, Record()));
  Run(100, 50);
  std::lock_guard<std::mutex> g(mu_);
  ASSERT_GT(frames_.size(), before);
  EXPECT_EQ(frames_.back()->width(), 160);
  EXPECT_TRUE(CcBarsInLuma(frames_.back()->plane(0), frames_.back()->pitch(0), 160, 120));
}

// A picture that takes time to hand over does not stretch the period: at 15 fps with 30 ms of
// handling each, pictures start every 66.7 ms on average; after a 300-ms stall the camera goes
// on at its rate instead of sending the missed pictures in a burst.
TEST_F(ClipCamera, PicturesKeepTheirRateWhileEachTakesTime) {
  std::vector<platform::Clock::TimePoint> starts;
  ASSERT_TRUE(backend_->start(0, 160, 120, 15, [&](const std::shared_ptr<PixelBuffer>&) {
    starts.push_back(clock_.now());
    clock_.advanceMs(starts.size() == 10 ? 300 : 30);
  }));
  Run(3000, 5);
  backend_->stop();
  ASSERT_GE(starts.size(), 30u);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
  }
  EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 60.0) << "a burst after the stall";
  double sum = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i != 9) sum += gaps[i];  // the stall's own gap
  }
  const double mean = sum / static_cast<double>(gaps.size() - 1);
  EXPECT_GE(mean, 64.0);
  EXPECT_LE(mean, 70.0);
}

TEST(TeacherTone, TheMicrophoneFileIsA440HzToneAt48kHz) {
  const std::string path =
      ::testing::TempDir() + "teacher_tone_" + std::to_string(::getpid()) + ".wav";
  ASSERT_EQ(teacher::WriteToneWav(path, 2), "");
  peer::audio::WavData wav;
  ASSERT_EQ(peer::audio::readWav(path, &wav), "");
  std::remove(path.c_str());
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.sampleRate, 48000);
  ASSERT_EQ(wav.samples.size(), 96000u);
  int crossings = 0;
  int peak = 0;
  for (std::size_t i = 1; i < wav.samples.size(); ++i) {
    if ((wav.samples[i - 1] < 0) != (wav.samples[i] < 0)) ++crossings;
    peak = std::max(peak, std::abs(static_cast<int>(wav.samples[i])));
  }
  EXPECT_NEAR(crossings, 2 * 440 * 2, 2);
  EXPECT_NEAR(peak, 16384, 16);
  // Seconds join without a seam: the sample after a second's last one continues the wave.
  EXPECT_EQ(wav.samples[0], wav.samples[48000]);
  EXPECT_NE(teacher::WriteToneWav(path, 0), "");
  EXPECT_NE(teacher::WriteToneWav("/nonexistent/tone.wav", 1), "");
}

}  // namespace
