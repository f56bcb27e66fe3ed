// The statistic records.

#include <gtest/gtest.h>

#include <cstring>

#include "MediaEngine/include/StatRecords.h"

namespace {

TEST(StatRecords, InitialisersAndCopies) {
  VideoQosParam q;
  EXPECT_EQ(q.bigStream.codecType, 1);
  EXPECT_EQ(q.smallStream.gopType, 1u);
  EXPECT_EQ(q.uiRcVbvRate, 30u);
  EXPECT_EQ(q.nQclearSwitch, 0u);  // zero on a new record
  q.nQclearSwitch = 3;
  q.nQclearGrade = 4;
  q.further1 = 5;
  q.uiGop = 9;
  q.bigStream.settings[0] = 8;
  InitVideoQosParam(&q);
  EXPECT_EQ(q.nQclearSwitch, 3u);
  EXPECT_EQ(q.nQclearGrade, 4u);
  EXPECT_EQ(q.further1, 5u);
  EXPECT_EQ(q.bigStream.settings[0], 8u);
  EXPECT_EQ(q.uiGop, 0u);

  VideoEncStat e;
  EXPECT_EQ(e.agValue, 1u);
  EXPECT_EQ(e.further3[0], 0u);
  e.further3[0] = 6;
  e.big.width = 640;
  InitVideoEncStat(&e);
  EXPECT_EQ(e.further3[0], 6u);
  EXPECT_EQ(e.big.width, 0u);

  VideoDecStat d;
  EXPECT_EQ(d.decodeDelay, 0u);
  d.decodeDelay = 12;
  d.pkt_r = 3;
  InitVideoDecStat(&d);
  EXPECT_EQ(d.decodeDelay, 12u);
  EXPECT_EQ(d.pkt_r, 0u);

  VideoFluencyStat f;
  EXPECT_EQ(f.evaluation[7], -1);
  EXPECT_EQ(f.third[0], 0);
  EXPECT_EQ(sizeof(AudioQosParam), 4u * 14 + 10 + 5);
}

TEST(StatRecords, AudioStatCopyKeepsOrderAndChecksTheEntryCount) {
  AudioStat src;
  src.total_package = 100;
  for (std::uint32_t id : {1u, 2u, 3u}) {
    AudioMemberStat m;
    m.values[0] = id;
    m.values[17] = id * 10;
    m.values[18] = 99;  // beyond the copied values
    src.members.push_back(m);
  }
  src.entryCount = 2;
  src.entries[4][1] = 44;
  AudioStat dst;
  dst.entries[0][5] = 55;
  CopyAudioStat(&dst, src);
  ASSERT_EQ(dst.members.size(), 3u);
  EXPECT_EQ(dst.members[0].values[0], 1u);
  EXPECT_EQ(dst.members[2].values[0], 3u);
  EXPECT_EQ(dst.members[2].values[17], 30u);
  EXPECT_EQ(dst.members[2].values[18], 0u);
  EXPECT_EQ(dst.total_package, 100u);
  EXPECT_EQ(dst.entryCount, 2u);
  EXPECT_EQ(dst.entries[4][1], 44u);
  EXPECT_EQ(dst.entries[0][5], 55u);  // beyond the count: untouched

  for (std::uint32_t bad : {0u, 7u}) {
    src.entryCount = bad;
    AudioStat copy = src;
    EXPECT_EQ(copy.entryCount, 0u) << bad;
  }
  InitAudioStat(&dst);
  EXPECT_TRUE(dst.members.empty());
  EXPECT_EQ(dst.entryCount, 2u);  // not touched
}

TEST(StatRecords, EngineAbilityOwnsItsBlobs) {
  EngineAbility a;
  a.abilities[3].maxWidth = 1920;
  a.clientInfo.texts[0] = "cpu";
  a.blob1Size = 3;
  a.blob1 = new std::uint8_t[3]{1, 2, 3};
  EngineAbility b;
  b.blob2Size = 2;
  b.blob2 = new std::uint8_t[2]{9, 9};
  b = a;
  EXPECT_EQ(b.abilities[3].maxWidth, 1920);
  EXPECT_EQ(b.clientInfo.texts[0], "cpu");
  ASSERT_EQ(b.blob1Size, 3u);
  EXPECT_NE(b.blob1, a.blob1);
  EXPECT_EQ(std::memcmp(b.blob1, a.blob1, 3), 0);
  EXPECT_EQ(b.blob2, nullptr);  // size 0: no copy
  EXPECT_EQ(b.blob2Size, 0u);
  EngineAbility c(a);
  DestroyEngineAbility(&c);
  EXPECT_EQ(c.blob1, nullptr);
  EXPECT_EQ(c.clientInfo.texts[0], "");
}

}  // namespace
