// The software-backed sessions on a real picture: compress, decompress, compare; completions on
// the session thread, in order; refusal and injected failures.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/video/H264CompressionSession.h"
#include "platform/video/H264DecompressionSession.h"
#include "platform/video/PixelBuffer.h"

namespace platform::video {
namespace {

// Both sides are multiples of 16, so the I420 rows carry no padding.
constexpr int kW = 96;
constexpr int kH = 64;

// Draws a bright 16 × 16 square over a horizontal ramp, both shifting with the index so that
// frames can be told apart. For index 3 the square covers columns 6 to 21 of rows 8 to 23. Chroma
// is flat, 100 in U and 150 in V. The picture must be I420, as three planes are written.
void FillPicture(PixelBuffer& b, int index) {
  for (int row = 0; row < b.height(); ++row) {
    for (int col = 0; col < b.width(); ++col) {
      bool square = col >= index * 2 && col < index * 2 + 16 && row >= 8 && row < 24;
      b.plane(0)[row * b.pitch(0) + col] =
          static_cast<uint8_t>(square ? 230 : 40 + (col + index) * 150 / b.width());
    }
  }
  for (int p = 1; p < 3; ++p) {
    for (int row = 0; row < b.height() / 2; ++row) {
      std::memset(b.plane(p) + row * b.pitch(p), p == 1 ? 100 : 150, b.width() / 2);
    }
  }
}

// Peak signal-to-noise ratio in dB over the visible pixels, each side stepping by its own pitch. A
// mean squared error of about 65 gives 30 dB; identical planes return 99 instead of dividing by
// zero.
double PlanePsnr(const uint8_t* a, int pa, const uint8_t* b, int pb, int w, int h) {
  double sse = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      double d = double(a[r * pa + c]) - b[r * pb + c];
      sse += d * d;
    }
  }
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255 / (sse / (w * h)));
}

// What the encoder's callback gathers. The caller's thread id is taken at construction, so this
// must be created on the thread that submits the frames.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<EncodedFrame> frames;
  std::vector<int32_t> statuses;
  bool allOnOtherThread = true;
  std::thread::id caller = std::this_thread::get_id();
};

TEST(PixelBufferPool, RecyclesBuffersAndPadsRows) {
  auto pool = PixelBufferPool::Create(100, 50, PixelFormat::kI420);
  ASSERT_TRUE(pool);
  EXPECT_FALSE(PixelBufferPool::Create(101, 50, PixelFormat::kI420));
  EXPECT_FALSE(PixelBufferPool::Create(0, 50, PixelFormat::kI420));
  PixelBuffer* first;
  {
    auto b = pool->Take();
    first = b.get();
    // A width of 100 is padded to 112 for luma, and chroma gets 8 × 7 = 56.
    EXPECT_EQ(b->pitch(0), 112);
    EXPECT_EQ(b->pitch(1), 56);
  }
  EXPECT_EQ(pool->idleCountForTesting(), 1u);
  // The old pointer is compared by address only; equality shows that the idle buffer came back
  // instead of a new one.
  EXPECT_EQ(pool->Take().get(), first);
}

