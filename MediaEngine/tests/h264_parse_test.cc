// Slice-QP parsing on crafted and malformed units, and the colour converters.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MediaEngine/VideoCtrl/ColorConvert.h"
#include "MediaEngine/VideoCtrl/H264NalUtil.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"
#include "MediaEngine/VideoCtrl/hw264decoder.h"
#include "MediaEngine/tests/support/BitWriter.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

using lantrel_test::BitWriter;

// Builds small SPS, PPS and slice units bit by bit and checks the QP that the frame parser derives
// from them, then tests malformed and random input and the colour converters. The three builders
// belong together: a slice can be read only with the field widths its SPS sets and the base QP its
// PPS gives. Stream joins units behind start codes, and Qp runs them through a context that
// carries parameter sets and the last QP from call to call, so the order of checks within a test
// matters. The converter tests use 2x2 pictures with known values and round trips between layouts.
std::vector<uint8_t> BaselineSps() {
  BitWriter w;
  w.Put(0x67, 8);
  w.Put(66, 8);
  w.Put(0, 8);
  w.Put(30, 8);
  w.Ue(0);  // sps id
  w.Ue(0);  // log2_max_frame_num - 4
  w.Ue(2);  // poc type
  w.Ue(1);  // refs
  w.Put(0, 1);
  // Width and height are coded minus one: 20 by 15 macroblocks, or 320x240.
  w.Ue(19);
  w.Ue(14);
  w.Put(1, 1);  // frame_mbs_only
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  return w.Finish();
}

// A slice's QP is 26 + initQpMinus26 + its own delta, so Pps(4) with IdrSlice(-3) gives 27.
std::vector<uint8_t> Pps(int initQpMinus26, bool sliceGroups = false) {
  BitWriter w;
  w.Put(0x68, 8);
  w.Ue(0);
  w.Ue(0);
  w.Put(0, 1);
  w.Put(0, 1);
  if (sliceGroups) {
    w.Ue(2);  // three slice groups
    w.Ue(2);  // map type 2: foreground boxes
    // Only the first two groups carry a box, as two corner positions; the last group takes the
    // macroblocks left over.
    for (int g = 0; g < 2; ++g) {
      w.Ue(5 + g);
      w.Ue(40 + g);
    }
  } else {
    w.Ue(0);
  }
  w.Ue(0);
  w.Ue(0);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Se(initQpMinus26);
  w.Se(0);
  w.Se(0);
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  return w.Finish();
}

// Fits BaselineSps only: frame_num is 4 bits wide there, and order count type 2 puts no further
// fields in the slice header before the QP delta.
std::vector<uint8_t> IdrSlice(int qpDelta) {
  BitWriter w;
  w.Put(0x65, 8);
  w.Ue(0);
  w.Ue(7);  // I slice
  w.Ue(0);
  w.Put(0, 4);  // frame_num
  w.Ue(0);      // idr_pic_id
  w.Put(0, 2);  // dec_ref_pic_marking
  w.Se(qpDelta);
  w.Put(0x2A5, 10);  // some slice data
  return w.Finish();
}

std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> s;
  for (const auto& u : units) {
    s.insert(s.end(), {0, 0, 0, 1});
    s.insert(s.end(), u.begin(), u.end());
  }
  return s;
}

// The context is the caller's, so parameter sets and the last QP live on between calls.
int Qp(H264ParseContext& ctx, const std::vector<uint8_t>& s) {
  return GetFrameQp(&ctx, s.data(), static_cast<int>(s.size()));
}

