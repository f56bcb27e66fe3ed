// The YUV input and output stages on real frames: conversion and packing round trips, chroma
// order, padding of widths that are not multiples of 8, program rebuilds and dropped frames.

#include <cstring>
#include <thread>

#include "filters/Custom/GliskRGB2YUVOutput.h"
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"
#include "filters/tests/glisk_test_support.h"
#include "platform/gpu/ProcessingContext.h"

namespace glisk {
namespace {

using testing::Bytes;
using testing::maxDiff;

// input stage → output stage, the read-back copied out by the completion callback.
class YuvLoop {
 public:
  YuvLoop() {
    input.addTarget(&output);
    output.setFrameProcessingCompletion(
        [this](platform::gpu::FrameOutput*, platform::gpu::FrameTime) {
          const std::uint8_t* bytes = output.getByteBuffer();
          result.assign(bytes, bytes + output.byteBufferSize());
          ++completions;
        });
  }
  ~YuvLoop() { input.removeAllTargets(); }

  // Runs one frame; returns the first w × h × 3/2 bytes of the read-back.
  Bytes run(const Bytes& frame, int w, int h, int inType, int outType) {
    EXPECT_TRUE(input.setDataType(inType));
    EXPECT_TRUE(output.setDataType(outType));
    result.clear();
    EXPECT_TRUE(input.processBytes(frame.data(), {double(w), double(h)}));
    const size_t n = static_cast<size_t>(w) * h * 3 / 2;
    EXPECT_GE(result.size(), n);
    if (result.size() < n) return Bytes(n, 0);
    return Bytes(result.begin(), result.begin() + n);
  }

  GliskYUV2RGBInput input;
  GliskRGB2YUVOutput output;
  Bytes result;
  int completions = 0;
};

TEST(GliskYuv, SmoothI420FrameComesBackInTheSameLayout) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  const int w = 640, h = 480;
  const Bytes frame = testing::smoothI420(w, h);
  const Bytes out = loop.run(frame, w, h, 2, 2);
  const size_t luma = static_cast<size_t>(w) * h;
  const auto y = maxDiff(out.data(), frame.data(), luma);
  const auto u = maxDiff(out.data() + luma, frame.data() + luma, luma / 4);
  const auto v = maxDiff(out.data() + luma * 5 / 4, frame.data() + luma * 5 / 4, luma / 4);
  EXPECT_LE(y.max, 2) << "Y at " << y.at;
  EXPECT_LE(u.max, 2) << "U at " << u.at;
  EXPECT_LE(v.max, 2) << "V at " << v.at;
}

TEST(GliskYuv, Nv12InI420Out) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  const int w = 640, h = 480;
  const Bytes i420 = testing::smoothI420(w, h);
  const Bytes out = loop.run(testing::i420ToNv12(i420, w, h), w, h, 1, 2);
  const auto d = maxDiff(out.data(), i420.data(), i420.size());
  EXPECT_LE(d.max, 2) << "at " << d.at;
}

TEST(GliskYuv, NeutralGreyPacksToMidChroma) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  const int w = 320, h = 160;
  const Bytes grey = testing::makeI420(
      w, h, [&](int x, int y) { return 20 + 215.0 * x / w; }, [](int, int) { return 128; },
      [](int, int) { return 128; });
  const size_t luma = static_cast<size_t>(w) * h;
  for (int outType : {1, 2}) {
    const Bytes out = loop.run(grey, w, h, 2, outType);
    for (size_t i = luma; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], 128, 1) << "format " << outType << " chroma byte " << i - luma;
    }
  }
}

TEST(GliskYuv, Nv12ChromaPairsHoldUThenV) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  const int w = 320, h = 160;
  const size_t luma = static_cast<size_t>(w) * h;
  const Bytes i420 = testing::makeI420(
      w, h, [](int, int) { return 120; }, [](int, int) { return 90; },
      [](int, int) { return 170; });
  // Packing: NV12 pairs come out U first.
  const Bytes nv12 = loop.run(i420, w, h, 2, 1);
  for (size_t k = 0; k < luma / 2; k += 2) {
    ASSERT_NEAR(nv12[luma + k], 90, 2) << "pair " << k / 2;
    ASSERT_NEAR(nv12[luma + k + 1], 170, 2) << "pair " << k / 2;
  }
  // Reading: the NV12 input takes the first byte of a pair as U.
  const Bytes back = loop.run(nv12, w, h, 1, 2);
  EXPECT_NEAR(back[luma], 90, 2);
  EXPECT_NEAR(back[luma + luma / 4], 170, 2);
}

TEST(GliskYuv, NarrowWidthsArePaddedToMultiplesOfEight) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  const int h = 480;
  for (int inType : {2, 1}) {
    SCOPED_TRACE(inType == 1 ? "NV12" : "I420");
    const Bytes i420 = testing::smoothI420(540, h);
    const Bytes in = inType == 1 ? testing::i420ToNv12(i420, 540, h) : i420;
    const Bytes out = loop.run(in, 540, h, inType, 2);
    EXPECT_EQ(loop.input.strideWidth(), 544);
    EXPECT_EQ(loop.input.bufLen(), 544 * h * 3 / 2);
    EXPECT_FLOAT_EQ(loop.input.rightEdgeForTesting(), 540.0f / 544.0f);
    const auto d = maxDiff(out.data(), i420.data(), i420.size());
    EXPECT_LE(d.max, 2) << "at " << d.at;
  }
  const Bytes wide = testing::smoothI420(640, h);
  loop.run(wide, 640, h, 2, 2);
  EXPECT_FLOAT_EQ(loop.input.rightEdgeForTesting(), 1.0f);
}

