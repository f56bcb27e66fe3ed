#pragma once
// Test fixture: writes a short movie with libavcodec's built-in MPEG-4 encoder, so movie tests
// need no file from outside.

#include <cstdint>
#include <functional>
#include <string>

namespace platform::gpu::testing {

// Colour of pixel (x, y) of frame `frame`, as 8-bit R, G, B.
using ClipPainter = std::function<void(int frame, int x, int y, std::uint8_t rgb[3])>;

// Writes `frames` frames of width × height at `fps` frames per second to `path` (the container
// follows the extension, e.g. ".mp4"). Returns false with a line on stderr on any failure.
bool writeTestClip(const std::string& path, int width, int height, int fps, int frames,
                   const ClipPainter& paint);

}  // namespace platform::gpu::testing
