// The hardware codecs on the software-backed sessions (real session threads), on real frames.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngineSettings.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264NalUtil.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"
#include "MediaEngine/VideoCtrl/Hd264Dec.h"
#include "MediaEngine/VideoCtrl/Hd264Enc.h"
#include "MediaEngine/VideoCtrl/hw264decoder.h"
#include "MediaEngine/VideoCtrl/hw264encoder.h"
#include "MediaEngine/tests/support/BitWriter.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/video/SessionStatus.h"

namespace {

// Pushes generated pattern frames through the hardware encoder, feeds the resulting units to the
// hardware and software decoders, and compares what comes back with the source picture and with
// each other. Callbacks arrive on session threads, so a Sink gathers them under a lock and a test
// waits, or shuts the codec down, before it reads the results. The fixture installs process-wide
// state (clock, settings overrides, session faults) and takes it away after each test. The
// H264HwSps tests need no session: they hand SPS bits straight to the size parser.
constexpr int kW = 320;
constexpr int kH = 240;

// What a codec handed to its done callback, from whichever thread.
struct Sink {
  struct Item {
    std::vector<uint8_t> data;
    uint32_t frameArg;
    std::thread::id thread;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Item> items;

  // Copies the bytes while the callback runs, so an item does not depend on the codec's buffer
  // afterwards. The thread id is kept so that a test can tell a session thread from its own.
  static void Collect(void* user, uint8_t* data, int length, uint32_t frameArg, float) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(s->mu);
    s->items.push_back(
        {std::vector<uint8_t>(data, data + length), frameArg, std::this_thread::get_id()});
    s->cv.notify_all();
  }
  // Items that arrived before the call count too, because the predicate is checked before
  // sleeping. A codec that never delivers gives false after 30 seconds instead of a hang.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return items.size() >= n; });
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return items.size();
  }
};

class H264Hw : public ::testing::Test {
 protected:
  // The manual clock goes in before a test body can create a codec, so time moves only when a test
  // advances it.
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    mediaengine::RegisterMediaEngineSettings();
  }
  // The clock hook must be cleared here: clock_ is destroyed with the fixture, and the
  // process-wide pointer would otherwise dangle. Overrides and faults are process-wide as well and
  // would change the tests that follow.
  void TearDown() override {
    platform::Settings::clearOverrides();
    platform::video::SetSessionFaultsForTesting({});
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  // Bit rate 500 is in kilobits: after Init the encoder reports 500 * 1024 = 512000.
  static VCodecParam Param(int w = kW, int h = kH) {
    VCodecParam p;
    p.width = w;
    p.height = h;
    p.bitRate = 500;
    p.frameRate = 15;
    return p;
  }

  // Encodes `count` pattern frames through Hd264Enc (keys at the listed frames) and waits.
  std::vector<Sink::Item> EncodeHw(int count, std::vector<int> keys = {0}, int w = kW, int h = kH) {
    Hd264Enc enc;
    EXPECT_EQ(enc.Init(Param(w, h)), 1);
    Sink sink;
    enc.SetCallback(&sink, Sink::Collect, 0);
    for (int i = 0; i < count; ++i) {
      for (int k : keys) {
        // The key request is made just before the frame it is meant for is submitted. With keys
        // {0, 6}, units 0 and 6 open with an SPS and the ones between are P slices.
        if (k == i) {
          int zero = 0;
          enc.Control(kVCodecFrameType, &zero, 0);
        }
      }
      std::vector<uint8_t> f = lantrel_test::MakePatternFrame(w, h, i);
      // The argument 1000 + i comes back as frameArg, which lets a caller match each unit to its
      // frame.
      EXPECT_EQ(enc.DoCodec(f.data(), static_cast<int>(f.size()), 1000 + i, 0), 1);
      // About one frame interval at 15 frames per second (1000 / 15 = 66.7 ms).
      clock_.advanceMs(66);
    }
    // Wait first, then shut down: items is copied below without its lock, so all units must have
    // arrived and the encoder must be closed by then.
    EXPECT_TRUE(sink.WaitFor(count));
    enc.UnInit();
    return sink.items;
  }

  platform::ManualClock clock_;
};

