// CVideoEncoder: picture preparation (scale, letterbox, crops) and the watermark step.

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/pretreatment/WaterMark.h"
#include "libyuv.h"

namespace {

// One I420 picture's planes.
struct VeI420 {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  // Strides are in bytes; u and v share one. The planes are borrowed pointers, so the memory
  // behind them must outlive the struct.
  int ys;
  int uvs;
  int width;
  int height;
};

// Describes a contiguous picture without copying it. For 640 × 480 the u plane starts at 307200
// and the v plane at 384000.
VeI420 VePacked(const uint8_t* base, int w, int h) {
  return {base, base + w * h, base + w * h + (w / 2) * (h / 2), w, w / 2, w, h};
}

// The caller must provide dw * dh * 3 / 2 bytes at dst, laid out as VePacked expects.
void VeScaleTo(const VeI420& s, uint8_t* dst, int dw, int dh) {
  libyuv::I420Scale(s.y, s.ys, s.u, s.uvs, s.v, s.uvs, s.width, s.height, dst, dw, dst + dw * dh,
                    dw / 2, dst + dw * dh + (dw / 2) * (dh / 2), dw / 2, dw, dh,
                    libyuv::kFilterBilinear);
}

// Copies a w × h region of every plane of `s`, starting at column x0 and row y0 (both even),
// into the packed picture dst of dw × dh at column dx and row dy (both even).
void VeCopyRegion(const VeI420& s, int x0, int y0, int w, int h, uint8_t* dst, int dw, int dh,
                  int dx, int dy) {
  for (int r = 0; r < h; ++r) {
    std::memcpy(dst + (dy + r) * dw + dx, s.y + (y0 + r) * s.ys + x0, static_cast<size_t>(w));
  }
  uint8_t* du = dst + dw * dh;
  uint8_t* dv = du + (dw / 2) * (dh / 2);
  for (int r = 0; r < h / 2; ++r) {
    const int sr = y0 / 2 + r;
    const int dr = dy / 2 + r;
    std::memcpy(du + dr * (dw / 2) + dx / 2, s.u + sr * s.uvs + x0 / 2, static_cast<size_t>(w / 2));
    std::memcpy(dv + dr * (dw / 2) + dx / 2, s.v + sr * s.uvs + x0 / 2, static_cast<size_t>(w / 2));
  }
}

}  // namespace

