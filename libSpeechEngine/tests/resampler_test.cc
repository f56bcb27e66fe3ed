// The sample-rate converter: kernels, block independence, stereo and alias suppression.

#include "libSpeechEngine/dsp/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace VELM_AACLIB_SDK;

namespace {

// Sets the fields first and calls ResamplerInit last, because the factors and the filter are
// derived from them. The object then carries its history from one Convert call to the next.
std::unique_ptr<Resampler> MakeResampler(int in, int out, int quality, int channels = 1,
                                         int order = 10, int plain = 0) {
  auto r = std::make_unique<Resampler>();
  r->inputRate = in;
  r->outputRate = out;
  r->quality = quality;
  r->channels = channels;
  r->order = order;
  r->plainDecimation = plain;
  ResamplerInit(r.get());
  return r;
}

std::vector<std::int16_t> Convert(Resampler* r, const std::vector<std::int16_t>& in) {
  // Room for the longest result. The division is an integer one, so the + 1 covers the lost
  // fraction: 44100 to 48000 has factors 160 and 147, which gives 2 places per input sample, and
  // the 8 covers very short blocks.
  std::vector<std::int16_t> out(in.size() * (r->upFactor / r->downFactor + 1) + 8);
  // ResamplerProcess has to overwrite this; a count left at -1 would make the resize below throw.
  int n = -1;
  ResamplerProcess(r, in.data(), static_cast<int>(in.size()), out.data(), &n);
  out.resize(n);
  return out;
}

// Level of everything but a tone at `hz`, relative to the tone, in dB (least-squares fit).
double ToneToRestDb(const std::vector<std::int16_t>& x, int from, double hz, int rate) {
  // Sums for fitting a * sin + b * cos to the samples. Both parts are fitted, so the converter's
  // delay and gain do not count as error; the caller uses from to skip the filter's start.
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < x.size(); ++i) {
    const double p = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double s = std::sin(p), c = std::cos(p);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  // Solves the two normal equations by Cramer's rule; det is zero when there are too few samples
  // to tell sine from cosine.
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double tone = 0, rest = 0;
  for (size_t i = from; i < x.size(); ++i) {
    const double p = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double fit = a * std::sin(p) + b * std::cos(p);
    tone += fit * fit;
    rest += (x[i] - fit) * (x[i] - fit);
  }
  // The lower bound avoids dividing by zero when the fit is perfect.
  return 10 * std::log10(tone / std::max(rest, 1e-9));
}

}  // namespace

// The factors are the rates divided by their greatest common divisor: 16000 gives 1 and 3, and 100
// gives 320 and 441. Plain decimation keeps every third sample unfiltered and counts on across
// blocks: after index 9 the next is 12, which is index 2 of the second block.
TEST(ResamplerTest, FactorsAndPlainDecimationAcrossBlocks) {
  auto r = MakeResampler(48000, 16000, 0, 1, 10, 1);
  EXPECT_EQ(r->upFactor, 1);
  EXPECT_EQ(r->downFactor, 3);
  std::vector<std::int16_t> first = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Convert(r.get(), first), (std::vector<std::int16_t>{0, 3, 6, 9}));
  std::vector<std::int16_t> second = {10, 11, 12, 13, 14, 15};
  EXPECT_EQ(Convert(r.get(), second), (std::vector<std::int16_t>{12, 15})) << "starts at index 2";
  auto odd = MakeResampler(44100, 32000, 0);
  EXPECT_EQ(odd->upFactor, 320);
  EXPECT_EQ(odd->downFactor, 441);
}

TEST(ResamplerTest, UpByThreeSettlesToTheConstant) {
  auto r = MakeResampler(16000, 48000, 0);
  std::vector<std::int16_t> in(1600, 10000);
  std::vector<std::int16_t> out = Convert(r.get(), in);
  ASSERT_EQ(out.size(), 4800u);
  // The first 3000 outputs are left out while the filter fills with the constant; the tolerance of
  // 2 allows for rounding.
  for (size_t i = 3000; i < out.size(); ++i) ASSERT_NEAR(out[i], 10000, 2) << i;
}

TEST(ResamplerTest, LinearPositionsAndEqualRates) {
  auto up = MakeResampler(8000, 16000, 5);
  std::vector<std::int16_t> in = {100, 200, 300};
  // Interpolation starts from a zero before the first input, so the output lags by one input
  // sample: 50 lies halfway between that zero and 100, and the last input, 300, is not reached
  // yet.
  EXPECT_EQ(Convert(up.get(), in), (std::vector<std::int16_t>{0, 50, 100, 150, 200, 250}));
  auto same = MakeResampler(16000, 16000, 5);
  EXPECT_EQ(Convert(same.get(), in), (std::vector<std::int16_t>{0, 100, 200}));
  // The 300 held back from the previous block comes out first, and the 400 now waits in its place.
  EXPECT_EQ(Convert(same.get(), {400}), (std::vector<std::int16_t>{300}));
}

