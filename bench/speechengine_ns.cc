// The noise suppressor's frame cost on 10 s of speech plus noise at 16 and 32 kHz (20-ms
// frames), beside the webrtc-audio-processing package's suppressor (high level) on the same
// audio, with µs per 10 ms of audio, SNR gain and pause attenuation as counters for both; and the
// 1024-point real FFT beside libavutil's real transform. Good: at most 30 and 60 µs per 20-ms
// frame on one core, at most twice the package's time, SNR gain within 3 dB of its figure; the
// FFT about 3-6 µs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/dsp/FftFrameProc.h"
#include "libSpeechEngine/dsp/RealFft.h"
#include "tests/peer/audio/Corpus.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

using namespace VELM_AACLIB_SDK;
namespace pa = peer::audio;

namespace {

struct NsBenchClip {
  std::string error;
  pa::Samples clean, noisy;
  pa::Segments segments;
};

// Ten seconds of the spoken corpus and the second talker with white noise at 10 dB SNR.
const NsBenchClip& NsBenchClipAt(int rate) {
  static std::map<int, NsBenchClip>* clips = new std::map<int, NsBenchClip>;
  auto it = clips->find(rate);
  if (it != clips->end()) return it->second;
  NsBenchClip& clip = (*clips)[rate];
  pa::Samples speech, talker;
  int talkerRate = 0;
  clip.error = pa::loadSpeechCorpus(&speech);
  if (clip.error.empty()) clip.error = pa::loadSecondTalker(&talker, &talkerRate);
  if (!clip.error.empty()) return clip;
  pa::Samples second = pa::resample(talker, talkerRate, 48000);
  speech.insert(speech.end(), second.begin(), second.end());
  speech.resize(48000 * 10);
  clip.clean = pa::resample(speech, 48000, rate);
  clip.segments = pa::markSegments(clip.clean, rate);
  clip.noisy =
      pa::mixAtSnr(clip.clean, clip.segments, pa::whiteNoise(clip.clean.size(), 23, 1000), 10.0);
  return clip;
}

void NsBenchReport(benchmark::State& state, const NsBenchClip& clip, const pa::Samples& out,
                   int rate) {
  const int delay = pa::delayByCrossCorrelation(clip.noisy, out, 2000);
  const size_t from = static_cast<size_t>(rate) * 2;
  const double inPause = pa::segmentLevelDb(clip.noisy, clip.segments, false, from, 0);
  const double outPause = pa::segmentLevelDb(out, clip.segments, false, from, delay);
  const double inSpeech = pa::segmentLevelDb(clip.noisy, clip.segments, true, from, 0);
  const double outSpeech = pa::segmentLevelDb(out, clip.segments, true, from, delay);
  state.counters["pause_attenuation_db"] = inPause - outPause;
  state.counters["snr_gain_db"] = (outSpeech - outPause) - (inSpeech - inPause);
}

void BM_FftFrameProcessNoiseOnly(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const NsBenchClip& clip = NsBenchClipAt(rate);
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  auto s = std::make_unique<FftFrameProc>();
  FftFrameProcInit(s.get(), rate, 20);
  const int l = s->frameLength;
  pa::Samples out(clip.noisy.size(), 0);
  for (size_t off = 0; off + l <= clip.noisy.size(); off += l) {
    FftFrameProcess(s.get(), clip.noisy.data() + off, nullptr, out.data() + off);
  }
  NsBenchReport(state, clip, out, rate);
  size_t off = 0;
  std::vector<std::int16_t> frame(l);
  for (auto _ : state) {
    if (off + l > clip.noisy.size()) off = 0;
    FftFrameProcess(s.get(), clip.noisy.data() + off, nullptr, frame.data());
    benchmark::DoNotOptimize(frame.data());
    off += l;
  }
  // Two 10-ms units per frame: the rate shown inverted is the time per 10 ms of audio.
  state.counters["per_10ms"] = benchmark::Counter(
      2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  bench::Versus(state, "BM_WebrtcNoiseSuppressionHigh");
}
BENCHMARK(BM_FftFrameProcessNoiseOnly)->Arg(16000)->Arg(32000);

void BM_WebrtcNoiseSuppressionHigh(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const NsBenchClip& clip = NsBenchClipAt(rate);
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(true);
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = rate / 100;
  const size_t l = frame.samples_per_channel_;
  pa::Samples out(clip.noisy.size(), 0);
  for (size_t off = 0; off + l <= clip.noisy.size(); off += l) {
    std::memcpy(frame.data_, clip.noisy.data() + off, l * sizeof(std::int16_t));
    apm->ProcessStream(&frame);
    std::memcpy(out.data() + off, frame.data_, l * sizeof(std::int16_t));
  }
  NsBenchReport(state, clip, out, rate);
  // Two 10-ms frames per iteration: the same 20 ms of audio as one frame of the case above.
  size_t off = 0;
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      if (off + l > clip.noisy.size()) off = 0;
      std::memcpy(frame.data_, clip.noisy.data() + off, l * sizeof(std::int16_t));
      apm->ProcessStream(&frame);
      benchmark::DoNotOptimize(frame.data_);
      off += l;
    }
  }
  state.counters["per_10ms"] = benchmark::Counter(
      2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WebrtcNoiseSuppressionHigh)->Arg(16000)->Arg(32000);

void BM_RealFft1024(benchmark::State& state) {
  auto fft = std::make_unique<FftState>();
  FftInit(fft.get(), 1024);
  std::vector<float> data(1024);
  for (int i = 0; i < 1024; ++i) data[i] = static_cast<float>((i * 37) % 101 - 50);
  for (auto _ : state) {
    RealFft(1024, 1, data.data(), fft->work, fft->twiddle);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetLabel("vs BM_AvTxRealFft1024");
}
BENCHMARK(BM_RealFft1024);

void BM_AvTxRealFft1024(benchmark::State& state) {
  AVTXContext* ctx = nullptr;
  av_tx_fn fn = nullptr;
  float scale = 1.0f;
  if (av_tx_init(&ctx, &fn, AV_TX_FLOAT_RDFT, 0, 1024, &scale, 0) < 0) {
    state.SkipWithError("av_tx_init failed");
    return;
  }
  auto* in = static_cast<float*>(av_malloc(1024 * sizeof(float)));
  auto* out = static_cast<AVComplexFloat*>(av_malloc(513 * sizeof(AVComplexFloat)));
  for (int i = 0; i < 1024; ++i) in[i] = static_cast<float>((i * 37) % 101 - 50);
  for (auto _ : state) {
    fn(ctx, out, in, sizeof(float));
    benchmark::DoNotOptimize(out);
  }
  av_free(in);
  av_free(out);
  av_tx_uninit(&ctx);
}
BENCHMARK(BM_AvTxRealFft1024);

}  // namespace