TEST(H264Parse, UnescapingAndTrailingBits) {
  H264ParseContext ctx;
  // The 03 after two zeros is an escape byte and is dropped. The unit spans 7 bytes up to the next
  // start code; without the header and the escape, 5 remain.
  const uint8_t nal[] = {0x65, 0xAA, 0x00, 0x00, 0x03, 0x01, 0xBB, 0x00, 0x00, 0x01, 0x41};
  int payload = 0, consumed = 0;
  uint8_t* p = UnescapeNal(&ctx, nal, sizeof nal, &payload, &consumed);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ctx.nalUnitType, 5);
  EXPECT_EQ(ctx.nalRefIdc, 3);
  ASSERT_EQ(payload, 5);
  const uint8_t want[] = {0xAA, 0x00, 0x00, 0x01, 0xBB};
  EXPECT_EQ(std::memcmp(p, want, 5), 0);
  EXPECT_EQ(consumed, 7) << "ends at the next start code";
  // The bytes behind the payload are cleared, so a reader looking slightly ahead sees zeros and
  // not leftovers from an earlier unit.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[payload + i], 0);
  EXPECT_EQ(UnescapeNal(&ctx, nal, 0, &payload, &consumed), nullptr);
  EXPECT_EQ(UnescapeNal(nullptr, nal, 3, &payload, &consumed), nullptr);

  EXPECT_EQ(RbspTrailingBits(0x80), 8);
  EXPECT_EQ(RbspTrailingBits(0x01), 1);
  // 0x14 is 00010100: the stop bit and the two zeros below it make 3. A zero byte holds no stop
  // bit and gives 0.
  EXPECT_EQ(RbspTrailingBits(0x14), 3);
  EXPECT_EQ(RbspTrailingBits(0x00), 0);
}

TEST(H264Parse, SliceQpAndRefusals) {
  H264ParseContext ctx;
  EXPECT_EQ(GetFrameQp(&ctx, nullptr, 4), -1);
  // 26 + 0 + 2 = 28. A missing buffer, above, gives -1 instead.
  EXPECT_EQ(Qp(ctx, Stream({BaselineSps(), Pps(0), IdrSlice(2)})), 28);
  EXPECT_EQ(Qp(ctx, Stream({IdrSlice(-8)})), 18) << "parameter sets are kept";
  // 26 + 26 = 52 lies outside 0..51, so the stored 18 is returned; a delta of 25 gives 51, the
  // highest value accepted.
  EXPECT_EQ(Qp(ctx, Stream({IdrSlice(26)})), 18) << "QP 52 is refused, the last QP stays";
  EXPECT_EQ(Qp(ctx, Stream({IdrSlice(25)})), 51);
  EXPECT_EQ(Qp(ctx, Stream({IdrSlice(-27)})), 51) << "QP -1 is refused too";
  EXPECT_EQ(Qp(ctx, Stream({IdrSlice(-26)})), 0);
  // The new PPS has the same id 0 and replaces the old one: 26 + 4 + 0 = 30.
  EXPECT_EQ(Qp(ctx, Stream({Pps(4), IdrSlice(0)})), 30);
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x80};
  EXPECT_EQ(Qp(ctx, Stream({sei})), 30) << "no slice: the stored QP";

  // A slice naming an absent PPS, or a PPS naming an absent SPS.
  H264ParseContext fresh;
  // Nothing has been parsed yet, so the stored QP is still 0.
  EXPECT_EQ(Qp(fresh, Stream({IdrSlice(2)})), 0);
  EXPECT_EQ(Qp(fresh, Stream({Pps(0), IdrSlice(2)})), 0);
}

TEST(H264Parse, SliceGroupsParsedInFullGiveTheRightQp) {
  H264ParseContext ctx;
  // The slice group fields come before the initial QP in the PPS, so skipping or misreading them
  // would take the QP from the wrong bits.
  EXPECT_EQ(Qp(ctx, Stream({BaselineSps(), Pps(4, true), IdrSlice(-3)})), 27);
}

