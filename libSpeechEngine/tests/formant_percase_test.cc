// The formant shifter: its one-hop delay on silence, the formant move of a synthetic vowel (LPC
// of the output against the input), the QR iteration's limit and fallback with its log line,
// mode 6's gain, and real speech at 44.1 and 48 kHz. Cases run in their own processes: the
// engine log is captured through its process-wide callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/dsp/FormantShifter.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::mutex g_formantLogMutex;
std::vector<std::string> g_formantLog;

void FormantCapture(const char* line) {
  std::lock_guard<std::mutex> lock(g_formantLogMutex);
  g_formantLog.emplace_back(line);
}

int FormantFailLines() {
  std::lock_guard<std::mutex> lock(g_formantLogMutex);
  return static_cast<int>(std::count_if(g_formantLog.begin(), g_formantLog.end(), [](const std::string& l) {
    return l.find("fail") != std::string::npos;
  }));
}

class FormantTest : public ::testing::Test {
 protected:
  void SetUp() override { CVELMExtLog::SetCallback(&FormantCapture); }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
};

std::unique_ptr<FormantShifter> MakeFormantShifter(int rate, int mode) {
  auto fs = std::make_unique<FormantShifter>();
  fs->rate = rate;
  fs->frameLength = static_cast<int>(static_cast<float>(rate) * 0.04f);
  fs->order = 12;
  fs->mode = mode;
  FormantShifterInit(fs.get());
  return fs;
}

std::vector<std::int16_t> FormantRun(FormantShifter* fs, const std::vector<std::int16_t>& x, int n) {
  std::vector<std::int16_t> y(x.size());
  for (size_t at = 0; at + static_cast<size_t>(n) <= x.size(); at += static_cast<size_t>(n)) {
    FormantShifterProcess(fs, x.data() + at, n, y.data() + at);
  }
  return y;
}