// Turns units with a 4-byte big-endian length into units with a 4-byte start code: 00 00 00 02 41
// 9A becomes 00 00 00 01 41 9A. The input must hold whole units, because a length is used as it
// stands.
std::vector<uint8_t> ToAnnexB(const uint8_t* p, int n) {
  std::vector<uint8_t> out;
  int pos = 0;
  while (pos + 4 <= n) {
    uint32_t len = (uint32_t{p[pos]} << 24) | (uint32_t{p[pos + 1]} << 16) |
                   (uint32_t{p[pos + 2]} << 8) | p[pos + 3];
    pos += 4;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), p + pos, p + pos + len);
    pos += static_cast<int>(len);
  }
  return out;
}

using lantrel_test::BitWriter;

// Rewrites a PPS with pic_init_qs one higher (only SP/SI slices read it: pictures stay the same).
std::vector<uint8_t> PpsWithOtherInitQs(const uint8_t* pps, int length) {
  // Counts the bits after the header byte and before the stop bit. A 4-byte PPS ending in 0x80 has
  // 3 * 8 - 8 = 16 of them. The copy loop below ends there, so the old stop bit is not carried
  // over as data.
  uint32_t bits = static_cast<uint32_t>(length - 1) * 8 - RbspTrailingBits(pps[length - 1]);
  H264BitReader r(pps + 1, bits);
  BitWriter w;
  w.Put(pps[0], 8);
  w.Ue(r.ReadUe());
  w.Ue(r.ReadUe());
  w.Put(r.ReadBits(2), 2);
  // With more than one slice group, further fields would follow here that this copy does not read,
  // and every later field would be taken from the wrong bits.
  uint32_t groups = r.ReadUe();
  EXPECT_EQ(groups, 0u);
  w.Ue(groups);
  w.Ue(r.ReadUe());
  w.Ue(r.ReadUe());
  w.Put(r.ReadBits(3), 3);
  w.Se(r.ReadSe());
  // The reads and writes above run in step, so this Se is pic_init_qs; the one before it is
  // pic_init_qp and must stay as it is.
  w.Se(r.ReadSe() + 1);
  while (r.bitPos < r.bitEnd) w.Put(r.ReadBit(), 1);
  std::vector<uint8_t> out = w.Finish();
  // The bytes are spliced into a stream without emulation prevention. A run such as 00 00 01 would
  // look like a start code and 00 00 03 like an escape, so neither may occur.
  for (size_t i = 2; i < out.size(); ++i) {
    EXPECT_FALSE(out[i - 2] == 0 && out[i - 1] == 0 && out[i] <= 3) << "needs escaping";
  }
  return out;
}

TEST_F(H264Hw, BothSessionDirectionsAboveThirtyDbInOrderOnTheSessionThread) {
  std::vector<Sink::Item> units = EncodeHw(12, {0, 6});
  ASSERT_EQ(units.size(), 12u);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].frameArg, 1000 + i);
    EXPECT_NE(units[i].thread, std::this_thread::get_id());
    // Byte 4 is the NAL header behind the 4-byte start code. Type 7 is an SPS, so a key unit
    // carries its parameter sets in front; type 1 is a non-IDR slice.
    EXPECT_EQ(units[i].data[4] & 0x1F, (i == 0 || i == 6) ? 7 : 1) << "unit " << i;
  }

  Hd264Dec hd;
  ASSERT_EQ(hd.Init(Param()), 1);
  Sink pictures;
  hd.SetCallback(&pictures, Sink::Collect, 0);
  H264Dec sw;
  ASSERT_EQ(sw.Init(Param()), 1);
  Sink swPictures;
  sw.SetCallback(&swPictures, Sink::Collect, 0);
  EXPECT_EQ(hd.DoCodec(units[1].data.data(), static_cast<int>(units[1].data.size()), 1, 1), 0)
      << "no session before the first key frame";
  for (size_t i = 0; i < units.size(); ++i) {
    int type = (i == 0 || i == 6) ? 0 : 1;
    const auto& d = units[i].data;
    // Both decoders get the same bytes under the same index, so their pictures can be compared one
    // to one below.
    EXPECT_EQ(hd.DoCodec(d.data(), static_cast<int>(d.size()), static_cast<uint32_t>(i), type), 1);
    EXPECT_EQ(sw.DoCodec(d.data(), static_cast<int>(d.size()), static_cast<uint32_t>(i), type), 1);
  }
  ASSERT_TRUE(pictures.WaitFor(12));
  // Unit 6 brings its own SPS and PPS, but they equal those of unit 0, so the running session is
  // kept.
  EXPECT_EQ(hd.decoderForTesting()->sessionsCreatedForTesting(), 1) << "same SPS and PPS";
  hd.UnInit();
  // There is no wait for the software decoder: its callbacks are expected to have run by the time
  // DoCodec returned.
  ASSERT_EQ(swPictures.Size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(pictures.items[i].frameArg, i);
    EXPECT_NE(pictures.items[i].thread, std::this_thread::get_id());
    std::vector<uint8_t> src = lantrel_test::MakePatternFrame(kW, kH, static_cast<int>(i));
    EXPECT_GE(lantrel_test::LumaPsnr(src.data(), pictures.items[i].data.data(), kW, kH), 30.0);
    // "420f" de-interleaved (key 4 = 0) is the software decoder's I420, byte for byte.
    EXPECT_EQ(pictures.items[i].data, swPictures.items[i].data) << "frame " << i;
  }
}

