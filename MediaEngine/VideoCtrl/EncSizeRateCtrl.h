#pragma once
// Chooses the encoder's picture size (640 × 480, 480 × 360 or 320 × 240; a width of 192 can only
// grow to 320 × 240) and frame rate, frame by frame, from the target bit rate and the encoder's
// per-frame activity value, with a rate model kept up to date from the frames actually coded.
//
// Model: estimated frame size E = ((v / r) · A / (k · B) + offset) · (1.1 when the activity
// fraction is above 0.5, else 0.7), r = input area / output area, k by bit rate (≤ 60 kbit/s
// 12.116222, ≤ 130 kbit/s 7.632743, else 5.397164). Five frames in a row above the budget of the
// minimum frame rate shrink the picture one step; ten below the budget of the maximum frame rate
// grow it one step (only when a rate change is allowed). The first ten updates are a warm-up that
// only sets a frame rate from a table by bit rate.
//
// Units: bit rates in bit/s, frame sizes in bytes as the model counts them, ticks in ms.
// Thread safety: none; owned by the video encoder, used on its encode thread.

#include <cstdint>

struct EncSizeRateOut {
  int width = 0;
  int height = 0;
  int frameRate = 0;
};

class EncSizeRateCtrl {
 public:
  EncSizeRateCtrl(int maxWidth, int maxHeight, int maxFrameRate);

  void SetMaxSize(int width, int height);
  // Also recomputes the minimum frame rate.
  void SetMaxFrameRate(int rate);

  // Proposes the size and frame rate of the next frame into *out (during the warm-up only the
  // frame rate); returns the frame-size estimate (0 during the warm-up).
  float Update(int activity, int inputWidth, int inputHeight, int bitRate, EncSizeRateOut* out,
               float activityFraction, bool allowRateChange, std::uint32_t tick);
  // Corrects the model after a frame of `size` bytes was coded at QP `qp`.
  void ModelUpdate(int activity, int size, float qp);
  // The frame rate measured over ten frame intervals (at most the maximum), or 0 when no rate
  // was completed by this call.
  int TimingRate(std::uint32_t tick);

  int OutWidthForTesting() const { return outWidth_; }
  int OutHeightForTesting() const { return outHeight_; }
  int MinFrameRateForTesting() const { return minFps_; }
  int CurrentFrameRateForTesting() const { return curFps_; }
  float ModelAForTesting() const { return a_; }
  float ModelBForTesting() const { return b_; }
  float OffsetForTesting() const { return offset_; }

 private:
  float AreaRatio() const;
  float Estimate(int activity, float fraction) const;

  int maxWidth_ = 0;
  int maxHeight_ = 0;
  int inWidth_ = 0;
  int inHeight_ = 0;
  int outWidth_ = 0;
  int outHeight_ = 0;
  int warmUp_ = 0;
  float k_ = 5.3971639f;
  int grow_ = 0;
  int shrink_ = 0;
  float a_ = 1.0f;
  float b_ = 1.0f;
  float decay_ = 0.95f;
  float offset_ = 0.0f;
  int maxFps_ = 0;
  int minFps_ = 0;
  int curFps_ = 0;
  int capFps_ = 10;
  int timingCount_ = 0;
  std::uint32_t lastTick_ = 0;
  bool haveTick_ = false;
  int accumulated_ = 0;
};
