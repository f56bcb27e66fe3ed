/*
 * Retouches the luma of a frame in place through lookup tables. Constant curves are built on first
 * use and shared; from them each filter fills its own 256 × 256 table. SkinBeautyInit must run
 * before SkinBeautySetLevel, which reads the width. Setting a level only records it: the next
 * SkinBeautyProcess or SkinBeautyPrepare finds builtLevel different and rebuilds.
 * SkinBeautyBrighten needs neither that table nor the enabled flag.
 */
#include "MediaEngine/pretreatment/SkinBeauty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "MediaEngine/pretreatment/SkinBeautyTables.h"

namespace {

// Derived tables, built once: R (reciprocal), E (exponential), C and B rows 1..9 (piecewise
// linear through their points, rounded).
struct SbTables {
  std::uint16_t r[256];
  std::uint8_t e[555];
  std::uint8_t c[5][256];
  std::uint8_t b[10][256];
  SbTables() {
    // Entry 1 is 65536 / 17 = 3855.06, rounded; entry 0 shares it instead of taking 4096.
    r[0] = r[1] = 3855;
    for (int v = 2; v < 256; ++v)
      r[v] = static_cast<std::uint16_t>(std::lround(65536.0 / (v + 16)));
    for (int i = 0; i < 555; ++i) {
      e[i] = static_cast<std::uint8_t>(std::min(255L, std::lround(std::exp(i / 100.0))));
    }
    for (int k = 0; k < 5; ++k) interpolate(skinbeauty::kCurvePoints[k], c[k]);
    std::copy(skinbeauty::kBrightenRow0, skinbeauty::kBrightenRow0 + 256, b[0]);
    for (int l = 1; l < 10; ++l) interpolate(skinbeauty::kBrightenPoints[l - 1], b[l]);
  }
  // Draws straight lines from an implied start at (0, 0) through the nine points. The sample
  // values must not fall and must end at 255 for the whole row to be filled. From (0, 0) to a
  // point (16, 32), sample 8 gets 16.
  static void interpolate(const std::uint8_t* ys, std::uint8_t* out) {
    int x0 = 0, y0 = 0;
    for (int p = 0; p < 9; ++p) {
      const int x1 = skinbeauty::kCurvePointX[p], y1 = ys[p];
      for (int v = x0; v <= x1; ++v) {
        // A first point at sample 0 makes a segment without length; t = 1 takes the point's own
        // value and avoids 0 / 0.
        const double t = x1 == x0 ? 1.0 : static_cast<double>(v - x0) / (x1 - x0);
        out[v] = static_cast<std::uint8_t>(std::lround(y0 + t * (y1 - y0)));
      }
      x0 = x1;
      y0 = y1;
    }
  }
};

const SbTables& sbTables() {
  static const SbTables tables;
  return tables;
}

}  // namespace

namespace skinbeauty {
std::uint8_t Curve(int k, int v) { return sbTables().c[k][v]; }
std::uint8_t Brighten(int level, int v) { return sbTables().b[level][v]; }
std::uint8_t Exp(int i) { return sbTables().e[i]; }
}  // namespace skinbeauty

std::unique_ptr<SkinBeauty> SkinBeautyCreate() {
  auto filter = std::make_unique<SkinBeauty>();
  filter->factor = 0.85f;
  SkinBeautyBuildTable(filter.get());
  return filter;
}

void SkinBeautyRelease(SkinBeauty*) {}

// Leaves the filter off until a level is set again. builtLevel is kept because it describes the
// table's contents, which do not change here.
void SkinBeautyInit(SkinBeauty* f, int width, int height) {
  if (f == nullptr) return;
  f->width = width;
  f->height = height;
  f->strength = 0.0f;
  f->level = 0;
  f->enabled = false;
  f->factor = 0.7f;
}

