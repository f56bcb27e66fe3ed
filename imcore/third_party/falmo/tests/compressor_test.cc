// The picture compressor: its scale rule, its two header walkers over crafted and mutated bytes,
// and whole files made here with TurboJPEG.

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"
#include "imcore/third_party/falmo/utils/PicCompressor.h"

namespace openfalmo {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::makeJpeg;

void put16(Bytes& b, uint32_t v, bool little) {
  if (little) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
  } else {
    b.push_back((v >> 8) & 0xFF);
    b.push_back(v & 0xFF);
  }
}
void put32(Bytes& b, uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little ? 8 * i : 8 * (3 - i);
    b.push_back((v >> shift) & 0xFF);
  }
}

// An APP1 "Exif" segment (marker included) whose first directory holds `entries` entries, the
// first of them the orientation tag with `type`, `count` and `value`. `countBias` lies about the
// entry count.
Bytes exifSegment(bool little, uint32_t value, uint32_t type = 3, uint32_t count = 1,
                  uint32_t countBias = 0) {
  Bytes d = {'E', 'x', 'i', 'f', 0, 0};
  if (little) {
    d.insert(d.end(), {0x49, 0x49, 0x2A, 0x00});
  } else {
    d.insert(d.end(), {0x4D, 0x4D, 0x00, 0x2A});
  }
  put32(d, 8, little);           // first directory right after the header
  put16(d, 2 + countBias, little);
  put16(d, 0x010F, little);      // a "make" entry first, ignored
  put16(d, 2, little);
  put32(d, 4, little);
  put32(d, 0, little);
  put16(d, 0x0112, little);
  put16(d, type, little);
  put32(d, count, little);
  put16(d, value, little);
  put16(d, 0, little);
  put32(d, 0, little);           // next directory: none
  Bytes seg = {0xFF, 0xE1};
  put16(seg, static_cast<uint32_t>(d.size() + 2), false);
  seg.insert(seg.end(), d.begin(), d.end());
  return seg;
}

Bytes withExif(const Bytes& jpeg, const Bytes& segment) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// SOI, then a quantisation segment of one table with `id` and the 64 zig-zag `values`.
Bytes dqtHeader(uint8_t id, const std::vector<uint8_t>& values, uint32_t lengthOverride = 0) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xDB};
  put16(b, lengthOverride ? lengthOverride : 67, false);
  b.push_back(id);
  b.insert(b.end(), values.begin(), values.end());
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02});
  return b;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/falmo_compress_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const Bytes& b) const {
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return file(name);
  }

 private:
  std::string path_;
};

struct Dims {
  int w = 0, h = 0;
};
Dims dimsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle dec = tjInitDecompress();
  Dims d;
  int sub = 0, cs = 0;
  if (b.empty() || tjDecompressHeader3(dec, b.data(), b.size(), &d.w, &d.h, &sub, &cs) != 0) {
    d = {};
  }
  tjDestroy(dec);
  return d;
}

TEST(FalmoCompressor, ScaleRule) {
  struct Row {
    uint32_t w, h;
    int q;
    uint32_t level;
    int code;
    uint32_t outW, outH;
  };
  const Row rows[] = {
      {4000, 3000, 100, 1, 0, 1000, 750},  // 2/8 is the first eighth to reach 960
      {4000, 3000, 50, 1, 0, 1000, 750},   // whatever the quality
      {7681, 7681, 90, 1, 0, 961, 961},    // 1/8 reaches 960; sizes round up
      {1000, 800, 90, 1, 0, 1000, 800},    // only 8/8 reaches: kept when high
      {1000, 800, 60, 1, -105, 0, 0},
      {800, 600, 90, 1, 0, 800, 600},
      {800, 600, 50, 1, -101, 0, 0},
      {5000, 1000, 90, 1, 0, 5000, 1000},  // a panorama is never scaled
      {5000, 1000, 50, 1, -103, 0, 0},
      {1500, 1000, 90, 2, 0, 1500, 1000},  // level 2, 961..1919 px: full size when high
      {1500, 1000, 70, 2, -105, 0, 0},     // and refused otherwise
      {4000, 3000, 90, 2, 0, 2000, 1500},
  };
  for (const Row& r : rows) {
    const auto c = compress::chooseScale(r.w, r.h, r.q, r.level);
    EXPECT_EQ(c.code, r.code) << r.w << "x" << r.h << " q" << r.q << " l" << r.level;
    if (r.code == 0) {
      EXPECT_EQ(c.width, r.outW) << r.w << "x" << r.h;
      EXPECT_EQ(c.height, r.outH) << r.w << "x" << r.h;
    }
  }
}

