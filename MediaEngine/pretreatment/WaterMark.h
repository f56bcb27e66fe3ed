#pragma once
// Blends a small I420 icon into a corner of an I420 frame before it is encoded. The encoder
// calls, for every frame while icons are configured: `Init` (its encode size, the frame's
// rotation, the margin divisors, its upright setting), `GetIconInfo` (picks the icon made for
// this frame size) and `Blending` (in place, luma and both chroma planes).
//
// Layouts (W × H frame, w × h icon, s = drawn icon columns, xm = W / horizontal divisor,
// ym = H / vertical divisor), each inset by xm and ym:
//   upright     top-right corner, icon as is          (rotation 0, or the upright flag set)
//   rotation 1  top-left, a quarter turn counter-clockwise
//   rotation 2  bottom-left, half a turn
//   rotation 3  bottom-right, a quarter turn clockwise
// An icon sample of 0 is transparent; others blend as d + ((u - d) · alpha) / 255. Every layout
// is clipped to the frame (luma and chroma), so an icon made for another size cannot write
// outside it.
//
// Warnings and errors go to the console. Thread: the encoder's (the first caller's, checked in
// debug builds).

#include <cstdint>

#include "platform/ThreadChecker.h"

struct WaterMarkIcon {
  const std::uint8_t* data = nullptr;  // I420: Y w × h, U at w·h, V at w·h·5/4
  int width = 0;
  int height = 0;
  int resolutionClass = 0;
  int alpha = 0;
};

class WaterMark {
 public:
  static constexpr std::uint32_t kMaxSide = 2560;

  // 1, or -1 when a side is outside 1..2560 or a divisor is 0.
  int Init(std::uint32_t frameWidth, std::uint32_t frameHeight, int rotation,
           std::uint32_t horizontalDivisor, std::uint32_t verticalDivisor, bool upright);
  // Picks the last entry of the frame's resolution class, else entry 0; 1, or -1 without entries.
  int GetIconInfo(const WaterMarkIcon* entries, int count);
  // Blends the chosen icon into the frame; 1, or -1 for a null frame.
  int Blending(std::uint8_t* frame);
  void Reset();

  // Resolution class of a frame size (1 for every size not in the table).
  static int ResolutionClass(std::uint32_t width, std::uint32_t height);
  // Icon columns drawn for the current frame and icon.
  std::uint32_t Span() const;

  const std::uint8_t* IconForTesting() const { return icon_; }
  std::uint32_t AlphaForTesting() const { return alpha_; }

 private:
  const std::uint8_t* icon_ = nullptr;
  std::uint32_t iconWidth_ = 0;
  std::uint32_t iconHeight_ = 0;
  std::uint32_t frameWidth_ = 0;
  std::uint32_t frameHeight_ = 0;
  std::uint32_t alpha_ = 0;
  std::uint32_t horizontalDivisor_ = 8;
  std::uint32_t verticalDivisor_ = 10;
  int rotation_ = 0;
  bool upright_ = false;
  platform::ThreadChecker checker_;  // bound by the first call
};