TEST_F(H264Hw, Nv12OutputAndZeroCopy) {
  std::vector<Sink::Item> units = EncodeHw(2);
  H264Dec sw;
  ASSERT_EQ(sw.Init(Param()), 1);
  Sink swPictures;
  sw.SetCallback(&swPictures, Sink::Collect, 0);
  sw.DoCodec(units[0].data.data(), static_cast<int>(units[0].data.size()), 0, 0);
  ASSERT_EQ(swPictures.Size(), 1u);
  // The software decoder's I420 picture is the reference for the NV12 check below.
  const std::vector<uint8_t>& i420 = swPictures.items[0].data;

  Hd264Dec hd;
  int nv12 = 3;
  // The output mode is chosen before Init.
  EXPECT_EQ(hd.Control(kVCodecNv12Mode, &nv12, 0), 1);
  ASSERT_EQ(hd.Init(Param()), 1);
  Sink pictures;
  hd.SetCallback(&pictures, Sink::Collect, 0);
  ASSERT_EQ(hd.DoCodec(units[0].data.data(), static_cast<int>(units[0].data.size()), 0, 0), 1);
  ASSERT_TRUE(pictures.WaitFor(1));
  const std::vector<uint8_t>& out = pictures.items[0].data;
  ASSERT_EQ(out.size(), i420.size());
  EXPECT_TRUE(std::equal(i420.begin(), i420.begin() + kW * kH, out.begin()));
  const uint8_t* u = i420.data() + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  // NV12 keeps the luma plane and interleaves the chroma. At 320x240 luma takes 76800 bytes, so
  // out[76800] is u[0], out[76801] is v[0] and out[76802] is u[1], for 19200 pairs.
  for (int i = 0; i < kW * kH / 4; ++i) {
    ASSERT_EQ(out[kW * kH + 2 * i], u[i]) << i;
    ASSERT_EQ(out[kW * kH + 2 * i + 1], v[i]) << i;
  }
  hd.UnInit();

  // Zero copy: the platform picture itself, NV12 chroma, valid during the callback.
  Hd264Dec zc;
  int on = 1;
  zc.Control(kVCodecZeroCopy, &on, 0);
  ASSERT_EQ(zc.Init(Param()), 1);
  struct Seen {
    std::mutex mu;
    DecodedPicture pic;
    double psnr = 0;
    int calls = 0;
  } seen;
  zc.SetCallback(
      &seen,
      [](void* user, uint8_t* data, int, uint32_t, float) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(s->mu);
        // In this mode data points at a DecodedPicture, not at pixels, and the length argument is
        // not used. The struct is copied out, but its plane pointers stay borrowed.
        std::memcpy(&s->pic, data, sizeof s->pic);
        std::vector<uint8_t> src = lantrel_test::MakePatternFrame(kW, kH, 0);
        // Quality is measured inside the callback because the planes may be read only until it
        // returns. Rows of the picture are strides[0] apart, which need not equal the width.
        s->psnr =
            lantrel_test::LumaPsnr(src.data(), s->pic.planes[0], kW, kH, kW, s->pic.strides[0]);
        ++s->calls;
      },
      0);
  ASSERT_EQ(zc.DoCodec(units[0].data.data(), static_cast<int>(units[0].data.size()), 0, 0), 1);
  // Shutting down takes the place of a wait: the one callback must have run when UnInit returns.
  zc.UnInit();
  std::lock_guard<std::mutex> lock(seen.mu);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.pic.chromaFormat, 3);
  // V starts one byte after U, which is the interleaved NV12 layout. The pointers are only
  // compared here, as the picture is no longer valid.
  EXPECT_EQ(seen.pic.planes[2], seen.pic.planes[1] + 1);
  EXPECT_NE(seen.pic.image, nullptr);
  EXPECT_GE(seen.psnr, 30.0);
}