TEST(FalmoCompressor, QualityEstimateOverCraftedHeaders) {
  const std::vector<uint8_t> ones(64, 1);
  EXPECT_EQ(compress::estimateQuality(dqtHeader(0, ones).data(), dqtHeader(0, ones).size()), 100);

  const Bytes scanFirst = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00};
  EXPECT_EQ(compress::estimateQuality(scanFirst.data(), scanFirst.size()), -2);

  const Bytes badLength = dqtHeader(0, ones, 66);
  EXPECT_EQ(compress::estimateQuality(badLength.data(), badLength.size()), -6);
  Bytes reallyZero = dqtHeader(0, ones);
  reallyZero[4] = reallyZero[5] = 0;
  EXPECT_EQ(compress::estimateQuality(reallyZero.data(), reallyZero.size()), -6);

  const Bytes highId = dqtHeader(0x81, ones);
  EXPECT_EQ(compress::estimateQuality(highId.data(), highId.size()), -4);

  Bytes noMarker = dqtHeader(0, ones);
  noMarker[2] = 0x00;
  EXPECT_EQ(compress::estimateQuality(noMarker.data(), noMarker.size()), -1);

  // Real encoder tables land on the quality they were made with.
  for (int q : {50, 70, 90}) {
    const Bytes j = makeJpeg(64, 64, q);
    EXPECT_NEAR(compress::estimateQuality(j.data(), j.size()), q, 1) << q;
  }
}

TEST(FalmoCompressor, ExifWalkerBothByteOrdersAndBounds) {
  const Bytes base = makeJpeg(32, 32, 80);
  for (bool little : {true, false}) {
    const Bytes six = withExif(base, exifSegment(little, 6));
    EXPECT_EQ(compress::exifOrientation(six.data(), six.size()), 6) << little;
    const Bytes nine = withExif(base, exifSegment(little, 9));
    EXPECT_EQ(compress::exifOrientation(nine.data(), nine.size()), 0) << little;
    const Bytes wrongType = withExif(base, exifSegment(little, 6, 4));
    EXPECT_EQ(compress::exifOrientation(wrongType.data(), wrongType.size()), 0) << little;
    const Bytes pastSegment = withExif(base, exifSegment(little, 6, 3, 1, 40));
    EXPECT_EQ(compress::exifOrientation(pastSegment.data(), pastSegment.size()), 0) << little;
  }
  EXPECT_EQ(compress::exifOrientation(base.data(), base.size()), 0);
}

TEST(FalmoCompressor, SeededMutationsStayInBounds) {
  // Each input lives in a buffer of exactly its size, so a read past it trips the sanitizer.
  const Bytes seeds[] = {withExif(makeJpeg(16, 16, 90), exifSegment(true, 6)),
                         withExif(makeJpeg(16, 16, 40), exifSegment(false, 3)),
                         dqtHeader(0, std::vector<uint8_t>(64, 7))};
  std::mt19937 rng(93);
  for (const Bytes& seed : seeds) {
    for (size_t cut = 0; cut <= std::min<size_t>(seed.size(), 400); ++cut) {
      const Bytes b(seed.begin(), seed.begin() + static_cast<long>(cut));
      const int q = compress::estimateQuality(b.data(), b.size());
      EXPECT_LE(q, 100);
      const int o = compress::exifOrientation(b.data(), b.size());
      EXPECT_TRUE(o >= 0 && o <= 8);
    }
    for (int round = 0; round < 2000; ++round) {
      Bytes b = seed;
      const size_t head = std::min<size_t>(b.size(), 200);
      for (int k = 0; k < 4; ++k) b[rng() % head] = static_cast<uint8_t>(rng());
      const int q = compress::estimateQuality(b.data(), b.size());
      EXPECT_LE(q, 100);
      const int o = compress::exifOrientation(b.data(), b.size());
      EXPECT_TRUE(o >= 0 && o <= 8);
    }
  }
}

