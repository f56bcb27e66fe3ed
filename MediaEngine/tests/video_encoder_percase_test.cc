// The video encoder on the real software H.264 codec: GOP lengths and frame types, GOP indexes,
// the FEC share of the bit rate, pacing and congestion skipping, reopening on frame sizes, the
// sub-type, codec creation failures, a refused frame, the hardware failure state, and the
// prepared pictures (scale, letterbox, crops) decoded and compared with libyuv's preparation.
// Each case runs in its own process (log writer, process clock and inside parameters).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "MediaEngine/MediaEngineSettings.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/HookedH264Enc.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "libyuv.h"
#include "platform/Settings.h"
#include "platform/video/SessionStatus.h"

namespace {

// What the encoder hands out: packets (without their length prefix) and access units.
struct VeOutput {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> unitTags;
  int batches = 0;

  // Header bytes of every first data packet of a frame's first piece, in order.
  std::vector<std::vector<uint8_t>> FrameHeads() const {
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& p : packets) {
      if (p[6] != 0) continue;
      if (p[9] >= 11 && p[12] == 4 && p[13] == 1 && p[15] != 0) continue;  // later piece
      heads.push_back(p);
    }
    return heads;
  }
  std::vector<int> FrameTypes() const {
    std::vector<int> t;
    for (const auto& h : FrameHeads()) t.push_back(h[5]);
    return t;
  }
};

void VeOnPackets(void* session, uint8_t* area, int count, uint32_t, float) {
  auto* out = static_cast<VeOutput*>(session);
  ++out->batches;
  const uint8_t* p = area;
  for (int i = 0; i < count; ++i) {
    int32_t len = 0;
    std::memcpy(&len, p, 4);
    out->packets.emplace_back(p + 4, p + 4 + len);
    p += 4 + len;
  }
}

void VeOnRaw(uint8_t tag, int length, const uint8_t* data, uint32_t, void* custom) {
  auto* out = static_cast<VeOutput*>(custom);
  out->units.emplace_back(data, data + length);
  out->unitTags.push_back(tag);
}

uint32_t VeTs(const std::vector<uint8_t>& packet) {
  return packet[0] | (packet[1] << 8) | (packet[2] << 16) | (uint32_t{packet[3]} << 24);
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { mediaengine::RegisterMediaEngineSettings(); }
  void TearDown() override {
    platform::Settings::clearOverrides();
    platform::video::SetSessionFaultsForTesting({});
    CMEInsideParam::DestroyInstance();
  }

  void Attach(CVideoEncoder* e) {
    e->SetSessionCallbacks(&out_, VeOnPackets, nullptr);
    e->SetEncCallBack_ENC(VeOnRaw, &out_);
  }
  // Codec type 5 (H.264), software, buffer 30, no out-of-band FEC.
  int Open(CVideoEncoder* e, int w, int h, int fps, int bitrate, int gop, int gopType,
           int hw = 0) {
    Attach(e);
    return e->Init(5, w, h, fps, bitrate, gop, 51, 0, hw, 30, gopType, 0);
  }
  // `count` pattern frames of w × h spaced for `fps`, from time stamp `t0`.
  std::vector<int> Feed(CVideoEncoder* e, int w, int h, int count, int fps, uint32_t t0 = 1000,
                        int sourceKind = 0, uint8_t portrait = 0) {
    std::vector<int> results;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> f = lantrel_test::MakePatternFrame(w, h, i);
      results.push_back(e->EncodeFrame(0, f.data(), w, h, t0 + static_cast<uint32_t>(i * (1000 / fps + 1)),
                                       sourceKind, portrait));
    }
    return results;
  }

  lantrel_test::AvLogCapture log_;
  VeOutput out_;
};