TEST(H264Sessions, RoundTripOnTheSessionThreadInOrder) {
  Collected got;
  // Starts at a value other than kSessionOk, so the check below proves that creation wrote it.
  int32_t status = 1;
  auto enc = H264CompressionSession::Create(
      kW, kH,
      [&](int32_t s, const EncodedFrame* f) {
        std::lock_guard<std::mutex> lock(got.mu);
        got.statuses.push_back(s);
        // The frame is copied because it is kept beyond the callback, and the pointer may be null.
        if (f) got.frames.push_back(*f);
        if (std::this_thread::get_id() == got.caller) got.allOnOtherThread = false;
      },
      false, &status);
  ASSERT_TRUE(enc);
  EXPECT_EQ(status, kSessionOk);
  CompressionProperties props;
  props.expectedFrameRate = 15;
  props.averageBitRate = 400000;
  props.dataRateLimitBytes = 50000;
  props.dataRateLimitSeconds = 1.0;
  props.maxKeyFrameInterval = 255;
  ASSERT_EQ(enc->SetProperties(props), kSessionOk);
  ASSERT_EQ(enc->PrepareToEncodeFrames(), kSessionOk);
  auto pool = PixelBufferPool::Create(kW, kH, PixelFormat::kI420);
  std::vector<std::shared_ptr<PixelBuffer>> sources;
  for (int i = 0; i < 6; ++i) {
    auto b = std::make_shared<PixelBuffer>(kW, kH, PixelFormat::kI420);
    FillPicture(*b, i);
    sources.push_back(b);
    // The index doubles as the timestamp, which later proves the order, and frame 3 alone asks for
    // a key frame.
    ASSERT_EQ(enc->EncodeFrame(b, i, i == 3, nullptr), kSessionOk);
  }
  enc->CompleteFrames();
  enc->Invalidate();
  EXPECT_EQ(enc->EncodeFrame(sources[0], 9, false, nullptr), kSessionInvalidated);
  ASSERT_EQ(got.frames.size(), 6u);
  EXPECT_TRUE(got.allOnOtherThread);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got.frames[i].pts, i);
    // With a key frame interval of 255, only the first frame and the forced one can be sync frames
    // among these six.
    EXPECT_EQ(got.frames[i].notSync, !(i == 0 || i == 3)) << i;
    EXPECT_FALSE(got.frames[i].notDependedOn);
  }
  ASSERT_EQ(got.frames[0].parameterSets.size(), 2u);
  const auto& sps = got.frames[0].parameterSets[0];
  const auto& pps = got.frames[0].parameterSets[1];

  // The same encoded frames are decoded once into each output format, using the parameter sets
  // delivered with the first frame.
  for (PixelFormat format : {PixelFormat::kI420, PixelFormat::kNV12}) {
    SCOPED_TRACE(format == PixelFormat::kI420 ? "y420" : "420f");
    auto desc = CreateFormatDescription(sps.data(), sps.size(), pps.data(), pps.size(), 4, &status);
    ASSERT_TRUE(desc);
    std::vector<std::pair<uint64_t, std::shared_ptr<PixelBuffer>>> out;
    std::thread::id caller = std::this_thread::get_id();
    bool otherThread = true;
    auto dec = H264DecompressionSession::Create(
        desc, format,
        [&](int32_t s, std::shared_ptr<PixelBuffer> image, uint64_t ref) {
          EXPECT_EQ(s, kSessionOk);
          if (std::this_thread::get_id() == caller) otherThread = false;
          out.emplace_back(ref, std::move(image));
        },
        false, &status);
    ASSERT_TRUE(dec);
    for (int i = 0; i < 6; ++i) {
      const auto& d = got.frames[i].data;
      // References start at 100, so they cannot be mistaken for timestamps. The last argument
      // alternates, and order and thread are expected to hold for both values.
      ASSERT_EQ(dec->DecodeFrame(d.data(), d.size(), 100 + i, i % 2 == 0), kSessionOk);
    }
    dec->WaitForAsynchronousFrames();
    dec->Invalidate();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_TRUE(otherThread);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(out[i].first, 100u + i);
      const PixelBuffer& img = *out[i].second;
      EXPECT_EQ(img.format(), format);
      // Coding is lossy, so the luma is held to 30 dB rather than to equality.
      EXPECT_GE(
          PlanePsnr(sources[i]->plane(0), sources[i]->pitch(0), img.plane(0), img.pitch(0), kW, kH),
          30.0);
      if (format == PixelFormat::kNV12) {
        // NV12 interleaves chroma, so byte 0 is U and byte 1 is V of the first sample; the source
        // values 100 and 150 may drift by 3.
        EXPECT_NEAR(img.plane(1)[0], 100, 3);
        EXPECT_NEAR(img.plane(1)[1], 150, 3);
      }
    }
  }
}

TEST(H264Sessions, RefusalBadDataAndInjectedFailures) {
  int32_t status = 0;
  EXPECT_FALSE(H264CompressionSession::Create(
      kW, kH, [](int32_t, const EncodedFrame*) {}, true, &status));
  EXPECT_EQ(status, kSessionRefused);
  // A width of 97 is odd and gives a parameter error, distinct from the refusal above.
  EXPECT_FALSE(H264CompressionSession::Create(
      kW + 1, kH, [](int32_t, const EncodedFrame*) {}, false, &status));
  EXPECT_EQ(status, kSessionBadParameter);
  const uint8_t sps[] = {0x67, 0x64, 0x00, 0x0a};
  const uint8_t pps[] = {0x68, 0xee};
  // The same two sets are rejected when swapped and accepted in their proper order.
  EXPECT_FALSE(CreateFormatDescription(pps, sizeof pps, sps, sizeof sps, 4, &status));
  auto desc = CreateFormatDescription(sps, sizeof sps, pps, sizeof pps, 4, &status);
  ASSERT_TRUE(desc);
  EXPECT_FALSE(H264DecompressionSession::Create(
      desc, PixelFormat::kI420, [](int32_t, std::shared_ptr<PixelBuffer>, uint64_t) {}, true,
      &status));
  EXPECT_EQ(status, kSessionRefused);

  std::vector<int32_t> statuses;
  auto dec = H264DecompressionSession::Create(
      desc, PixelFormat::kI420,
      [&](int32_t s, std::shared_ptr<PixelBuffer> image, uint64_t) {
        EXPECT_FALSE(image);
        statuses.push_back(s);
      },
      false, &status);
  ASSERT_TRUE(dec);
  // A length running past the sample: answered as bad data, nothing read past it.
  const uint8_t badSample[] = {0, 0, 0, 9, 0x65, 0x88};
  // The four-byte length says 9 while only 2 bytes follow. Submission still succeeds, and the
  // error arrives through the callback.
  EXPECT_EQ(dec->DecodeFrame(badSample, sizeof badSample, 1, false), kSessionOk);
  // Frames count from 0, so the sample above was frame 0 and the next is frame 1, the first to be
  // refused.
  SetSessionFaultsForTesting({.failFromFrame = 1});
  EXPECT_EQ(dec->DecodeFrame(badSample, sizeof badSample, 2, false), kSessionDecodeFailed);
  // The faults are process-wide, so they are reset before other tests can meet them.
  SetSessionFaultsForTesting({});
  dec->Invalidate();
  // One entry only: the frame refused at submission never reaches the callback.
  EXPECT_EQ(statuses, std::vector<int32_t>{kSessionBadData});
}

}  // namespace
}  // namespace platform::video