// Lengths count the samples of both channels: 4 in (2 frames) become 8 out (4 frames), and each
// channel is interpolated from its own history.
TEST(ResamplerTest, StereoReportsBothChannels) {
  auto r = MakeResampler(8000, 16000, 5, 2);
  std::vector<std::int16_t> in = {100, -100, 200, -200};
  std::vector<std::int16_t> out = Convert(r.get(), in);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0, 50, -50, 100, -100, 150, -150}));
  // Changed after initialisation, so this tests the check made while processing. The count keeps
  // its old value here, unlike the refused configurations below, which report 0.
  r->channels = 3;
  int n = -7;
  std::vector<std::int16_t> o(16);
  ResamplerProcess(r.get(), in.data(), 4, o.data(), &n);
  EXPECT_EQ(n, -7) << "other channel counts do nothing";
}

// Covers qualities 0 to 5 with rates going up, down and by uneven ratios. Blocks of 1 to 700
// samples include some too short to yield any output, so the filter history and the position must
// both survive such calls.
TEST(ResamplerTest, BlocksOfAnySizeGiveTheOneBlockOutput) {
  std::mt19937 rng(112);
  std::uniform_int_distribution<int> sample(-20000, 20000), size(1, 700);
  std::vector<std::int16_t> in(8000);
  for (auto& v : in) v = static_cast<std::int16_t>(sample(rng));
  struct Config {
    int from, to, quality;
  } configs[] = {{48000, 16000, 0}, {16000, 48000, 0}, {44100, 32000, 0}, {48000, 16000, 1},
                 {8000, 16000, 2},  {44100, 48000, 3}, {48000, 44100, 4}, {16000, 8000, 5}};
  for (const Config& c : configs) {
    auto whole = MakeResampler(c.from, c.to, c.quality);
    auto pieces = MakeResampler(c.from, c.to, c.quality);
    const std::vector<std::int16_t> expected = Convert(whole.get(), in);
    std::vector<std::int16_t> got;
    for (size_t off = 0; off < in.size();) {
      // The last piece is cut to what is left, so both converters see exactly the same input.
      const size_t n = std::min<size_t>(size(rng), in.size() - off);
      std::vector<std::int16_t> part(in.begin() + off, in.begin() + off + n);
      std::vector<std::int16_t> out = Convert(pieces.get(), part);
      got.insert(got.end(), out.begin(), out.end());
      off += n;
    }
    EXPECT_EQ(got, expected) << c.from << " to " << c.to << " quality " << c.quality;
  }
}

TEST(ResamplerTest, ToneKeepsSeventyDecibelsOverAliasing) {
  struct Config {
    int from, to;
  } configs[] = {{48000, 16000}, {44100, 32000}};
  for (const Config& c : configs) {
    auto r = MakeResampler(c.from, c.to, 0);
    std::vector<std::int16_t> in(c.from);  // one second
    for (int i = 0; i < c.from; ++i) {
      in[i] =
          static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000.0 * i / c.from));
    }
    std::vector<std::int16_t> out = Convert(r.get(), in);
    // Measures after the first tenth of a second, past the filter's start. 70 dB means that the
    // tone has ten million times the energy of everything else.
    const double db = ToneToRestDb(out, c.to / 10, 1000.0, c.to);
    RecordProperty(("tone_to_rest_db_" + std::to_string(c.from)).c_str(), std::to_string(db));
    EXPECT_GE(db, 70.0) << c.from << " to " << c.to;
  }
}

TEST(ResamplerTest, RefusedConfigurationsYieldNothing) {
  // With either of these orders the converter must still write the count, replacing the -1 with 0.
  for (int order : {11, 82}) {
    auto r = MakeResampler(48000, 16000, 0, 1, order);
    std::vector<std::int16_t> in(100, 5), out(100);
    int n = -1;
    ResamplerProcess(r.get(), in.data(), 100, out.data(), &n);
    EXPECT_EQ(n, 0) << order;
  }
  // The two rates have no common divisor above 1, so the up factor stays at 44099.
  auto tooFine = MakeResampler(44100, 44099, 5);  // L = 44099 phases
  std::vector<std::int16_t> in(100, 5), out(200);
  int n = -1;
  ResamplerProcess(tooFine.get(), in.data(), 100, out.data(), &n);
  EXPECT_EQ(n, 0);
}
