// The software codecs on real frames: the moving pattern through H264Enc and H264Dec, checked
// picture by picture against its source by luma PSNR.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "MediaEngine/VideoCtrl/CH264Dec.h"
#include "MediaEngine/VideoCtrl/CX264Encoder.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/H264Parse.h"
#include "MediaEngine/VideoCtrl/h264dec.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

// Exercises the encoder and decoder with generated frames and judges them by their callbacks,
// return values and Control keys. Coded units and decoded pictures are copied by CollectUnit and
// CollectPicture into a vector passed as the opaque user pointer, so a test sets the callback
// before its first DoCodec. The frame index usually travels as frameArg through both codecs, which
// lets a test regenerate the matching source frame even after units were dropped. Some cases go
// below the codec classes, to the h264dec entry layer, CX264Encoder or CH264Dec, and
// LibraryPictures supplies a reference decoded by libavcodec itself.
constexpr int kSwW = 320;
constexpr int kSwH = 240;
// Planar 4:2:0 size: 76800 luma bytes plus two chroma planes of 160 × 120 = 19200 bytes each,
// 115200 in all.
constexpr int kFrameBytes = kSwW * kSwH * 3 / 2;

struct Unit {
  std::vector<uint8_t> data;
  uint32_t frameArg = 0;
  float qp = 0;
};

struct Picture {
  std::vector<uint8_t> data;
  uint32_t frameArg = 0;
  float qp = 0;
};

// The bytes are copied, so a stored unit does not depend on how long the codec keeps its buffer.
// The cast is unchecked: the user pointer given to SetCallback must be a vector of Unit here and a
// vector of Picture for CollectPicture, and the vector must outlive the coding calls.
void CollectUnit(void* user, uint8_t* data, int length, uint32_t frameArg, float qp) {
  static_cast<std::vector<Unit>*>(user)->push_back(
      Unit{std::vector<uint8_t>(data, data + length), frameArg, qp});
}

void CollectPicture(void* user, uint8_t* data, int length, uint32_t frameArg, float qp) {
  static_cast<std::vector<Picture>*>(user)->push_back(
      Picture{std::vector<uint8_t>(data, data + length), frameArg, qp});
}

// Passing the same value for minQp and maxQp pins the quantiser, which the fixed-QP test relies
// on. Width and height must match the frames later given to DoCodec, whose length is checked
// against them.
VCodecParam EncParam(int w = kSwW, int h = kSwH, int minQp = 10, int maxQp = 45) {
  VCodecParam p;
  p.codecType = 5;
  p.width = w;
  p.height = h;
  p.bitRate = 500;
  p.frameRate = 15;
  p.minQp = minQp;
  p.maxQp = maxQp;
  p.encodeMode = 4;
  p.gopA = 0x0FFFFFFF;
  p.bufferLength = 100;
  return p;
}

// Tests pass this 320 × 240 setup even for streams of other sizes, such as 160 × 120 or 1922 × 64,
// and expect the picture at the size the stream carries.
VCodecParam DecParam() {
  VCodecParam p;
  p.width = kSwW;
  p.height = kSwH;
  return p;
}

// Looks for the three-byte start code 00 00 01, which is also the tail of the four-byte form, and
// takes the low five bits of the next byte as the NAL type. Parameter sets and other types are
// passed over until a slice of type 1 (non-IDR) or 5 (IDR) turns up: 0x65 & 0x1F = 5, 0x41 & 0x1F
// = 1. Returns -1 when there is none. Writing the bound as i + 3 < size keeps units under four
// bytes from wrapping the unsigned arithmetic.
int NalTypeOfFirstSlice(const std::vector<uint8_t>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      int t = unit[i + 3] & 0x1F;
      if (t == 1 || t == 5) return t;
    }
  }
  return -1;
}

// Encodes `count` pattern frames with the given frame types (cycled after the first).
std::vector<Unit> EncodeRun(H264Enc& enc, int count, const std::vector<int>& types,
                            std::function<void(int)> afterFrame = nullptr) {
  std::vector<Unit> units;
  // The encoder now points at this local vector, so a caller that goes on coding with the same
  // encoder must first set a callback of its own.
  enc.SetCallback(&units, CollectUnit, 0);
  for (int i = 0; i < count; ++i) {
    // The first entry is used once and the rest repeat. With {0, 2, 3}, frame 3 takes index 1 + 2
    // % 2 = 1 (type 2) and frame 4 takes 1 + 3 % 2 = 2 (type 3), giving 0, 2, 3, 2, 3. The list
    // needs at least two entries because the modulus is its size minus one.
    int type = types[i < static_cast<int>(types.size()) ? i : 1 + (i - 1) % (types.size() - 1)];
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. Callers therefore assert the number of units themselves before indexing into them.
    EXPECT_EQ(enc.Control(kVCodecFrameType, &type, 0), 1);
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kSwW, kSwH, i);
    EXPECT_EQ(enc.DoCodec(frame.data(), kFrameBytes, static_cast<uint32_t>(i), 0), 1);
    // Runs after frame i is coded and before frame i + 1, so Control queries made here describe
    // frame i and settings made here can still affect the next one.
    if (afterFrame) afterFrame(i);
  }
  return units;
}