// Fits the input to the encoder's size by letterboxing, or by cropping to a matching shape and
// scaling. The result is either the caller's own frame or picture_, which the next call
// overwrites; sizes below 2 give null.
const uint8_t* CVideoEncoder::PrepareImage(const uint8_t* frame, int W, int H, uint8_t portrait) {
  const int TW = m_nEncTrueWidth;
  const int TH = m_nEncTrueHeight;
  letterboxLeft_ = letterboxTop_ = 0;
  preparedWidth_ = TW;
  preparedHeight_ = TH;
  // A matching size costs no copy, so the returned pointer is the input itself.
  if (W == TW && H == TH) return frame;
  if (W < 2 || H < 2 || TW < 2 || TH < 2) return nullptr;
  const size_t outBytes = static_cast<size_t>(TW) * TH * 3 / 2;
  if (picture_.size() < outBytes) picture_.resize(outBytes);
  uint8_t* dst = picture_.data();
  const VeI420 in = VePacked(frame, W, H);

  if (letterbox_) {
    int w = W;
    int h = H;
    VeI420 src = in;
    // Only a picture too large in some direction is scaled; a smaller one keeps its size and is
    // just centred.
    if (W > TW || H > TH) {
      const int64_t a = static_cast<int64_t>(TH) * W;
      const int64_t b = static_cast<int64_t>(TW) * H;
      // Cross-multiplied comparison of the shapes. For 1280 × 720 into 640 × 480, a is 614400 and
      // b is 460800, so the width fills and h is 360, leaving 60 rows above and below.
      if (a > b) {
        w = TW;
        h = static_cast<int>(static_cast<int64_t>(H) * TW / W) & ~1;
      } else if (a < b) {
        w = static_cast<int>(static_cast<int64_t>(W) * TH / H) & ~1;
        h = TH;
      } else {
        w = TW;
        h = TH;
      }
      // Rounding down to even can reach 0 for a very thin picture, hence the floor of 2.
      w = std::min(std::max(w, 2), TW);
      h = std::min(std::max(h, 2), TH);
      const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
      if (scratch_.size() < bytes) scratch_.resize(bytes);
      VeScaleTo(in, scratch_.data(), w, h);
      src = VePacked(scratch_.data(), w, h);
    }
    std::memset(dst, 0, static_cast<size_t>(TW) * TH);
    // Chroma 128 is neutral, which together with luma 0 makes the bars black.
    std::memset(dst + TW * TH, 128, static_cast<size_t>(TW) * TH / 2);
    letterboxLeft_ = (TW - w) / 2;
    letterboxTop_ = (TH - h) / 2;
    // The chroma planes have half the resolution, so the copy needs even offsets; 59 becomes 58.
    VeCopyRegion(src, 0, 0, w, h, dst, TW, TH, letterboxLeft_ & ~1, letterboxTop_ & ~1);
    return dst;
  }

  // The crop: a centred column range or c rows cut at top and bottom.
  int cropW = W;
  int c = 0;
  const bool noCrop = (W % H == TW % TH) && (H % W == TH % TW);
  if (!noCrop) {
    if (W <= H && portrait) {
      const bool in34 = 4 * W == 3 * H;
      const bool in916 = 16 * W == 9 * H || (W == 480 && H == 864);
      const bool to916 = 16 * TW == 9 * TH;
      const bool to34 = 4 * TW == 3 * TH || (TW == 368 && TH == 640);
      if (W == 368 && H == 640) {
        if (4 * TW == 3 * TH) {
          c = 74;
        } else if (to916) {
          cropW = 360;
        }
      } else if (in34 && to916) {
        // 480 × 640 keeps 360 columns, which is 9:16.
        cropW = 9 * H / 16;
      } else if (in916 && to34) {
        // 480 × 864 loses 112 rows at each end and becomes 480 × 640; 720 × 1280 loses 160 and
        // becomes 720 × 960.
        c = (W == 480 && H == 864) ? 112 : H / 8;
      }
    } else {
      const bool in169 = 9 * W == 16 * H || (W == 864 && H == 480);
      const bool to43 = 3 * TW == 4 * TH || (TW == 640 && TH == 368);
      if (in169 && to43) {
        cropW = 4 * H / 3;
      } else if (3 * W == 4 * H && 9 * TW == 16 * TH) {
        // 640 × 480 loses 60 rows at each end, leaving 640 × 360.
        c = W * 3 / 32;
      } else if (W == 640 && H == 368 && 3 * TW == 4 * TH) {
        cropW = 490;
      }
    }
  }
  // Even values keep luma and chroma aligned after halving.
  cropW = std::min(cropW, W) & ~1;
  c &= ~1;
  // A cut that would leave no rows is dropped.
  if (2 * c >= H) c = 0;

  VeI420 src = in;
  if (cropW < W) {
    const size_t bytes = static_cast<size_t>(cropW) * H * 3 / 2;
    if (crop_.size() < bytes || cropInputWidth_ != W || cropInputHeight_ != H) {
      crop_.assign(bytes, 0);
      cropInputWidth_ = W;
      cropInputHeight_ = H;
    }
    // Columns are cropped by copying into crop_, whereas the row cut below merely moves the plane
    // pointers.
    VeCopyRegion(in, ((W - cropW) / 2) & ~1, 0, cropW, H, crop_.data(), cropW, H, 0, 0);
    src = VePacked(crop_.data(), cropW, H);
  }
  // Rows c .. H - c - 1.
  src.y += c * src.ys;
  src.u += (c / 2) * src.uvs;
  src.v += (c / 2) * src.uvs;
  src.height -= 2 * c;

  // These targets are not exactly 4:3, so the picture is first brought to 640 × 480 or 480 × 640,
  // and the surplus 112 rows or columns are then cut, 56 on each side.
  const bool band640x368 = TW == 640 && TH == 368 && (W > H || !portrait);
  const bool band368x640 = TW == 368 && TH == 640 && W <= H && portrait;
  if (band640x368 || band368x640) {
    const int bw = band640x368 ? 640 : 480;
    const int bh = band640x368 ? 480 : 640;
    VeI420 big = src;
    if (src.width != bw || src.height != bh) {
      // 640 * 480 * 3 / 2 bytes serve both orientations.
      if (scale640_.size() < static_cast<size_t>(640 * 480 * 3 / 2)) scale640_.resize(640 * 480 * 3 / 2);
      VeScaleTo(src, scale640_.data(), bw, bh);
      big = VePacked(scale640_.data(), bw, bh);
    }
    // The centre band: rows 56..423 of 640 × 480, or columns 56..423 of 480 × 640.
    VeCopyRegion(big, band640x368 ? 0 : 56, band640x368 ? 56 : 0, TW, TH, dst, TW, TH, 0, 0);
    return dst;
  }
  if (src.width == TW && src.height == TH) {
    VeCopyRegion(src, 0, 0, TW, TH, dst, TW, TH, 0, 0);
  } else {
    VeScaleTo(src, dst, TW, TH);
  }
  return dst;
}

// Relies on the size stored by PrepareImage, so that must have run for this picture. Returns 1, or
// -1 at the first step that fails.
int CVideoEncoder::WaterMarkModule(uint8_t* picture, int angle) {
  if (!picture) {
    AVLOG(1, "CVideoEncoder", "WaterMarkModule failed: no picture");
    return -1;
  }
  if (!waterMark_) waterMark_ = std::make_unique<WaterMark>();
  // Initialised on each call with the current size and angle, as both can differ between pictures.
  if (waterMark_->Init(static_cast<uint32_t>(preparedWidth_), static_cast<uint32_t>(preparedHeight_),
                       angle, 8, 8, rotateFollow_ != 0) != 1) {
    AVLOG(1, "CVideoEncoder", "WaterMarkModule failed: watermark Init");
    return -1;
  }
  if (waterMark_->GetIconInfo(icons_, iconCount_) != 1) {
    AVLOG(1, "CVideoEncoder", "WaterMarkModule failed: watermark GetIconInfo");
    return -1;
  }
  if (waterMark_->Blending(picture) != 1) {
    AVLOG(1, "CVideoEncoder", "WaterMarkModule failed: watermark Blending");
    return -1;
  }
  return 1;
}
