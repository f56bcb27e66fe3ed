// The facade end to end: argument checks, formats in place, level mapping, lookup styles and the
// resource folder, green-screen rewiring, size changes and overlapping callers.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "filters/Custom/GliskBeautifyFilter.h"
#include "filters/Custom/GliskGreenScreenFilter.h"
#include "filters/Custom/GliskRGB2YUVOutput.h"
#include "filters/Custom/GliskSharpFilter.h"
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"
#include "filters/GliskFilter.h"
#include "filters/tests/glisk_test_support.h"
#include "platform/gpu/LookupFilter.h"
#include "platform/gpu/Movie.h"
#include "platform/gpu/tests/clip_writer.h"

namespace glisk {
namespace {

using testing::Bytes;
using testing::maxDiff;

// Every pixel equals its neighbours in a flat frame, so a change in the output comes from colour
// handling and not from how pixels are sampled.
Bytes flatI420(int w, int h, int y, int u, int v) {
  return testing::makeI420(
      w, h, [y](int, int) { return y; }, [u](int, int) { return u; }, [v](int, int) { return v; });
}

// Luma takes w × h bytes and the two quarter-size chroma planes add half as much: 64 × 32 gives
// 2048 + 1024 = 3072. The fixtures use even sizes so the chroma halves come out whole.
int frameSize(int w, int h) { return w * h * 3 / 2; }

TEST(GliskFacade, VersionAndClip) {
  EXPECT_EQ(GliskFilter::getVersion(), "1.2.4.10644");
  EXPECT_EQ(GliskFilter::clipValue(25, 0, 10), 10.0f);
  EXPECT_EQ(GliskFilter::clipValue(-3, 0, 10), 0.0f);
  EXPECT_EQ(GliskFilter::clipValue(7, 0, 10), 7.0f);
}

// Each row breaks one argument and keeps the rest valid, so the answer 1 can be blamed on that
// argument alone. The rows share one facade, so each row also overwrites the sizes and formats the
// one before it stored.
TEST(GliskFacade, BadArgumentsAnswerOneAndLeaveTheBuffer) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  const int w = 64, h = 32;
  const Bytes original = flatI420(w, h, 100, 110, 140);
  // Rows that leave out nullData get false, because aggregate initialisation zeroes members
  // without an initialiser.
  struct Row {
    const char* what;
    std::int64_t inType, outType;
    int size, width, height;
    bool nullData;
  };
  const Row rows[] = {
      {"width 0", 2, 2, frameSize(w, h), 0, h},
      {"height -1", 2, 2, frameSize(w, h), w, -1},
      {"in format 0", 0, 2, frameSize(w, h), w, h},
      {"out format 0", 2, 0, frameSize(w, h), w, h},
      {"in format 3", 3, 2, frameSize(w, h), w, h},
      {"out format 7", 2, 7, frameSize(w, h), w, h},
      {"null data", 2, 2, frameSize(w, h), w, h, true},
      {"negative size", 2, 2, -1, w, h},
      {"size above the frame", 2, 2, frameSize(w, h) + 1, w, h},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy for each row keeps a write made by one case from hiding in the next. In the
    // null row the buffer is never passed, so the comparison below says something only for the
    // other rows.
    Bytes data = original;
    EXPECT_EQ(filter->processData(row.nullData ? nullptr : data.data(), row.inType, row.outType,
                                  row.size, row.width, row.height),
              1);
    EXPECT_EQ(data, original);
    // The sizes and formats are stored before any check.
    EXPECT_EQ(filter->inputSize(), (platform::gpu::Size{double(row.width), double(row.height)}));
    EXPECT_EQ(filter->outputSize(), filter->inputSize());
    EXPECT_EQ(filter->inputFormat(), row.inType);
    EXPECT_EQ(filter->outputFormat(), row.outType);
  }
  // Refused formats did no GPU work: the input stage has not built a program yet.
  EXPECT_EQ(filter->yuvInput().initCountForTesting(), 0);
  // The last row stored input format 2 in the facade, yet the input stage still reports 0, so a
  // refused call does not hand its format on.
  EXPECT_EQ(filter->yuvInput().dataType(), 0);
}

// No setter is called, so this runs the default strengths. The third size repeats the first, which
// tries going back to a smaller frame as well as growing to a larger one.
TEST(GliskFacade, FlatFrameWithNothingOnComesBackAsItWas) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  struct Size {
    int w, h;
  };
  // One facade, sizes changing between calls (the smoothing switches to half size at 1280).
  for (const Size s : {Size{640, 480}, Size{1280, 720}, Size{640, 480}}) {
    SCOPED_TRACE(s.w);
    const Bytes original = flatI420(s.w, s.h, 140, 110, 150);
    Bytes data = original;
    ASSERT_EQ(filter->processData(data.data(), 2, 2, frameSize(s.w, s.h), s.w, s.h), 0);
    // The comparison spans all three planes, since the vector holds the whole frame: 460800 bytes
    // at 640 × 480.
    const auto d = maxDiff(data.data(), original.data(), original.size());
    EXPECT_LE(d.max, 2) << "at " << d.at;
  }
}