TEST(H264SwDecoder, PackagedLibraryExportsBlockQpsAndNoMotion) {
  // The decoder's QP rests on the library's side-data export; its motion statistics are 0.
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  std::vector<Unit> units = EncodeRun(enc, 4, {0, 1});
  ASSERT_EQ(units.size(), 4u);
  H264DecHandle* handle = nullptr;
  ASSERT_EQ(h264dec_create(&handle), 0);
  for (size_t i = 0; i < units.size(); ++i) {
    H264DecPicture* pic = nullptr;
    // The size goes in as the output capacity and is passed by pointer, so it is set afresh for
    // every unit.
    uint32_t size = H264Dec::kDefaultCapacity, w = 0, h = 0, qp = 0;
    // Starting at -1 makes the zeros expected below proof that the call wrote them.
    int sx = -1, sy = -1, count = -1;
    ASSERT_EQ(
        h264dec_decode_frame(handle, units[i].data.data(), static_cast<int>(units[i].data.size()),
                             &pic, &size, &w, &h, nullptr, &qp, &sx, &sy, &count),
        0);
    EXPECT_GT(qp, 0u) << "frame " << i;
    EXPECT_EQ(sx, 0) << "frame " << i;
    EXPECT_EQ(sy, 0) << "frame " << i;
    EXPECT_EQ(count, 0) << "frame " << i;
  }
  EXPECT_EQ(h264dec_destroy(&handle), 0);
  EXPECT_EQ(handle, nullptr);
}

TEST(H264SwDecoder, PicturesAfterTheFirstTakeNoFreshMemory) {
  // Once the library's frame pool holds the pictures in flight, a picture is decoded in memory
  // the decoder already has: a buffer allocated and freed per picture above the client's mmap
  // threshold (256 KiB; the sanitizers' allocator maps fresh pages for it as well) faults in
  // every one of its pages at every picture, 94 for a 384 KB table. The sanitizers' quarantine
  // also hands out fresh pages for the small side data of each picture (about 9 pages).
  constexpr int kW = 640;
  constexpr int kH = 480;
  constexpr int kWarm = 20;
  constexpr int kMeasured = 30;
  // Setting the threshold explicitly also turns off glibc's dynamic adjustment. Otherwise the
  // first free of a large mapped block would raise the threshold, later blocks would be reused
  // from the heap, and a buffer allocated per picture would no longer show up as page faults.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam(kW, kH)), 1);
  std::vector<Unit> units;
  enc.SetCallback(&units, CollectUnit, 0);
  // EncodeRun is not used because it is tied to 320 × 240 frames.
  for (int i = 0; i < kWarm + kMeasured; ++i) {
    int type = i == 0 ? 0 : 1;
    enc.Control(kVCodecFrameType, &type, 0);
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kW, kH, i);
    ASSERT_EQ(enc.DoCodec(frame.data(), static_cast<int>(frame.size()), i, 0), 1);
  }
  ASSERT_EQ(units.size(), static_cast<size_t>(kWarm + kMeasured));
  H264DecHandle* handle = nullptr;
  ASSERT_EQ(h264dec_create(&handle), 0);
  // A failed ASSERT leaves only this lambda, so the loops below carry on with the next unit.
  auto decode = [&](const Unit& unit) {
    H264DecPicture* pic = nullptr;
    uint32_t size = H264Dec::kDefaultCapacity;
    ASSERT_EQ(
        h264dec_decode_frame(handle, unit.data.data(), static_cast<int>(unit.data.size()), &pic,
                             &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
  };
  // RUSAGE_THREAD limits the count to the calling thread, which keeps faults of other threads out
  // of the measurement. Minor faults are those served without disk access, as for freshly mapped
  // anonymous pages.
  auto minorFaults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  for (int i = 0; i < kWarm; ++i) decode(units[i]);
  // Sampled only after the warm-up, so the pages touched while the decoder builds its pools are
  // left out.
  const long before = minorFaults();
  for (int i = kWarm; i < kWarm + kMeasured; ++i) decode(units[i]);
  const long faults = minorFaults() - before;
  // The limit is 480 faults for 30 pictures. A 94-page table mapped anew for each picture would
  // cost 2820 and fail, while about 9 pages of side data per picture come to 270 and pass.
  EXPECT_LT(faults, 16 * kMeasured) << "page faults over " << kMeasured << " pictures";
  EXPECT_EQ(h264dec_destroy(&handle), 0);
}

TEST(H264Sw, ThirtyFramesRoundTripAboveThirtyDb) {
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  std::vector<Unit> units = EncodeRun(enc, 30, {0, 1});
  ASSERT_EQ(units.size(), 30u);
  // The first unit must carry an IDR slice, or a decoder starting there would have nothing to
  // predict from.
  EXPECT_EQ(NalTypeOfFirstSlice(units[0].data), 5);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].frameArg, i);
    EXPECT_GT(units[i].qp, 0.0f);
  }

  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  for (const Unit& u : units) {
    EXPECT_EQ(dec.DoCodec(u.data.data(), static_cast<int>(u.data.size()), u.frameArg, 1), 1);
  }
  ASSERT_EQ(pictures.size(), 30u);
  for (const Picture& p : pictures) {
    ASSERT_EQ(p.data.size(), static_cast<size_t>(kFrameBytes));
    // The source is rebuilt from the frameArg the decoder handed back, not from the position in
    // the vector, so a picture delivered under the wrong frame number is compared with the wrong
    // source.
    std::vector<uint8_t> src =
        lantrel_test::MakePatternFrame(kSwW, kSwH, static_cast<int>(p.frameArg));
    // For 8-bit samples 30 dB means a mean squared error of about 65 (255² / 1000).
    EXPECT_GE(lantrel_test::LumaPsnr(src.data(), p.data.data(), kSwW, kSwH), 30.0)
        << "frame " << p.frameArg;
  }
  int value = 0;
  dec.Control(kVCodecGetDecodedWidth, &value, 0);
  EXPECT_EQ(value, kSwW);
  dec.Control(kVCodecGetDecodedHeight, &value, 0);
  EXPECT_EQ(value, kSwH);
}

