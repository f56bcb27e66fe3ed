/*
 * Scores a frame by how well blocks of its half-size luma picture can be predicted, and sums how
 * far those blocks moved since the previous frame. AnalyseFrame shrinks the luma into the current
 * plane, pads it, then adds for each inner block the cheaper of an inter cost from cxSearch and an
 * intra cost. cxSearch reads the previous frame's plane and the vectors of blocks already done, so
 * the block order matters. The two planes then trade roles, which makes an analysed frame the
 * reference of the next one.
 */
#include "MediaEngine/VideoUtil/CFrameComplexity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Wider than the search can reach: a tested block extends at most 5 pixels past the block grid, so
// the SAD reads need no bounds checks.
constexpr int kCxBorder = 32;
// Above the largest scalar intra cost, 64 * 255 + 9 = 16329, so a block given this as its inter
// cost is counted as intra.
constexpr int kCxMaxCost = 1 << 28;
constexpr int kCxTableHalf = 16384;

int cxSad8x8(const std::uint8_t* block, const std::uint8_t* ref, int stride) {
  int sum = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) sum += std::abs(block[y * 8 + x] - ref[y * stride + x]);
  }
  return sum;
}

void cxSad8x8x4(const std::uint8_t* block, const std::uint8_t* const ref[4], int stride,
                int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = cxSad8x8(block, ref[i], stride);
}

// Reads the row above and the column left of `at`, so both must lie inside the plane. They are
// source pixels of the picture being analysed, not decoded ones.
int cxIntraSad(const std::uint8_t* block, const std::uint8_t* at, int stride) {
  const std::uint8_t* top = at - stride;
  int left[8];
  for (int y = 0; y < 8; ++y) left[y] = at[y * stride - 1];
  // The edges are summed in halves because the DC quarters differ in what they use: the top right
  // takes only the top, the bottom left only the left, the other two average both. With topLo =
  // 400 and leftLo = 480 the top left is (880 + 4) >> 3 = 110.
  int topLo = 0, topHi = 0, leftLo = 0, leftHi = 0;
  for (int i = 0; i < 4; ++i) {
    topLo += top[i];
    topHi += top[4 + i];
    leftLo += left[i];
    leftHi += left[4 + i];
  }
  // The 8 × 8 chroma DC prediction: one value per 4 × 4 quarter.
  const int dc[2][2] = {{(topLo + leftLo + 4) >> 3, (topHi + 2) >> 2},
                        {(leftHi + 2) >> 2, (topHi + leftHi + 4) >> 3}};
  int sadDc = 0, sadH = 0, sadV = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int p = block[y * 8 + x];
      sadDc += std::abs(p - dc[y >> 2][x >> 2]);
      sadH += std::abs(p - left[y]);
      sadV += std::abs(p - top[x]);
    }
  }
  return std::min({sadDc, sadH, sadV});
}

const FrameComplexityKernels kCxScalar = {cxSad8x8, cxSad8x8x4, cxIntraSad};

// entry[±i] = round(L(i)), L(0) = 0.718, L(i) = 2 log2(i + 1) + 1.718, single precision.
const std::uint16_t* cxCostTable() {
  static const auto* table = [] {
    static std::uint16_t t[2 * kCxTableHalf + 1];
    for (int i = 0; i <= kCxTableHalf; ++i) {
      const float l = i == 0 ? 0.718f : 2.0f * std::log2(static_cast<float>(i + 1)) + 1.718f;
      const float v = std::floor(l + 0.5f);
      const auto e = static_cast<std::uint16_t>(std::min(v, 65535.0f));
      t[kCxTableHalf + i] = e;
      t[kCxTableHalf - i] = e;
    }
    // Points at the middle entry, so callers index with signed differences. A difference of 0
    // costs 1 (0.718 rounded); a difference of 4, one whole pixel, costs 6 (6.36 rounded).
    return t + kCxTableHalf;
  }();
  return table;
}