TEST(H264Parse, ReadsPastThePayloadAreSyntaxErrors) {
  H264ParseContext ctx;
  // An all-zero bit window: no Exp-Golomb code ends inside it.
  const uint8_t zeros[16] = {};
  H264BitReader r(zeros, sizeof zeros * 8);
  EXPECT_EQ(ParseSliceHeader(&r, &ctx), -1);
  // Eight bits hold the profile and nothing more.
  H264BitReader r2(zeros, 8);
  EXPECT_EQ(ParseSequenceParameterSet(&r2, &ctx), -1);

  // Scaling lists that run past the end.
  BitWriter w;
  w.Put(100, 8);
  w.Put(0, 16);
  w.Ue(0);
  w.Ue(1);
  w.Ue(0);
  w.Ue(0);
  w.Put(0, 1);
  w.Put(1, 1);  // scaling matrix present
  w.Put(1, 1);  // first list present
  for (int i = 0; i < 5; ++i) w.Se(3);
  // Takes the raw bytes and the exact bit count without finishing the unit, so the data ends after
  // 5 of the 16 entries in the first list.
  std::vector<uint8_t> cut = w.bytes;
  H264BitReader r3(cut.data(), static_cast<uint32_t>(w.bit));
  EXPECT_EQ(ParseSequenceParameterSet(&r3, &ctx), -1);
  // A failed parse stores nothing, so later slices cannot refer to a half-read SPS.
  EXPECT_EQ(ctx.sps[0], nullptr);

  // A POC cycle of 255 entries with only a few present.
  BitWriter p;
  p.Put(66, 8);
  p.Put(0, 16);
  p.Ue(1);
  p.Ue(0);
  p.Ue(1);  // poc type 1
  p.Put(0, 1);
  p.Se(0);
  p.Se(0);
  // 255 is the highest count allowed, so the parser enters the loop and must notice that the data
  // runs out after ten entries.
  p.Ue(255);
  for (int i = 0; i < 10; ++i) p.Se(1);
  H264BitReader r4(p.bytes.data(), static_cast<uint32_t>(p.bit));
  EXPECT_EQ(ParseSequenceParameterSet(&r4, &ctx), -1);
  EXPECT_EQ(ctx.sps[1], nullptr);

  // A cycle above 255 is refused outright.
  BitWriter q;
  q.Put(66, 8);
  q.Put(0, 16);
  q.Ue(1);
  q.Ue(0);
  q.Ue(1);
  q.Put(0, 1);
  q.Se(0);
  q.Se(0);
  q.Ue(256);
  std::vector<uint8_t> qb = q.Finish();
  H264BitReader r5(qb.data(), static_cast<uint32_t>(qb.size() * 8));
  EXPECT_EQ(ParseSequenceParameterSet(&r5, &ctx), -1);

  // Truncated units through the frame parser never crash and keep the last QP.
  std::vector<uint8_t> good = Stream({BaselineSps(), Pps(0), IdrSlice(2)});
  EXPECT_EQ(Qp(ctx, good), 28);
  // Covers each shorter length, so the cut falls inside start codes, the SPS, the PPS and the
  // slice in turn.
  for (size_t n = 1; n < good.size(); ++n) {
    GetFrameQp(&ctx, good.data(), static_cast<int>(n));
  }
}

