// The synchronous codec pair on the moving pattern.

#include <gtest/gtest.h>

#include <vector>

#include "MediaEngine/VideoCtrl/CH264Dec.h"
#include "MediaEngine/VideoCtrl/CX264Enc.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

constexpr int kXvW = 160;
constexpr int kXvH = 120;

TEST(XVCodec, SynchronousRoundTripAboveThirtyDb) {
  VCodecParam p;
  // Several fields carry a value other than their name suggests, as the trailing notes say, so go
  // by those when changing the numbers.
  p.codecType = 5;  // profile 2
  p.width = kXvW;
  p.height = kXvH;
  p.frameRate = 45;  // maximum QP
  p.maxQp = 10;      // minimum QP
  p.minQp = 4;       // rate-control kind 4
  p.gopC = 100;      // buffer length
  CX264Enc enc;
  ASSERT_EQ(enc.Init(p), 1);
  int32_t v = 0;
  // No assignment above gives 200; the encoder reports it before any rate is set through Control.
  enc.Control(kVCodecGetBitRate, &v);
  EXPECT_EQ(v, 200);
  v = 400;
  EXPECT_EQ(enc.Control(kVCodecBitRate, &v), 1);
  EXPECT_EQ(enc.Control(kVCodecGetNoOutput, &v), 0) << "no key 17";
  int32_t size[2] = {80, 60};
  EXPECT_EQ(enc.Control(kVCodecSetSize, size), 0) << "no key 25";

  CH264Dec dec;
  ASSERT_EQ(dec.Init(p), 1);
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kXvW, kXvH, i);
    uint8_t* coded = nullptr;
    int codedLength = 0;
    // A full frame is 160 * 120 * 3 / 2 = 28800 bytes. One byte less is refused with 0, and the
    // same frame must still encode right after, so a refusal may not upset the encoder.
    EXPECT_EQ(enc.DoCodec(frame.data(), static_cast<int>(frame.size()) - 1, &coded, &codedLength),
              0);
    ASSERT_EQ(enc.DoCodec(frame.data(), static_cast<int>(frame.size()), &coded, &codedLength), 1);
    ASSERT_GT(codedLength, 0);
    // The decoder gets its own copy, so its input does not depend on the encoder's output buffer.
    std::vector<uint8_t> unit(coded, coded + codedLength);
    uint8_t* picture = nullptr;
    int pictureLength = 0;
    ASSERT_EQ(dec.DoCodec(unit.data(), codedLength, &picture, &pictureLength), 1);
    ASSERT_EQ(pictureLength, kXvW * kXvH * 3 / 2);
    EXPECT_GE(lantrel_test::LumaPsnr(frame.data(), picture, kXvW, kXvH), 30.0) << "frame " << i;
  }
  // Cleared so that a stale value cannot pass for the width.
  v = 0;
  dec.Control(kVCodecGetDecodedWidth, &v);
  EXPECT_EQ(v, kXvW);
  EXPECT_EQ(dec.Control(kVCodecCustomMax, &v), 0);
  EXPECT_EQ(enc.UnInit(), 1);
  EXPECT_EQ(dec.UnInit(), 1);
  EXPECT_EQ(dec.UnInit(), 0);
}

}  // namespace