// Both strengths are at their top, level 10 mapping to 1.0. The two extremes of luma are where a
// contrast or logarithmic curve would push values out of range, so each row bounds how far Y may
// drift.
TEST(GliskFacade, BlackAndWhiteFramesSurviveFullStrength) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  filter->setBeautyLevel(10);
  filter->setWhitenessLevel(10);
  const int w = 64, h = 32;
  struct Row {
    int y;
    int minY, maxY;
  };
  for (const Row row : {Row{0, 0, 12}, Row{255, 240, 255}}) {
    SCOPED_TRACE(row.y);
    Bytes data = flatI420(w, h, row.y, 128, 128);
    ASSERT_EQ(filter->processData(data.data(), 2, 2, frameSize(w, h), w, h), 0);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_GE(data[i], row.minY) << i;
      ASSERT_LE(data[i], row.maxY) << i;
    }
    // Chroma follows the luma, so this loop covers U and V together, bytes 2048 to 3071. Neutral
    // grey must stay within 2 of 128, or the frame has picked up a tint.
    for (int i = w * h; i < frameSize(w, h); ++i) ASSERT_NEAR(data[i], 128, 2) << i;
  }
}

// Type 1 is read as interleaved chroma and type 2 written as planar, into the same buffer. U is 90
// and V is 170, so chroma left interleaved or swapped would miss the tolerance of 2 by a wide
// margin.
TEST(GliskFacade, Nv12InI420OutInPlace) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  const int w = 320, h = 240;
  const Bytes i420 = flatI420(w, h, 120, 90, 170);
  Bytes data = testing::i420ToNv12(i420, w, h);
  ASSERT_EQ(filter->processData(data.data(), 1, 2, frameSize(w, h), w, h), 0);
  const auto d = maxDiff(data.data(), i420.data(), i420.size());
  EXPECT_LE(d.max, 2) << "at " << d.at;
  // A part of the frame only: exactly `size` bytes are copied back.
  Bytes partial = testing::i420ToNv12(i420, w, h);
  const Bytes before = partial;
  // The size is w × h = 76800, the luma alone, which is valid because only negative sizes and
  // sizes above the full frame are refused.
  ASSERT_EQ(filter->processData(partial.data(), 1, 2, w * h, w, h), 0);
  // From byte 76800 on the buffer must still hold the interleaved chroma it came with; writing the
  // whole frame would have replaced it with planar data.
  EXPECT_TRUE(std::equal(before.begin() + w * h, before.end(), partial.begin() + w * h));
}

TEST(GliskFacade, LevelsMapToStrengths) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  // The float literal widens to double here. A strength kept as the double 0.35 would be about
  // 6e-9 away, far more than the four units in the last place that this check allows.
  EXPECT_DOUBLE_EQ(filter->beautyFilter().mixDegree(), 0.35f);
  struct Row {
    std::int64_t level;
    float strength;
  };
  // Levels are clamped to 0 to 10 and divided by ten: 25 gives 1.0, -3 gives 0 and 4 gives 0.4.
  // Each row expects another strength than the row before, so a setter that did nothing would be
  // caught.
  for (const Row& row : {Row{25, 1.0f}, Row{-3, 0.0f}, Row{10, 1.0f}, Row{4, 0.4f}}) {
    filter->setBeautyLevel(row.level);
    filter->setWhitenessLevel(row.level);
    filter->setFilterMixLevel(row.level);
    EXPECT_DOUBLE_EQ(filter->beautyFilter().smoothDegree(), row.strength) << row.level;
    EXPECT_DOUBLE_EQ(filter->beautyFilter().whiteDegree(), row.strength) << row.level;
    EXPECT_DOUBLE_EQ(filter->beautyFilter().mixDegree(), row.strength) << row.level;
  }
}

TEST(GliskFacade, IgnoredSettersChangeNothing) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  filter->setBeautyLevel(6);
  const int w = 320, h = 240;
  // Gradients rather than a flat frame, so that smoothing and sharpening have differences to act
  // on and a changed strength could show in the bytes.
  const Bytes frame = testing::smoothI420(w, h);
  Bytes first = frame;
  ASSERT_EQ(filter->processData(first.data(), 2, 2, frameSize(w, h), w, h), 0);
  filter->setEyeScaleLevel(9);
  filter->setFaceSlimLevel(9);
  int motionTemplate = 0;
  filter->setMotionTemplate(&motionTemplate);
  Bytes second = frame;
  ASSERT_EQ(filter->processData(second.data(), 2, 2, frameSize(w, h), w, h), 0);
  // The match is exact, with no tolerance, so it also requires that one facade gives identical
  // bytes for identical input on consecutive calls.
  EXPECT_EQ(first, second);
  EXPECT_DOUBLE_EQ(filter->beautyFilter().smoothDegree(), 0.6f);
}

