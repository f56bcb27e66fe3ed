// The Video4Linux2 backend without hardware: only capture nodes are listed (a folder without
// them gives no device, and no start), and the YUYV pictures some drivers offer become NV12.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video/V4l2CaptureBackend.h"

namespace platform::video {
namespace {

TEST(V4l2Backend, AFolderWithoutCaptureNodesHasNoDevice) {
  char pattern[] = "/tmp/lantrel_v4l2_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  // A plain file named like a node is no capture device.
  std::FILE* f = std::fopen((dir + "/video0").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a device", f);
  std::fclose(f);
  V4l2CaptureBackend backend(dir);
  EXPECT_TRUE(backend.devices().empty());
  EXPECT_FALSE(backend.start(0, 640, 480, 15, [](const std::shared_ptr<PixelBuffer>&) {}));
  EXPECT_FALSE(backend.isRunning());
  backend.stop();
  EXPECT_EQ(backend.queue().name(), "cameraProcessingQueue");
  std::remove((dir + "/video0").c_str());
  V4l2CaptureBackend missing(dir + "/absent");
  EXPECT_TRUE(missing.devices().empty());
  std::remove(dir.c_str());
}

TEST(V4l2Backend, YuyvBecomesNv12) {
  // 4 × 2 YUYV with a padded row (12 bytes): Y0 U Y1 V pairs.
  const std::uint8_t yuy2[] = {10, 100, 20, 200, 30, 110, 40, 210, 0, 0, 0, 0,
                               50, 120, 60, 220, 70, 130, 80, 230, 0, 0, 0, 0};
  PixelBuffer out(4, 2, PixelFormat::kNV12);
  Yuy2ToNv12(yuy2, 12, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out.plane(0), out.plane(0) + 4),
            (std::vector<std::uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.plane(0) + out.pitch(0), out.plane(0) + out.pitch(0) + 4),
            (std::vector<std::uint8_t>{50, 60, 70, 80}));
  // Chroma of the two rows averaged: U (100, 120) → 110, V (200, 220) → 210, ...
  EXPECT_EQ(std::vector<std::uint8_t>(out.plane(1), out.plane(1) + 4),
            (std::vector<std::uint8_t>{110, 210, 120, 220}));
}

}  // namespace
}  // namespace platform::video