// Frame type 2 leaves a picture nobody references: a receiver may drop every one of them.
TEST(H264Sw, LayeredRunsSurviveDroppingEveryTypeTwoFrame) {
  const std::vector<std::vector<int>> patterns = {{0, 2, 3}, {0, 2, 2, 3}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern.size() == 3 ? "0,2,3,2,3" : "0,2,2,3");
    H264Enc enc;
    ASSERT_EQ(enc.Init(EncParam()), 1);
    std::vector<int> types;
    std::vector<int> isRef;
    std::vector<Unit> units = EncodeRun(enc, 24, pattern, [&](int i) {
      int cycle = static_cast<int>(pattern.size()) - 1;
      // Repeats EncodeRun's choice of type, and the two must stay in step. For {0, 2, 2, 3} the
      // cycle is 3, so frame 4 takes index 1 + 3 % 3 = 1, type 2.
      types.push_back(i == 0 ? 0 : pattern[1 + (i - 1) % cycle]);
      // Neither 0 nor 1, so an answer that was never written fails the check below.
      int ref = -2;
      enc.Control(kVCodecLastIsRef, &ref, 0);
      isRef.push_back(ref);
    });
    ASSERT_EQ(units.size(), 24u);
    H264Dec dec;
    ASSERT_EQ(dec.Init(DecParam()), 1);
    std::vector<Picture> pictures;
    dec.SetCallback(&pictures, CollectPicture, 0);
    int kept = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(isRef[i], types[i] == 2 ? 0 : 1) << "frame " << i;
      // Of 24 frames the pattern {0, 2, 3} keeps 12 and {0, 2, 2, 3} keeps 8. If a kept frame had
      // been predicted from a skipped one, the decoder would lack its reference and the PSNR check
      // would show the damage.
      if (types[i] == 2) continue;
      ++kept;
      dec.DoCodec(units[i].data.data(), static_cast<int>(units[i].data.size()), units[i].frameArg,
                  1);
    }
    ASSERT_EQ(static_cast<int>(pictures.size()), kept);
    for (const Picture& p : pictures) {
      std::vector<uint8_t> src =
          lantrel_test::MakePatternFrame(kSwW, kSwH, static_cast<int>(p.frameArg));
      EXPECT_GE(lantrel_test::LumaPsnr(src.data(), p.data.data(), kSwW, kSwH), 30.0)
          << "frame " << p.frameArg;
    }
  }
}

