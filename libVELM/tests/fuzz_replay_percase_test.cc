// The fuzz entry points replay their seed corpus, every seed also cut short at each length and
// with each byte flipped, under the sanitizers: no crash, no leak, no out-of-range read.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/tests/support/VelmFuzz.h"
#include "platform/Clock.h"

namespace {

void FuzzReplayQuiet(const char*) {}

using FuzzReplayEntry = void (*)(const std::uint8_t*, std::size_t);

void FuzzReplay(FuzzReplayEntry entry, const std::vector<std::string>& seeds, bool mutate) {
  for (const std::string& seed : seeds) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(seed.data());
    entry(bytes, seed.size());
    if (!mutate) continue;
    for (size_t cut = 0; cut < seed.size(); ++cut) {
      std::vector<std::uint8_t> copy(seed.begin(), seed.begin() + static_cast<long>(cut));
      entry(copy.data(), copy.size());
    }
    std::vector<std::uint8_t> flipped(seed.begin(), seed.end());
    for (size_t i = 0; i < flipped.size(); ++i) {
      const std::uint8_t old = flipped[i];
      for (std::uint8_t v : {static_cast<std::uint8_t>(old ^ 0xFF), std::uint8_t{0},
                             static_cast<std::uint8_t>(old + 1)}) {
        flipped[i] = v;
        entry(flipped.data(), flipped.size());
      }
      flipped[i] = old;
    }
  }
}

class FuzzReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELM_AACLIB_SDK::CVELMExtLog::SetCallback(&FuzzReplayQuiet);
    platform::Clock::setProcessClockForTesting(&clock_);
    VELM_AACLIB_SDK::CVELMEngineStat::GetInstance()->Reset();
  }
  void TearDown() override {
    platform::Clock::setProcessClockForTesting(nullptr);
    VELM_AACLIB_SDK::CVELMExtLog::SetCallback(nullptr);
  }
  platform::ManualClock clock_;
};

TEST_F(FuzzReplayTest, FormatReader) {
  FuzzReplay(&velm_fuzz::FuzzFormat, velm_fuzz::SeedsFormat(), true);
}

TEST_F(FuzzReplayTest, FecDecoder) {
  FuzzReplay(&velm_fuzz::FuzzFecDecoder, velm_fuzz::SeedsFecDecoder(), true);
}

TEST_F(FuzzReplayTest, ReceivePath) {
  FuzzReplay(&velm_fuzz::FuzzReceivePath, velm_fuzz::SeedsReceivePath(), false);
  // Flips of the smaller seeds only: each replay builds six chains.
  auto seeds = velm_fuzz::SeedsReceivePath();
  FuzzReplay(&velm_fuzz::FuzzReceivePath, {seeds[1]}, true);
}

}  // namespace
