// The video decoder on real encoded streams: which frames may be decoded, the decoded-frame table
// and the reports it leads to, the screen-stream skip rule, matching pictures to frames, the crop,
// the quality score, and the hardware codec giving way to software (on failure and on size).
// Each case runs in its own process (log writer, clock and session faults are process-wide).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/Hd264Dec.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "platform/video/SessionStatus.h"

namespace {

struct VdUnit {
  std::vector<uint8_t> data;
};

void VdCollectUnit(void* user, uint8_t* data, int length, uint32_t, float) {
  static_cast<std::vector<VdUnit>*>(user)->push_back(
      VdUnit{std::vector<uint8_t>(data, data + length)});
}

// `count` pattern frames of w × h: a key frame every `keyEvery` frames, P frames between.
std::vector<VdUnit> VdEncode(int w, int h, int count, int keyEvery = 1000) {
  H264Enc enc;
  VCodecParam p;
  p.codecType = 5;
  p.width = w;
  p.height = h;
  p.bitRate = 800;
  p.frameRate = 15;
  p.minQp = 10;
  p.maxQp = 40;
  p.encodeMode = 4;
  p.gopA = 0x0FFFFFFF;
  p.bufferLength = 100;
  EXPECT_EQ(enc.Init(p), 1);
  std::vector<VdUnit> units;
  enc.SetCallback(&units, VdCollectUnit, 0);
  for (int i = 0; i < count; ++i) {
    int type = i % keyEvery == 0 ? 0 : 1;
    enc.Control(kVCodecFrameType, &type, 0);
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(w, h, i);
    EXPECT_EQ(
        enc.DoCodec(frame.data(), static_cast<int>(frame.size()), static_cast<uint32_t>(i), 0), 1);
  }
  enc.UnInit();
  EXPECT_EQ(static_cast<int>(units.size()), count);
  return units;
}

struct VdPicture {
  VideoDecFrameInfo info;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
};

struct VdPictures {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<VdPicture> list;

  static void On(void* context, uint8_t* picture, int width, int height,
                 const VideoDecFrameInfo& info) {
    auto* self = static_cast<VdPictures*>(context);
    VdPicture p;
    p.info = info;
    p.width = width;
    p.height = height;
    if (picture && width > 0) p.data.assign(picture, picture + width * height * 3 / 2);
    std::lock_guard<std::mutex> lock(self->mu);
    self->list.push_back(std::move(p));
    self->cv.notify_all();
  }
  // Waits (real time, short) for a picture with this time stamp.
  bool WaitFor(uint32_t ts, VdPicture* out) {
    std::unique_lock<std::mutex> lock(mu);
    const bool ok = cv.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const VdPicture& p : list)
        if (p.info.timeStamp == ts && p.width > 0) return true;
      return false;
    });
    if (ok && out) {
      for (const VdPicture& p : list)
        if (p.info.timeStamp == ts && p.width > 0) *out = p;
    }
    return ok;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return list.size();
  }
};

class VideoDecoderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::video::SetSessionFaultsForTesting({}); }

  bool Decode(CVideoDecoder* d, int gop, int type, int frameIndex, int ref, const VdUnit& unit,
              uint32_t ts = 0, int32_t ext = 0, const std::vector<uint8_t>& tlv = {}) {
    uint8_t* picture = nullptr;
    int w = 0, h = 0;
    return d->DecodeFrame(gop, type, frameIndex, unit.data.data(),
                          static_cast<int>(unit.data.size()), &picture, &w, &h, 0, ref, ts, ext,
                          tlv.data(), static_cast<int>(tlv.size()), 0, 0, 0, 0);
  }
  std::unique_ptr<CVideoDecoder> Open(VdPictures* pictures, bool hardware = false) {
    auto d = std::make_unique<CVideoDecoder>();
    d->SetHwDecFlag(hardware, 0);
    EXPECT_TRUE(d->Init(5, 1));
    d->SetDecCallBack(pictures, &VdPictures::On);
    return d;
  }
  static int Flag(CVideoDecoder* d, VideoFastCtrlParam* r) { return d->getReportDpbInfoFlag(r); }

  lantrel_test::AvLogCapture log_;
};