// A vowel at 16 kHz: a 120-Hz pulse train (or, whispered, seeded white noise) through
// resonances at the given angles (radius r).
std::vector<std::int16_t> FormantVowel(int samples, const std::vector<std::pair<double, double>>& poles,
                                double gain, bool whispered = false) {
  const auto noise = peer::audio::whiteNoise(static_cast<size_t>(samples), 7, 1000.0);
  std::vector<double> a = {1.0};
  for (const auto& [angle, r] : poles) {
    const double f[3] = {1.0, -2.0 * r * std::cos(angle), r * r};
    std::vector<double> next(a.size() + 2, 0.0);
    for (size_t i = 0; i < a.size(); ++i) {
      for (int k = 0; k < 3; ++k) next[i + static_cast<size_t>(k)] += a[i] * f[k];
    }
    a = next;
  }
  std::vector<double> y(static_cast<size_t>(samples), 0.0);
  std::vector<std::int16_t> out(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    double v = whispered ? gain * noise[static_cast<size_t>(n)] / 1000.0 : (n % 133 == 0) ? gain : 0.0;
    for (size_t k = 1; k < a.size(); ++k) {
      if (n >= static_cast<int>(k)) v -= a[k] * y[static_cast<size_t>(n) - k];
    }
    y[static_cast<size_t>(n)] = v;
    out[static_cast<size_t>(n)] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

// The poles of 1 / a(z), a[0..p], through the companion matrix and our own QR.
std::vector<std::complex<double>> FormantPoles(const double* a, int p) {
  std::vector<double> h(static_cast<size_t>(p * p), 0.0);
  for (int j = 0; j < p; ++j) h[static_cast<size_t>(j)] = -a[p - 1 - j] / a[p];
  for (int i = 1; i < p; ++i) h[static_cast<size_t>(i * p + i - 1)] = 1.0;
  std::vector<double> re(static_cast<size_t>(p)), im(static_cast<size_t>(p));
  EXPECT_TRUE(HessenbergEigenvalues(h.data(), p, 28, re.data(), im.data()));
  std::vector<std::complex<double>> poles;
  for (int i = 0; i < p; ++i) poles.push_back(1.0 / std::complex<double>(re[static_cast<size_t>(i)], im[static_cast<size_t>(i)]));
  return poles;
}

// Angles (0..pi) of the order-12 model's poles with magnitude above 0.7, from a Hann-windowed
// stretch of the signal.
std::vector<double> FormantPoleAngles(const std::vector<std::int16_t>& x, size_t from, int length) {
  std::vector<float> f(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (length - 1));
    f[static_cast<size_t>(i)] = static_cast<float>(w * x[from + static_cast<size_t>(i)]);
  }
  double a[13];
  EXPECT_TRUE(FormantPredictor(f.data(), length, 12, a));
  std::vector<double> angles;
  for (const auto& pole : FormantPoles(a, 12)) {
    if (std::abs(pole) > 0.7 && pole.imag() >= 0.0) angles.push_back(std::arg(pole));
  }
  std::sort(angles.begin(), angles.end());
  return angles;
}

double FormantNearest(const std::vector<double>& angles, double target) {
  double best = 100.0;
  for (double a : angles) {
    if (std::fabs(a - target) < std::fabs(best - target)) best = a;
  }
  return best;
}

TEST_F(FormantTest, SilencePassesOneHopLaterAfterZeros) {
  for (int n : {320, 160}) {
    const auto fs = MakeFormantShifter(16000, 3);
    ASSERT_EQ(fs->hop, 320);
    // Energy below 2 per hop: one sample of 1 in each hop, at a place of its own.
    std::vector<std::int16_t> x(320 * 12, 0);
    for (int h = 0; h < 12; ++h) x[static_cast<size_t>(h * 320 + (h * 37) % 320)] = (h % 2) ? 1 : -1;
    const auto y = FormantRun(fs.get(), x, n);
    // Until the first hop is in, and then for the hop of delay, the output is zeros.
    const int lead = 320 + (n == 160 ? 160 : 0);
    for (int i = 0; i < lead; ++i) ASSERT_EQ(y[static_cast<size_t>(i)], 0) << n << "/" << i;
    for (size_t i = static_cast<size_t>(lead); i < y.size(); ++i) {
      ASSERT_EQ(y[i], x[i - static_cast<size_t>(lead)]) << n << "/" << i;
    }
  }
  EXPECT_EQ(FormantFailLines(), 0);
}

TEST_F(FormantTest, ModeThreeRaisesBothFormantsByATenthOfARadian) {
  // Whispered, so that the harmonics do not bias the model; a long stretch for a steady model.
  const double f1 = 2.0 * std::numbers::pi * 500.0 / 16000.0;
  const double f2 = 2.0 * std::numbers::pi * 1500.0 / 16000.0;
  const double top = std::numbers::pi - 0.06;
  const auto x = FormantVowel(48000, {{f1, 0.97}, {f2, 0.96}, {top, 0.9}}, 200.0, true);
  const auto fs = MakeFormantShifter(16000, 3);
  const auto y = FormantRun(fs.get(), x, 320);
  const auto in = FormantPoleAngles(x, 8000, 32000);
  const auto out = FormantPoleAngles(y, 8000, 32000);

  const double in1 = FormantNearest(in, f1), in2 = FormantNearest(in, f2);

  EXPECT_NEAR(in1, f1, 0.03);
  EXPECT_NEAR(in2, f2, 0.03);
  EXPECT_NEAR(FormantNearest(out, in1 + 0.1) - in1, 0.10, 0.02);
  EXPECT_NEAR(FormantNearest(out, in2 + 0.1) - in2, 0.10, 0.02);
  EXPECT_NEAR(FormantNearest(in, top), top, 0.03);
  EXPECT_GT(FormantNearest(out, std::numbers::pi), std::numbers::pi - 0.12);
  EXPECT_EQ(FormantFailLines(), 0);
}

TEST_F(FormantTest, PolesNearPiStayAndOthersTurnByMode) {
  // a(z) from poles at 0.5 rad and pi - 0.05 (radius 0.9) and a real pole 0.5, order 5.
  std::vector<std::complex<double>> poles = {std::polar(0.9, 0.5), std::polar(0.9, -0.5),
                                             std::polar(0.9, std::numbers::pi - 0.05),
                                             std::polar(0.9, -(std::numbers::pi - 0.05)), {0.5, 0.0}};
  std::vector<std::complex<double>> c = {1.0};
  for (auto p : poles) {
    std::vector<std::complex<double>> next(c.size() + 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= c[i] * p;
    }
    c = next;
  }
  double a[6], moved[6], work[25];
  for (int k = 0; k < 6; ++k) a[k] = c[static_cast<size_t>(k)].real();
  struct Case {
    int mode;
    double low;  // the 0.5-rad pole afterwards
  } cases[] = {{3, 0.6}, {1, 0.75}, {6, 0.64}, {0, 0.5}};
  for (const Case& k : cases) {
    ASSERT_EQ(FormantMovePoles(a, 5, k.mode, 28, work, moved), kFormantMoved) << k.mode;
    std::vector<double> angles;
    for (const auto& pole : FormantPoles(moved, 5)) angles.push_back(std::arg(pole));
    EXPECT_NEAR(FormantNearest(angles, k.low), k.low, 1e-4) << k.mode;
    EXPECT_NEAR(FormantNearest(angles, std::numbers::pi - 0.05), std::numbers::pi - 0.05, 1e-4) << k.mode;
    EXPECT_NEAR(FormantNearest(angles, 0.0), 0.0, 1e-6) << k.mode;
  }
  // A pole outside the unit circle keeps the polynomial.
  const double unstable[3] = {1.0, -2.2, 1.21};  // double pole at 1.1
  double kept[3];
  EXPECT_EQ(FormantMovePoles(unstable, 2, 3, 28, work, kept), kFormantKeptUnstable);
  EXPECT_TRUE(std::equal(kept, kept + 3, unstable));
}

TEST_F(FormantTest, UnsettledQrLogsFailOncePerFrameAndKeepsItsPolynomial) {
  // With no iteration allowed every analysed frame fails: one line each, and the output is the
  // frame resynthesised through its own polynomial, which is what mode 0 gives.
  const double f1 = 2.0 * std::numbers::pi * 600.0 / 16000.0;
  const auto x = FormantVowel(320 * 20, {{f1, 0.95}}, 3000.0);
  const auto failing = MakeFormantShifter(16000, 3);
  failing->qrIterationLimit = 0;
  const auto plain = MakeFormantShifter(16000, 0);
  const auto y = FormantRun(failing.get(), x, 320);
  const auto z = FormantRun(plain.get(), x, 320);
  EXPECT_EQ(y, z);
  EXPECT_EQ(FormantFailLines(), 20);

  // The iteration itself settles the roots of unity (a cyclic companion matrix, where the
  // plain double shift stalls) within the limit thanks to the exceptional shifts.
  double h[144] = {};
  h[11] = 1.0;
  for (int i = 1; i < 12; ++i) h[i * 12 + i - 1] = 1.0;
  double re[12], im[12];
  ASSERT_TRUE(HessenbergEigenvalues(h, 12, 28, re, im));
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(std::hypot(re[i], im[i]), 1.0, 1e-6) << i;
  double g[144] = {};
  g[11] = 1.0;
  for (int i = 1; i < 12; ++i) g[i * 12 + i - 1] = 1.0;
  EXPECT_FALSE(HessenbergEigenvalues(g, 12, 5, re, im));
}

TEST_F(FormantTest, ModeSixIsModeOneTimesOnePointFourFiveSaturating) {
  // Both keep every frame's own polynomial (no QR iteration allowed), so the two outputs differ
  // only by mode 6's gain; the loud vowel drives it into both rails.
  const double f1 = 2.0 * std::numbers::pi * 500.0 / 16000.0;
  const auto x = FormantVowel(16000, {{f1, 0.95}}, 20000.0);
  const auto one = MakeFormantShifter(16000, 1);
  const auto six = MakeFormantShifter(16000, 6);
  one->qrIterationLimit = six->qrIterationLimit = 0;
  const auto y1 = FormantRun(one.get(), x, 320);
  const auto y6 = FormantRun(six.get(), x, 320);
  int clipped = 0;
  for (size_t i = 0; i < y1.size(); ++i) {
    const float v = static_cast<float>(y1[i]) * 1.45f;
    const std::int16_t want = v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : static_cast<std::int16_t>(v);
    ASSERT_EQ(y6[i], want) << i;
    clipped += (want == 32767 || want == -32768) ? 1 : 0;
  }
  EXPECT_GT(clipped, 0);
  EXPECT_EQ(*std::max_element(y6.begin(), y6.end()), 32767);
  EXPECT_EQ(*std::min_element(y6.begin(), y6.end()), -32768);
}

TEST_F(FormantTest, SpeechAtHighRatesRunsClean) {
  peer::audio::Samples speech;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech), "");
  speech.resize(std::min<size_t>(speech.size(), 48000 * 3));
  for (int rate : {48000, 44100}) {
    const auto x = rate == 48000 ? speech : peer::audio::resample(speech, 48000, rate);
    const auto fs = MakeFormantShifter(rate, 1);
    EXPECT_EQ(fs->framer.length, rate * 4 / 100);
    const int n = rate / 50;
    const auto y = FormantRun(fs.get(), x, n);
    double e = 0;
    for (std::int16_t v : y) e += double(v) * v;
    EXPECT_GT(e, 0.0) << rate;
  }
}

}  // namespace
