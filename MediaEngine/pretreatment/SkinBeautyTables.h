#pragma once
// Constant tables of the tone filter (see SkinBeauty.h).

#include <cstdint>

namespace skinbeauty {

extern const std::uint16_t kK[256];               // non-increasing, 485 down to 0
extern const std::uint8_t kBrightenRow0[256];     // brightening curve of level 0
extern const std::uint8_t kCurvePointX[9];        // sample values the curves below are given at
extern const std::uint8_t kCurvePoints[5][9];     // level curves C, rows 0..4
extern const std::uint8_t kBrightenPoints[9][9];  // brightening curves B, rows 1..9

}  // namespace skinbeauty
