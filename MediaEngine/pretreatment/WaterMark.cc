/*
 * Alpha-blends an icon into a frame by reducing each rotation to a rectangle and a linear map from
 * frame position to icon position. Init stores the geometry, GetIconInfo uses that frame size to
 * choose an icon, and Blending derives one placement for luma and one for both chroma planes, then
 * runs the same plane loop three times. Only the icon's data pointer is kept, so the pixels must
 * stay alive until the last Blending that uses them.
 */
#include "MediaEngine/pretreatment/WaterMark.h"

#include <algorithm>
#include <cstdio>

namespace {

// A rectangle of frame samples and the icon sample each one takes: icon (row, column) =
// (rowA·x + rowB·y + rowC, colA·x + colB·y + colC).
struct WmPlacement {
  // x and y in the map are positions in the frame, not offsets inside the rectangle, so the
  // constants rowC and colC also carry the rectangle's origin.
  long y0, rows, x0, cols;
  long rowA, rowB, rowC;
  long colA, colB, colC;
};

// Blends one plane: frame plane of fw × fh, icon plane of iw × ih. Samples outside either are
// skipped, so no placement can reach past a plane.
void wmBlendPlane(std::uint8_t* frame, long fw, long fh, const std::uint8_t* icon, long iw, long ih,
                  const WmPlacement& p, int alpha) {
  if (p.rows <= 0 || p.cols <= 0) return;
  const long yBegin = std::max(p.y0, 0L), yEnd = std::min(p.y0 + p.rows, fh);
  const long xBegin = std::max(p.x0, 0L), xEnd = std::min(p.x0 + p.cols, fw);
  for (long y = yBegin; y < yEnd; ++y) {
    for (long x = xBegin; x < xEnd; ++x) {
      const long r = p.rowA * x + p.rowB * y + p.rowC;
      const long c = p.colA * x + p.colB * y + p.colC;
      if (r < 0 || r >= ih || c < 0 || c >= iw) continue;
      const int u = icon[r * iw + c];
      // Tested on each plane by itself: a chroma sample of 0 is skipped even where the luma above
      // it is drawn.
      if (u == 0) continue;
      std::uint8_t& d = frame[y * fw + x];
      // u - d may be negative and the division truncates towards zero: d = 100, u = 200, alpha =
      // 128 gives 150, and so does d = 200, u = 100. The result lies between d and u, so it fits a
      // byte.
      d = static_cast<std::uint8_t>(d + ((u - d) * alpha) / 255);
    }
  }
}

}  // namespace

// Every check comes before the first store, so a refused call leaves the earlier settings in
// force.
int WaterMark::Init(std::uint32_t frameWidth, std::uint32_t frameHeight, int rotation,
                    std::uint32_t horizontalDivisor, std::uint32_t verticalDivisor, bool upright) {
  LANTREL_DCHECK_ON(checker_);
  if (frameWidth < 1 || frameWidth > kMaxSide || frameHeight < 1 || frameHeight > kMaxSide) {
    std::printf("WaterMark: error, frame size %ux%u outside 1..%u.\n", frameWidth, frameHeight,
                kMaxSide);
    return -1;
  }
  if (horizontalDivisor == 0 || verticalDivisor == 0) {
    std::printf("WaterMark: error, margin divisor 0.\n");
    return -1;
  }
  frameWidth_ = frameWidth;
  frameHeight_ = frameHeight;
  rotation_ = rotation;
  horizontalDivisor_ = horizontalDivisor;
  verticalDivisor_ = verticalDivisor;
  upright_ = upright;
  return 1;
}

void WaterMark::Reset() {
  LANTREL_DCHECK_ON(checker_);
  const platform::ThreadChecker owner = checker_;  // stays bound to the encoder's thread
  *this = WaterMark();
  checker_ = owner;
}

int WaterMark::ResolutionClass(std::uint32_t width, std::uint32_t height) {
  // Only the area counts, so 640 × 480 and 480 × 640 are both class 3. The product is widened
  // because two 32-bit sides could wrap.
  switch (static_cast<std::uint64_t>(width) * height) {
    case 172800:
      return 2;
    case 307200:
      return 3;
    case 235520:
      return 4;
    case 518400:
      return 5;
    case 921600:
      return 6;
    case 27648:
      return 7;
    case 57600:
      return 8;
    default:
      return 1;
  }
}

int WaterMark::GetIconInfo(const WaterMarkIcon* entries, int count) {
  LANTREL_DCHECK_ON(checker_);
  if (entries == nullptr || count <= 0) return -1;
  const int wanted = ResolutionClass(frameWidth_, frameHeight_);
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    if (entries[i].resolutionClass == wanted) chosen = i;
  }
  const WaterMarkIcon& e = entries[chosen];
  icon_ = e.data;
  iconWidth_ = static_cast<std::uint32_t>(std::max(e.width, 0));
  iconHeight_ = static_cast<std::uint32_t>(std::max(e.height, 0));
  // A negative alpha turns into a huge unsigned value, so the one test below catches both ends: -1
  // also becomes 255.
  alpha_ = static_cast<std::uint32_t>(e.alpha);
  if (alpha_ > 255) {
    std::printf("WaterMark: warning, alpha %d outside 0..255, using 255.\n", e.alpha);
    alpha_ = 255;
  }
  return 1;
}

