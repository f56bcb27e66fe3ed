/*
 * Computes on the CPU the image that the beauty chain should produce. The chain builds a mask
 * whose alpha weighs brightness and skin, blurs it along x and then y, blends the blur into the
 * original while whitening, sharpens, and grades through a lookup table if one is given. Each pass
 * fills a new image and rounds it to 8 bits before the next reads it, so rounding error builds up
 * pass by pass. The mask is read again in the vertical pass and the original in the blend, so both
 * must stay unchanged throughout.
 */
#pragma once
// CPU references of the skin-smoothing chain's passes and its lookup, in double precision,
// sampling as GL's linear filter with clamp-to-edge does and storing each pass as 8-bit RGBA as
// the GPU stores it. The filter tests compare the GPU passes with them; the filter benchmarks
// use them as the anchor of the same passes. No test framework here: the benchmarks include it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "filters/Custom/GliskSmoothHorizontalFilter.h"

namespace glisk::testing {

// An RGBA image in doubles for CPU references, sampled as GL's linear filter with
// clamp-to-edge does.
struct FloatImage {
  int w = 0;
  int h = 0;
  std::vector<double> px;  // w × h × 4
  FloatImage() = default;
  // Members are initialised in declaration order, so px is sized from w and h that are already
  // set; moving px above them would break this. The pixels start at zero.
  FloatImage(int width, int height) : w(width), h(height), px(static_cast<size_t>(w) * h * 4) {}
  double& at(int x, int y, int c) { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
  double at(int x, int y, int c) const { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
  // Texel i has its centre at (i + 0.5) / w, hence the half subtracted. With w = 4 and s = 0.5, u
  // is 1.5, which averages texels 1 and 2 equally.
  void sample(double s, double t, double out[4]) const {
    const double u = s * w - 0.5;
    const double v = t * h - 0.5;
    // Floor, not a plain cast, because u can be negative: at s = 0 it is -0.5, giving x0 = -1 and
    // fx = 0.5, and both neighbours then clamp to texel 0.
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
  // The loop runs over width × height × 4 values, so rgba must hold at least that many bytes.
  static FloatImage fromBytes(const std::vector<std::uint8_t>& rgba, int width, int height) {
    FloatImage image(width, height);
    for (size_t i = 0; i < image.px.size(); ++i) image.px[i] = rgba[i] / 255.0;
    return image;
  }
};

inline double valueOf(double r, double g, double b) { return std::max(r, std::max(g, b)); }

struct SkinTest {
  double y, q;
};
// Shifts the two chroma values by fixed offsets, combines them into two scaled axes and returns
// the sum of their squares as q; a small q means skin. The colour 222, 171, 143 gives y near 170
// and q near 28, while white gives y near 235 and q near 1583.
inline SkinTest skinMeasure(double r, double g, double b) {
  const double y = (0.182604 * r + 0.614526 * g + 0.061976 * b + 0.0625) * 255;
  const double cb = (-0.100640 * r - 0.338688 * g + 0.439327 * b + 0.5) * 255 - 109;
  const double cr = (0.440654 * r - 0.400285 * g - 0.040370 * b + 0.5) * 255 - 152;
  const double x1 = ((819 * cr - 614 * cb) / 32 + 51) * 41 / 1024;
  const double y1 = ((819 * cr + 614 * cb) / 32 + 77) * 73 / 1024;
  return {y, x1 * x1 + y1 * y1};
}
// A hard 0 or 1 with no soft edge. Pixels with y below 100 must meet the tighter limit of 700, the
// others 850.
inline double skinOf(double r, double g, double b) {
  const SkinTest s = skinMeasure(r, g, b);
  return s.y < 100 ? (s.q < 700 ? 1 : 0) : (s.q < 850 ? 1 : 0);
}

inline FloatImage referenceMask(const FloatImage& o) {
  FloatImage out(o.w, o.h);
  for (int y = 0; y < o.h; ++y) {
    for (int x = 0; x < o.w; ++x) {
      double m[3];
      for (int c = 0; c < 3; ++c) m[c] = (o.at(x, y, c) - 0.5) * 1.25 + 0.5;
      const double d = 10.0 * valueOf(m[0], m[1], m[2]) + 0.00001;
      // A logarithmic curve that lifts the middle and keeps 1 at 1: with the largest channel at 1,
      // d is about 10 and 0.5 becomes log 6 / log 11, about 0.75.
      for (double& c : m) c = std::log(1 + d * c) / std::log(d + 1);
      const double v = valueOf(m[0], m[1], m[2]);
      // The colour is copied unchanged, so the blur passes average the original image while the
      // weight travels in alpha.
      for (int c = 0; c < 3; ++c) out.at(x, y, c) = o.at(x, y, c);
      // Skin raises the weight halfway to 1, and other pixels keep v: for v = 0.6 that is 0.8 on
      // skin and 0.6 elsewhere.
      out.at(x, y, 3) =
          std::max(v, (v + skinOf(o.at(x, y, 0), o.at(x, y, 1), o.at(x, y, 2))) * 0.5);
    }
  }
  out.quantize();
  return out;
}

struct Strengths {
  double smooth, white;
  std::optional<double> lookup;  // intensity, with a lookup table installed
};

inline FloatImage referenceChain(const FloatImage& o, const Strengths& s, const FloatImage* table) {
  const int w = o.w, h = o.h;
  const FloatImage mask = referenceMask(o);
  float tw = 0, th = 0;
  // The tap spacing comes from the filter's own helper and stays in float, so both sides sample at
  // the same distances.
  smoothTexelOffsets({double(w), double(h)}, 1.0, &tw, &th);
  auto centre = [&](int x, int y, double* t) {
    t[0] = (x + 0.5) / w;
    t[1] = (y + 0.5) / h;
  };
  FloatImage horizontal(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double t[2], sum[4] = {0, 0, 0, 0}, px[4];
      centre(x, y, t);
      for (int k = -2; k <= 2; ++k) {
        mask.sample(t[0] + k * double(tw), t[1], px);
        for (int c = 0; c < 4; ++c) sum[c] += px[c];
      }
      for (int c = 0; c < 4; ++c) horizontal.at(x, y, c) = sum[c] / 5.0;
    }
  }
  horizontal.quantize();
  FloatImage vertical(w, h);
  // Narrowed to float first, so the double arithmetic below starts from a single-precision
  // strength.
  const float smoothDegree = static_cast<float>(s.smooth);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double t[2], r[4] = {0, 0, 0, 0}, px[4];
      centre(x, y, t);
      for (int k = -2; k <= 2; ++k) {
        horizontal.sample(t[0], t[1] + k * double(th), px);
        for (int c = 0; c < 4; ++c) r[c] += px[c];
      }
      for (double& c : r) c /= 5.0;
      const double offsets[9][2] = {{0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2},
                                    {-2, 0}, {-1, 0}, {1, 0}, {2, 0}};
      double variance = 0, weight = 0;
      for (const auto& off : offsets) {
        // The nine taps form a cross and read the unblurred mask, while r is the blurred colour.
        // The spread is therefore measured in green around the local average, and the weights are
        // averaged over the same cross.
        mask.sample(t[0] + off[0] * double(tw), t[1] + off[1] * double(th), px);
        variance += (px[1] - r[1]) * (px[1] - r[1]);
        weight += px[3];
      }
      variance /= 9.0;
      // Flat areas have no variance and get alpha 1, so they are smoothed fully; edges get little.
      // At strength 1 a variance of 0.0036 gives about 0.5. The last term keeps the division
      // defined when strength and variance are both 0.
      const double alpha = 1.0 - variance / (variance + 0.0036 * smoothDegree + 0.00001);
      weight /= 9.0;
      for (int c = 0; c < 3; ++c) vertical.at(x, y, c) = r[c];
      vertical.at(x, y, 3) = weight * alpha;
    }
  }
  vertical.quantize();
  FloatImage mixed(w, h);
  const double white = static_cast<float>(s.white);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sm[4], wt[4];
      const double a = vertical.at(x, y, 3);
      for (int c = 0; c < 3; ++c) sm[c] = o.at(x, y, c) * (1 - a) + vertical.at(x, y, c) * a;
      sm[3] = a;
      for (int c = 0; c < 3; ++c) wt[c] = (sm[c] - 0.5) * (1.0 + white * 0.125) + 0.5;
      wt[3] = sm[3];
      // The small constant matters when white is 0: without it the curves below would divide 0 by
      // 0, and the result would stay NaN even when multiplied by k = 0.
      const double d = 4.0 * valueOf(wt[0], wt[1], wt[2]) * white + 0.00001;
      // Red uses a 1.2 times steeper curve than green and blue, so whitening lifts its mid-tones
      // slightly more.
      wt[0] = std::log(1 + d * 1.2 * wt[0]) / std::log(d * 1.2 + 1);
      wt[1] = std::log(1 + d * wt[1]) / std::log(d + 1);
      wt[2] = std::log(1 + d * wt[2]) / std::log(d + 1);
      const double k = std::min(white, 0.8);
      for (int c = 0; c < 4; ++c) wt[c] = sm[c] * (1 - k) + wt[c] * k;
      for (int c = 0; c < 3; ++c) mixed.at(x, y, c) = wt[c];
      // Alpha is stored inverted, so the sharpening pass acts most where smoothing acted least.
      mixed.at(x, y, 3) = 1.0 - sm[3];
    }
  }
  mixed.quantize();
  FloatImage sharp(w, h);
  // Scales with the aspect ratio: 1280 × 720 gives 0.6, 640 × 480 gives 0.45 and portrait frames
  // less still.
  const double sharpFactor = (double(w) / h) / (1280.0 / 720.0) * 0.6;
  const double sharpness = static_cast<float>(s.smooth * sharpFactor);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto px = [&](int xx, int yy, int c) {
        return mixed.at(std::clamp(xx, 0, w - 1), std::clamp(yy, 0, h - 1), c);
      };
      const double a = mixed.at(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        const double o2 = px(x, y, c);
        // The weights add up to 1, since 1 + 4s - 4s = 1, so flat areas keep their value at any
        // sharpness.
        const double sh =
            o2 * (1 + 4 * sharpness) -
            (px(x - 1, y, c) + px(x + 1, y, c) + px(x, y - 1, c) + px(x, y + 1, c)) * sharpness;
        sharp.at(x, y, c) = o2 * (1 - a) + sh * a;
      }
      sharp.at(x, y, 3) = 1.0;
    }
  }
  sharp.quantize();
  if (!s.lookup || table == nullptr) return sharp;
  FloatImage graded(w, h);
  const double intensity = static_cast<float>(*s.lookup);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double c[4];
      for (int k = 0; k < 4; ++k) c[k] = sharp.at(x, y, k);
      // Blue picks the tile, and a value between two tiles blends them: 0.5 gives 31.5, so tiles
      // 31 (row 3, column 7) and 32 (row 4, column 0) count half each. At blue = 1 floor and ceil
      // are both 63, so no tile past the last is read.
      const double blue = c[2] * 63.0;
      auto tileColour = [&](double tile, double out[4]) {
        const double qy = std::floor(tile / 8.0);
        const double qx = tile - qy * 8.0;
        // The half-texel inset maps 0 and 1 to the centres of a tile's first and last texels, 0.5
        // / 512 and 63.5 / 512 from its edge, so linear filtering does not pull in the
        // neighbouring tile.
        table->sample(qx * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[0],
                      qy * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[1], out);
      };
      double c1[4], c2[4];
      tileColour(std::floor(blue), c1);
      tileColour(std::ceil(blue), c2);
      const double f = blue - std::floor(blue);
      for (int k = 0; k < 3; ++k) {
        const double t = c1[k] * (1 - f) + c2[k] * f;
        graded.at(x, y, k) = c[k] * (1 - intensity) + t * intensity;
      }
      graded.at(x, y, 3) = c[3];
    }
  }
  graded.quantize();
  return graded;
}

}  // namespace glisk::testing
