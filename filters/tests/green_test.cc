// Green-screen keying: the keyer's alpha on chosen colours, the group over a clip encoded here
// on a manual clock, portrait frames with a landscape background, pausing and resuming.

#include <unistd.h>

#include <filesystem>

#include "filters/Custom/GliskGreenBlendFilter.h"
#include "filters/Custom/GliskGreenMaskFilter.h"
#include "filters/Custom/GliskGreenScreenFilter.h"
#include "filters/tests/glisk_test_support.h"
#include "platform/Clock.h"
#include "platform/gpu/Movie.h"
#include "platform/gpu/Picture.h"
#include "platform/gpu/tests/clip_writer.h"

namespace glisk {
namespace {

using platform::gpu::Image;

// The callback may give each pixel its own colour. Alpha is written after it, so every pixel ends
// up opaque whatever the callback did to the fourth byte.
Image solid(int w, int h, const std::function<void(int, int, std::uint8_t*)>& paint) {
  Image image{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<size_t>(y) * w + x) * 4];
      paint(x, y, p);
      p[3] = 255;
    }
  return image;
}

void setRgb(std::uint8_t* p, int r, int g, int b) {
  p[0] = static_cast<std::uint8_t>(r);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(b);
}

// The sink sits directly behind the keyer, so channel 3 is the keyer's own alpha before any
// blending: 0 where the key colour is removed, 1 where the camera stays.
TEST(GliskGreen, KeyerAlpha) {
  GLISK_REQUIRE_GPU();
  // Columns: pure green, a skin colour, a colour whose chroma lies 0.45 from green's.
  const Image image = solid(3, 1, [](int x, int, std::uint8_t* p) {
    if (x == 0) setRgb(p, 0, 255, 0);
    if (x == 1) setRgb(p, 222, 171, 143);
    if (x == 2) setRgb(p, 100, 140, 100);
  });
  GliskGreenMaskFilter keyer;
  testing::ReadbackInput sink;
  keyer.addTarget(&sink);
  platform::gpu::Picture picture(image);
  picture.addTarget(&keyer);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.at(0, 0, 3), 0.0) << "pure green";
  EXPECT_EQ(sink.at(1, 0, 3), 1.0) << "skin";
  // No 8-bit value is exactly 0.5: the nearest are 127 / 255 and 128 / 255. One step of tolerance
  // accepts either.
  EXPECT_NEAR(sink.at(2, 0, 3), 0.5, 1.0 / 255) << "distance 0.45";
  EXPECT_NEAR(sink.at(1, 0, 0) * 255, 222, 0.5) << "the colour passes unchanged";

  // Another key colour: now red is keyed out and green is not.
  keyer.setColorToReplace(1, 0, 0);
  const Image red = solid(2, 1, [](int x, int, std::uint8_t* p) {
    x == 0 ? setRgb(p, 255, 0, 0) : setRgb(p, 0, 255, 0);
  });
  // The first picture is still attached to the keyer but is not processed again, so the sink's
  // pixels now come from this two-pixel image.
  platform::gpu::Picture second(red);
  second.addTarget(&keyer);
  second.processImage();
  EXPECT_EQ(sink.at(0, 0, 3), 0.0);
  EXPECT_EQ(sink.at(1, 0, 3), 1.0);
  // The pictures were given the keyer by address, so they are detached while it still exists.
  picture.removeAllTargets();
  second.removeAllTargets();
}

// Writes one clip per test and drives the movie from a manual clock, so the frames due depend on
// the time a test adds and not on how fast the machine runs.
class GreenScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LANTREL_REQUIRE_GPU();
    dir_ = std::filesystem::temp_directory_path() / ("lantrel-green-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    clip_ = (dir_ / "background.mp4").string();
    // 64 × 36, 2 s at 10 frames per second: red left half, blue right half.
    ASSERT_TRUE(platform::gpu::testing::writeTestClip(clip_, 64, 36, 10, 20,
                                                      [](int, int x, int, std::uint8_t rgb[3]) {
                                                        rgb[0] = x < 32 ? 230 : 20;
                                                        rgb[1] = 20;
                                                        rgb[2] = x < 32 ? 20 : 230;
                                                      }));
  }
  void TearDown() override {
    // The path is still empty if SetUp ended at the GPU check, and then there is nothing to
    // remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A camera frame: green everywhere except a skin square in the middle.
  static Image camera(int w, int h) {
    return solid(w, h, [w, h](int x, int y, std::uint8_t* p) {
      // Strict bounds with integer division: at 320 × 180 the square covers x 121 to 199 and y 69
      // to 111. The corners the tests probe are therefore green and the centre is skin.
      const bool inside = std::abs(x - w / 2) < w / 8 && std::abs(y - h / 2) < h / 8;
      inside ? setRgb(p, 222, 171, 143) : setRgb(p, 0, 255, 0);
    });
  }

  // The filters take its address. As a fixture member it outlives every filter created inside a
  // test body.
  platform::ManualClock clock_;
  std::filesystem::path dir_;
  std::string clip_;
};