TEST(H264Sw, FixedQpAgreesAtEncoderParserAndDecoder) {
  H264Enc enc;
  // With both bounds at 28 the rate control has no room to move, so the encoder's callback, the
  // bitstream parser and the decoder's callback must all report the same number.
  ASSERT_EQ(enc.Init(EncParam(kSwW, kSwH, 28, 28)), 1);
  std::vector<Unit> units = EncodeRun(enc, 8, {0, 1});
  ASSERT_EQ(units.size(), 8u);
  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  // One context serves the whole run, in stream order. H.264 codes a slice's QP relative to a
  // value in the picture parameter set, which may have arrived in an earlier unit.
  H264ParseContext parser;
  for (const Unit& u : units) {
    EXPECT_FLOAT_EQ(u.qp, 28.0f);
    EXPECT_EQ(GetFrameQp(&parser, u.data.data(), static_cast<int>(u.data.size())), 28);
    dec.DoCodec(u.data.data(), static_cast<int>(u.data.size()), u.frameArg, 1);
  }
  ASSERT_EQ(pictures.size(), 8u);
  for (const Picture& p : pictures) EXPECT_FLOAT_EQ(p.qp, 28.0f);
}

TEST(H264SwEncoder, KeysAndRefusals) {
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  std::vector<Unit> units;
  enc.SetCallback(&units, CollectUnit, 0);
  int version = 0;
  EXPECT_EQ(enc.GetVersion(&version), 1);
  EXPECT_EQ(version, 11);

  // Key 8 writes the low byte only.
  int32_t fps = 256;
  EXPECT_EQ(enc.Control(kVCodecGetFrameRate, &fps, 0), 1);
  // 256 is 0x100; with its low byte replaced by the frame rate 15 it becomes 0x10F = 271.
  EXPECT_EQ(fps, 271);

  std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kSwW, kSwH, 0);
  // Frame type 5 and above: refused, nothing coded.
  int type = 5;
  // The type is accepted by Control without a check here; the refusal asserted is that of DoCodec,
  // which must also leave the callback uncalled.
  enc.Control(kVCodecFrameType, &type, 0);
  EXPECT_EQ(enc.DoCodec(frame.data(), kFrameBytes, 1, 0), 0);
  EXPECT_TRUE(units.empty());
  type = 0;
  enc.Control(kVCodecFrameType, &type, 0);
  // One byte short: refused.
  EXPECT_EQ(enc.DoCodec(frame.data(), kFrameBytes - 1, 1, 0), 0);
  EXPECT_EQ(enc.DoCodec(nullptr, kFrameBytes, 1, 0), 0);
  EXPECT_TRUE(units.empty());
  // The same frame is coded once type and length are right, which shows that the refusals left the
  // encoder usable.
  EXPECT_EQ(enc.DoCodec(frame.data(), kFrameBytes, 1, 0), 1);
  EXPECT_EQ(units.size(), 1u);
  int noOutput = -1;
  enc.Control(kVCodecGetNoOutput, &noOutput, 0);
  EXPECT_EQ(noOutput, 0);
  EXPECT_EQ(enc.Control(12345, &noOutput, 0), 0);

  CodecAbility ability;
  CodecAbility* ap = &ability;
  enc.GetAbility(&ap);
  EXPECT_EQ(ability.maxWidth, 320);
  // Equals the load of this setup: 20 × 15 = 300 macroblocks of 16 × 16 per picture, times 15
  // frames a second.
  EXPECT_EQ(ability.maxMbPerSecond, 4500);
  EXPECT_EQ(ability.isEncoder, 1);
  EXPECT_EQ(ability.field7, 1);

  EXPECT_EQ(enc.UnInit(), 1);
  // A second UnInit reports 0 because nothing is open any more, and DoCodec is refused from then
  // on.
  EXPECT_EQ(enc.UnInit(), 0);
  EXPECT_EQ(enc.DoCodec(frame.data(), kFrameBytes, 1, 0), 0);
}

TEST(H264SwEncoder, ReconfigureWithSameValuesIsANoOp) {
  X264EncoderBlock block;
  block.width = kSwW;
  block.height = kSwH;
  block.bitRate = 500;
  block.frameRate = 15;
  block.minQp = 10;
  block.maxQp = 45;
  CX264Encoder encoder;
  EXPECT_EQ(encoder.Reconfigure(600, 15, 10, 45), 0) << "closed";
  ASSERT_EQ(encoder.Open(block), 1);
  // The result 1 is kept for a change that was applied. Unchanged values, a bit rate of 0 and a
  // maximum QP of 52, above H.264's limit of 51 for 8-bit video, all give 0.
  EXPECT_EQ(encoder.Reconfigure(500, 15, 10, 45), 0);
  EXPECT_EQ(encoder.Reconfigure(0, 15, 10, 45), 0);
  EXPECT_EQ(encoder.Reconfigure(500, 15, 10, 52), 0);
  EXPECT_EQ(encoder.Reconfigure(600, 15, 10, 45), 1);
  EXPECT_EQ(encoder.Block().bitRate, 600);
  // Bit rate and frame rate through the codec keys.
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  int32_t v = 700;
  EXPECT_EQ(enc.Control(kVCodecBitRate, &v, 0), 1);
  v = 0;
  enc.Control(kVCodecGetBitRate, &v, 0);
  EXPECT_EQ(v, 700);
}