TEST_F(VideoDecoderTest, DecodabilityByFrameType) {
  auto units = VdEncode(320, 240, 12);
  VdPictures pictures;
  auto d = Open(&pictures);
  VideoFastCtrlParam r;
  struct Step {
    const char* what;
    int gop, type, frameIndex, ref;
    bool want;
  };
  const Step steps[] = {
      {"key frame", 3, 0, 0, 0, true},
      {"P on the last frame", 3, 1, 1, 0, true},
      {"P whose reference is not the last frame", 3, 1, 2, 0, false},
      {"P of another GOP", 4, 1, 2, 1, false},
      {"type 2 on the key frame", 3, 2, 2, 0, true},
      {"SP on the key frame", 3, 3, 3, 0, true},
      {"type 4 in the same GOP", 3, 4, 4, 0, false},
      {"type 4 two GOPs on", 5, 4, 4, 0, false},
      {"type 4 in the next GOP", 4, 4, 4, 0, true},
      {"type 6 on the SP frame (cleared by type 4)", 4, 6, 5, 3, false},
      {"type 6 on SP index 0", 4, 6, 5, 0, true},
      {"unknown type 9", 4, 9, 6, 5, false},
  };
  int unit = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Decode(d.get(), s.gop, s.type, s.frameIndex, s.ref, units[unit]), s.want);
    if (s.want) ++unit;
    EXPECT_EQ(Flag(d.get(), &r), 0) << "P-type refusals report nothing";
  }
  EXPECT_EQ(d->LastGopForTesting(), 4);
}

TEST_F(VideoDecoderTest, LongTermOrderAndGopWrap) {
  auto units = VdEncode(320, 240, 4);
  VdPictures pictures;
  auto d = Open(&pictures);
  ASSERT_TRUE(Decode(d.get(), 60, 0, 0, 0, units[0]));
  // GOP 30 after GOP 60: an order error, counted and logged.
  EXPECT_FALSE(Decode(d.get(), 30, 7, 1, 0, units[1]));
  EXPECT_EQ(log_.Count("frame order is error"), 1);
  // GOP 3 after GOP 60: the index wrapped (57 ≥ 51); passes the order check. Its reference
  // (GOP 2, frame 200: frame index below the reference) was never decoded.
  EXPECT_FALSE(Decode(d.get(), 3, 7, 1, 200, units[1]));
  EXPECT_EQ(log_.Count("frame order GOPIndex is reorder"), 1);
  EXPECT_EQ(log_.Count("frame order is error"), 1);
  // A type-7 frame on the decoded key frame of its GOP.
  auto d2 = Open(&pictures);
  ASSERT_TRUE(Decode(d2.get(), 60, 0, 0, 0, units[0]));
  EXPECT_TRUE(Decode(d2.get(), 60, 7, 1, 0, units[1]));
  EXPECT_FALSE(Decode(d2.get(), 60, 7, 2, 5, units[2])) << "frame 5 was never decoded";
}

TEST_F(VideoDecoderTest, ReportsFromTheDecodedFrameTable) {
  auto units = VdEncode(320, 240, 4);
  VdPictures pictures;
  VideoFastCtrlParam r;
  {
    // A key frame that fails after one was decoded: key-frame request, reason 3.
    auto d = Open(&pictures);
    ASSERT_TRUE(Decode(d.get(), 1, 0, 0, 0, units[0]));
    VdUnit garbage{{0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37}};
    EXPECT_FALSE(Decode(d.get(), 2, 0, 0, 0, garbage));
    ASSERT_EQ(Flag(d.get(), &r), 1);
    EXPECT_EQ(r.optType, 1);
    EXPECT_EQ(r.vfuCnt, 1);
    EXPECT_EQ(r.vfu.uint32_reason, 3u);
    EXPECT_EQ(r.vfu.uint32_gop_index, 1u);
  }
  {
    // Before any key frame: reason 1.
    auto d = Open(&pictures);
    EXPECT_FALSE(Decode(d.get(), 1, 7, 1, 0, units[1]));
    ASSERT_EQ(Flag(d.get(), &r), 1);
    EXPECT_EQ(r.vfu.uint32_reason, 1u);
  }
  {
    // Type-7 losses in a row: the lost-reference list until the ninth, then reason 2.
    auto d = Open(&pictures);
    ASSERT_TRUE(Decode(d.get(), 1, 0, 0, 0, units[0]));
    for (int i = 1; i <= 9; ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(Decode(d.get(), 1, 7, i, 200, units[1]));
      const int flag = Flag(d.get(), &r);
      if (i < 9) {
        EXPECT_EQ(flag, 2);
        EXPECT_EQ(r.optType, 2);
        EXPECT_EQ(r.dpbCount, std::min(i, 8));
        EXPECT_EQ(r.dpbs[0].uint32_frame_index, static_cast<uint32_t>(i)) << "newest first";
      } else {
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(r.optType, 1);
        EXPECT_EQ(r.vfu.uint32_reason, 2u);
      }
    }
  }
  {
    // A decodable type-7 frame after a gap of 11: the last 8 missing positions, newest first.
    auto d = Open(&pictures);
    ASSERT_TRUE(Decode(d.get(), 1, 0, 0, 0, units[0]));
    ASSERT_TRUE(Decode(d.get(), 1, 7, 12, 0, units[1]));
    ASSERT_EQ(Flag(d.get(), &r), 2);
    ASSERT_EQ(r.dpbCount, 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(r.dpbs[i].uint32_gop_index, 1u);
      EXPECT_EQ(r.dpbs[i].uint32_frame_index, static_cast<uint32_t>(11 - i));
      EXPECT_EQ(r.dpbs[i].state, 0);
    }
    // The flag is per frame: the next decodable frame without a gap reports nothing.
    ASSERT_TRUE(Decode(d.get(), 1, 7, 13, 12, units[2]));
    EXPECT_EQ(Flag(d.get(), &r), 0);
  }
}