TEST_F(H264Hw, SessionKeptForSameParameterSetsAndRecreatedForANewPps) {
  std::vector<Sink::Item> units = EncodeHw(4, {0, 2});
  hw264decoder dec;
  dec.initdecoder();
  struct Got {
    std::mutex mu;
    // Frame indexes in the order of completion; the submission that fails must not appear.
    std::vector<int> indexes;
  } got;
  dec.setDecCallback(&got, [](void* owner, uint8_t*, uint8_t*, uint8_t*, int, int, int, int,
                              int frameIndex, int, int, void*) {
    auto* g = static_cast<Got*>(owner);
    std::lock_guard<std::mutex> lock(g->mu);
    g->indexes.push_back(frameIndex);
  });
  const auto& key = units[0].data;
  // createdecoder reads the parameter sets from the key frame and has to succeed before dodecoder
  // can submit anything.
  ASSERT_EQ(dec.createdecoder(key.data(), static_cast<int>(key.size()), 0), 1);
  ASSERT_EQ(dec.dodecoder(key.data(), static_cast<int>(key.size()), 10, 0, 1, 0), 1);
  // A failed submission leaves no index behind to shift later completions.
  platform::video::SetSessionFaultsForTesting({.failFromFrame = 1});
  EXPECT_EQ(
      dec.dodecoder(units[1].data.data(), static_cast<int>(units[1].data.size()), 11, 0, 0, 1), 0);
  // With the fault gone, the same unit is sent again as 12. A leftover entry for 11 would label
  // this picture 11 and shift all later ones.
  platform::video::SetSessionFaultsForTesting({});
  EXPECT_EQ(
      dec.dodecoder(units[1].data.data(), static_cast<int>(units[1].data.size()), 12, 0, 0, 1), 1);
  // Unit 2 is a second key frame with equal parameter sets, so the session count stays at 1.
  ASSERT_EQ(dec.createdecoder(units[2].data.data(), static_cast<int>(units[2].data.size()), 0), 1);
  EXPECT_EQ(dec.sessionsCreatedForTesting(), 1);

  // The same key frame with only its PPS changed.
  int ppsLen = 0;
  const uint8_t* pps = hw264decoder::getPPS(key.data(), static_cast<int64_t>(key.size()), &ppsLen);
  ASSERT_NE(pps, nullptr);
  std::vector<uint8_t> newPps = PpsWithOtherInitQs(pps, ppsLen);
  ASSERT_NE(newPps, std::vector<uint8_t>(pps, pps + ppsLen));
  // Splices the new PPS into the key frame: the bytes before the old PPS with its start code, the
  // new PPS, then everything after the old one.
  std::vector<uint8_t> changed(key.data(), pps);
  changed.insert(changed.end(), newPps.begin(), newPps.end());
  changed.insert(changed.end(), pps + ppsLen, key.data() + key.size());
  ASSERT_EQ(dec.createdecoder(changed.data(), static_cast<int>(changed.size()), 0), 1);
  EXPECT_EQ(dec.sessionsCreatedForTesting(), 2);
  // Frames still queued in the old session must be finished when it is replaced, or their indexes
  // would be paired with pictures of the new one.
  EXPECT_EQ(dec.queuedIndexesForTesting(), 0u);
  ASSERT_EQ(dec.dodecoder(changed.data(), static_cast<int>(changed.size()), 20, 1, 1, 0), 1);
  // Unit 1 still decodes after the changed key frame, because the new PPS alters no value that its
  // P slices read.
  ASSERT_EQ(
      dec.dodecoder(units[1].data.data(), static_cast<int>(units[1].data.size()), 21, 1, 0, 1), 1);
  // Releasing the decoder lets outstanding callbacks finish, so got can be read without its lock.
  // Index 11 is missing from the list because its submission failed.
  dec.releasedecoder();
  EXPECT_EQ(got.indexes, (std::vector<int>{10, 12, 20, 21}));

  // An SPS without a start code after it inside the data is refused.
  int spsLen = 0;
  const uint8_t* sps = hw264decoder::getSPS(key.data(), static_cast<int64_t>(key.size()), &spsLen);
  ASSERT_NE(sps, nullptr);
  // Ends exactly at the last SPS byte, so no start code follows to mark where the SPS stops.
  std::vector<uint8_t> cut(key.data(), sps + spsLen);
  hw264decoder fresh;
  fresh.initdecoder();
  EXPECT_EQ(fresh.createdecoder(cut.data(), static_cast<int>(cut.size()), 0), 0);
  EXPECT_EQ(hw264decoder::getSPS(cut.data(), static_cast<int64_t>(cut.size()), &spsLen), nullptr);
}