TEST(H264SwEncoder, ResizeKeepsTheCodecOpenAndStartsWithAKeyFrame) {
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  std::vector<Unit> units;
  enc.SetCallback(&units, CollectUnit, 0);
  // Type 1 stays in force for the whole test and no key frame is ever requested, so the IDR slices
  // found after each resize come from the size change itself.
  int type = 1;
  enc.Control(kVCodecFrameType, &type, 0);
  std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kSwW, kSwH, 0);
  ASSERT_EQ(enc.DoCodec(frame.data(), kFrameBytes, 0, 0), 1);
  ASSERT_EQ(enc.DoCodec(frame.data(), kFrameBytes, 1, 0), 1);

  int32_t smaller[2] = {160, 120};
  EXPECT_EQ(enc.Control(kVCodecSetSize, smaller, 0), 1);
  int32_t w = 0;
  enc.Control(kVCodecGetWidth, &w, 0);
  EXPECT_EQ(w, 160);
  // The largest size does not shrink with the picture: it is still 320 after the change to 160 and
  // grows only when 640 × 480 is set.
  EXPECT_EQ(enc.LargestWidthForTesting(), kSwW);
  std::vector<uint8_t> small = lantrel_test::MakePatternFrame(160, 120, 2);
  ASSERT_EQ(enc.DoCodec(small.data(), static_cast<int>(small.size()), 2, 0), 1);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(NalTypeOfFirstSlice(units[2].data), 5);
  // The picture decodes at the new size.
  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  // This decoder has seen none of the earlier units, so the first one after the resize must be
  // decodable on its own, parameter sets included.
  dec.DoCodec(units[2].data.data(), static_cast<int>(units[2].data.size()), 2, 0);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_GE(lantrel_test::LumaPsnr(small.data(), pictures[0].data.data(), 160, 120), 30.0);

  int32_t larger[2] = {640, 480};
  EXPECT_EQ(enc.Control(kVCodecSetSize, larger, 0), 1);
  EXPECT_EQ(enc.LargestWidthForTesting(), 640);
  EXPECT_EQ(enc.LargestHeightForTesting(), 480);
  std::vector<uint8_t> big = lantrel_test::MakePatternFrame(640, 480, 3);
  // The small frame holds 28800 bytes and the new size needs 460800. The refusal must produce no
  // unit, which is why the count below is 4.
  EXPECT_EQ(enc.DoCodec(small.data(), static_cast<int>(small.size()), 3, 0), 0) << "too short";
  ASSERT_EQ(enc.DoCodec(big.data(), static_cast<int>(big.size()), 3, 0), 1);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(NalTypeOfFirstSlice(units[3].data), 5);
}