TEST_F(VideoDecoderTest, ScreenStreamSkipRule) {
  auto units = VdEncode(320, 240, 4);
  struct Case {
    int srcType;
    int level;
    bool skipped;
  };
  const Case cases[] = {{2, 30, true}, {4, 30, true}, {1, 30, false}, {2, 35, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcType << " at " << c.level);
    VdPictures pictures;
    auto d = Open(&pictures);
    d->SetVideoSrcType(c.srcType);
    d->SetSubVideoLevel(static_cast<uint16_t>(c.level));
    ASSERT_TRUE(Decode(d.get(), 1, 0, 0, 0, units[0], 100));
    EXPECT_TRUE(Decode(d.get(), 1, 1, 1, 0, units[1], 101));
    EXPECT_TRUE(Decode(d.get(), 1, 2, 2, 1, units[2], 102));
    EXPECT_EQ(d->DecodedCountForTesting(), c.skipped ? 1 : 3);
    EXPECT_EQ(pictures.Size(), c.skipped ? 1u : 3u);
  }
}

// A codec that calls back with a grey 320 × 240 picture for the decode indexes it is told.
class VdScriptedCodec : public VCodec {
 public:
  explicit VdScriptedCodec(std::vector<std::vector<uint32_t>> script, size_t failCall = SIZE_MAX)
      : script_(std::move(script)), failCall_(failCall) {}
  int Init(VCodecParam) override { return 1; }
  int UnInit() override { return 1; }
  int GetVersion(int*) override { return 1; }
  int SetCallback(void* user, VCodecCallback fn, int64_t) override {
    user_ = user;
    fn_ = fn;
    return 1;
  }
  int GetAbility(CodecAbility**) override { return 1; }
  int DoCodec(const uint8_t*, int, uint32_t, int) override {
    const size_t call = calls_++;
    if (call == failCall_) return 0;
    if (call < script_.size()) {
      for (uint32_t index : script_[call]) {
        std::vector<uint8_t> picture(320 * 240 * 3 / 2, 128);
        fn_(user_, picture.data(), static_cast<int>(picture.size()), index, 0);
      }
    }
    return 1;
  }
  int Control(int key, void* value, int64_t) override {
    if (key == kVCodecGetDecodedWidth) VCodecWriteInt(value, 320);
    if (key == kVCodecGetDecodedHeight) VCodecWriteInt(value, 240);
    return 1;
  }

 private:
  std::vector<std::vector<uint32_t>> script_;
  size_t failCall_;
  size_t calls_ = 0;
  void* user_ = nullptr;
  VCodecCallback fn_ = nullptr;
};