TEST(GliskFacade, LookupStylesByNumber) {
  GLISK_REQUIRE_GPU();
  // The index is the style number. Types 0 and 10 have an empty name, which below means no image
  // and no lookup stage.
  const char* const names[] = {"",
                               "white.png",
                               "qingxin.png",
                               "langman.png",
                               "weimei.png",
                               "fennen.png",
                               "huaijiu.png",
                               "landiao.png",
                               "qingliang.png",
                               "rixi.png",
                               ""};
  for (int type = 0; type <= 10; ++type) {
    EXPECT_EQ(GliskFilter::filterImageName(type), names[type]) << type;
  }
  EXPECT_EQ(GliskFilter::filterImageName(-1), "");

  auto filter = GliskFilter::create();
  const std::string dir = GliskFilter::resourceDirectory();
  const auto langman = platform::gpu::Image::fromPngFile(dir + "/langman.png");
  const auto qingxin = platform::gpu::Image::fromPngFile(dir + "/qingxin.png");
  ASSERT_TRUE(langman && qingxin) << dir;
  // Guards the two checks that follow: if the images were alike, a wrong number-to-file mapping
  // would go unnoticed.
  ASSERT_NE(langman->rgba, qingxin->rgba);
  EXPECT_EQ(filter->getFilterImage(3)->rgba, langman->rgba);
  EXPECT_EQ(filter->getFilterImage(2)->rgba, qingxin->rgba);
  EXPECT_FALSE(filter->getFilterImage(0).has_value());
  EXPECT_FALSE(filter->getFilterImage(10).has_value());

  GliskBeautifyFilter& beauty = filter->beautyFilter();
  filter->setFilterType(3);
  ASSERT_NE(beauty.lookupFilter(), nullptr);
  // With a style set, the lookup becomes the last stage of the beauty chain; without one, the
  // sharpening stage is last.
  EXPECT_EQ(beauty.terminalFilter(), beauty.lookupFilter());
  const int w = 64, h = 32;
  Bytes graded = flatI420(w, h, 120, 100, 150);
  ASSERT_EQ(filter->processData(graded.data(), 2, 2, frameSize(w, h), w, h), 0);
  // Style 3 is set again before each clearing value, so both 0 and 10 have a lookup to remove.
  for (std::int64_t off : {0, 10}) {
    filter->setFilterType(3);
    filter->setFilterType(off);
    // The cast turns the concrete filter's address into its FrameOutput base, so that both
    // pointers compare as the same type.
    EXPECT_EQ(beauty.terminalFilter(),
              static_cast<platform::gpu::FrameOutput*>(&beauty.sharpenFilter()))
        << off;
    // Exactly one target shows that the output stage was moved back to the sharpening stage and
    // not attached a second time.
    ASSERT_EQ(beauty.targets().size(), 1u);
    EXPECT_EQ(beauty.targets()[0].input, &filter->yuvOutput());
  }
  Bytes plain = flatI420(w, h, 120, 100, 150);
  ASSERT_EQ(filter->processData(plain.data(), 2, 2, frameSize(w, h), w, h), 0);
  // Both frames start from the same bytes, so the gap is the lookup's doing. It must exceed 2, the
  // tolerance that ungraded flat frames are held to in these tests.
  EXPECT_GT(maxDiff(graded.data(), plain.data(), plain.size()).max, 2) << "the grade showed";

  // An image by path; a path with no image removes the lookup.
  filter->setFilterImage(dir + "/rixi.png");
  EXPECT_EQ(beauty.terminalFilter(), beauty.lookupFilter());
  filter->setFilterImage(dir + "/no-such.png");
  EXPECT_EQ(beauty.terminalFilter(),
            static_cast<platform::gpu::FrameOutput*>(&beauty.sharpenFilter()));
}