int cxMedian(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// For example x = -4, y = 8 packs to 0x0008FFFC. The 16-bit casts keep the sign bits of x out of
// the y half; cxX and cxY restore each sign.
std::int32_t cxPack(int x, int y) {
  return static_cast<std::int32_t>(
      static_cast<std::uint16_t>(x) |
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16));
}
int cxX(std::int32_t v) { return static_cast<std::int16_t>(v & 0xffff); }
int cxY(std::int32_t v) { return static_cast<std::int16_t>((static_cast<std::uint32_t>(v) >> 16)); }

}  // namespace

const FrameComplexityKernels& FrameComplexityScalarKernels() { return kCxScalar; }

struct CFrameComplexity::State {
  int w2 = 0, h2 = 0, stride = 0, rows = 0;
  int bw = 0, bh = 0;
  bool firstFrame = true;
  // These own the memory and stay put; only the cur and ref pointers into them are swapped after a
  // frame.
  std::unique_ptr<std::uint8_t[]> planeA, planeB;
  std::uint8_t* cur = nullptr;  // origin of the plane receiving the next frame
  std::uint8_t* ref = nullptr;  // origin of the previous frame's plane
  std::unique_ptr<std::int32_t[]> vectors;
  std::int64_t motionSum = 0;
  int totalCost = 0;
};

