#pragma once
// Still pictures: an RGBA image in memory, decoded from a PNG file, and the frame source that
// hands it to its targets as a texture that is never recycled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/FrameOutput.h"

namespace platform::gpu {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, row 0 first

  // Decodes a PNG file into RGBA. A missing, unreadable or malformed file, or one larger than
  // kMaxPngSide on a side, gives no image.
  static std::optional<Image> fromPngFile(const std::string& path);
  static constexpr int kMaxPngSide = 8192;
};

// Lives on the processing queue; `processImage` may be called from any thread (runs there
// synchronously).
class Picture : public FrameOutput {
 public:
  explicit Picture(Image image);
  ~Picture() override;

  Size size() const {
    return {static_cast<double>(image_.width), static_cast<double>(image_.height)};
  }
  // Uploads the image once and hands it to every target, announcing a frame without a time.
  void processImage();

 private:
  Image image_;
  std::shared_ptr<Framebuffer> framebuffer_;
};

}  // namespace platform::gpu