TEST_F(VideoEncoderTest, GopLengthFromFrameRateAndGop) {
  struct Row {
    int fps, gop, real;
  } rows[] = {{15, 10, 15}, {30, 20, 60}, {10, 300, 300}, {0, 10, 10}, {1, 10, 1}};
  for (const Row& r : rows) {
    CVideoEncoder e(1);
    ASSERT_EQ(Open(&e, 160, 120, r.fps, 300, r.gop, 1), 1);
    EXPECT_EQ(e.RealGopForTesting(), r.real) << r.fps << " fps, gop " << r.gop;
  }
}

TEST_F(VideoEncoderTest, FrameTypesPerGopTypeAndTheNextKeyFrame) {
  struct Row {
    int gopType;
    std::vector<int> types;  // after the key frame
  } rows[] = {
      {1, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
      {4, {2, 2, 3, 2, 2, 3, 2, 2, 3, 2, 2, 3, 2, 2}},
      {2, std::vector<int>(14, 1)},
      {3, std::vector<int>(14, 1)},
  };
  for (const Row& r : rows) {
    out_ = VeOutput();
    CVideoEncoder e(1);
    ASSERT_EQ(Open(&e, 160, 120, 15, 400, 10, r.gopType), 1);
    ASSERT_EQ(e.RealGopForTesting(), 15);
    Feed(&e, 160, 120, 17, 15);
    std::vector<int> want = {0};
    want.insert(want.end(), r.types.begin(), r.types.end());
    want.push_back(0);  // the 16th frame
    want.push_back(r.types[0]);
    EXPECT_EQ(out_.FrameTypes(), want) << "GOP type " << r.gopType;
    std::vector<std::vector<uint8_t>> heads = out_.FrameHeads();
    ASSERT_EQ(heads.size(), 17u);
    EXPECT_EQ(heads[0][11], 1);   // GOP index
    EXPECT_EQ(heads[15][11], 2);
    EXPECT_EQ(heads[15][10], 0);  // frame index of a key frame
    EXPECT_EQ(heads[14][10], 14);
  }
}

TEST_F(VideoEncoderTest, GopIndexRunsOneTo255AndNeverZero) {
  CVideoEncoder e(1);
  ASSERT_EQ(Open(&e, 64, 48, 1, 100, 10, 2), 1);  // one frame per GOP
  ASSERT_EQ(e.RealGopForTesting(), 1);
  Feed(&e, 64, 48, 257, 1);
  std::vector<std::vector<uint8_t>> heads = out_.FrameHeads();
  ASSERT_EQ(heads.size(), 257u);
  for (int i = 0; i < 257; ++i) {
    EXPECT_EQ(heads[i][5], 0) << i;
    EXPECT_EQ(heads[i][11], i < 255 ? i + 1 : i - 254) << i;
  }
}

TEST_F(VideoEncoderTest, TheFecShareComesOffTheCodecBitRate) {
  CVideoEncoder e(1);
  ASSERT_EQ(Open(&e, 160, 120, 15, 500, 10, 1), 1);
  EXPECT_EQ(e.EncBitrateForTesting(), 500 * 100 / 103);
  ASSERT_EQ(e.SetFecInfo(30, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(e.EncBitrateForTesting(), 442);
  EXPECT_EQ(e.FecModeForTesting(0), 2);
  EXPECT_EQ(e.FecModeForTesting(2), 0);
  ASSERT_EQ(e.SetFecInfo(30, 0, 20, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(e.EncBitrateForTesting(), 375);
  EXPECT_EQ(e.FecModeForTesting(2), 2);
  EXPECT_EQ(log_.Count("m_nIFrameFecPercent[30] m_nSPFrameFecPercent[0] m_nPFrameFecPercent[20]"),
            1);

  CVideoEncoder outBand(1);
  Attach(&outBand);
  ASSERT_EQ(outBand.Init(5, 160, 120, 15, 500, 10, 51, 0, 0, 30, 1, 1), 1);
  ASSERT_EQ(outBand.SetFecInfo(30, 0, 20, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(outBand.EncBitrateForTesting(), 480);

  CVideoEncoder closed(1);
  EXPECT_EQ(closed.SetFecInfo(30, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
}

TEST_F(VideoEncoderTest, PacingKeepsTheCodecRateAndRestartsOnJumps) {
  CVideoEncoder e(1);
  ASSERT_EQ(Open(&e, 160, 120, 15, 300, 10, 1), 1);
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(160, 120, 0);
  auto enc = [&](uint32_t t) { return e.EncodeFrame(0, f.data(), 160, 120, t, 0, 0); };
  // 30 fps capture: every second frame goes on.
  std::vector<int> kept;
  for (int i = 0; i < 8; ++i) kept.push_back(enc(10000 + i * 100 / 3));
  EXPECT_EQ(kept, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(e.FrameIntervalForTesting(), 66);
  // Due now at 10000 + 4 × 66 = 10264: 22 ms early is still taken, 23 ms early is not.
  EXPECT_EQ(enc(10264 - 23), 0);
  EXPECT_EQ(enc(10264 - 22), 1);
  // Due 10330. 5000 ms back is only early; 5001 ms back restarts the pacing.
  EXPECT_EQ(enc(10330 - 5000), 0);
  EXPECT_EQ(enc(10330 - 5001), 1);
  EXPECT_EQ(enc(10330 - 5001 + 33), 0);

  // Frames early for the codec's own rate are no congestion skips.
  EXPECT_EQ(e.GetCongestionSkips(), 0u);
  // Congestion skipping stretches the interval by total / left, held at 184 ms.
  struct Row {
    uint32_t left, total;
    int interval;
  } rows[] = {{1, 2, 132}, {1, 3, 184}, {0, 2, 184}, {2, 2, 66}};
  uint32_t t = 20000;
  for (const Row& r : rows) {
    CMEInsideParam::GetInstance()->SetCongestionSkipInfo(true, r.left, r.total);
    t += 600;  // 500 ms or more behind its due time: the pacing restarts at this frame
    ASSERT_EQ(enc(t), 1);
    EXPECT_EQ(e.FrameIntervalForTesting(), r.interval) << r.left << "/" << r.total;
  }
  CMEInsideParam::GetInstance()->SetCongestionSkipInfo(true, 1, 2);
  t += 600;
  ASSERT_EQ(enc(t), 1);
  const uint32_t skipped = e.GetCongestionSkips();
  EXPECT_EQ(enc(t + 10), 0);  // early for the plain 66 ms as well: not the congestion's doing
  EXPECT_EQ(e.GetCongestionSkips(), skipped);
  EXPECT_EQ(enc(t + 66), 0);  // due at t + 132, early by more than 44
  EXPECT_EQ(e.GetCongestionSkips(), skipped + 1);
  // Without congestion the interval is the codec's again and nothing more counts as skipped.
  CMEInsideParam::GetInstance()->SetCongestionSkipInfo(false, 0, 0);
  EXPECT_EQ(enc(t + 132), 1);
  EXPECT_EQ(enc(t + 170), 0);  // due at t + 198
  EXPECT_EQ(enc(t + 198), 1);
  EXPECT_EQ(e.GetCongestionSkips(), skipped + 1);
}

TEST_F(VideoEncoderTest, ReopensAtTheFrameSizeWithinTheConfiguredOne) {
  CVideoEncoder e(1);
  ASSERT_EQ(Open(&e, 640, 480, 15, 500, 10, 1), 1);
  struct Row {
    int w, h;
    uint8_t portrait;
    int encW, encH;
  } rows[] = {{320, 240, 0, 320, 240},
              {1280, 720, 0, 640, 480},
              {480, 640, 1, 480, 640},
              {480, 640, 0, 480, 480},
              {640, 480, 0, 640, 480}};
  uint32_t t = 1000;
  for (const Row& r : rows) {
    std::vector<uint8_t> f = lantrel_test::MakePatternFrame(r.w, r.h, 0);
    EXPECT_EQ(e.EncodeFrame(0, f.data(), r.w, r.h, t, 0, r.portrait), 1) << r.w << "x" << r.h;
    t += 1000;
    EXPECT_EQ(e.EncTrueWidthForTesting(), r.encW);
    EXPECT_EQ(e.EncTrueHeightForTesting(), r.encH);
    EXPECT_EQ(e.GetEncInfo(1), r.encW) << "the codec's own width";
    EXPECT_EQ(e.GetEncInfo(2), r.encH);
    EXPECT_EQ(e.GetEncInfo(6), 640) << "the configured size stays";
    EXPECT_EQ(e.GetEncInfo(7), 480);
  }
  // Every reopen starts a GOP: each of these frames was a key frame.
  EXPECT_EQ(out_.FrameTypes(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(VideoEncoderTest, SubTypeBySourceKindAndSize) {
  struct Row {
    int w, h, sourceKind, subType;
    uint8_t configured;
  } rows[] = {{320, 240, 2, 7, 0}, {320, 240, 0, 2, 0}, {160, 120, 0, 3, 0},
              {160, 120, 0, 2, 2}, {320, 240, 0, 3, 3}};
  for (const Row& r : rows) {
    out_ = VeOutput();
    CVideoEncoder e(1);
    if (r.configured) e.SetEncSubType(r.configured);
    ASSERT_EQ(Open(&e, r.w, r.h, 15, 300, 10, 1), 1);
    Feed(&e, r.w, r.h, 2, 15, 1000, r.sourceKind);
    ASSERT_FALSE(out_.packets.empty());
    for (const auto& p : out_.packets) EXPECT_EQ(p[4], r.subType) << r.w << " kind " << r.sourceKind;
    EXPECT_EQ(out_.unitTags[0], r.subType) << "the raw stream's tag";
  }
}

TEST_F(VideoEncoderTest, CodecTypesWithoutACodecFailInit) {
  CVideoEncoder e(1);
  EXPECT_EQ(e.Init(2, 320, 240, 15, 300, 10, 51, 0, 0, 30, 1, 0), 0);
  EXPECT_EQ(log_.Count("Video Encoder Create Fail!"), 1);
  EXPECT_EQ(e.Init(7, 320, 240, 15, 300, 10, 51, 0, 0, 30, 1, 0), 0);
  EXPECT_EQ(log_.Count("codec type = 7."), 1);
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(320, 240, 0);
  EXPECT_EQ(e.EncodeFrame(0, f.data(), 320, 240, 1000, 0, 0), 0);
  EXPECT_EQ(e.GetEncInfo(0), 0);
}

TEST_F(VideoEncoderTest, ARefusedFrameLeavesNoRecordAndTheNextOutputIsItsOwn) {
  CVideoEncoder e(1);
  e.SetCodecFactoryForTesting(
      [](int, bool) -> std::unique_ptr<VCodec> {
        return std::make_unique<lantrel_test::HookedH264Enc>(2, std::set<int>{}, nullptr);
      });
  ASSERT_EQ(Open(&e, 160, 120, 15, 300, 10, 1), 1);
  std::vector<int> results = Feed(&e, 160, 120, 5, 15, 1000);
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 1, 1}));
  EXPECT_EQ(log_.Count("!m_pEncoder->DoCodec"), 1);
  std::vector<std::vector<uint8_t>> heads = out_.FrameHeads();
  ASSERT_EQ(heads.size(), 4u);
  // Frames 0, 1, 3 and 4 in their own order, time stamps and frame indexes 0..3.
  const uint32_t step = 1000 / 15 + 1;
  const uint32_t want[] = {1000, 1000 + step, 1000 + 3 * step, 1000 + 4 * step};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(VeTs(heads[i]), want[i]) << i;
    EXPECT_EQ(heads[i][10], i) << i;
  }
  EXPECT_EQ(out_.FrameTypes(), (std::vector<int>{0, 2, 3, 2}));
}

TEST_F(VideoEncoderTest, HardwareFailureStates) {
  platform::Settings::set("mediaengine.h264_platform_session", "refuse");
  CVideoEncoder refused(1);
  EXPECT_EQ(Open(&refused, 160, 120, 15, 300, 10, 1, 1), 0);
  EXPECT_TRUE(refused.IsHwEncodeFailed());
  EXPECT_EQ(refused.GetHwEncodeState(), -1);  // not open: never cleared
  EXPECT_EQ(refused.GetHwEncodeState(), -1);
  platform::Settings::clearOverrides();

  CVideoEncoder hw(1);
  ASSERT_EQ(Open(&hw, 160, 120, 15, 300, 10, 1, 1), 1);
  EXPECT_FALSE(hw.IsHwEncodeFailed());
  EXPECT_EQ(hw.GetHwEncodeState(), 1);
  platform::video::SetSessionFaultsForTesting({.failFromFrame = 0});
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(160, 120, 0);
  EXPECT_EQ(hw.EncodeFrame(0, f.data(), 160, 120, 1000, 0, 0), 0);
  EXPECT_TRUE(hw.IsHwEncodeFailed());
  EXPECT_EQ(hw.GetHwEncodeState(), 1);  // the first failure since Init is cleared once
  EXPECT_FALSE(hw.IsHwEncodeFailed());
  EXPECT_EQ(hw.EncodeFrame(0, f.data(), 160, 120, 1100, 0, 0), 0);
  EXPECT_EQ(hw.GetHwEncodeState(), -1);
  EXPECT_EQ(hw.GetHwEncodeState(), -1);
  EXPECT_EQ(hw.GetHwRateState(), 0);

  // GOP type 7 turns hardware encoding off.
  CVideoEncoder gop7(1);
  ASSERT_EQ(Open(&gop7, 160, 120, 15, 300, 10, 7, 1), 1);
  EXPECT_EQ(gop7.GetHwEncodeState(), 0);
}

// ---- Prepared pictures -----------------------------------------------------------------------

struct VePicture {
  std::vector<uint8_t> data;
};

void VeCollectPicture(void* user, uint8_t* data, int length, uint32_t, float) {
  static_cast<std::vector<VePicture>*>(user)->push_back({std::vector<uint8_t>(data, data + length)});
}

// The reference preparation: columns x0..x0+cw-1 and rows c..h-c-1 of the packed I420 source,
// scaled bilinearly to tw × th.
std::vector<uint8_t> VeReference(const std::vector<uint8_t>& src, int w, int h, int x0, int cw,
                                 int c, int tw, int th) {
  const uint8_t* y = src.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  std::vector<uint8_t> out(tw * th * 3 / 2);
  libyuv::I420Scale(y + c * w + x0, w, u + (c / 2) * (w / 2) + x0 / 2, w / 2,
                    v + (c / 2) * (w / 2) + x0 / 2, w / 2, cw, h - 2 * c, out.data(), tw,
                    out.data() + tw * th, tw / 2, out.data() + tw * th * 5 / 4, tw / 2, tw, th,
                    libyuv::kFilterBilinear);
  return out;
}

TEST_F(VideoEncoderTest, PreparedPicturesMatchLibyuvAfterDecoding) {
  struct Row {
    const char* name;
    int cfgW, cfgH, srcW, srcH;
    uint8_t portrait;
    int encW, encH;
    int x0, cropW, rows;  // the reference crop
  } rows[] = {
      {"scale", 320, 240, 640, 480, 0, 320, 240, 0, 640, 0},
      {"16:9 to 4:3", 640, 480, 1280, 720, 0, 640, 480, 160, 960, 0},
      {"4:3 to 16:9", 640, 360, 640, 480, 0, 640, 360, 0, 640, 60},
      {"640x368 target", 640, 368, 640, 480, 0, 640, 368, 0, 640, 56},
      {"640x368 input", 480, 360, 640, 368, 0, 480, 360, 74, 490, 0},
      {"portrait 9:16 to 3:4", 640, 480, 480, 864, 1, 480, 640, 0, 480, 112},
      {"portrait 3:4 to 9:16", 640, 360, 480, 640, 1, 360, 640, 60, 360, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    out_ = VeOutput();
    CVideoEncoder e(1);
    ASSERT_EQ(Open(&e, r.cfgW, r.cfgH, 15, 3000, 10, 2), 1);
    Feed(&e, r.srcW, r.srcH, 4, 15, 1000, 0, r.portrait);
    ASSERT_EQ(e.EncTrueWidthForTesting(), r.encW);
    ASSERT_EQ(e.EncTrueHeightForTesting(), r.encH);
    ASSERT_EQ(out_.units.size(), 4u);

    H264Dec dec;
    VCodecParam p;
    p.width = r.encW;
    p.height = r.encH;
    ASSERT_EQ(dec.Init(p), 1);
    std::vector<VePicture> pictures;
    dec.SetCallback(&pictures, VeCollectPicture, 0);
    for (const auto& u : out_.units) dec.DoCodec(u.data(), static_cast<int>(u.size()), 0, 1);
    ASSERT_EQ(pictures.size(), 4u);
    std::vector<uint8_t> src = lantrel_test::MakePatternFrame(r.srcW, r.srcH, 3);
    std::vector<uint8_t> want =
        VeReference(src, r.srcW, r.srcH, r.x0, r.cropW, r.rows, r.encW, r.encH);
    EXPECT_GE(lantrel_test::LumaPsnr(pictures[3].data.data(), want.data(), r.encW, r.encH), 30.0);
    // A wrong crop is far off: the same picture against the uncropped scale.
    if (r.x0 != 0 || r.rows != 0) {
      std::vector<uint8_t> plain = VeReference(src, r.srcW, r.srcH, 0, r.srcW, 0, r.encW, r.encH);
      EXPECT_LT(lantrel_test::LumaPsnr(pictures[3].data.data(), plain.data(), r.encW, r.encH),
                25.0);
    }
  }
}

TEST_F(VideoEncoderTest, LetterboxPlacesTheScaledPictureOnBlackAndSendsItsOffsets) {
  CVideoEncoder e(1);
  e.SetLetterbox(1);
  e.EnablePayloadExtension();
  ASSERT_EQ(Open(&e, 640, 480, 15, 3000, 10, 2), 1);
  Feed(&e, 1280, 720, 3, 15);
  ASSERT_EQ(e.LetterboxTopForTesting(), 60);
  ASSERT_EQ(e.LetterboxLeftForTesting(), 0);
  // Block: {1, 4, left, top} {2, 1, 0}, after the reference index, angle and codec code.
  const std::vector<uint8_t> first = out_.FrameHeads()[0];
  const uint8_t block[] = {9, 1, 4, 0, 0, 0, 60, 2, 1, 0};
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 15, first.begin() + 25),
            std::vector<uint8_t>(block, block + 10));

  H264Dec dec;
  VCodecParam p;
  p.width = 640;
  p.height = 480;
  ASSERT_EQ(dec.Init(p), 1);
  std::vector<VePicture> pictures;
  dec.SetCallback(&pictures, VeCollectPicture, 0);
  for (const auto& u : out_.units) dec.DoCodec(u.data(), static_cast<int>(u.size()), 0, 1);
  ASSERT_EQ(pictures.size(), 3u);
  std::vector<uint8_t> src = lantrel_test::MakePatternFrame(1280, 720, 2);
  std::vector<uint8_t> scaled = VeReference(src, 1280, 720, 0, 1280, 0, 640, 360);
  std::vector<uint8_t> want(640 * 480 * 3 / 2, 128);
  std::memset(want.data(), 0, 640 * 480);
  std::memcpy(want.data() + 60 * 640, scaled.data(), 640 * 360);
  EXPECT_GE(lantrel_test::LumaPsnr(pictures[2].data.data(), want.data(), 640, 480), 30.0);
}

}  // namespace
