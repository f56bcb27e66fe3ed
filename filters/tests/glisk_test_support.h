#pragma once
// Shared pieces of the filter tests: the GPU check, YUV fixtures, a target that reads back what
// it is handed, and GL-like sampling for CPU references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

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

// An RGBA image in doubles for CPU references, sampled as GL's linear filter with
// clamp-to-edge does.
struct FloatImage {
  int w = 0;
  int h = 0;
  std::vector<double> px;  // w × h × 4
  FloatImage() = default;
  FloatImage(int width, int height) : w(width), h(height), px(static_cast<size_t>(w) * h * 4) {}
  double& at(int x, int y, int c) { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
  double at(int x, int y, int c) const { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
  void sample(double s, double t, double out[4]) const {
    const double u = s * w - 0.5;
    const double v = t * h - 0.5;
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0;
    const double fy = v - y0;
    auto cx = [&](int x) { return std::clamp(x, 0, w - 1); };
    auto cy = [&](int y) { return std::clamp(y, 0, h - 1); };
    for (int c = 0; c < 4; ++c) {
      const double a = at(cx(x0), cy(y0), c) * (1 - fx) + at(cx(x0 + 1), cy(y0), c) * fx;
      const double b = at(cx(x0), cy(y0 + 1), c) * (1 - fx) + at(cx(x0 + 1), cy(y0 + 1), c) * fx;
      out[c] = a * (1 - fy) + b * fy;
    }
  }
  // What storing into an RGBA8 framebuffer does: clamp and round to 1/255.
  void quantize() {
    for (double& v : px) v = std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0;
  }
  static FloatImage fromBytes(const Bytes& rgba, int width, int height) {
    FloatImage image(width, height);
    for (size_t i = 0; i < image.px.size(); ++i) image.px[i] = rgba[i] / 255.0;
    return image;
  }
};

}  // namespace glisk::testing