TEST(ColorConvert, CoefficientSetsKnownValues) {
  uint8_t yuv[6];
  uint16_t white[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  RGB565ToI420(white, yuv, 2, 2);
  // White is below 235 because 5-bit 31 widens to 248 and 6-bit 63 to 252, without filling the low
  // bits.
  EXPECT_EQ(yuv[0], 231);
  EXPECT_EQ(yuv[4], 127);
  EXPECT_EQ(yuv[5], 127);
  uint16_t black[4] = {};
  RGB565ToI420(black, yuv, 2, 2);
  EXPECT_EQ(yuv[0], 16);
  EXPECT_EQ(yuv[4], 128);
  EXPECT_EQ(yuv[5], 128);

  struct Row {
    uint8_t y, u, v;
    uint8_t rgba[3];  // set A
    uint8_t bgr[3];   // set B, as B, G, R
  };
  // Set A stretches luma, taking 16 to 0 and 235 to 254, while set B passes it through unchanged.
  // In the last row red falls below zero in both sets and is clamped to 0.
  const Row rows[] = {
      {16, 128, 128, {0, 0, 0}, {16, 16, 16}},
      {235, 128, 128, {254, 254, 254}, {235, 235, 235}},
      {100, 200, 50, {0, 133, 243}, {227, 131, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.y));
    uint8_t src[6] = {row.y, row.y, row.y, row.y, row.u, row.v};
    uint8_t rgba[16];
    I420ToRGBA32(src, rgba, 2, 2);
    EXPECT_EQ(rgba[0], row.rgba[0]);
    EXPECT_EQ(rgba[1], row.rgba[1]);
    EXPECT_EQ(rgba[2], row.rgba[2]);
    EXPECT_EQ(rgba[3], 255);
    uint8_t bgra[16];
    I420ToBGRA32(src, bgra, 2, 2);
    EXPECT_EQ(bgra[0], row.rgba[2]);
    EXPECT_EQ(bgra[2], row.rgba[0]);
    uint8_t bgr[12];
    I420ToBGR24(src, bgr, 2, 2);
    EXPECT_EQ(bgr[0], row.bgr[0]);
    EXPECT_EQ(bgr[1], row.bgr[1]);
    EXPECT_EQ(bgr[2], row.bgr[2]);
    uint16_t rgb565[4];
    I420ToRGB565(src, rgb565, 2, 2);
    // Packs 5, 6 and 5 bits. For 0, 133, 243 that is 0 | 132 << 3 | 30 = 1086.
    EXPECT_EQ(rgb565[3],
              ((row.rgba[0] & 0xF8) << 8) | ((row.rgba[1] & 0xFC) << 3) | (row.rgba[2] >> 3));
    // YV12 stores V before U, so swapping the two chroma bytes must give the same pixels as the
    // I420 source.
    uint8_t yv12[6] = {row.y, row.y, row.y, row.y, row.v, row.u};
    uint16_t fromYv12[4];
    YV12ToRGB565(yv12, fromYv12, 2, 2);
    EXPECT_EQ(fromYv12[0], rgb565[0]);
  }

  // Set C from 24-bit and 16-bit red.
  const uint8_t red[12] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  RGB24ToI420(red, yuv, 2, 2);
  EXPECT_EQ(yuv[0], 82);
  EXPECT_EQ(yuv[4], 90);
  EXPECT_EQ(yuv[5], 240);
  uint16_t red565[4] = {0xF800, 0xF800, 0xF800, 0xF800};
  RGB565ToYV12(red565, yuv, 2, 2);
  EXPECT_EQ(yuv[0], 80);  // red 248
  EXPECT_EQ(yuv[4], 237) << "V first";
  // Each pixel has its own luma, but the 2x2 block shares one chroma pair. The expected 60 and 70
  // are those of the first pixel.
  const uint8_t yuva[16] = {50, 60, 70, 0, 51, 1, 1, 0, 52, 2, 2, 0, 53, 3, 3, 0};
  YUVA32ToI420(yuva, yuv, 2, 2);
  EXPECT_EQ(yuv[0], 50);
  EXPECT_EQ(yuv[3], 53);
  EXPECT_EQ(yuv[4], 60);
  EXPECT_EQ(yuv[5], 70);
}

TEST(ColorConvert, LayoutChangesAreIdentitiesBothWays) {
  constexpr int kW = 16, kH = 8;
  const std::vector<uint8_t> src = lantrel_test::MakePatternFrame(kW, kH, 3);
  const size_t n = src.size();
  std::vector<uint8_t> a = src;
  I420ToNV12InPlace(a.data(), kW, kH);
  EXPECT_NE(a, src);
  // With 128 luma bytes and 32 per chroma plane, byte 128 stays the first U and byte 129 becomes
  // src[160], the first V.
  EXPECT_EQ(a[kW * kH], src[kW * kH]);
  EXPECT_EQ(a[kW * kH + 1], src[kW * kH + kW * kH / 4]);
  NV12ToI420InPlace(a.data(), kW, kH);
  EXPECT_EQ(a, src);
  I420ToNV21InPlace(a.data(), kW, kH);
  std::vector<uint8_t> nv21 = a;
  NV21ToI420InPlace(a.data(), kW, kH);
  EXPECT_EQ(a, src);
  std::vector<uint8_t> copy(n);
  I420ToNV21Copy(src.data(), copy.data(), kW, kH);
  EXPECT_EQ(copy, nv21);
  std::vector<uint8_t> back(n);
  NV21ToI420Copy(copy.data(), back.data(), kW, kH);
  EXPECT_EQ(back, src);
  SwapNVChromaInPlace(copy.data(), kW, kH);  // NV21 → NV12
  std::vector<uint8_t> nv12 = src;
  I420ToNV12InPlace(nv12.data(), kW, kH);
  EXPECT_EQ(copy, nv12);
  SwapNVChromaInPlace(copy.data(), kW, kH);
  EXPECT_EQ(copy, nv21);
  // YV12 differs from I420 only in the order of its chroma planes, so one swap restores the
  // source.
  I420ToYV12Copy(src.data(), copy.data(), kW, kH);
  SwapPlanarChromaInPlace(copy.data(), kW, kH);
  EXPECT_EQ(copy, src);
}

TEST(ColorConvert, AbsentPointersAndEmptySizesDoNothing) {
  // 96 bytes is exactly one 8x8 picture with 4:2:0 chroma (64 + 16 + 16).
  std::vector<uint8_t> buf(96, 7);
  const std::vector<uint8_t> before = buf;
  I420ToNV12InPlace(nullptr, 8, 8);
  I420ToNV12InPlace(buf.data(), 8, 0);
  NV12ToI420InPlace(buf.data(), 0, 8);
  SwapNVChromaInPlace(buf.data(), 8, -2);
  I420ToYV12Copy(nullptr, buf.data(), 8, 8);
  I420ToYV12Copy(buf.data(), nullptr, 8, 8);
  I420ToRGBA32(buf.data(), buf.data(), 8, 0);
  RGB24ToI420(buf.data(), buf.data(), 7, 8);  // odd width
  RGB565ToI420(nullptr, buf.data(), 8, 8);
  EXPECT_EQ(buf, before);
}

}  // namespace

