// The echo canceller's cost: Aecmaec_BufferFarend + Aecmaec_Process per 20-ms call (48 kHz
// capture, 32-kHz band, echo cancellation and noise suppression on) and at 16 kHz, on recorded
// speech through a loudspeaker-to-microphone path (120-ms bulk delay, a 20-ms decaying impulse
// response at -6 dB, microphone noise at -65 dBFS), with µs per 10 ms of audio and ERLE (from
// 3 s on) and the near talker's level in double talk as counters; the adaptive-filter block
// alone and the fingerprint detector's block step with the long setting. Anchors: the
// webrtc-audio-processing package's echo canceller (given the true delay) at 16 and 48 kHz and its
// mobile canceller at 16 kHz on the same path, at the same rate. Good: at most 1 ms per 20-ms call
// (aim 0.3 ms), the filter block at most 15 µs; ERLE no worse than the mobile canceller's minus 3
// dB, time at most the full canceller's at the same rate; the fingerprint search at most 10 µs per
// hop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/aecmaec/AecmDelay.h"
#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/aecmaec/BlockAdaptiveFilter.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/EchoPath.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

using namespace VELM_AACLIB_SDK;
namespace pa = peer::audio;

namespace {

struct AecBenchClip {
  std::string error;
  pa::Samples far, near;
  pa::Samples talker, nearDoubleTalk;  // the second talker, and the microphone with it added
};

// Ten seconds of the corpus as far end through the simulated echo path (120 ms, a 20-ms response
// at -6 dB, microphone noise at -65 dBFS).
const AecBenchClip& AecBenchClipAt(int rate) {
  static std::map<int, AecBenchClip>* clips = new std::map<int, AecBenchClip>;
  auto it = clips->find(rate);
  if (it != clips->end()) return it->second;
  AecBenchClip& clip = (*clips)[rate];
  pa::Samples speech;
  clip.error = pa::loadSpeechCorpus(&speech);
  if (!clip.error.empty()) return clip;
  speech.resize(48000 * 10);
  clip.far = pa::resample(speech, 48000, rate);
  pa::EchoPathSettings settings;
  settings.rate = rate;
  settings.seed = 31337;
  pa::EchoPath path(settings);
  clip.near = path.process(clip.far, {});
  pa::Samples talker;
  int talkerRate = 0;
  clip.error = pa::loadSecondTalker(&talker, &talkerRate);
  if (!clip.error.empty()) return clip;
  clip.talker = pa::resample(talker, talkerRate, rate);
  clip.talker.resize(clip.far.size(), 0);
  pa::EchoPath pathDt(settings);
  clip.nearDoubleTalk = pathDt.process(clip.far, clip.talker);
  return clip;
}

double AecBenchErle(const AecBenchClip& clip, const pa::Samples& out, int rate) {
  double in = 0, res = 0;
  for (std::size_t i = static_cast<std::size_t>(rate) * 3; i < out.size(); ++i) {
    in += double(clip.near[i]) * clip.near[i];
    res += double(out[i]) * out[i];
  }
  return 10 * std::log10((in + 1) / (res + 1));
}

// The near talker's part of a double-talk output: its projection at the processing delay
// against the talker's own level, in dB.
double AecBenchDoubleTalkDb(const AecBenchClip& clip, const pa::Samples& out, int rate) {
  const int lag =
      pa::delayByCrossCorrelation(clip.talker, out, rate / 20, static_cast<std::size_t>(rate) * 3);
  double cross = 0, e = 0;
  for (std::size_t i = 0; i + lag < out.size() && i < clip.talker.size(); ++i) {
    cross += double(out[i + lag]) * clip.talker[i];
    e += double(clip.talker[i]) * clip.talker[i];
  }
  return 20 * std::log10(std::fabs(cross) / (e + 1) + 1e-9);
}

// The package's canceller on 10-ms frames at `rate`, with noise suppression as the product's
// call has it: full (given the true delay; at 48 kHz it splits bands as the product's does) or
// mobile.
class WebrtcCanceller {
 public:
  WebrtcCanceller(int rate, bool mobile)
      : apm_(webrtc::AudioProcessing::Create()), l_(static_cast<std::size_t>(rate) / 100) {
    if (mobile) {
      apm_->echo_control_mobile()->Enable(true);
    } else {
      apm_->echo_cancellation()->Enable(true);
    }
    apm_->noise_suppression()->Enable(true);
    for (webrtc::AudioFrame* f : {&near_, &far_}) {
      f->sample_rate_hz_ = rate;
      f->num_channels_ = 1;
      f->samples_per_channel_ = l_;
    }
  }
  std::size_t frameSamples() const { return l_; }
  void Step(const std::int16_t* far, const std::int16_t* near, std::int16_t* out) {
    std::memcpy(far_.data_, far, l_ * sizeof(std::int16_t));
    apm_->AnalyzeReverseStream(&far_);
    std::memcpy(near_.data_, near, l_ * sizeof(std::int16_t));
    apm_->set_stream_delay_ms(120);
    apm_->ProcessStream(&near_);
    std::memcpy(out, near_.data_, l_ * sizeof(std::int16_t));
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::size_t l_;
  webrtc::AudioFrame near_, far_;
};

void BM_AecmaecCall(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const AecBenchClip& clip = AecBenchClipAt(rate);
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  std::int32_t status = 0;
  std::unique_ptr<AecmaecInstance, void (*)(AecmaecInstance*)> aec(Aecmaec_Create(&status, 0),
                                                                   &Aecmaec_Free);
  Aecmaec_Init(aec.get(), rate, rate, rate, 1);
  const std::size_t l = static_cast<std::size_t>(rate) / 50;
  pa::Samples out(clip.near.size(), 0);
  std::int32_t outCount = 0, flag = 0;
  for (std::size_t off = 0; off + l <= clip.near.size(); off += l) {
    Aecmaec_BufferFarend(aec.get(), clip.far.data() + off, static_cast<std::int16_t>(l));
    Aecmaec_Process(aec.get(), clip.near.data() + off, static_cast<std::int16_t>(l),
                    out.data() + off, &outCount, &flag, 1, 1);
  }
  state.counters["erle_db"] = AecBenchErle(clip, out, rate);
  {
    std::unique_ptr<AecmaecInstance, void (*)(AecmaecInstance*)> dt(Aecmaec_Create(&status, 0),
                                                                    &Aecmaec_Free);
    Aecmaec_Init(dt.get(), rate, rate, rate, 1);
    pa::Samples dtOut(clip.near.size(), 0);
    for (std::size_t off = 0; off + l <= clip.near.size(); off += l) {
      Aecmaec_BufferFarend(dt.get(), clip.far.data() + off, static_cast<std::int16_t>(l));
      Aecmaec_Process(dt.get(), clip.nearDoubleTalk.data() + off, static_cast<std::int16_t>(l),
                      dtOut.data() + off, &outCount, &flag, 1, 1);
    }
    state.counters["double_talk_near_db"] = AecBenchDoubleTalkDb(clip, dtOut, rate);
  }
  // 20 ms of audio through the canceller, then the same 20 ms through the package's full
  // canceller at the same rate (the anchor), in alternation a block at a time: the two are
  // close, and the machine's load moves separate runs further apart than they differ.
  WebrtcCanceller bare(rate, false);
  const std::size_t bl = bare.frameSamples();
  std::vector<std::int16_t> frame(l), bareFrame(bl);
  std::size_t off = 0, bareOff = 0;
  bench::RunInterleaved(
      state, 0,
      [&] {
        if (off + l > clip.near.size()) off = 0;
        Aecmaec_BufferFarend(aec.get(), clip.far.data() + off, static_cast<std::int16_t>(l));
        Aecmaec_Process(aec.get(), clip.near.data() + off, static_cast<std::int16_t>(l),
                        frame.data(), &outCount, &flag, 1, 1);
        benchmark::DoNotOptimize(frame.data());
        off += l;
      },
      [&] {
        for (int half = 0; half < 2; ++half) {
          if (bareOff + bl > clip.near.size()) bareOff = 0;
          bare.Step(clip.far.data() + bareOff, clip.near.data() + bareOff, bareFrame.data());
          benchmark::DoNotOptimize(bareFrame.data());
          bareOff += bl;
        }
      },
      5);
  state.counters["per_10ms"] = benchmark::Counter(
      2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Both run 20 ms of audio per call.
  bench::Versus(state, "BM_WebrtcEchoCancellation/0/" + std::to_string(rate), false);
  bench::Goal(state, 1.0);
}
BENCHMARK(BM_AecmaecCall)
    ->Arg(48000)
    ->Arg(16000)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AecFilterBlock(benchmark::State& state) {
  auto filter = std::make_unique<BlockAdaptiveFilter>();
  std::int32_t status = 0;
  AecmaecInstance* inst = Aecmaec_Create(&status, 0);
  Aecmaec_Init(inst, 16000, 16000, 16000, 0);
  *filter = *inst->filter;
  Aecmaec_Free(inst);
  std::int16_t near[64], far[64], o[64], echo[64];
  for (int i = 0; i < 64; ++i) {
    far[i] = static_cast<std::int16_t>((i * 7919) % 16001 - 8000);
    near[i] = static_cast<std::int16_t>(far[(i + 60) % 64] / 3);
  }
  for (auto _ : state) {
    BlockAdaptiveFilterProcess(filter.get(), near, far, o, echo);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_AecFilterBlock);

// The fingerprint detector's step per 64-sample block with the long setting once a delay is
// found (window 26 hops over 155 + 26 far fingerprints); a hop completes every 185/64 blocks at
// 16 kHz, so per hop = the mean per block x 2.89 (analysis of every block, search at hops).
void BM_FingerprintSearch(benchmark::State& state) {
  std::int32_t status = 0;
  std::unique_ptr<AecmaecInstance, void (*)(AecmaecInstance*)> aec(Aecmaec_Create(&status, 1),
                                                                   &Aecmaec_Free);
  Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1);
  FingerprintDelayDetector* f = aec->canceller->core->fingerprint;
  std::int16_t far[64], near[64];
  std::uint32_t seed = 9;
  auto fill = [&] {
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1664525u + 1013904223u;
      far[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 16001) - 8000);
      near[i] = static_cast<std::int16_t>(far[i] / 2);
    }
  };
  for (int b = 0; b < 2000; ++b) {
    fill();
    FingerprintDelayDetect(f, far, near);
  }
  state.counters["window"] = f->window;
  state.counters["far_fingerprints"] = f->farCount;
  for (auto _ : state) {
    FingerprintDelayDetect(f, far, near);
    benchmark::DoNotOptimize(f->currentDelay);
  }
  state.counters["per_hop"] = benchmark::Counter(
      64.0 / 185.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FingerprintSearch);

// The package's cancellers at the given rate: full (mobile = 0) and mobile (1, 16 kHz only).
void BM_WebrtcEchoCancellation(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(1));
  const bool mobile = state.range(0) == 1;
  const AecBenchClip& clip = AecBenchClipAt(rate);
  if (!clip.error.empty()) {
    state.SkipWithError(clip.error.c_str());
    return;
  }
  WebrtcCanceller apm(rate, mobile);
  const std::size_t l = apm.frameSamples();
  pa::Samples out(clip.near.size(), 0);
  for (std::size_t off = 0; off + l <= clip.near.size(); off += l) {
    apm.Step(clip.far.data() + off, clip.near.data() + off, out.data() + off);
  }
  state.counters["erle_db"] = AecBenchErle(clip, out, rate);
  {
    WebrtcCanceller dt(rate, mobile);
    pa::Samples dtOut(clip.near.size(), 0);
    for (std::size_t off = 0; off + l <= clip.near.size(); off += l) {
      dt.Step(clip.far.data() + off, clip.nearDoubleTalk.data() + off, dtOut.data() + off);
    }
    state.counters["double_talk_near_db"] = AecBenchDoubleTalkDb(clip, dtOut, rate);
  }
  std::vector<std::int16_t> frame(l);
  std::size_t off = 0;
  for (auto _ : state) {
    for (int half = 0; half < 2; ++half) {
      if (off + l > clip.near.size()) off = 0;
      apm.Step(clip.far.data() + off, clip.near.data() + off, frame.data());
      benchmark::DoNotOptimize(frame.data());
      off += l;
    }
  }
  state.counters["per_10ms"] = benchmark::Counter(
      2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WebrtcEchoCancellation)->Args({0, 16000})->Args({1, 16000})->Args({0, 48000});

}  // namespace
