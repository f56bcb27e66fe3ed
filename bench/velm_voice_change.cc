// The voice changer's costs. The worst chain: pitch type 11 (three shifter instances in
// cascade at -27 % tempo), effect 14 (reverberator, ring modulator, flanger) and noise
// suppression through the 32-kHz detour, on 20-ms frames of 48 kHz stereo; its anchor is the
// same frames through three bare SoundTouch instances at the chain's settings. One formant hop
// at 48 kHz (analysis, 12 x 12 QR, resynthesis), and the QR alone against LAPACK's dhseqr on the
// same upper Hessenberg matrix. Good: the frame at most 5 ms (aim 2 ms) and at most 3x its
// anchor; the hop at most 200 µs; our QR at most 3x dhseqr.

#include <SoundTouch.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/dsp/FormantShifter.h"
#include "libVELM/VoiceChanger.h"

extern "C" {
// LAPACK: eigenvalues of an upper Hessenberg matrix (Fortran calling convention).
void dhseqr_(const char* job, const char* compz, const int* n, const int* ilo, const int* ihi,
             double* h, const int* ldh, double* wr, double* wi, double* z, const int* ldz,
             double* work, const int* lwork, int* info);
}

using namespace VELM_AACLIB_SDK;

namespace {

std::vector<std::int16_t> VoiceBenchFrame(long start, int channels) {
  std::vector<std::int16_t> x(static_cast<size_t>(960 * channels));
  for (int i = 0; i < 960; ++i) {
    const double t = static_cast<double>(start + i) * 160.0 / 48000.0;
    const auto v = static_cast<std::int16_t>(9000.0 * (2.0 * (t - std::floor(t)) - 1.0) +
                                             3000.0 * std::sin(0.07 * (start + i)));
    for (int c = 0; c < channels; ++c) x[static_cast<size_t>(i * channels + c)] = v;
  }
  return x;
}

// Three bare SoundTouch instances in cascade at the chain's settings, on the same frames.
class SoundTouchChain {
 public:
  SoundTouchChain() : a_(16 * 1920), b_(16 * 1920) {
    for (auto& s : st_) {
      s.setSampleRate(48000);
      s.setChannels(2);
      s.setTempo(0.73);
      s.setPitch(1.0);
      s.setRate(1.0);
      s.setSetting(SETTING_USE_QUICKSEEK, 0);
      s.setSetting(SETTING_USE_AA_FILTER, 1);
      s.setSetting(SETTING_SEQUENCE_MS, 40);
      s.setSetting(SETTING_SEEKWINDOW_MS, 15);
      s.setSetting(SETTING_OVERLAP_MS, 8);
    }
    for (int k = 0; k < 50; ++k) {
      const auto x = VoiceBenchFrame(k * 960L, 2);
      frames_.emplace_back(x.begin(), x.end());
      for (float& v : frames_.back()) v /= 32768.0f;
    }
  }
  void Frame() {
    const auto& in = frames_[k_++ % frames_.size()];
    st_[0].putSamples(in.data(), 960);
    unsigned got = st_[0].receiveSamples(a_.data(), 8 * 960);
    st_[1].putSamples(a_.data(), got);
    got = st_[1].receiveSamples(b_.data(), 8 * 960);
    st_[2].putSamples(b_.data(), got);
    got = st_[2].receiveSamples(a_.data(), 8 * 960);
    benchmark::DoNotOptimize(got);
  }

 private:
  soundtouch::SoundTouch st_[3];
  std::vector<std::vector<float>> frames_;
  std::vector<float> a_, b_;
  size_t k_ = 0;
};

// A block of frames through each in alternation: the machine's load moves separate runs of the
// two by more than the goal's margin.
void BM_VoiceChangeWorstChain(benchmark::State& state) {
  auto changer = std::make_unique<CVoiceChanger>();
  changer->SetVoiceChange(true, 11, 14);
  std::vector<std::vector<std::int16_t>> frames;
  for (int k = 0; k < 50; ++k) frames.push_back(VoiceBenchFrame(k * 960L, 2));
  std::vector<std::int16_t> x(1920);
  size_t k = 0;
  SoundTouchChain bare;
  bench::RunInterleaved(
      state, 0,
      [&] {
        x = frames[k++ % frames.size()];
        changer->VoiceChangeFunc(x.data(), 3840, 48000, 2, 16);
        benchmark::DoNotOptimize(x.data());
      },
      [&] { bare.Frame(); }, 5);
  bench::Versus(state, "BM_VoiceChangeSoundTouchAnchor", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_VoiceChangeWorstChain)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_VoiceChangeSoundTouchAnchor(benchmark::State& state) {
  SoundTouchChain bare;
  for (auto _ : state) bare.Frame();
}
BENCHMARK(BM_VoiceChangeSoundTouchAnchor)->Unit(benchmark::kMicrosecond);

void BM_VoiceChangeFormantHop(benchmark::State& state) {
  auto fs = std::make_unique<FormantShifter>();
  fs->rate = 48000;
  fs->frameLength = 1920;
  fs->order = 12;
  fs->mode = 1;
  FormantShifterInit(fs.get());
  std::vector<std::vector<std::int16_t>> frames;
  for (int k = 0; k < 50; ++k) frames.push_back(VoiceBenchFrame(k * 960L, 1));
  std::vector<std::int16_t> out(960);
  size_t k = 0;
  for (auto _ : state) {
    FormantShifterProcess(fs.get(), frames[k++ % frames.size()].data(), 960, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_VoiceChangeFormantHop)->Unit(benchmark::kMicrosecond);

// The companion matrix of a speech frame's order-12 prediction polynomial.
std::vector<double> VoiceBenchCompanion() {
  const auto x = VoiceBenchFrame(12345, 1);
  std::vector<float> f(960);
  for (int i = 0; i < 960; ++i) {
    f[static_cast<size_t>(i)] = static_cast<float>(
        x[static_cast<size_t>(i)] * (0.5 - 0.5 * std::cos(2 * 3.14159265 * i / 959)));
  }
  double a[13];
  FormantPredictor(f.data(), 960, 12, a);
  std::vector<double> h(144, 0.0);
  for (int j = 0; j < 12; ++j) h[static_cast<size_t>(j)] = -a[11 - j] / a[12];
  for (int i = 1; i < 12; ++i) h[static_cast<size_t>(i * 12 + i - 1)] = 1.0;
  return h;
}

void BM_VoiceChangeQr(benchmark::State& state) {
  const auto h0 = VoiceBenchCompanion();
  std::vector<double> h(144);
  double re[12], im[12];
  for (auto _ : state) {
    h = h0;
    benchmark::DoNotOptimize(HessenbergEigenvalues(h.data(), 12, 28, re, im));
  }
  bench::Versus(state, "BM_VoiceChangeQrLapackAnchor", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_VoiceChangeQr);

void BM_VoiceChangeQrLapackAnchor(benchmark::State& state) {
  const auto h0 = VoiceBenchCompanion();
  // Column-major for Fortran.
  std::vector<double> col(144), h(144);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c)
      col[static_cast<size_t>(c * 12 + r)] = h0[static_cast<size_t>(r * 12 + c)];
  }
  const int n = 12, ilo = 1, ihi = 12, ld = 12, lwork = 144;
  double wr[12], wi[12], z[1], work[144];
  int info = 0;
  for (auto _ : state) {
    h = col;
    dhseqr_("E", "N", &n, &ilo, &ihi, h.data(), &ld, wr, wi, z, &ld, work, &lwork, &info);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_VoiceChangeQrLapackAnchor);

}  // namespace
