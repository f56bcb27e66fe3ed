// The video loop from camera frame to picture over an in-process lossy link: the real encoder
// and packetiser (GOP type 1, FEC 20 % on every class, each matrix kind), a seeded link that
// loses and swaps packets, the jitter buffer in UDT mode, and the decoder with the decode loop's
// reactions (a key-frame request once per GOP index on a decode failure, the lost-frame reports).
// The clock is the process's manual clock, stepped one frame interval per frame. Each case runs
// in its own process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/VideoDecodeLoop.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

constexpr int kLoopW = 320;
constexpr int kLoopH = 240;
constexpr int kLoopFps = 15;
constexpr uint32_t kLoopTs0 = 50000;
constexpr uint32_t kLoopStep = 67;  // ms per frame

using LoopPacket = std::vector<uint8_t>;

void LoopOnPackets(void* session, uint8_t* area, int count, uint32_t, float) {
  auto* out = static_cast<std::vector<LoopPacket>*>(session);
  for (int i = 0; area && i < count; ++i) {
    int32_t len = 0;
    std::memcpy(&len, area, 4);
    out->emplace_back(area + 4, area + 4 + len);
    area += 4 + len;
  }
}

struct LoopPictures {
  std::vector<uint32_t> timeStamps;
  std::vector<double> psnr;
  static void On(void* context, uint8_t* picture, int width, int height,
                 const VideoDecFrameInfo& info) {
    if (!picture || width != kLoopW || height != kLoopH) return;
    auto* self = static_cast<LoopPictures*>(context);
    const int index = static_cast<int>((info.timeStamp - kLoopTs0) / kLoopStep);
    const std::vector<uint8_t> source = lantrel_test::MakePatternFrame(kLoopW, kLoopH, index);
    self->timeStamps.push_back(info.timeStamp);
    self->psnr.push_back(lantrel_test::LumaPsnr(picture, source.data(), kLoopW, kLoopH));
  }
};

struct LoopResult {
  int frames = 0;
  LoopPictures pictures;
  std::set<std::pair<int, int>> reported;    // optType 2 entries
  std::set<std::pair<int, int>> incomplete;  // frames that reached the buffer but never left it
  std::set<std::pair<int, int>> followed;    // ... of them, those a later frame of the GOP followed
  int keyRequests = 0;
  uint32_t droppedKeyTs = 0;
};