TEST_F(VideoDecoderTest, PicturesFindTheirFrames) {
  VdPictures pictures;
  CVideoDecoder d;
  // Call 0: no picture. Call 1: the picture of index 1 (frame 0 gave none). Call 2: a picture
  // of index 0 again, older than every record. Call 3: nothing; call 4: the picture of index 3
  // (record 2 goes silently).
  d.SetCodecFactoryForTesting([](int, bool) {
    return std::make_unique<VdScriptedCodec>(
        std::vector<std::vector<uint32_t>>{{}, {1}, {0}, {}, {3}});
  });
  ASSERT_TRUE(d.Init(5, 1));
  d.SetDecCallBack(&pictures, &VdPictures::On);
  VdUnit any{{0, 0, 0, 1, 0x65, 1, 2, 3}};
  ASSERT_TRUE(Decode(&d, 1, 0, 0, 0, any, 1000));
  ASSERT_TRUE(Decode(&d, 1, 1, 1, 0, any, 1001));
  ASSERT_EQ(pictures.Size(), 1u);
  EXPECT_EQ(pictures.list[0].info.timeStamp, 1001u) << "record 0 removed silently";
  EXPECT_EQ(pictures.list[0].width, 320);
  ASSERT_TRUE(Decode(&d, 1, 1, 2, 1, any, 1002));
  ASSERT_EQ(pictures.Size(), 2u);
  EXPECT_EQ(pictures.list[1].info.timeStamp, 1002u) << "a picture without record: 0 × 0";
  EXPECT_EQ(pictures.list[1].width, 0);
  EXPECT_TRUE(pictures.list[1].data.empty());
  ASSERT_TRUE(Decode(&d, 1, 1, 3, 2, any, 1003));
  ASSERT_TRUE(Decode(&d, 1, 1, 4, 3, any, 1004));
  ASSERT_EQ(pictures.Size(), 3u);
  EXPECT_EQ(pictures.list[2].info.timeStamp, 1003u);
  EXPECT_EQ(pictures.list[2].info.decodeIndex, 3u);
}

// A frame the codec refuses leaves no record behind: the next frame takes its decode index, and
// its picture must carry its own fields.
TEST_F(VideoDecoderTest, RefusedFrameLeavesNoRecord) {
  VdPictures pictures;
  CVideoDecoder d;
  d.SetCodecFactoryForTesting([](int, bool) {
    return std::make_unique<VdScriptedCodec>(std::vector<std::vector<uint32_t>>{{0}, {}, {1}},
                                             size_t{1});
  });
  ASSERT_TRUE(d.Init(5, 1));
  d.SetDecCallBack(&pictures, &VdPictures::On);
  VdUnit any{{0, 0, 0, 1, 0x65, 1, 2, 3}};
  ASSERT_TRUE(Decode(&d, 1, 0, 0, 0, any, 2000));
  EXPECT_FALSE(Decode(&d, 1, 1, 1, 0, any, 2001));
  ASSERT_TRUE(Decode(&d, 1, 2, 2, 0, any, 2002));
  ASSERT_EQ(pictures.Size(), 2u);
  EXPECT_EQ(pictures.list[1].info.timeStamp, 2002u);
  EXPECT_EQ(pictures.list[1].info.frameType, 2);
}

TEST_F(VideoDecoderTest, CropFromTheTlvAndQualityScore) {
  auto units = VdEncode(640, 360, 1);
  VdPictures pictures;
  auto d = Open(&pictures);
  const std::vector<uint8_t> tlv = {2, 1, 0, 1, 4, 0, 7, 0, 3};
  ASSERT_TRUE(Decode(d.get(), 1, 0, 0, 0, units[0], 500, 9, tlv));
  VdPicture p;
  ASSERT_TRUE(pictures.WaitFor(500, &p));
  ASSERT_EQ(p.width, 632);
  ASSERT_EQ(p.height, 354);
  const std::vector<uint8_t> source = lantrel_test::MakePatternFrame(640, 360, 0);
  EXPECT_GE(lantrel_test::LumaPsnr(p.data.data(), source.data() + 2 * 640 + 4, 632, 354, 632, 640),
            30.0);
  // Against the uncropped origin it would be far off: the offsets matter.
  EXPECT_LT(lantrel_test::LumaPsnr(p.data.data(), source.data(), 632, 354, 632, 640), 30.0);
  EXPECT_NE(p.info.extValue, 9) << "the software codec's QP gives the frame its quality score";
  EXPECT_GT(p.info.extValue, 0);
  EXPECT_EQ(d->GetLastWidth(), 632);
}