// The clip stores 230 and 20, about 0.90 and 0.08, so limits of 0.7 and 0.3 leave room for what
// video encoding does to the colours.
bool isRed(const testing::ReadbackInput& s, int x, int y) {
  return s.at(x, y, 0) > 0.7 && s.at(x, y, 2) < 0.3;
}
bool isBlue(const testing::ReadbackInput& s, int x, int y) {
  return s.at(x, y, 2) > 0.7 && s.at(x, y, 0) < 0.3;
}

TEST_F(GreenScreenTest, GreenShowsTheBackgroundAndSkinTheCamera) {
  GliskGreenScreenFilter green(clip_, &clock_);
  testing::ReadbackInput sink;
  green.addTarget(&sink);
  // Makes the movie deliver the frame due at time zero, so that a background is in place when the
  // camera frame arrives.
  green.movieFilter().flushForTesting();
  ASSERT_EQ(green.movieFilter().framesDeliveredForTesting(), 1);
  const int w = 320, h = 180;
  platform::gpu::Picture picture(camera(w, h));
  picture.addTarget(&green);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1) << "a camera frame alone makes the blend draw";
  // The output takes the camera's size and not the clip's 64 × 36, so the background is stretched
  // to fit.
  EXPECT_EQ(sink.size, (platform::gpu::Size{double(w), double(h)}));
  EXPECT_TRUE(isRed(sink, 10, 10)) << "green, left: the background's left half";
  EXPECT_TRUE(isBlue(sink, w - 10, h - 10)) << "green, right: the background's right half";
  EXPECT_NEAR(sink.at(w / 2, h / 2, 0) * 255, 222, 1) << "skin shows the camera";
  EXPECT_NEAR(sink.at(w / 2, h / 2, 1) * 255, 171, 1);
  picture.removeAllTargets();
}

TEST_F(GreenScreenTest, PortraitFramesDrawTheBackgroundTransposed) {
  GliskGreenScreenFilter green(clip_, &clock_);
  testing::ReadbackInput sink;
  green.addTarget(&sink);
  green.movieFilter().flushForTesting();
  const int w = 540, h = 960;
  platform::gpu::Picture picture(camera(w, h));
  picture.addTarget(&green);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.size, (platform::gpu::Size{double(w), double(h)}));
  // The background's columns run down the portrait frame: its left half fills the top.
  EXPECT_TRUE(isRed(sink, 10, 10));
  // The two right-hand corners decide it: drawn without transposing, the top right would be blue.
  // Both top corners red and both bottom ones blue means that the clip's x axis runs downwards.
  EXPECT_TRUE(isRed(sink, w - 10, 10));
  EXPECT_TRUE(isBlue(sink, 10, h - 10));
  EXPECT_TRUE(isBlue(sink, w - 10, h - 10));
  picture.removeAllTargets();
}

TEST_F(GreenScreenTest, BackgroundAndForegroundPauseAndResumeTheMovie) {
  auto green = std::make_unique<GliskGreenScreenFilter>(clip_, &clock_);
  // This reference points into the group, so it must not be used after the reset at the end.
  platform::gpu::Movie& movie = green->movieFilter();
  movie.flushForTesting();
  // The clip runs at 10 frames per second, so 100 ms makes exactly one more frame due.
  clock_.advanceMs(100);
  movie.flushForTesting();
  EXPECT_EQ(movie.framesDeliveredForTesting(), 2);
  green->applicationDidEnterBackground();
  EXPECT_FALSE(movie.isPlaying());
  // Half a second passes while paused. Five frames would have fallen due, yet the count has to
  // stay at 2.
  for (int i = 0; i < 5; ++i) {
    clock_.advanceMs(100);
    movie.flushForTesting();
  }
  EXPECT_EQ(movie.framesDeliveredForTesting(), 2);
  green->applicationWillEnterForeground();
  movie.flushForTesting();
  EXPECT_TRUE(movie.isPlaying());
  // Resuming delivers a frame although the clock has not moved since the last pause step.
  EXPECT_EQ(movie.framesDeliveredForTesting(), 3);
  clock_.advanceMs(100);
  movie.flushForTesting();
  EXPECT_EQ(movie.framesDeliveredForTesting(), 4);
  // Destroyed while playing: returns, and the movie goes with it.
  green.reset();
  // The clock outlives the group, so moving it on exercises anything that might still be waiting
  // on it after the movie is gone.
  clock_.advanceMs(1000);
}

TEST_F(GreenScreenTest, AMissingMovieLeavesTheBackgroundBlack) {
  ::testing::internal::CaptureStderr();
  // Construction with a missing file must still yield a usable group. Standard error is captured
  // around it to keep the message out of the test output.
  GliskGreenScreenFilter green((dir_ / "missing.mp4").string(), &clock_);
  ::testing::internal::GetCapturedStderr();
  testing::ReadbackInput sink;
  green.addTarget(&sink);
  platform::gpu::Picture picture(camera(64, 32));
  picture.addTarget(&green);
  picture.processImage();
  ASSERT_EQ(sink.frames, 1);
  // The three channels together must stay below 0.05, about 12 steps of 255. Pixel (2, 2) is green
  // in the camera frame, so it shows the background.
  EXPECT_LT(sink.at(2, 2, 0) + sink.at(2, 2, 1) + sink.at(2, 2, 2), 0.05);
  EXPECT_NEAR(sink.at(32, 16, 0) * 255, 222, 1);
  picture.removeAllTargets();
}

}  // namespace
}  // namespace glisk