// Runs `frames` frames through the loop. `loss` per packet (seeded), `swap` the chance that a
// packet changes place with the next one; with `dropKeyFrom` ≥ 0 every packet of the first key
// frame captured at or after that frame number is lost.
LoopResult RunLoop(int frames, uint8_t cauchy, double loss, double swap, int dropKeyFrom,
                   int keyInterval, platform::ManualClock* clock) {
  LoopResult result;
  result.frames = frames;
  std::vector<LoopPacket> sent;
  auto encoder = std::make_unique<CVideoEncoder>(1);
  encoder->SetSessionCallbacks(&sent, LoopOnPackets, nullptr);
  EXPECT_EQ(encoder->Init(3, kLoopW, kLoopH, kLoopFps, 500, keyInterval, 51, 0, 0, 30, 1, 0), 1);
  EXPECT_EQ(encoder->SetFecInfo(20, 20, 20, 0, 0, 0, 0, 0, 0, cauchy), 1);

  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  CVideoDecoder decoder;
  EXPECT_TRUE(decoder.Init(5, 0));
  decoder.SetDecCallBack(&result.pictures, &LoopPictures::On);

  std::mt19937 rng(1234 + cauchy);
  std::uniform_real_distribution<double> u(0, 1);
  std::map<std::pair<int, int>, uint32_t> arrived;  // (GOP, frame) → last frame number seen
  lantrel_test::VideoDecodeLoopState decode;
  uint32_t droppedKeyTs = 0;

  for (int i = 0; i < frames; ++i) {
    clock->advanceMs(kLoopStep);
    const std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kLoopW, kLoopH, i);
    sent.clear();
    encoder->EncodeFrame(0, frame.data(), kLoopW, kLoopH, kLoopTs0 + i * kLoopStep, 0, 0);
    std::vector<LoopPacket> link;
    for (LoopPacket& p : sent) {
      uint32_t ts = 0;
      std::memcpy(&ts, p.data(), 4);
      if (dropKeyFrom >= 0 && p[5] == 0 && !droppedKeyTs &&
          ts >= kLoopTs0 + static_cast<uint32_t>(dropKeyFrom) * kLoopStep) {
        droppedKeyTs = ts;
      }
      if ((droppedKeyTs && ts == droppedKeyTs) || u(rng) < loss) continue;
      link.push_back(p);
    }
    for (size_t k = 0; k + 1 < link.size(); ++k)
      if (u(rng) < swap) std::swap(link[k], link[k + 1]);
    for (LoopPacket& p : link) {
      arrived[{p[11], p[10]}] = static_cast<uint32_t>(i);
      jb.WriteData(7, p.data(), static_cast<int>(p.size()));
    }
    lantrel_test::RunVideoDecodeLoop(jb, decoder, *encoder, &decode);
  }
  EXPECT_EQ(decode.badReports, 0);
  result.keyRequests = decode.keyRequests;
  result.reported = decode.reported;
  const std::set<std::pair<int, int>>& left = decode.left;
  for (const auto& [frame, last] : arrived) {
    if (left.count(frame)) continue;
    result.incomplete.insert(frame);
    for (const auto& [other, unused] : arrived) {
      if (other.first == frame.first && other.second > frame.second) {
        result.followed.insert(frame);
        break;
      }
    }
  }
  encoder->UnInit();
  result.droppedKeyTs = droppedKeyTs;
  return result;
}

class VideoLoopTest : public ::testing::Test {
 protected:
  lantrel_test::AvLogCapture log_;
};

TEST_F(VideoLoopTest, LossyLinkBothMatrixKinds) {
  for (uint8_t cauchy : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(cauchy));
    LoopResult r = RunLoop(15 * kLoopFps, cauchy, 0.05, 0.05, -1, 150, &log_.clock());
    const size_t delivered = r.pictures.timeStamps.size();
    std::printf(
        "matrix %d: %zu of %d pictures, %d key-frame requests, %zu incomplete, %zu "
        "reported\n",
        cauchy, delivered, r.frames, r.keyRequests, r.incomplete.size(), r.reported.size());
    EXPECT_GE(delivered * 100, static_cast<size_t>(r.frames) * 95);
    for (size_t k = 0; k < delivered; ++k) {
      EXPECT_GE(r.pictures.psnr[k], 30.0) << r.pictures.timeStamps[k];
      if (k) EXPECT_GT(r.pictures.timeStamps[k], r.pictures.timeStamps[k - 1]);
    }
    // The seeded loss leaves some frames beyond what FEC repairs; each is reported lost.
    EXPECT_FALSE(r.followed.empty());
    for (const auto& f : r.followed)
      EXPECT_TRUE(r.reported.count(f)) << "GOP " << f.first << " frame " << f.second;
  }
}

TEST_F(VideoLoopTest, LostKeyFrameRestartsTheGop) {
  // Key frames every 75 frames; every packet of the first one from frame 60 on is lost.
  LoopResult r = RunLoop(150, 1, 0, 0, 60, 75, &log_.clock());
  const uint32_t lostTs = r.droppedKeyTs;
  ASSERT_NE(lostTs, 0u);
  uint32_t firstAfter = 0;
  for (uint32_t ts : r.pictures.timeStamps) {
    if (ts > lostTs) {
      firstAfter = ts;
      break;
    }
  }
  ASSERT_NE(firstAfter, 0u);
  EXPECT_LE(firstAfter - lostTs, 2000u) << "pictures resume within 2 s";
  EXPECT_GE(r.keyRequests, 1);
  for (double p : r.pictures.psnr) EXPECT_GE(p, 30.0);
}

}  // namespace