TEST_F(H264Hw, FillDecBufferRoundTripsAndNeverWritesPastItsBuffer) {
  std::vector<Sink::Item> units = EncodeHw(4, {0, 2});
  // Units 1 and 3 are P frames and unit 2 is a key frame, so both values of the key flag are
  // covered.
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    const auto& in = units[i].data;
    bool key = i == 2;
    int cap = hw264decoder::FillDecCapacity(static_cast<int>(in.size()));
    std::vector<uint8_t> out(cap);
    int outLen = 0;
    ASSERT_EQ(hw264decoder::FillDecBuffer(in.data(), static_cast<int>(in.size()), out.data(), cap,
                                          &outLen, key),
              1);
    // Turning the lengths back into start codes must give the input byte for byte, which also
    // shows that no unit was dropped or reordered.
    EXPECT_EQ(ToAnnexB(out.data(), outLen), in);
  }

  // 300 slices of one byte behind 3-byte start codes: the output outgrows the input by one byte
  // per slice, more than a fixed 256-byte margin.
  std::vector<uint8_t> many;
  // Each slice takes 3 + 2 = 5 bytes here and 4 + 2 = 6 in the output, so 1500 bytes grow to 1800.
  for (int i = 0; i < 300; ++i) many.insert(many.end(), {0, 0, 1, 0x41, 0x9A});
  int need = 300 * 6;
  const int kGuard = 64;
  // The guard bytes beyond the stated capacity hold a marker value that shows any write past the
  // end.
  std::vector<uint8_t> out(need + kGuard, 0xEE);
  int outLen = 0;
  ASSERT_EQ(hw264decoder::FillDecBuffer(many.data(), static_cast<int>(many.size()), out.data(),
                                        need, &outLen, 0),
            1);
  EXPECT_EQ(outLen, need);
  EXPECT_GE(hw264decoder::FillDecCapacity(static_cast<int>(many.size())), need);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(hw264decoder::FillDecBuffer(many.data(), static_cast<int>(many.size()), out.data(),
                                        need - 1, &outLen, 0),
            0);
  // The capacity was 1799, so the check starts at index 1799, the first byte the function does not
  // own.
  for (int i = need - 1; i < need + kGuard; ++i) ASSERT_EQ(out[i], 0xEE) << i;
  // No slice at all, or a key frame without its parameter sets.
  const uint8_t sei[] = {0, 0, 1, 0x06, 0x05, 0x80};
  EXPECT_EQ(hw264decoder::FillDecBuffer(sei, sizeof sei, out.data(), need, &outLen, 0), 0);
  // Ten bytes are exactly two slices. They convert with the key flag off, but the flag asks for an
  // SPS and PPS and there are none.
  EXPECT_EQ(hw264decoder::FillDecBuffer(many.data(), 10, out.data(), need, &outLen, 1), 0);
}