class FalmoCompressFiles : public ::testing::Test {
 protected:
  int run(const Bytes& source, uint32_t level, uint64_t lenBias = 0) {
    const std::string src = dir_.write("src.jpg", source);
    return compressJpegFile(src.c_str(), source.size() + lenBias, level, dst().c_str());
  }
  std::string dst() const { return dir_.file("dst.jpg"); }
  TempDir dir_;
};

TEST_F(FalmoCompressFiles, RecompressesScalesAndRotates) {
  ::testing::internal::CaptureStdout();
  const int plain = run(makeJpeg(2000, 1500, 90), 1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(plain, 0) << getCompressError();
  EXPECT_EQ(dimsOf(dst()).w, 1000);
  EXPECT_EQ(dimsOf(dst()).h, 750);
  std::filesystem::remove(dst());

  EXPECT_EQ(run(withExif(makeJpeg(2000, 1500, 90), exifSegment(false, 6)), 1), 0)
      << getCompressError();
  // Turned upright; the lossless turn trims the partial block row (750 is not a multiple of 16).
  const Dims rotated = dimsOf(dst());
  EXPECT_EQ(rotated.h, 1000);
  EXPECT_EQ(rotated.w, 736);
}

TEST_F(FalmoCompressFiles, RefusalsAndFailuresWriteNothing) {
  struct Row {
    Bytes source;
    uint64_t lenBias;
    int code;
    const char* text;
  };
  Bytes huge = makeJpeg(16, 16, 90);
  // The frame header's height and width (SOF0 after its marker, length and precision).
  for (size_t i = 2; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA;  // 60000 = 0xEA60
      huge[i + 6] = 0x60;
      huge[i + 7] = 0xEA;
      huge[i + 8] = 0x60;
      break;
    }
  }
  const Row rows[] = {
      {makeJpeg(800, 600, 50), 0, -101, "Don't need to compress\n"},
      {makeJpeg(1000, 800, 60), 0, -105, "Don't need to compress \n"},
      {makeJpeg(400, 80, 50), 0, -101, "Don't need to compress\n"},
      {makeJpeg(64, 64, 90), 1, -9, "Error: fread file failed\n"},
      {Bytes(300, 0x5A), 0, -11, "Error: Decompress Head Failed"},
      {huge, 0, -13, "over the limit"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run(r.source, 1, r.lenBias), r.code) << r.text;
    EXPECT_NE(std::string(getCompressError()).find(r.text), std::string::npos)
        << getCompressError();
    EXPECT_FALSE(std::filesystem::exists(dst())) << r.text;
  }
  EXPECT_EQ(compressJpegFile(nullptr, 1, 1, dst().c_str()), -1);
  EXPECT_EQ(compressJpegFile(dir_.file("missing.jpg").c_str(), 1, 1, dst().c_str()), -5);
  const std::string src = dir_.write("ok.jpg", makeJpeg(2000, 1500, 90));
  EXPECT_EQ(compressJpegFile(src.c_str(), std::filesystem::file_size(src), 1,
                             dir_.file("no/such/dir.jpg").c_str()),
            -21);
}

TEST_F(FalmoCompressFiles, SuccessKeepsTheLastFailureText) {
  EXPECT_EQ(run(makeJpeg(800, 600, 50), 1), -101);
  EXPECT_EQ(run(makeJpeg(1200, 900, 90), 1), 0);
  EXPECT_STREQ(getCompressError(), "Don't need to compress\n");
}

}  // namespace
}  // namespace openfalmo