// Strength is a weight chosen by q times a factor b chosen by level: level 3 with q = 24 gives
// 0.25 × 0.8 = 0.2. Levels 10 to 18 share level 9's table but raise b, to 2.3 at level 12.
void SkinBeautySetLevel(SkinBeauty* f, std::uint32_t level, int q) {
  if (f == nullptr) return;
  f->level = std::min<std::uint32_t>(level, 9);
  float b = 0.0f;
  if (level == 0) {
    b = 1.0f;
  } else if (level <= 9) {
    b = 1.1f - static_cast<float>(level) / 10.0f;
  } else if (level <= 18) {
    b = 1.1f + static_cast<float>(level) / 10.0f;
  }
  static constexpr struct {
    int below;
    float weight;
  } kSteps[] = {{18, 0.375f},  {22, 0.3125f}, {26, 0.25f},
                {30, 0.1875f}, {34, 0.125f},  {38, 0.0625f}};
  f->strength = 0.0f;
  // q from 38 to 44 matches no step below: the pass then runs with strength 0 and writes the plain
  // table value.
  f->enabled = q < 45;
  for (const auto& step : kSteps) {
    if (q < step.below) {
      f->strength = step.weight * b;
      break;
    }
  }
  if (f->width <= 320) {
    f->strength = 0.0f;
    f->enabled = false;
  }
}

void SkinBeautySetFactor(SkinBeauty* f, float factor) {
  if (f == nullptr) return;
  f->factor = (factor < 0.2f || factor > 1.5f) ? 0.7f : factor;
}

// a is the neighbourhood average, c the centre sample. r[c] is about 65536 / (c + 16), so v comes
// to about kK[c] · (a + 24) / (c + 16), and the output falls exponentially as v grows.
void SkinBeautyBuildTable(SkinBeauty* f) {
  if (f == nullptr) return;
  const SbTables& t = sbTables();
  const int level = static_cast<int>(std::min<std::uint32_t>(f->level, 9));
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      int v = ((a + 24) * t.r[c]) >> 8;
      v = (v * skinbeauty::kK[c]) >> 8;
      // v is not negative, so the index cannot pass 554, the last entry; a bright average over a
      // dark centre would take it below 0.
      const int i = std::max(554 - v, 0);
      int out = t.e[i];
      // Neighbouring levels share a curve: 1 uses row 0, 2 and 3 use row 1, 8 and 9 use row 4.
      if (level >= 1) out = t.c[level / 2][out];
      f->table[a][c] = static_cast<std::uint8_t>(out);
    }
  }
  f->builtLevel = level;
  ++f->tableBuildsForTesting;
}

namespace {

bool sbReady(SkinBeauty* f, const std::uint8_t* luma) {
  if (f == nullptr || luma == nullptr || f->width <= 0 || f->height <= 0 || !f->enabled) {
    return false;
  }
  // Comes after the checks, so a disabled filter does not pay for a rebuild, and several level
  // changes between two frames cost one build.
  if (f->builtLevel != static_cast<int>(f->level)) SkinBeautyBuildTable(f);
  return true;
}

}  // namespace

// Rows lie exactly width bytes apart. A frame under 3 samples in either direction has no interior
// and returns true unchanged.
bool SkinBeautyProcess(SkinBeauty* f, std::uint8_t* luma) {
  if (!sbReady(f, luma)) return false;
  const int w = f->width;
  const float s = f->strength;
  // In place and in raster order: the upper and left neighbours already hold new values.
  for (int y = 1; y < f->height - 1; ++y) {
    std::uint8_t* up = luma + (y - 1) * w;
    std::uint8_t* row = luma + y * w;
    std::uint8_t* down = luma + (y + 1) * w;
    for (int x = 1; x < w - 1; ++x) {
      // The weights add up to 16, so the average stays in 0..255 and can index the table.
      const int avg = (4 * row[x] + 2 * (row[x - 1] + row[x + 1] + up[x] + down[x]) + up[x - 1] +
                       up[x + 1] + down[x - 1] + down[x + 1]) >>
                      4;
      // Equals t + s · (t - avg) for table value t: s = 0.25, t = 120, avg = 100 gives 125. The
      // result can leave the byte range on both sides, hence the clamp.
      const float out = (s + 1.0f) * f->table[avg][row[x]] - static_cast<float>(avg) * s;
      row[x] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(out), 0, 255));
    }
  }
  return true;
}

bool SkinBeautyPrepare(SkinBeauty* f, const std::uint8_t* luma) { return sbReady(f, luma); }