TEST_F(H264Hw, EncoderRatesAndKeyInterval) {
  Hd264Enc enc;
  ASSERT_EQ(enc.Init(Param()), 1);
  EXPECT_EQ(enc.encoderForTesting()->bitRateForTesting(), 512000);
  // The same 500 means 500 * 1000 when set through Control, unlike the 500 * 1024 taken at Init.
  int v = 500;
  EXPECT_EQ(enc.Control(kVCodecBitRate, &v, 0), 1);
  EXPECT_EQ(enc.encoderForTesting()->bitRateForTesting(), 500000);
  // Intervals above 255 are capped: 1000 is accepted with result 1 but stored as 255.
  v = 1000;
  EXPECT_EQ(enc.Control(kVCodecMaxKeyInterval, &v, 0), 1);
  EXPECT_EQ(enc.encoderForTesting()->keyIntervalForTesting(), 255);
  EXPECT_EQ(enc.encoderForTesting()->set_key_duration(30), 1);
  EXPECT_EQ(enc.encoderForTesting()->keyIntervalForTesting(), 30);
  v = 0;
  enc.Control(kVCodecIsHardware, &v, 0);
  EXPECT_EQ(v, 1);
  // This getter keeps what the caller's variable already holds in its upper bits: 256 goes in, the
  // frame rate is 15, and 271 comes out.
  int32_t fps = 256;
  enc.Control(kVCodecGetFrameRate, &fps, 0);
  EXPECT_EQ(fps, 271);
  CodecAbility a;
  a.maxWidth = 640;
  a.maxHeight = 480;
  a.maxFrameRate = 15;
  CodecAbility* ap = &a;
  enc.GetAbility(&ap);
  // Macroblocks of 256 pixels per second: 640 * 480 * 15 / 256 = 18000.
  EXPECT_EQ(a.maxMbPerSecond, 640 * 480 * 15 / 256);
  EXPECT_EQ(a.isEncoder, 1);
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(kW, kH, 0);
  // A frame one byte shorter than its I420 size is refused.
  EXPECT_EQ(enc.DoCodec(f.data(), static_cast<int>(f.size()) - 1, 0, 0), 0);
  EXPECT_EQ(enc.UnInit(), 1);
  EXPECT_EQ(enc.UnInit(), 0);
}

TEST_F(H264Hw, GopIndexRunsOneTo255AndWraps) {
  constexpr int kSide = 32;
  Hd264Enc enc;
  ASSERT_EQ(enc.Init(Param(kSide, kSide)), 1);
  Sink sink;
  enc.SetCallback(&sink, Sink::Collect, 0);
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(kSide, kSide, 0);
  std::vector<int> gop;
  for (int i = 1; i <= 256; ++i) {
    int zero = 0;
    enc.Control(kVCodecFrameType, &zero, 0);
    ASSERT_EQ(enc.DoCodec(f.data(), static_cast<int>(f.size()), i, 0), 1);
    // Waiting for unit i before calling the getters ties the values read to frame i and not to an
    // earlier one.
    ASSERT_TRUE(sink.WaitFor(i));
    int32_t value = 0;
    enc.Control(kVCodecGetGopIndex, &value, 0);
    gop.push_back(value);
    enc.Control(kVCodecGetLastFrameType, &value, 0);
    ASSERT_EQ(value, 0);
  }
  EXPECT_EQ(gop[0], 1);
  EXPECT_EQ(gop[254], 255);
  // The index after 255 is 1, so 0 is skipped and never names a key frame.
  EXPECT_EQ(gop[255], 1);
  // A P frame after that: code 1, one frame since the key frame.
  ASSERT_EQ(enc.DoCodec(f.data(), static_cast<int>(f.size()), 999, 0), 1);
  ASSERT_TRUE(sink.WaitFor(257));
  int32_t value = 0;
  enc.Control(kVCodecGetLastFrameType, &value, 0);
  EXPECT_EQ(value, 1);
  // Cleared because value already holds 1 from the getter above, which would hide a getter that
  // writes nothing.
  value = 0;
  enc.Control(kVCodecGetFramesSinceKey, &value, 0);
  EXPECT_EQ(value, 1);
}