namespace {

std::unique_ptr<CFrameComplexity::State> cxCreate(int width, int height) {
  auto s = std::unique_ptr<CFrameComplexity::State>(new (std::nothrow) CFrameComplexity::State);
  if (!s) return nullptr;
  s->w2 = std::max(width >> 1, 0);
  // Rounded up to whole blocks: height 180 gives 90 rows, stored as 96. The width is not rounded,
  // so up to 7 columns on the right belong to no block.
  s->h2 = (std::max(height >> 1, 0) + 7) & ~7;
  s->stride = s->w2 + 2 * kCxBorder;
  s->rows = s->h2 + 2 * kCxBorder;
  s->bw = s->w2 / 8;
  s->bh = s->h2 / 8;
  const std::size_t planeSize = static_cast<std::size_t>(s->stride) * s->rows;
  s->planeA.reset(new (std::nothrow) std::uint8_t[planeSize]());
  s->planeB.reset(new (std::nothrow) std::uint8_t[planeSize]());
  // Zero-filled because the outer ring's entries are never written, yet its neighbours read them
  // as candidates.
  s->vectors.reset(new (std::nothrow) std::int32_t[std::max(s->bw * s->bh, 1)]());
  if (!s->planeA || !s->planeB || !s->vectors) return nullptr;
  s->cur = s->planeA.get() + kCxBorder * s->stride + kCxBorder;
  s->ref = s->planeB.get() + kCxBorder * s->stride + kCxBorder;
  return s;
}

int cxClamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Inter cost of block (c, r) without the +4 bias; stores its vector.
int cxSearch(CFrameComplexity::State& s, const FrameComplexityKernels& k, const std::uint8_t* block,
             int c, int r) {
  const std::uint16_t* table = cxCostTable();
  const int stride = s.stride;
  const std::uint8_t* origin = s.ref + (r * 8) * stride + c * 8;
  auto sadAt = [&](int x, int y) { return k.sad8x8(block, origin + y * stride + x, stride); };
  // Lets the block hang over the edge of the block grid by up to 4 pixels: for c = 1, xmin = -12
  // puts its left edge at -4.
  const int xmin = -8 * c - 4, xmax = 8 * (s.bw - c) - 4;
  const int ymin = -8 * r - 4, ymax = 8 * (s.bh - r) - 4;
  std::int32_t* vectors = s.vectors.get();
  const std::int32_t cand[4] = {vectors[r * s.bw + c + 1], vectors[(r + 1) * s.bw + c],
                                vectors[(r + 1) * s.bw + c - 1], vectors[(r + 1) * s.bw + c + 1]};
  const int pX = cxMedian(cxX(cand[0]), cxX(cand[1]), cxX(cand[2]));
  const int pY = cxMedian(cxY(cand[0]), cxY(cand[1]), cxY(cand[2]));
  std::int32_t& out = vectors[r * s.bw + c];
  // A still neighbourhood with a SAD under one per pixel ends the search here; nothing is added to
  // motionSum, as the vector is zero.
  if (pX == 0 && pY == 0) {
    const int sad = sadAt(0, 0);
    if (sad <= 63) {
      out = 0;
      return sad;
    }
  }
  auto vcost = [&](int x, int y) {
    // The clamp keeps the difference inside the cost table. It is measured from the unclamped
    // prediction, in quarter pixels.
    const int ix = cxClamp(4 * x - pX, -kCxTableHalf, kCxTableHalf);
    const int iy = cxClamp(4 * y - pY, -kCxTableHalf, kCxTableHalf);
    return table[ix] + table[iy];
  };
  const int px = (cxClamp(pX, 4 * xmin, 4 * xmax) + 2) >> 2;
  const int py = (cxClamp(pY, 4 * ymin, 4 * ymax) + 2) >> 2;
  int bx = px, by = py;
  // The predicted position competes with its bare SAD, while every rival carries its vector cost
  // too, so a rival has to win clearly.
  int best = sadAt(px, py);
  for (std::int32_t v : cand) {
    const int x = cxClamp((cxX(v) + 2) >> 2, xmin, xmax);
    const int y = cxClamp((cxY(v) + 2) >> 2, ymin, ymax);
    // Zero is tried once, after this loop, and the predicted position has been measured already.
    if ((x == 0 && y == 0) || (x == px && y == py)) continue;
    const int cost = sadAt(x, y) + vcost(x, y);
    if (cost < best) best = cost, bx = x, by = y;
  }
  if (px != 0 || py != 0) {
    const int cost = sadAt(0, 0) + vcost(0, 0);
    if (cost < best) best = cost, bx = 0, by = 0;
  }
  // Each step must lower the cost strictly, so the walk cannot circle or drift between equal
  // positions; 16 steps cap the work.
  for (int move = 0; move < 16; ++move) {
    const int nx[4] = {bx, bx, bx - 1, bx + 1};
    const int ny[4] = {by - 1, by + 1, by, by};
    const std::uint8_t* refs[4];
    for (int i = 0; i < 4; ++i) refs[i] = origin + ny[i] * stride + nx[i];
    int sads[4];
    k.sad8x8x4(block, refs, stride, sads);
    int pick = -1;
    int pickCost = best;
    for (int i = 0; i < 4; ++i) {
      const int cost = sads[i] + vcost(nx[i], ny[i]);
      if (cost < pickCost) pickCost = cost, pick = i;
    }
    if (pick < 0) break;
    best = pickCost, bx = nx[pick], by = ny[pick];
    // Checked after the move, so the result can lie one pixel outside the range, which the border
    // covers.
    if (bx < xmin || bx > xmax || by < ymin || by > ymax) break;
  }
  // The vector cost left out of the starting position is added now. A walk that left this position
  // cannot return to it, since it would have to beat a lower cost.
  if (bx == px && by == py) best += vcost(bx, by);
  const int vx = 4 * bx, vy = 4 * by;
  // The length is in quarter pixels, cut to a whole number: a move of (3, 4) pixels is (12, 16)
  // and adds 20. It counts even if the caller then finds intra cheaper.
  s.motionSum += static_cast<std::int64_t>(std::sqrt(static_cast<double>(vx * vx + vy * vy)));
  out = cxPack(vx, vy);
  // With a zero prediction and a SAD of 100 that nothing beats, best is 100 + 1 + 1 = 102 and the
  // answer is 101.
  int answer = best - table[0] + ((vx != 0 || vy != 0) ? 5 : 0);
  return std::min(answer, kCxMaxCost);
}

}  // namespace

int CFrameComplexity::Init(int width, int height) {
  LANTREL_DCHECK_ON(checker_);
  Release();
  width_ = width;
  height_ = height;
  reserved_ = 0;
  state_ = cxCreate(width, height);
  return state_ ? 0 : -1;
}

CFrameComplexity::CFrameComplexity() = default;
// Defined here because deleting state_ needs the complete State type.
CFrameComplexity::~CFrameComplexity() = default;

// Keeps the stored size and the kernels; the next AnalyseFrame sees the empty state and builds a
// new one.
void CFrameComplexity::Release() {
  LANTREL_DCHECK_ON(checker_);
  state_.reset();
}