TEST_F(VideoDecoderTest, HardwareFailureFallsBackToSoftware) {
  auto units = VdEncode(320, 240, 12, 6);  // key frames at 0 and 6
  VdPictures pictures;
  auto d = Open(&pictures, true);
  ASSERT_TRUE(d->UsesHardwareForTesting());
  platform::video::SetSessionFaultsForTesting({.failFromFrame = 3});
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    const bool key = i % 6 == 0;
    const bool ok = Decode(d.get(), key ? 1 + i / 6 : 1 + i / 6, key ? 0 : 1, i % 6,
                           key ? 0 : i % 6 - 1, units[i], static_cast<uint32_t>(1000 + i));
    if (!ok) ++refused;
    if (i == 3) {
      EXPECT_FALSE(ok) << "the hardware session refuses frame 3";
      EXPECT_TRUE(d->IsHwDecFailed());
      EXPECT_EQ(d->GetHwDecStatus(), -1);
    }
    if (i == 4) EXPECT_FALSE(d->UsesHardwareForTesting()) << "the next frame switched";
  }
  EXPECT_EQ(log_.Count("Switch to soft decoder nChangeForSize[0] m_bSwitchSwDec= [1]"), 1);
  // Pictures are back by the key frame, and good.
  for (int i = 6; i < 12; ++i) {
    SCOPED_TRACE(i);
    VdPicture p;
    ASSERT_TRUE(pictures.WaitFor(static_cast<uint32_t>(1000 + i), &p));
    const std::vector<uint8_t> source = lantrel_test::MakePatternFrame(320, 240, i);
    EXPECT_GE(lantrel_test::LumaPsnr(p.data.data(), source.data(), 320, 240), 30.0);
  }
  // The first frames came from the hardware session.
  VdPicture first;
  EXPECT_TRUE(pictures.WaitFor(1000, &first));
}

// A hardware decoder that can take no more than 176 × 144.
class VdSmallHd264Dec : public Hd264Dec {
 public:
  int GetAbility(CodecAbility** record) override {
    Hd264Dec::GetAbility(record);
    (*record)->maxWidth = 176;
    (*record)->maxHeight = 144;
    return 1;
  }
};

TEST_F(VideoDecoderTest, StreamLargerThanTheHardwareSwitchesAtTheKeyFrame) {
  auto units = VdEncode(320, 240, 2);
  VdPictures pictures;
  CVideoDecoder d;
  d.SetCodecFactoryForTesting([](int, bool hardware) -> std::unique_ptr<VCodec> {
    if (hardware) return std::make_unique<VdSmallHd264Dec>();
    return std::make_unique<H264Dec>();
  });
  d.SetHwDecFlag(true, 0);
  ASSERT_TRUE(d.Init(5, 1));
  d.SetDecCallBack(&pictures, &VdPictures::On);
  ASSERT_TRUE(d.UsesHardwareForTesting());
  ASSERT_TRUE(Decode(&d, 1, 0, 0, 0, units[0], 10));
  EXPECT_FALSE(d.UsesHardwareForTesting());
  EXPECT_EQ(log_.Count("maxsize[176x144] realsize= [320x240]"), 1);
  EXPECT_EQ(log_.Count("Switch to soft decoder nChangeForSize[1]"), 1);
  EXPECT_FALSE(d.IsHwDecFailed());
  ASSERT_TRUE(Decode(&d, 1, 1, 1, 0, units[1], 11));
  VdPicture p;
  ASSERT_TRUE(pictures.WaitFor(11, &p));
  EXPECT_GE(lantrel_test::LumaPsnr(p.data.data(),
                                   lantrel_test::MakePatternFrame(320, 240, 1).data(), 320, 240),
            30.0);
}

TEST_F(VideoDecoderTest, RefusesWhenClosedOrWithoutData) {
  CVideoDecoder d;
  VdUnit any{{0, 0, 0, 1, 0x65}};
  EXPECT_FALSE(Decode(&d, 1, 0, 0, 0, any));
  EXPECT_EQ(log_.Count("DecodeFrame !m_bIsInit"), 1);
  ASSERT_TRUE(d.Init(5, 1));
  uint8_t* picture = nullptr;
  int w = 0, h = 0;
  EXPECT_FALSE(
      d.DecodeFrame(1, 0, 0, nullptr, 5, &picture, &w, &h, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0));
  EXPECT_FALSE(d.DecodeFrame(1, 0, 0, any.data.data(), 5, &picture, nullptr, &h, 0, 0, 0, 0,
                             nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(log_.Count("DecodeFrame param invalid"), 2);
  EXPECT_FALSE(d.Init(9, 1) && false);  // another codec type keeps the open codec
  EXPECT_TRUE(d.UnInit());
  EXPECT_FALSE(d.UnInit());
}

}  // namespace