TEST(GliskYuv, PaddedCopyLayout) {
  GLISK_REQUIRE_GPU();
  GliskYUV2RGBInput input;
  struct Row {
    int width;
    int padded;
  };
  for (const Row& row : {Row{100, 104}, Row{98, 104}, Row{102, 104}}) {
    SCOPED_TRACE(row.width);
    const int w = row.width, h = 8;
    Bytes frame(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    for (int type : {2, 1}) {
      ASSERT_TRUE(input.setDataType(type));
      ASSERT_TRUE(input.strideFrame(frame.data(), w, h));
      const int sw = input.strideWidth();
      EXPECT_EQ(sw, row.padded);
      EXPECT_FLOAT_EQ(input.stridedTexCoord(), float(w) / float(sw));
      const std::uint8_t* buf = input.strideBuf();
      EXPECT_EQ(0, std::memcmp(buf + sw * 3, frame.data() + w * 3, w)) << "luma row 3";
      if (type == 2) {
        EXPECT_EQ(0,
                  std::memcmp(buf + sw * h + sw / 2 * 2, frame.data() + w * h + w / 2 * 2, w / 2))
            << "U row 2";
        EXPECT_EQ(0, std::memcmp(buf + sw * h * 5 / 4 + sw / 2,
                                 frame.data() + w * h * 5 / 4 + w / 2, w / 2))
            << "V row 1";
      } else {
        EXPECT_EQ(0, std::memcmp(buf + sw * h + sw * 3, frame.data() + w * h + w * 3, w))
            << "interleaved chroma row 3";
      }
    }
  }
  EXPECT_FALSE(input.strideFrame(nullptr, 640, 8)) << "multiples of 8 are not copied";
}

TEST(GliskYuv, FormatsRebuildOnlyOnChange) {
  GLISK_REQUIRE_GPU();
  platform::gpu::ProcessingContext& context = platform::gpu::ProcessingContext::shared();
  YuvLoop loop;
  ASSERT_TRUE(loop.input.setDataType(2));
  const int inits = loop.input.initCountForTesting();
  const int programs = context.programsBuiltForTesting();
  EXPECT_TRUE(loop.input.setDataType(2));
  EXPECT_EQ(loop.input.initCountForTesting(), inits);
  EXPECT_EQ(context.programsBuiltForTesting(), programs);

  // Codes other than 1 and 2 are refused and change nothing.
  for (int bad : {0, 3, -1}) {
    EXPECT_FALSE(loop.input.setDataType(bad));
    EXPECT_FALSE(loop.output.setDataType(bad));
  }
  EXPECT_EQ(loop.input.dataType(), 2);
  EXPECT_EQ(loop.input.initCountForTesting(), inits);

  // The output kernel switches with each change of format, and the bytes follow.
  const int w = 64, h = 32;
  const size_t luma = static_cast<size_t>(w) * h;
  const Bytes frame = testing::makeI420(
      w, h, [](int, int) { return 120; }, [](int, int) { return 90; },
      [](int, int) { return 170; });
  const int reinits = loop.output.reInitCountForTesting();
  Bytes out = loop.run(frame, w, h, 2, 2);
  EXPECT_EQ(loop.output.kernelForTesting(), 2);
  EXPECT_NEAR(out[luma + 1], 90, 2) << "I420: U plane";
  out = loop.run(frame, w, h, 2, 1);
  EXPECT_EQ(loop.output.kernelForTesting(), 1);
  EXPECT_NEAR(out[luma + 1], 170, 2) << "NV12: V of the first pair";
  EXPECT_EQ(loop.output.reInitCountForTesting(), reinits + 2);
}

// Tries to hand in another frame while the first is still in flight: inline on the processing
// queue and from another thread.
class ReentrantInput : public testing::ReadbackInput {
 public:
  explicit ReentrantInput(GliskYUV2RGBInput* stage, const Bytes* frame)
      : stage_(stage), frame_(frame) {}
  void newFrameReady(platform::gpu::FrameTime time, int index) override {
    ReadbackInput::newFrameReady(time, index);
    inlineAccepted = stage_->processBytes(frame_->data(), {64, 32});
    std::thread other([&] { otherAccepted = stage_->processBytes(frame_->data(), {64, 32}); });
    other.join();
  }
  bool inlineAccepted = true;
  bool otherAccepted = true;

 private:
  GliskYUV2RGBInput* stage_;
  const Bytes* frame_;
};

TEST(GliskYuv, AFrameArrivingWhileOneIsInFlightIsDropped) {
  GLISK_REQUIRE_GPU();
  GliskYUV2RGBInput input;
  const Bytes frame = testing::smoothI420(64, 32);
  ReentrantInput sink(&input, &frame);
  input.addTarget(&sink);
  ASSERT_TRUE(input.setDataType(2));
  EXPECT_TRUE(input.processBytes(frame.data(), {64, 32}));
  EXPECT_EQ(sink.frames, 1);
  EXPECT_FALSE(sink.inlineAccepted);
  EXPECT_FALSE(sink.otherAccepted);
  // Once the frame is done the stage takes the next one.
  input.removeAllTargets();
  EXPECT_TRUE(input.processBytes(frame.data(), {64, 32}));
}

TEST(GliskYuv, NullBytesAndEmptySizesAreDropped) {
  GLISK_REQUIRE_GPU();
  YuvLoop loop;
  ASSERT_TRUE(loop.input.setDataType(2));
  const Bytes frame = testing::smoothI420(64, 32);
  EXPECT_FALSE(loop.input.processBytes(nullptr, {64, 32}));
  EXPECT_FALSE(loop.input.processBytes(frame.data(), {0, 32}));
  EXPECT_EQ(loop.completions, 0);
}

}  // namespace
}  // namespace glisk