// Limits the icon's width to the frame side it runs along, less one margin: 640 with divisor 8
// leaves 560. Turned by a quarter, the icon's width runs along the frame's height.
std::uint32_t WaterMark::Span() const {
  LANTREL_DCHECK_ON(checker_);
  std::uint32_t d = 0, divisor = 1;
  if (rotation_ == 0 || rotation_ == 2) {
    d = frameWidth_;
    divisor = horizontalDivisor_;
  } else {
    d = (upright_ && (rotation_ == 1 || rotation_ == 3)) ? frameWidth_ : frameHeight_;
    divisor = verticalDivisor_;
  }
  const std::uint32_t room = d - d / divisor;
  if (iconWidth_ > room) {
    std::printf("WaterMark: warning, icon width %u cut to %u.\n", iconWidth_, room);
  }
  return std::min(iconWidth_, room);
}

int WaterMark::Blending(std::uint8_t* frame) {
  LANTREL_DCHECK_ON(checker_);
  if (frame == nullptr) return -1;
  if (icon_ == nullptr || frameWidth_ == 0 || horizontalDivisor_ == 0 || verticalDivisor_ == 0) {
    return 1;
  }
  const long W = frameWidth_, H = frameHeight_;
  const long w = iconWidth_, h = iconHeight_;
  const long s = Span();
  const long xm = W / horizontalDivisor_, ym = H / verticalDivisor_;
  // A rotation outside 1..3 is drawn like 0.
  const int layout = (!upright_ && rotation_ >= 1 && rotation_ <= 3) ? rotation_ : 0;

  WmPlacement luma{}, chroma{};
  bool drawLuma = s > 0 && h > 0;
  switch (layout) {
    case 0:
      drawLuma = drawLuma && s <= W - xm;
      // For a 640 × 480 frame, a 100 × 40 icon and divisors 8 and 10, xm = 80 and ym = 48; the
      // rectangle starts at x = 460, y = 48, which maps to icon sample (0, 0).
      luma = {ym, h, W - xm - s, s, 0, 1, -ym, 1, 0, -(W - xm - s)};
      chroma = {ym / 2, h / 2, (W - xm) / 2 - s / 2,   s / 2, 0, 1, -(ym / 2),
                1,      0,     -((W - xm) / 2 - s / 2)};
      break;
    case 1:
      // The rectangle is s high and h wide. Its top row takes the icon's last column, and columns
      // run backwards going down: with w = 100 and ym = 48, y = 48 reads column 99 and y = 147
      // column 0.
      luma = {ym, s, xm, h, 1, 0, -xm, 0, -1, w - 1 + ym};
      chroma = {ym / 2, s / 2, xm / 2, h / 2, 1, 0, -(xm / 2), 0, -1, w / 2 - 1 + ym / 2};
      break;
    case 2: {
      drawLuma = drawLuma && h <= H - ym;
      // Both axes run backwards, so the rectangle's bottom right sample takes icon sample (0, 0)
      // when the span is not cut.
      luma = {H - ym - h, h, xm, s, 0, -1, H - ym - 1, -1, 0, w - 1 + xm};
      const long cy = (H - h - ym) / 2;
      chroma = {cy, h / 2, xm / 2, s / 2, 0, -1, h / 2 - 1 + cy, -1, 0, w / 2 - 1 + xm / 2};
      break;
    }
    default: {
      drawLuma = drawLuma && s <= H - ym && h <= W - xm;
      // The rightmost frame column takes icon row 0, and icon columns run downwards from the
      // rectangle's top.
      luma = {H - ym - s, s, W - xm - h, h, -1, 0, h - 1 + (W - xm - h), 0, 1, -(H - ym - s)};
      const long cx = (W - h - xm) / 2, cy = (H - ym - s) / 2;
      chroma = {cy, s / 2, cx, h / 2, -1, 0, h / 2 - 1 + cx, 0, 1, -cy};
      break;
    }
  }
  const int alpha = static_cast<int>(alpha_);
  if (drawLuma) wmBlendPlane(frame, W, H, icon_, w, h, luma, alpha);
  const long cw = W / 2, ch = H / 2, icw = w / 2, ich = h / 2;
  std::uint8_t* frameU = frame + W * H;
  std::uint8_t* frameV = frameU + cw * ch;
  const std::uint8_t* iconU = icon_ + w * h;
  // U holds a quarter of the luma size, so V starts at 5/4: 5000 for a 100 × 40 icon.
  const std::uint8_t* iconV = icon_ + w * h * 5 / 4;
  wmBlendPlane(frameU, cw, ch, iconU, icw, ich, chroma, alpha);
  wmBlendPlane(frameV, cw, ch, iconV, icw, ich, chroma, alpha);
  return 1;
}