namespace {

// Arbitrary bytes, with start codes sprinkled in, through every reader of outside H.264 data:
// none may read past its input (the sanitizers watch) or loop without end.
TEST(H264Parse, ArbitraryBytesNeverReadPastTheirInput) {
  // A fixed seed makes every run use the same bytes, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  // Shared by all rounds, so a parameter set accepted in one round can be used by slices in later
  // ones.
  H264ParseContext ctx;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> data(1 + next() % 96);
    for (auto& b : data) b = next();
    // The bound leaves room for the start code, the header and at least one byte after it.
    for (size_t i = 0; i + 4 < data.size(); i += 1 + next() % 12) {
      data[i] = 0;
      data[i + 1] = 0;
      data[i + 2] = 1;
      // Keeps random reference bits and picks type 5 to 8: IDR slice, SEI, SPS or PPS.
      data[i + 3] = static_cast<uint8_t>((next() & 0x60) | (5 + next() % 4));  // 5..8
    }
    // Heap copies of the exact size, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
    std::memcpy(exact.get(), data.data(), data.size());
    int n = static_cast<int>(data.size());
    int qp = GetFrameQp(&ctx, exact.get(), n);
    EXPECT_GE(qp, -1);
    EXPECT_LE(qp, 51);
    int w = 0, h = 0;
    // Many rounds contain no SPS, so the size parser is also handed a record whose data is null.
    GetSpsCodedSize(FindNalUnit(exact.get(), n, 7), &w, &h);
    std::vector<uint8_t> out(hw264decoder::FillDecCapacity(n));
    int outLen = 0;
    // The key flag alternates between rounds, so the path that demands parameter sets is tried as
    // well.
    hw264decoder::FillDecBuffer(exact.get(), n, out.data(), static_cast<int>(out.size()), &outLen,
                                round & 1);
    hw264decoder::getSPS(exact.get(), n, &outLen);
    hw264decoder::IsHeader(exact.get(), n);
    hw264decoder::IsIFrame(exact.get(), n);
  }
}

}  // namespace
