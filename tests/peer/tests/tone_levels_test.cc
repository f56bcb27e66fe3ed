// The tone measure the live-class cases judge the played sound with, in 20-ms frames and in
// 100-ms windows: what counts as the tone, and what a gap, a faint tone or silence gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/peer/audio/ToneLevels.h"

namespace peer::audio {
namespace {

TEST(ToneShare, FramesAndWindowsOfTheTone) {
  constexpr int kRate = 48000;
  const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
  struct Case {
    const char* what;
    int frameMs;
    std::function<void(std::vector<float>&)> change;
    std::string map;  // after the first second
  } cases[] = {
      {"the tone, 20-ms frames", 20, nullptr, std::string(100, '.')},
      {"the tone, 100-ms windows", 100, nullptr, std::string(20, '.')},
      {"23 dB down", 100,
       [](std::vector<float>& x) {
         for (float& v : x) v *= std::pow(10.0f, -23.0f / 20.0f);
       },
       std::string(20, 'x')},
      {"20 ms of zeros in the middle of the window from 2.2 s", 100,
       [&](std::vector<float>& x) { std::fill(x.begin() + at(2.24), x.begin() + at(2.26), 0.0f); },
       std::string(12, '.') + "x" + std::string(7, '.')},
      {"silence from 2 s", 100,
       [&](std::vector<float>& x) { std::fill(x.begin() + at(2.0), x.end(), 0.0f); },
       std::string(10, '.') + std::string(10, '_')},
      {"20 Hz off", 100,
       [](std::vector<float>& x) {
         for (std::size_t i = 0; i < x.size(); ++i) {
           x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 460.0 * i / kRate));
         }
       },
       std::string(20, 'x')},
  };
  for (const Case& c : cases) {
    std::vector<float> x(at(3.0));
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kRate));
    }
    if (c.change) c.change(x);
    std::string map;
    const double share = ToneShare(x, kRate, 440.0, 0.5, &map, c.frameMs);
    EXPECT_EQ(map, c.map) << c.what;
    const double want =
        static_cast<double>(std::count(c.map.begin(), c.map.end(), '.')) / c.map.size();
    EXPECT_DOUBLE_EQ(share, want) << c.what;
  }
}

}  // namespace
}  // namespace peer::audio