TEST_F(H264Hw, FullHdPassesAndWiderIsDroppedUnlessCustomMaximum) {
  struct Row {
    int width;
    int custom;
    bool delivered;
  };
  // 1920 is the widest picture delivered by default. 1922 passes only with the custom flag on,
  // although all rows set the same 2048x1088 maximum.
  const Row rows[] = {{1920, 0, true}, {1922, 0, false}, {1922, 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    std::vector<Sink::Item> units = EncodeHw(1, {0}, row.width, 1080);
    ASSERT_EQ(units.size(), 1u);
    Hd264Dec dec;
    dec.Control(kVCodecCustomMax, const_cast<int*>(&row.custom), 0);
    int mw = 2048, mh = 1088;
    dec.Control(kVCodecMaxWidth, &mw, 0);
    dec.Control(kVCodecMaxHeight, &mh, 0);
    // Init still names 320x240; the real picture size comes from the stream.
    ASSERT_EQ(dec.Init(Param()), 1);
    Sink pictures;
    dec.SetCallback(&pictures, Sink::Collect, 0);
    // Submission succeeds even in the row whose picture is dropped, so only the number of
    // callbacks tells the cases apart.
    ASSERT_EQ(dec.DoCodec(units[0].data.data(), static_cast<int>(units[0].data.size()), 0, 0), 1);
    dec.UnInit();
    EXPECT_EQ(pictures.Size(), row.delivered ? 1u : 0u);
    int32_t w = 0;
    dec.Control(kVCodecGetDecodedWidth, &w, 0);
    EXPECT_EQ(w, row.width) << "the size is stored before the check";
  }
}

TEST_F(H264Hw, RefusedSessionsAndFailuresFromAFrame) {
  platform::Settings::set("mediaengine.h264_platform_session", "refuse");
  Hd264Enc enc;
  EXPECT_EQ(enc.Init(Param()), 0);
  Hd264Dec dec;
  EXPECT_EQ(dec.Init(Param()), 0);
  // Clearing the override is enough to let the same encoder object, refused a moment ago, start
  // normally.
  platform::Settings::clearOverrides();

  ASSERT_EQ(enc.Init(Param()), 1);
  Sink sink;
  enc.SetCallback(&sink, Sink::Collect, 0);
  // Frames are counted from 0, so frames 0, 1 and 2 pass and submissions fail from the fourth on.
  // The fault also reaches a session that is already open.
  platform::video::SetSessionFaultsForTesting({.failFromFrame = 3});
  std::vector<uint8_t> f = lantrel_test::MakePatternFrame(kW, kH, 0);
  std::vector<int> results;
  for (int i = 0; i < 5; ++i)
    results.push_back(enc.DoCodec(f.data(), static_cast<int>(f.size()), i, 0));
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0, 0}));
  enc.UnInit();
  // The three accepted frames are all delivered despite the later failures.
  EXPECT_EQ(sink.Size(), 3u);
}