TEST(GliskFacade, ResourceFolderFromTheEnvironment) {
  GLISK_REQUIRE_GPU();
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lantrel-res-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "GliskFilterResource");
  // Read before the variable is set, so the copy and the final comparison both use the folder that
  // was in force until then.
  const std::string builtIn = GliskFilter::resourceDirectory();
  // One image is stored under another's name: style 1 asks for white.png, so getting huaijiu's
  // pixels back proves that the file came from this folder. The variable names the parent, and
  // GliskFilterResource is looked up beneath it.
  std::filesystem::copy_file(builtIn + "/huaijiu.png", root / "GliskFilterResource" / "white.png");
  ::setenv("LANTREL_FILTER_RESOURCES", root.c_str(), 1);
  // The facade is created and the image loaded while the variable is set. It is unset before the
  // first assertion, so a failure here cannot carry the override into later tests.
  auto filter = GliskFilter::create();
  const auto image = filter->getFilterImage(1);
  ::unsetenv("LANTREL_FILTER_RESOURCES");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->rgba, platform::gpu::Image::fromPngFile(builtIn + "/huaijiu.png")->rgba);
  std::filesystem::remove_all(root);
}

TEST(GliskFacade, GreenScreenSetThenClearedRestoresTheChain) {
  GLISK_REQUIRE_GPU();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lantrel-facade-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string clip = (dir / "bg.mp4").string();
  ASSERT_TRUE(platform::gpu::testing::writeTestClip(clip, 64, 36, 10, 10,
                                                    [](int, int, int, std::uint8_t rgb[3]) {
                                                      rgb[0] = 200;
                                                      rgb[1] = 40;
                                                      rgb[2] = 40;
                                                    }));
  auto filter = GliskFilter::create();
  // Puts the green-screen group between the input stage and the beauty filter; the target checks
  // below follow both links of that path.
  filter->setGreenScreenFile(clip);
  ASSERT_NE(filter->greenFilter(), nullptr);
  auto inputTargets = filter->yuvInput().targets();
  ASSERT_EQ(inputTargets.size(), 1u);
  EXPECT_NE(inputTargets[0].input, &filter->beautyFilter());
  ASSERT_EQ(filter->greenFilter()->targets().size(), 1u);
  EXPECT_EQ(filter->greenFilter()->targets()[0].input, &filter->beautyFilter());

  // A green frame comes back with the background's colour (reddish: V well above 128).
  const int w = 64, h = 32;
  // The movie must have delivered a frame before the camera frame is drawn, or there would be no
  // background colour to find.
  filter->greenFilter()->movieFilter().flushForTesting();
  Bytes green = flatI420(w, h, 150, 44, 21);  // pure green in full-range YUV
  ASSERT_EQ(filter->processData(green.data(), 2, 2, frameSize(w, h), w, h), 0);
  // The V plane starts at 2048 + 512 = 2560, so this reads column 10 of its first row. The input V
  // was 21; a background of 200, 40, 40 comes to about 208 in full-range YUV.
  EXPECT_GT(green[w * h + w * h / 4 + 10], 170) << "V of the background";

  filter->setGreenScreenFile(clip);  // replaced, not stacked
  ASSERT_EQ(filter->yuvInput().targets().size(), 1u);
  filter->setGreenScreenFile(std::nullopt);
  EXPECT_EQ(filter->greenFilter(), nullptr);
  inputTargets = filter->yuvInput().targets();
  ASSERT_EQ(inputTargets.size(), 1u);
  EXPECT_EQ(inputTargets[0].input, &filter->beautyFilter());
  ASSERT_EQ(filter->beautyFilter().targets().size(), 1u);
  EXPECT_EQ(filter->beautyFilter().targets()[0].input, &filter->yuvOutput());
  // The same green that was keyed out above must now pass through, its V still near 21, which
  // shows in the pixels as well as in the targets that keying is off.
  const Bytes original = flatI420(w, h, 150, 44, 21);
  Bytes again = original;
  ASSERT_EQ(filter->processData(again.data(), 2, 2, frameSize(w, h), w, h), 0);
  EXPECT_LE(maxDiff(again.data(), original.data(), original.size()).max, 2);
  std::filesystem::remove_all(dir);
}

// Lumas of 60 and 200 lie so far apart that a frame handed to the wrong caller, or mixed from
// both, breaks the tolerance of 2.
TEST(GliskFacade, OverlappingCallersEachGetTheirOwnFrame) {
  GLISK_REQUIRE_GPU();
  auto filter = GliskFilter::create();
  const int w = 64, h = 32;
  // Each thread has its own buffers and its own failure counter, so the facade is all they share.
  // The counters are read only after both joins.
  auto worker = [&](int y, int* failures) {
    for (int i = 0; i < 10; ++i) {
      const Bytes original = flatI420(w, h, y, 128, 128);
      Bytes data = original;
      if (filter->processData(data.data(), 2, 2, frameSize(w, h), w, h) != 0 ||
          maxDiff(data.data(), original.data(), original.size()).max > 2) {
        ++*failures;
      }
    }
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(worker, 60, &failuresA);
  std::thread b(worker, 200, &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
}

}  // namespace
}  // namespace glisk