void CFrameComplexity::SetKernels(const FrameComplexityKernels& kernels) {
  LANTREL_DCHECK_ON(checker_);
  kernels_ = kernels;
}

int CFrameComplexity::AnalyseFrame(const std::uint8_t* frame, int width, int height) {
  LANTREL_DCHECK_ON(checker_);
  // A null frame leaves the state alone, so the motion level and the reference remain those of the
  // last analysed frame.
  if (frame == nullptr) return 0;
  if (width != width_ || height != height_ || !state_) {
    Release();
    state_ = cxCreate(width, height);
    width_ = width;
    height_ = height;
    if (!state_) return 0;
  }
  State& s = *state_;
  const int hw = width >> 1, hh = height >> 1;
  for (int y = 0; y < hh; ++y) {
    const std::uint8_t* a = frame + static_cast<std::size_t>(2 * y) * width;
    const std::uint8_t* b = a + width;
    std::uint8_t* o = s.cur + y * s.stride;
    for (int x = 0; x < hw; ++x) {
      o[x] =
          static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
  }
  // Fills the rows added by rounding with copies of the last real row, each from the one above:
  // for height 180, rows 90 to 95 repeat row 89.
  for (int y = std::max(hh, 1); y < s.h2; ++y) {
    std::memcpy(s.cur + y * s.stride, s.cur + (y - 1) * s.stride, s.w2);
  }
  if (s.w2 > 0 && s.h2 > 0) {
    for (int y = 0; y < s.h2; ++y) {
      std::uint8_t* row = s.cur + y * s.stride;
      std::memset(row - kCxBorder, row[0], kCxBorder);
      std::memset(row + s.w2, row[s.w2 - 1], kCxBorder);
    }
    // Must follow the side borders: whole padded rows are copied, which fills the corners as well.
    for (int y = 1; y <= kCxBorder; ++y) {
      std::memcpy(s.cur - y * s.stride - kCxBorder, s.cur - kCxBorder, s.stride);
      std::memcpy(s.cur + (s.h2 - 1 + y) * s.stride - kCxBorder,
                  s.cur + (s.h2 - 1) * s.stride - kCxBorder, s.stride);
    }
  }
  s.totalCost = 0;
  s.motionSum = 0;
  // At least three blocks each way are needed for one inner block; smaller pictures cost 0.
  if (s.h2 >= 24 && s.w2 >= 24) {
    std::uint8_t block[64];
    for (int r = s.bh - 2; r >= 1; --r) {
      for (int c = s.bw - 2; c >= 1; --c) {
        const std::uint8_t* at = s.cur + (r * 8) * s.stride + c * 8;
        for (int y = 0; y < 8; ++y) std::memcpy(block + y * 8, at + y * s.stride, 8);
        // The first frame must not be searched, as its reference plane still holds only zeros.
        const int inter = s.firstFrame ? kCxMaxCost : cxSearch(s, kernels_, block, c, r) + 4;
        const int intra = kernels_.intraSad(block, at, s.stride) + 9;
        s.totalCost += std::min(inter, intra);
      }
    }
  }
  std::swap(s.cur, s.ref);
  s.firstFrame = false;
  return s.totalCost;
}

float CFrameComplexity::GetMotionLevel() const {
  LANTREL_DCHECK_ON(checker_);
  // Also guards the division: with at least one block, w2 and h2 are above zero. Each block adds
  // one length but the divisor counts pixels, so a uniform length of 20 gives at most 20 / 64,
  // about 0.31.
  if (!state_ || state_->bw * state_->bh <= 0) return 0.0f;
  return static_cast<float>(state_->motionSum) / static_cast<float>(state_->w2 * state_->h2);
}

int CFrameComplexity::VectorCostForTesting(int i) { return cxCostTable()[i]; }

std::vector<std::int32_t> CFrameComplexity::MotionVectorsForTesting() const {
  if (!state_) return {};
  return {state_->vectors.get(), state_->vectors.get() + state_->bw * state_->bh};
}

int CFrameComplexity::BlocksPerRowForTesting() const { return state_ ? state_->bw : 0; }
