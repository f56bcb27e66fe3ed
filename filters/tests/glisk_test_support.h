#pragma once
// Shared pieces of the filter tests: the GPU check, YUV fixtures, a target that reads back what
// it is handed, and GL-like sampling for CPU references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "filters/tests/support/BeautyReference.h"
#include "platform/gpu/Filter.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"
#include "platform/gpu/tests/require_gpu.h"

#define GLISK_REQUIRE_GPU() LANTREL_REQUIRE_GPU()

namespace glisk::testing {

using Bytes = std::vector<std::uint8_t>;

// An I420 frame from per-pixel functions of (x, y) for Y and per-chroma-sample functions for U
// and V (chroma sample (i, j) covers pixels 2i, 2i + 1 of rows 2j, 2j + 1).
inline Bytes makeI420(int w, int h, const std::function<double(int, int)>& y,
                      const std::function<double(int, int)>& u,
                      const std::function<double(int, int)>& v) {
  Bytes frame(static_cast<size_t>(w) * h * 3 / 2);
  auto clip = [](double x) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(x), 0L, 255L));
  };
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) frame[static_cast<size_t>(j) * w + i] = clip(y(i, j));
  const size_t uOffset = static_cast<size_t>(w) * h;
  const size_t vOffset = uOffset + uOffset / 4;
  for (int j = 0; j < h / 2; ++j) {
    for (int i = 0; i < w / 2; ++i) {
      frame[uOffset + static_cast<size_t>(j) * (w / 2) + i] = clip(u(i, j));
      frame[vOffset + static_cast<size_t>(j) * (w / 2) + i] = clip(v(i, j));
    }
  }
  return frame;
}

inline Bytes i420ToNv12(const Bytes& i420, int w, int h) {
  Bytes nv12(i420.size());
  const size_t luma = static_cast<size_t>(w) * h;
  std::copy(i420.begin(), i420.begin() + luma, nv12.begin());
  for (size_t k = 0; k < luma / 4; ++k) {
    nv12[luma + 2 * k] = i420[luma + k];
    nv12[luma + 2 * k + 1] = i420[luma + luma / 4 + k];
  }
  return nv12;
}

// The smooth, in-gamut fixture: gentle linear gradients in all three planes.
inline Bytes smoothI420(int w, int h) {
  return makeI420(
      w, h, [&](int x, int y) { return 70 + 100.0 * x / w + 20.0 * y / h; },
      [&](int i, int j) { return 100 + 40.0 * i / (w / 2) + 10.0 * j / (h / 2); },
      [&](int i, int j) { return 150 - 30.0 * i / (w / 2) + 15.0 * j / (h / 2); });
}

// Largest absolute difference between two byte ranges, with the index where it is.
struct ByteDiff {
  int max = 0;
  size_t at = 0;
};
inline ByteDiff maxDiff(const std::uint8_t* a, const std::uint8_t* b, size_t n) {
  ByteDiff d;
  for (size_t i = 0; i < n; ++i) {
    const int diff = std::abs(int(a[i]) - int(b[i]));
    if (diff > d.max) d = {diff, i};
  }
  return d;
}

// A target that reads back each framebuffer it is handed (RGBA, row 0 first).
class ReadbackInput : public platform::gpu::FrameInput {
 public:
  void setInputFramebuffer(std::shared_ptr<platform::gpu::Framebuffer> framebuffer,
                           int index) override {
    if (!framebuffer) return;
    size = framebuffer->size();
    pixels.assign(static_cast<size_t>(size.width * size.height * 4), 0);
    framebuffer->readRgba(pixels.data());
  }
  void setInputSize(platform::gpu::Size s, int) override { inputSize = s; }
  void setInputRotation(platform::gpu::Rotation, int) override {}
  void newFrameReady(platform::gpu::FrameTime, int) override { ++frames; }

  double at(int x, int y, int channel) const {
    return pixels[(static_cast<size_t>(y) * static_cast<size_t>(size.width) + x) * 4 + channel] /
           255.0;
  }
  int frames = 0;
  platform::gpu::Size size;
  platform::gpu::Size inputSize;
  Bytes pixels;
};


}  // namespace glisk::testing