TEST(H264HwSps, CodedSizeTable) {
  struct Row {
    const char* name;
    int profile;
    int wMbs, hMapUnits, frameMbsOnly;
    int cropBottom;  // in crop units
    bool scalingLists;
    int cutBytes;  // bytes dropped from the end
    int ok, width, height;
    int firstScalingDelta = 0;  // delta_scale opening the first scaling list
  };
  // Sizes are macroblocks times 16 less the crop: 68 * 16 = 1088, minus 4 crop units of 2 rows,
  // gives 1080. Interlaced map units cover two macroblock rows, so 18 * 2 * 16 = 576. Deltas are
  // tested at both ends of -128..127 and one step beyond.
  const Row rows[] = {
      {"1280x720 baseline", 66, 80, 45, 1, 0, false, 0, 1, 1280, 720},
      {"1920x1080 bottom crop 8", 100, 120, 68, 1, 4, false, 0, 1, 1920, 1080},
      {"1920x1080 high with scaling lists", 100, 120, 68, 1, 4, true, 0, 1, 1920, 1080},
      {"interlaced 720x576", 77, 45, 18, 0, 0, false, 0, 1, 720, 576},
      {"cut short", 66, 80, 45, 1, 0, false, 4, 0, 0, 0},
      {"scaling delta 127", 100, 120, 68, 1, 4, true, 0, 1, 1920, 1080, 127},
      {"scaling delta -128", 100, 120, 68, 1, 4, true, 0, 1, 1920, 1080, -128},
      {"scaling delta 128", 100, 120, 68, 1, 4, true, 0, 0, 0, 0, 128},
      {"scaling delta -129", 100, 120, 68, 1, 4, true, 0, 0, 0, 0, -129},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BitWriter w;
    w.Put(0x67, 8);
    w.Put(row.profile, 8);
    w.Put(0, 8);
    w.Put(40, 8);
    w.Ue(0);
    // Only the high profile carries the chroma, bit depth and scaling fields; writing them for 66
    // or 77 would shift every later field.
    if (row.profile == 100) {
      w.Ue(1);  // chroma_format_idc
      w.Ue(0);  // bit depths
      w.Ue(0);
      w.Put(0, 1);
      w.Put(row.scalingLists ? 1 : 0, 1);
      if (row.scalingLists) {
        for (int i = 0; i < 8; ++i) {
          // List 0 has 16 entries and list 6 has 64, so both sizes are parsed. From the starting
          // scale 8, delta 127 leads to 135 and -128 to 136 (modulo 256). Neither is 0, which
          // would end the list early, so all 16 deltas are read.
          w.Put(i == 0 || i == 6 ? 1 : 0, 1);
          if (i == 0 || i == 6) {
            for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
              w.Se(i == 0 && j == 0 ? row.firstScalingDelta : 0);
          }
        }
      }
    }
    w.Ue(0);  // log2_max_frame_num - 4
    w.Ue(2);  // poc type 2
    w.Ue(3);  // refs
    w.Put(0, 1);
    w.Ue(row.wMbs - 1);
    w.Ue(row.hMapUnits - 1);
    w.Put(row.frameMbsOnly, 1);
    // The macroblock-adaptive flag exists only when frame_mbs_only is 0.
    if (!row.frameMbsOnly) w.Put(0, 1);
    w.Put(1, 1);
    w.Put(row.cropBottom ? 1 : 0, 1);
    if (row.cropBottom) {
      w.Ue(0);
      w.Ue(0);
      w.Ue(0);
      w.Ue(row.cropBottom);
    }
    w.Put(0, 1);  // vui
    std::vector<uint8_t> sps = w.Finish();
    // Cutting 4 of the 9 baseline bytes leaves a single byte after the level, so the SPS ends
    // inside the reference count.
    sps.resize(sps.size() - row.cutBytes);
    std::vector<uint8_t> stream = {0, 0, 0, 1};
    stream.insert(stream.end(), sps.begin(), sps.end());
    // A PPS follows so that the SPS ends at a start code. The length found must leave out the
    // start codes on both sides.
    stream.insert(stream.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
    NalUnitRecord record = FindNalUnit(stream.data(), static_cast<int>(stream.size()), 7);
    ASSERT_NE(record.data, nullptr);
    EXPECT_EQ(record.length, static_cast<int>(sps.size()));
    int width = 0, height = 0;
    EXPECT_EQ(GetSpsCodedSize(record, &width, &height), row.ok);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(height, row.height);
  }
  EXPECT_EQ(FindNalUnit(nullptr, 0, 7).data, nullptr);
  const uint8_t none[] = {0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(FindNalUnit(none, sizeof none, 7).data, nullptr);
}

// A member's key frame whose high-profile SPS opens a scaling list with delta_scale 2^31 - 1 (a
// 63-bit Exp-Golomb code): adding it to the last scale overflowed an int. It is refused before
// any arithmetic, as every delta outside -128..127 is.
TEST(H264HwSps, HugeScalingDeltaIsRefused) {
  // After the start code, the header (SPS), profile 100, constraints 0 and level 4.0, the bits:
  // 1 sps id 0 | 010 chroma 4:2:0 | 1 1 bit depths 8 | 0 no bypass | 1 scaling matrix |
  // 1 list 0 present | 31 zeros then 0xFFFFFFFE: codeNum 2^32 - 3, delta_scale 2^31 - 1 |
  // 1 delta_scale 0 | 1 stop bit.
  const uint8_t stream[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAD,
                            0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0xC0};
  // The stream is 18 bytes, of which 4 are the start code, hence a length of 14.
  const NalUnitRecord record = FindNalUnit(stream, sizeof stream, 7);
  ASSERT_EQ(record.length, 14);
  int width = -1, height = -1;
  EXPECT_EQ(GetSpsCodedSize(record, &width, &height), 0);
  // Starting from -1 shows that a refused SPS leaves the output variables untouched.
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
}

}  // namespace