// Picture order counts and reference use, reported by keys 44, 45 and 49.
TEST(H264SwEncoder, PictureOrderCountsAndReferenceUse) {
  struct Row {
    const char* name;
    std::vector<int> pattern;
    std::vector<int> poc, refPoc, isRef;
  };
  // The order count grows by 2 per frame. In the layered row the type-3 frame at count 4 refers to
  // 0, skipping the unreferenced type-2 frame at 2, and both frames after it refer to 4. A
  // reference of -1 marks the key frame, which has none.
  const Row rows[] = {
      {"IPPP", {0, 1}, {0, 2, 4, 6, 8}, {-1, 0, 2, 4, 6}, {1, 1, 1, 1, 1}},
      {"layered 0,2,3", {0, 2, 3}, {0, 2, 4, 6, 8}, {-1, 0, 0, 4, 4}, {1, 0, 1, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    H264Enc enc;
    int none = 0;
    // The key is answered even before Init: the call succeeds and overwrites the 0 with -1.
    EXPECT_EQ(enc.Control(kVCodecLastPoc, &none, 0), 1);
    EXPECT_EQ(none, -1) << "no encoder yet";
    ASSERT_EQ(enc.Init(EncParam()), 1);
    std::vector<int> poc, refPoc, isRef;
    EncodeRun(enc, 5, row.pattern, [&](int) {
      int v = 0;
      enc.Control(kVCodecLastPoc, &v, 0);
      poc.push_back(v);
      enc.Control(kVCodecRefPoc, &v, 0);
      refPoc.push_back(v);
      enc.Control(kVCodecLastIsRef, &v, 0);
      isRef.push_back(v);
    });
    EXPECT_EQ(poc, row.poc);
    EXPECT_EQ(refPoc, row.refPoc);
    EXPECT_EQ(isRef, row.isRef);
  }
}

TEST(H264SwEncoder, AFrameMarkedLostCanBeDroppedAtTheDecoder) {
  H264Enc enc;
  ASSERT_EQ(enc.Init(EncParam()), 1);
  const int kLost = 5;
  std::vector<Unit> units = EncodeRun(enc, 16, {0, 1}, [&](int i) {
    if (i != kLost) return;
    int poc = 0;
    enc.Control(kVCodecLastPoc, &poc, 0);
    EXPECT_EQ(poc, 2 * kLost);
    // The loss is reported right after frame 5 is coded, under its order count 10, so that frame 6
    // can already be predicted from something older. The decoder is then never given frame 5, and
    // the 15 remaining pictures must still reach 30 dB.
    EXPECT_EQ(enc.Control(kVCodecRefLost, &poc, 0), 1);
  });
  ASSERT_EQ(units.size(), 16u);
  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  for (const Unit& u : units) {
    if (u.frameArg == kLost) continue;
    dec.DoCodec(u.data.data(), static_cast<int>(u.data.size()), u.frameArg, 1);
  }
  ASSERT_EQ(pictures.size(), 15u);
  for (const Picture& p : pictures) {
    std::vector<uint8_t> src =
        lantrel_test::MakePatternFrame(kSwW, kSwH, static_cast<int>(p.frameArg));
    EXPECT_GE(lantrel_test::LumaPsnr(src.data(), p.data.data(), kSwW, kSwH), 30.0)
        << "frame " << p.frameArg;
  }
}

// Codes six units anew for each test, one key frame and five type-1 frames. A fatal failure in
// SetUp makes gtest skip the test body, so the tests may index units_ without checking it.
class H264SwDecoderModes : public ::testing::Test {
 protected:
  void SetUp() override {
    H264Enc enc;
    ASSERT_EQ(enc.Init(EncParam()), 1);
    units_ = EncodeRun(enc, 6, {0, 1});
    ASSERT_EQ(units_.size(), 6u);
  }
  std::vector<Unit> units_;
};

TEST_F(H264SwDecoderModes, DelayedOutputHandsOutThePreviousFrame) {
  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  EXPECT_EQ(dec.DoCodec(units_[0].data.data(), static_cast<int>(units_[0].data.size()), 0, 5), 1);
  EXPECT_TRUE(pictures.empty()) << "the first type-5 frame is held";
  for (uint32_t i = 1; i < units_.size(); ++i) {
    EXPECT_EQ(dec.DoCodec(units_[i].data.data(), static_cast<int>(units_[i].data.size()), i, 5), 1);
    // One picture behind: after call i there are i pictures, the newest being frame i - 1.
    ASSERT_EQ(pictures.size(), i);
    // The callback carries this call's frameArg with the previous frame's picture.
    std::vector<uint8_t> previous =
        lantrel_test::MakePatternFrame(kSwW, kSwH, static_cast<int>(i - 1));
    std::vector<uint8_t> current = lantrel_test::MakePatternFrame(kSwW, kSwH, static_cast<int>(i));
    double toPrevious =
        lantrel_test::LumaPsnr(previous.data(), pictures.back().data.data(), kSwW, kSwH);
    double toCurrent =
        lantrel_test::LumaPsnr(current.data(), pictures.back().data.data(), kSwW, kSwH);
    EXPECT_GE(toPrevious, 30.0);
    // Neighbouring pattern frames may be alike enough for both to pass 30 dB, so the picture must
    // also be closer to the previous frame than to the current one.
    EXPECT_GT(toPrevious, toCurrent);
  }
}

TEST_F(H264SwDecoderModes, ZeroCopyGivesThePictureWithTheDecodersStrides) {
  H264Dec dec;
  ASSERT_EQ(dec.Init(DecParam()), 1);
  int on = 1;
  EXPECT_EQ(dec.Control(kVCodecZeroCopy, &on, 0), 1);
  struct Seen {
    int count = 0;
    double psnr = 0;
    DecodedPicture picture;
    int length = 0;
  } seen;
  // A lambda without captures converts to the plain function pointer the callback needs, so its
  // results go out through the user pointer.
  dec.SetCallback(
      &seen,
      [](void* user, uint8_t* data, int length, uint32_t, float) {
        auto* s = static_cast<Seen*>(user);
        // In zero-copy mode data points at a DecodedPicture, not at pixels. Copying the structure
        // copies plane pointers only, so the PSNR is taken inside the callback, and afterwards the
        // test looks at sizes and strides but not at the planes.
        s->picture = *reinterpret_cast<DecodedPicture*>(data);
        s->length = length;
        std::vector<uint8_t> src = lantrel_test::MakePatternFrame(kSwW, kSwH, 0);
        s->psnr = lantrel_test::LumaPsnr(src.data(), s->picture.planes[0], kSwW, kSwH, kSwW,
                                         s->picture.strides[0]);
        ++s->count;
      },
      0);
  ASSERT_EQ(dec.DoCodec(units_[0].data.data(), static_cast<int>(units_[0].data.size()), 0, 0), 1);
  ASSERT_EQ(seen.count, 1);
  // The length is still the packed picture size, 115200, although data points at a descriptor.
  EXPECT_EQ(seen.length, kFrameBytes);
  EXPECT_EQ(seen.picture.width, kSwW);
  EXPECT_EQ(seen.picture.height, kSwH);
  EXPECT_GE(seen.picture.strides[0], kSwW);
  EXPECT_GE(seen.picture.strides[1], kSwW / 2);
  EXPECT_EQ(seen.picture.chromaFormat, 0);
  EXPECT_EQ(seen.picture.image, nullptr);
  EXPECT_GE(seen.psnr, 30.0);
}

TEST_F(H264SwDecoderModes, RefusesAndDropsWhatItCannotHold) {
  // The entry layer: one byte less capacity than the picture → 2.
  H264DecHandle* handle = nullptr;
  ASSERT_EQ(h264dec_create(&handle), 0);
  uint32_t size = kFrameBytes - 1;
  EXPECT_EQ(h264dec_decode_frame(handle, units_[0].data.data(),
                                 static_cast<int>(units_[0].data.size()), nullptr, &size, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(h264dec_decode_frame(handle, nullptr, 5, nullptr, &size, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
            3);
  EXPECT_EQ(h264dec_create(nullptr), 3);
  EXPECT_EQ(h264dec_destroy(nullptr), 3);
  h264dec_destroy(&handle);

  // The codec with a custom maximum one byte short of the picture drops it.
  H264Dec dec;
  // The limit set is 320 × 239, one row less than the picture. The keys are given before Init, and
  // the oversized picture makes DoCodec return 0 without a callback.
  int on = 1, w = kSwW, h = kSwH - 1;
  dec.Control(kVCodecCustomMax, &on, 0);
  dec.Control(kVCodecMaxWidth, &w, 0);
  dec.Control(kVCodecMaxHeight, &h, 0);
  ASSERT_EQ(dec.Init(DecParam()), 1);
  std::vector<Picture> pictures;
  dec.SetCallback(&pictures, CollectPicture, 0);
  EXPECT_EQ(dec.DoCodec(units_[0].data.data(), static_cast<int>(units_[0].data.size()), 0, 0), 0);
  EXPECT_EQ(dec.DoCodec(units_[0].data.data(), -1, 0, 0), 0);
  EXPECT_TRUE(pictures.empty());
}

TEST(H264SwDecoder, PicturesWiderThan1920AreDroppedUnlessCustomMaximum) {
  constexpr int kWide = 1922, kTall = 64;  // even width past the limit; small to stay fast
  VCodecParam p = EncParam(kWide, kTall);
  H264Enc enc;
  ASSERT_EQ(enc.Init(p), 1);
  std::vector<Unit> units;
  enc.SetCallback(&units, CollectUnit, 0);
  std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kWide, kTall, 0);
  ASSERT_EQ(enc.DoCodec(frame.data(), static_cast<int>(frame.size()), 0, 0), 1);
  ASSERT_EQ(units.size(), 1u);

  for (int custom : {0, 1}) {
    SCOPED_TRACE(custom ? "key 31 set" : "default limits");
    H264Dec dec;
    dec.Control(kVCodecCustomMax, &custom, 0);
    // Both passes set the same 2048 × 128 maximum, so the custom-maximum switch alone decides
    // whether the 1922-pixel picture comes through.
    int mw = 2048, mh = 128;
    dec.Control(kVCodecMaxWidth, &mw, 0);
    dec.Control(kVCodecMaxHeight, &mh, 0);
    ASSERT_EQ(dec.Init(DecParam()), 1);
    std::vector<Picture> pictures;
    dec.SetCallback(&pictures, CollectPicture, 0);
    dec.DoCodec(units[0].data.data(), static_cast<int>(units[0].data.size()), 0, 0);
    ASSERT_EQ(pictures.size(), custom ? 1u : 0u);
    if (custom) {
      EXPECT_GE(lantrel_test::LumaPsnr(frame.data(), pictures[0].data.data(), kWide, kTall), 30.0);
    }
  }
}

// The library's own pictures of `units`, decoded with the entry layer's options and packed
// row by row from the frame's strides (one picture per unit).
std::vector<std::vector<uint8_t>> LibraryPictures(const std::vector<Unit>& units) {
  std::vector<std::vector<uint8_t>> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Applied before avcodec_open2, as codec options have to be in place when the decoder opens.
  // Sharing them with the entry layer is what makes a byte-for-byte comparison fair.
  h264dec_apply_options(ctx);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const Unit& u : units) {
    // libavcodec may read beyond the end of a packet and requires zeroed padding there; pkt->size
    // below leaves the padding out.
    std::vector<uint8_t> padded(u.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), u.data.data(), u.data.size());
    pkt->data = padded.data();
    pkt->size = static_cast<int>(u.data.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    // Expects a picture straight after each packet, so this works only for streams the decoder can
    // output without delay.
    EXPECT_EQ(avcodec_receive_frame(ctx, frame), 0);
    std::vector<uint8_t> packed;
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? frame->width : frame->width / 2;
      const int h = plane == 0 ? frame->height : frame->height / 2;
      for (int row = 0; row < h; ++row) {
        // linesize is the distance between rows in memory and can exceed the visible width, so
        // each row is located by it and only w bytes are taken.
        const uint8_t* src =
            frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane];
        packed.insert(packed.end(), src, src + w);
      }
    }
    pictures.push_back(std::move(packed));
    av_frame_unref(frame);
  }
  // The packet never owned the bytes: they belonged to a vector that is gone by now, so the
  // pointer is cleared before the packet is freed.
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return pictures;
}

TEST(H264SwDecoder, PackedPicturesAreTheLibrarysOwnToTheByte) {
  // 328 pixels wide gives the library's planes rows longer than the picture's (each row packed
  // on its own); 640 × 480 gives touching rows (each plane packed in one piece).
  struct Size {
    int w, h;
  };
  for (Size size : {Size{328, 200}, Size{640, 480}}) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    H264Enc enc;
    ASSERT_EQ(enc.Init(EncParam(size.w, size.h)), 1);
    std::vector<Unit> units;
    enc.SetCallback(&units, CollectUnit, 0);
    for (int i = 0; i < 6; ++i) {
      int type = i == 0 ? 0 : 1;
      enc.Control(kVCodecFrameType, &type, 0);
      std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(size.w, size.h, i);
      ASSERT_EQ(enc.DoCodec(frame.data(), static_cast<int>(frame.size()), i, 0), 1);
    }
    ASSERT_EQ(units.size(), 6u);
    std::vector<std::vector<uint8_t>> expected = LibraryPictures(units);
    ASSERT_EQ(expected.size(), units.size());
    const size_t bytes = static_cast<size_t>(size.w) * size.h * 3 / 2;
    ASSERT_EQ(expected[0].size(), bytes);

    for (int frameType : {1, 5}) {
      SCOPED_TRACE(frameType == 5 ? "delayed output" : "direct output");
      H264Dec dec;
      ASSERT_EQ(dec.Init(DecParam()), 1);
      std::vector<Picture> pictures;
      dec.SetCallback(&pictures, CollectPicture, 0);
      for (size_t i = 0; i < units.size(); ++i) {
        // Delayed output is requested with type 5 for every unit, the key frame included; direct
        // output uses the types the units were coded with.
        int type = frameType == 5 ? 5 : (i == 0 ? 0 : 1);
        dec.DoCodec(units[i].data.data(), static_cast<int>(units[i].data.size()),
                    static_cast<uint32_t>(i), type);
      }
      // Delayed output hands out each picture one call later: the last stays held.
      const size_t shift = frameType == 5 ? 1 : 0;
      ASSERT_EQ(pictures.size(), units.size() - shift);
      for (size_t i = 0; i < pictures.size(); ++i) {
        // With delayed output, picture i arrives during call i + 1 and carries that call's
        // frameArg, while its bytes are those of unit i.
        EXPECT_EQ(pictures[i].frameArg, i + shift);
        // Compared inside EXPECT_TRUE so that a mismatch prints the picture number and not two
        // whole pictures.
        EXPECT_TRUE(pictures[i].data == expected[i]) << "picture " << i;
      }
    }

    CH264Dec sync;
    ASSERT_EQ(sync.Init(DecParam()), 1);
    for (size_t i = 0; i < units.size(); ++i) {
      uint8_t* picture = nullptr;
      int length = 0;
      ASSERT_EQ(sync.DoCodec(units[i].data.data(), static_cast<int>(units[i].data.size()), &picture,
                             &length),
                1);
      // Checked before the comparison, which reads that many bytes from the expected picture.
      ASSERT_EQ(static_cast<size_t>(length), bytes);
      EXPECT_TRUE(std::equal(picture, picture + length, expected[i].begin()))
          << "synchronous picture " << i;
    }
  }
}

}  // namespace
