// The device base's volume mapping: user volume ↔ hardware level ↔ dB, the software gain above
// the maximum, empty hardware ranges and the shown level.

#include <gtest/gtest.h>

#include "libSpeechEngine/AudDevBase.h"

namespace VELM_AACLIB_SDK {
namespace {

// Keeps the dB value it is given, as a device with a dB control would.
class DbDevice final : public CAudDevBase {
 public:
  int GetDevCnt(std::int32_t* count) override { return 0; }
  int GetDevName(std::int32_t, char*, std::int32_t, char*, std::int32_t) override { return 0; }
  int SelDev(std::int32_t) override { return 0; }
  int GetSelDev(std::int32_t*) override { return 0; }
  bool IsDevStarted() override { return false; }
  int SetHwVolumeDb(float db) override {
    m_db = db;
    ++m_dbCalls;
    return 0;
  }
  int GetHwVolumeDb(float* db) override {
    *db = m_db;
    return 0;
  }
  // The render node base's ranges.
  void RenderRanges() {
    m_bTrackFraction = true;
    m_uVolMax = 65500;
    m_uVolCeiling = 655000;
    m_uHwMax = 65500;
  }
  void HwRange(std::uint32_t lo, std::uint32_t hi) {
    m_uHwMin = lo;
    m_uHwMax = hi;
  }
  void VolMin(std::uint32_t v) { m_uVolMin = v; }
  void Meter(float m) { m_fSignalMeter = m; }
  void Fraction(float f) { m_fVolFraction = f; }

  float m_db = 0.0f;
  int m_dbCalls = 0;
};

TEST(DevBaseTest, RenderVolumeAboveMaximumAmplifiesAtFullHardwareLevel) {
  struct Case {
    std::uint32_t set;
    float gain;
    std::uint32_t readBack;
  } cases[] = {
      {65500, 1.0f, 65500},
      {131000, 2.0f, 131000},
      {655000, 10.0f, 655000},
      {900000, 10.0f, 655000},  // capped at the ceiling
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    DbDevice dev;
    dev.RenderRanges();
    ASSERT_EQ(dev.SetDevVol(c.set), 0);
    EXPECT_FLOAT_EQ(dev.GetSoftGain(), c.gain);
    EXPECT_FLOAT_EQ(dev.m_db, 0.0f);  // full hardware level
    std::uint32_t v = 0;
    EXPECT_EQ(dev.GetDevVol(&v), 0);
    EXPECT_EQ(v, c.readBack);
  }
  DbDevice half;
  half.RenderRanges();
  half.SetDevVol(32750);
  std::uint32_t v = 0;
  half.GetDevVol(&v);
  EXPECT_NEAR(half.m_db, -6.0206f, 1e-3);
  EXPECT_EQ(v, 32750u);
}

TEST(DevBaseTest, EmptyHardwareRangeGivesLevelZeroAndVolumeMinimum) {
  DbDevice dev;
  dev.HwRange(100, 100);
  dev.VolMin(7);
  ASSERT_EQ(dev.SetDevVol(40000), 0);
  EXPECT_EQ(dev.m_db, -100.0f);  // level 0 is at or below the minimum
  std::uint32_t v = 0;
  dev.GetDevVol(&v);
  EXPECT_EQ(v, 7u);
}

TEST(DevBaseTest, HardwareMinimumPassesTheDecibelFloorExactly) {
  DbDevice dev;
  dev.HwRange(1000, 65535);
  for (std::uint32_t level : {0u, 999u, 1000u}) {
    dev.m_db = 5.0f;
    ASSERT_EQ(dev.SetHwVolume(level), 0);
    EXPECT_EQ(dev.m_db, -100.0f) << level;
  }
  dev.SetHwVolume(1001);
  EXPECT_NEAR(dev.m_db, -96.196f, 1e-3);  // one step above the minimum
  std::uint32_t level = 0;
  dev.m_db = -100.0f;
  dev.GetHwVolume(&level);
  EXPECT_EQ(level, 1000u);
}

TEST(DevBaseTest, LevelScalesTheDecayedPeakByTheVolumeFraction) {
  struct Case {
    float meter, fraction;
    std::int32_t level;
  } cases[] = {{32767.0f, 1.0f, 65533}, {16384.0f, 0.5f, 16383}, {0.0f, 1.0f, 0}};
  for (const Case& c : cases) {
    DbDevice dev;
    dev.Meter(c.meter);
    dev.Fraction(c.fraction);
    std::int32_t level = -1;
    EXPECT_EQ(dev.GetDevLvl(&level), 0);
    EXPECT_EQ(level, c.level) << c.meter << " " << c.fraction;
  }
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
