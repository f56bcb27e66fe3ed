// The engine's PCM converter on the mixer's most common hop: 48000 Hz stereo to 16000 Hz mono,
// one 20-ms frame per call (channels averaged, then the speech resampler). Good: under 30 µs a
// frame. Anchor: libswresample's swr_convert on the same frames and formats (goal: within 4× of
// it; its default filter is shorter).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/BenchSupport.h"
#include "libSpeechEngine/PCMFormatConvert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

std::vector<std::int16_t> ConvertBenchFrame() {
  std::vector<std::int16_t> frame(960 * 2);
  for (int i = 0; i < 960; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(i * 0.13) + 3000 * std::sin(i * 0.71));
    frame[2 * i] = v;
    frame[2 * i + 1] = static_cast<std::int16_t>(-v / 2);
  }
  return frame;
}

void convert_48k_stereo_to_16k_mono(benchmark::State& state) {
  VELM_AACLIB_SDK::CPCMFormatConvert conv;
  conv.SetFormat(48000, 2, 16000, 1);
  const auto frame = ConvertBenchFrame();
  std::vector<std::uint8_t> out(640 * 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(conv.Convert(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                          static_cast<int>(frame.size() * 2), out.data(),
                                          static_cast<int>(out.size())));
  }
  bench::Versus(state, "swr_48k_stereo_to_16k_mono", false);
}
BENCHMARK(convert_48k_stereo_to_16k_mono)->Unit(benchmark::kMicrosecond);

void swr_48k_stereo_to_16k_mono(benchmark::State& state) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 16000, &stereo, AV_SAMPLE_FMT_S16, 48000, 0,
                      nullptr);
  swr_init(swr);
  const auto frame = ConvertBenchFrame();
  std::vector<std::int16_t> out(640);
  for (auto _ : state) {
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(frame.data())};
    std::uint8_t* o[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
    benchmark::DoNotOptimize(swr_convert(swr, o, 640, in, 960));
  }
  swr_free(&swr);
}
BENCHMARK(swr_48k_stereo_to_16k_mono)->Unit(benchmark::kMicrosecond);

}  // namespace
