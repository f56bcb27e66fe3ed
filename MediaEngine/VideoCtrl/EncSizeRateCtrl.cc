/*
 * Chooses the output size and frame rate by comparing an estimated frame cost with what the bit
 * rate allows per frame. Update estimates the cost, counts consecutive calls that ask for a
 * smaller or larger size, steps the size, then derives the rate. ModelUpdate corrects the estimate
 * from coded results. The object takes no lock, so calls must not overlap.
 */
#include "MediaEngine/VideoCtrl/EncSizeRateCtrl.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSrcWarmUpCalls = 10;
constexpr int kSrcWarmUpSmall[8] = {3, 4, 4, 6, 6, 8, 10, 10};  // maximum width 192
constexpr int kSrcWarmUpOther[8] = {3, 3, 4, 4, 5, 7, 8, 8};
constexpr int kSrcShrinkAfter = 5;
constexpr int kSrcGrowAfter = 10;
constexpr int kSrcTimingIntervals = 10;

// Half the maximum from 8 upwards, otherwise 4, but never above the maximum: 30 gives 15, 6 gives
// 4, 3 gives 3.
int SrcMinFps(int maxFps) { return std::min(maxFps >= 8 ? maxFps / 2 : 4, maxFps); }

}  // namespace

EncSizeRateCtrl::EncSizeRateCtrl(int maxWidth, int maxHeight, int maxFrameRate)
    : maxWidth_(maxWidth),
      maxHeight_(maxHeight),
      outWidth_(maxWidth),
      outHeight_(maxHeight),
      maxFps_(maxFrameRate),
      minFps_(SrcMinFps(maxFrameRate)),
      curFps_(maxFrameRate) {}

void EncSizeRateCtrl::SetMaxSize(int width, int height) {
  maxWidth_ = width;
  maxHeight_ = height;
}

void EncSizeRateCtrl::SetMaxFrameRate(int rate) {
  maxFps_ = rate;
  minFps_ = SrcMinFps(rate);
}

float EncSizeRateCtrl::AreaRatio() const {
  float out = static_cast<float>(outWidth_) * static_cast<float>(outHeight_);
  if (out <= 0) return 1.0f;
  return static_cast<float>(inWidth_) * static_cast<float>(inHeight_) / out;
}

float EncSizeRateCtrl::Estimate(int activity, float fraction) const {
  float r = AreaRatio();
  if (r <= 0) r = 1.0f;
  float e = (static_cast<float>(activity) / r) * a_ / (k_ * b_) + offset_;
  return e * (fraction > 0.5f ? 1.1f : 0.7f);
}

float EncSizeRateCtrl::Update(int activity, int inputWidth, int inputHeight, int bitRate,
                              EncSizeRateOut* out, float activityFraction, bool allowRateChange,
                              std::uint32_t tick) {
  if (inputWidth != inWidth_ || inputHeight != inHeight_) {
    inWidth_ = inputWidth;
    inHeight_ = inputHeight;
  }
  // Warm-up calls fill in only the frame rate; the width and height in `out` keep the caller's
  // values.
  if (warmUp_ < kSrcWarmUpCalls) {
    ++warmUp_;
    int index = std::clamp(bitRate / 10, 0, 7);
    if (out) out->frameRate = maxWidth_ == 192 ? kSrcWarmUpSmall[index] : kSrcWarmUpOther[index];
    return 0.0f;
  }
  if (bitRate <= 60000) {
    k_ = 12.116222f;
  } else if (bitRate <= 130000) {
    k_ = 7.632743f;
  } else {
    k_ = 5.397164f;
  }
  float e = Estimate(activity, activityFraction);
  const float rate = static_cast<float>(bitRate);
  // At rate 300000 with limits 30 and 15, an estimate below 1111 counts towards growing and one
  // above 2857 towards shrinking; anything between clears both runs.
  if (maxFps_ > 0 && e < (rate / static_cast<float>(maxFps_)) / 9.0f) {
    ++grow_;
    shrink_ = 0;
  } else if (minFps_ > 0 && e > (rate / static_cast<float>(minFps_)) / 7.0f) {
    ++shrink_;
    grow_ = 0;
  } else {
    grow_ = 0;
    shrink_ = 0;
  }
  if (int measured = TimingRate(tick); measured != 0) capFps_ = measured;
  if (shrink_ >= kSrcShrinkAfter) {
    if (outWidth_ == 640) {
      outWidth_ = 480;
      outHeight_ = 360;
    } else if (outWidth_ == 480) {
      outWidth_ = 320;
      outHeight_ = 240;
    }
    grow_ = shrink_ = 0;
  }
  // Growing takes ten calls in a row and permission to change the rate; shrinking takes five and
  // no permission.
  if (allowRateChange && grow_ >= kSrcGrowAfter) {
    if (outWidth_ == 480) {
      outWidth_ = 640;
      outHeight_ = 480;
    } else if (outWidth_ == 320) {
      outWidth_ = 480;
      outHeight_ = 360;
    } else if (outWidth_ == 192) {
      outWidth_ = 320;
      outHeight_ = 240;
    }
    grow_ = shrink_ = 0;
  }
  outWidth_ = std::min(outWidth_, maxWidth_);
  outHeight_ = std::min(outHeight_, maxHeight_);
  if (allowRateChange) {
    // A size step changes the area ratio, so the estimate is taken again.
    e = Estimate(activity, activityFraction);
    int f = e > 0 ? static_cast<int>(rate / e * 0.125f) : maxFps_;
    f = std::clamp(f, std::min(minFps_, maxFps_), maxFps_);
    // Above 6, a change of one is ignored to avoid jitter: from 20, 19 is dropped and 18 is taken.
    if (f <= 6 || f <= curFps_ - 2 || f >= curFps_ + 2) curFps_ = f;
  }
  if (out) {
    out->width = outWidth_;
    out->height = outHeight_;
    out->frameRate = std::min(curFps_, capFps_);
  }
  return e;
}

void EncSizeRateCtrl::ModelUpdate(int activity, int size, float qp) {
  float r = AreaRatio();
  if (r <= 0) return;
  float c = static_cast<float>(activity) / r;
  if (c < 10.0f) return;
  float d = std::pow(2.0f, (qp - 12.0f) / 6.0f) * 0.85f * static_cast<float>(size);
  b_ = b_ * decay_ + 1.0f;
  float h = d / c;
  float m = a_ / b_;
  // Limits one frame's influence to 1.5 times the current mean either way; a positive remainder
  // becomes the offset.
  float f = std::clamp(h, m / 1.5f, m * 1.5f);
  d = d - c * f;
  a_ = a_ * decay_ + (d >= 0 ? f : h);
  offset_ = d >= 0 ? d : 0.0f;
}

int EncSizeRateCtrl::TimingRate(std::uint32_t tick) {
  int rate = 0;
  if (timingCount_ < kSrcTimingIntervals && haveTick_) {
    // Unsigned subtraction stays correct when the tick wraps. Ten intervals totalling 333 ms give
    // (166 + 10000) / 333 = 30.
    accumulated_ += static_cast<int>(tick - lastTick_);
    ++timingCount_;
    if (timingCount_ == kSrcTimingIntervals) {
      if (accumulated_ > 0) {
        rate = (accumulated_ / 2 + 10000) / accumulated_;
        rate = std::min(rate, maxFps_);
      }
      timingCount_ = 0;
      accumulated_ = 0;
    }
  }
  lastTick_ = tick;
  haveTick_ = true;
  return rate;
}