bool SkinBeautyBrighten(SkinBeauty* f, std::uint8_t* luma) {
  if (f == nullptr || luma == nullptr || f->width <= 0 || f->height <= 0) return false;
  const std::uint8_t* curve = sbTables().b[std::min<std::uint32_t>(f->level, 9)];
  const long n = static_cast<long>(f->width) * f->height;
  for (long i = 0; i < n; ++i) luma[i] = curve[luma[i]];
  return true;
}

std::unique_ptr<LargeFrameBeauty> LargeFrameBeautyCreate() {
  return std::make_unique<LargeFrameBeauty>();
}

void LargeFrameBeautyDestroy(std::unique_ptr<LargeFrameBeauty>* stage) {
  if (stage != nullptr) stage->reset();
}

namespace {
// Rounds up to a multiple of 16: 0x1005 becomes 0x1010, 0x1000 stays. Up to 15 bytes are skipped,
// which the buffer must have to spare.
std::uint8_t* sbAlign16(std::uint8_t* p) {
  return reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + 15) &
                                         ~std::uintptr_t{15});
}
}  // namespace

void LargeFrameBeautyInit(LargeFrameBeauty* stage, int width, int height) {
  if (stage == nullptr) return;
  stage->width = width;
  stage->height = height;
  if (!stage->scratch) {
    stage->scratch.reset(new (std::nothrow) std::uint8_t[LargeFrameBeauty::kScratchSize]);
    if (!stage->scratch) std::printf("The skinbeauty memorry is not enough!\n");
  }
  stage->aligned = stage->scratch ? sbAlign16(stage->scratch.get()) : nullptr;
}

void LargeFrameBeautySetLevel(LargeFrameBeauty* stage, std::uint8_t level) {
  if (stage == nullptr) return;
  stage->level = stage->levelCopy = std::min<std::uint8_t>(level, 9);
}

bool LargeFrameBeautyProcess(LargeFrameBeauty* stage, std::uint8_t* data) {
  return stage != nullptr && data != nullptr;
}

std::unique_ptr<SmallFrameBeauty> SmallFrameBeautyCreate() {
  return std::make_unique<SmallFrameBeauty>();
}

void SmallFrameBeautyDestroy(std::unique_ptr<SmallFrameBeauty>* stage) {
  if (stage != nullptr) stage->reset();
}

int SmallFrameBeautyInit(SmallFrameBeauty* stage, int width, int height) {
  if (stage == nullptr) return -1;
  stage->width = width;
  stage->height = height;
  auto allocate = [stage](std::size_t size) -> std::uint8_t* {
    if (stage->failAllocationForTesting) return nullptr;
    return new (std::nothrow) std::uint8_t[size];
  };
  // Buffers survive a failed call, so a later Init asks only for what is still absent.
  if (!stage->work) {
    // 16 bytes more than the work size, so the aligned view holds all of it.
    stage->work.reset(allocate(static_cast<std::size_t>(std::max(stage->workSize, 0)) + 16));
    if (!stage->work) {
      std::printf("error: the skin beauty is not enough memory.\n");
      stage->ready = false;
      return -1;
    }
  }
  stage->aligned = sbAlign16(stage->work.get());
  if (!stage->picture) {
    stage->picture.reset(allocate(SmallFrameBeauty::kPictureSize));
    if (!stage->picture) {
      std::printf("error: the skin beauty of yuv memory is not enough.\n");
      stage->ready = false;
      return -1;
    }
  }
  stage->ready = true;
  return 0;
}

void SmallFrameBeautySetLevel(SmallFrameBeauty* stage, std::uint8_t level) {
  if (stage == nullptr) return;
  stage->level = std::min<std::uint8_t>(level, 9);
}

bool SmallFrameBeautyProcess(SmallFrameBeauty* stage, std::uint8_t* data) {
  if (stage == nullptr || data == nullptr || stage->width <= 0 || stage->height <= 0 ||
      stage->width % 2 != 0 || stage->height % 2 != 0 || stage->level >= 11) {
    std::printf("Error: The skin beauty is error 1\n");
    return false;
  }
  if (stage->width > 8192 || stage->height > 8192) {
    std::printf("Error: The skin beauty is error 2\n");
    return false;
  }
  if (!stage->ready) return false;
  // Changes the stored level itself, so it stays 4 until the level is set again.
  if (stage->level == 6) stage->level = 4;
  return true;
}
