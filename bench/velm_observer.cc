// The data observer's costs: one pump tick with five sources of three callbacks each (the pull
// sources 1 and 3 converting their callbacks' 48 kHz stereo frames to 16 kHz mono, the push
// sources 0, 2 and 4 at 16 kHz mono fed one 48 kHz stereo frame each, converted on the way in),
// and one frame through WriteSrcRingBuf and ReadSrcRingBuf in the source's own format. Anchors:
// the same 15 conversions through libswresample's swr_convert, and one frame memcpy'd into and
// out of a mutex-guarded buffer. Good: the tick at most 200 µs, the frame at most 10 µs; at most
// twice each anchor.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/BenchSupport.h"
#include "libVELM/VELMDataObserver.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

using namespace VELM_AACLIB_SDK;
using ObsBenchAP = CVELMDataInterface::audio_param;

namespace {

std::vector<std::int16_t> ObserverBenchFrame() {
  std::vector<std::int16_t> x(1920);
  for (int i = 0; i < 960; ++i) {
    x[2 * i] = x[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440.0 * i / 48000.0));
  }
  return x;
}

int ObserverBenchPush(int, unsigned char* buf, int* len, ObsBenchAP*, CallbackContext*) {
  benchmark::DoNotOptimize(buf[*len - 1]);
  return 0;
}
int ObserverBenchPush2(int s, unsigned char* b, int* l, ObsBenchAP* a, CallbackContext* c) {
  return ObserverBenchPush(s, b, l, a, c);
}
int ObserverBenchPush3(int s, unsigned char* b, int* l, ObsBenchAP* a, CallbackContext* c) {
  return ObserverBenchPush(s, b, l, a, c);
}
int ObserverBenchPull(int, unsigned char* buf, int* len, ObsBenchAP* ap, CallbackContext*) {
  static const std::vector<std::int16_t> frame = ObserverBenchFrame();
  std::memcpy(buf, frame.data(), 3840);
  *len = 3840;
  *ap = ObsBenchAP{48000, 2, 16};
  return 0;
}
int ObserverBenchPull2(int s, unsigned char* b, int* l, ObsBenchAP* a, CallbackContext* c) {
  return ObserverBenchPull(s, b, l, a, c);
}
int ObserverBenchPull3(int s, unsigned char* b, int* l, ObsBenchAP* a, CallbackContext* c) {
  return ObserverBenchPull(s, b, l, a, c);
}

void BM_ObserverTick(benchmark::State& state) {
  CVELMDataObserver* obs = CVELMDataObserver::CreateInstance();
  obs->SetRunningForTesting(true);
  const ObsBenchAP mono16{16000, 1, 16}, engine{48000, 2, 16};
  for (int src = 0; src <= 4; ++src) {
    obs->SetAudioDataFormat(src, &mono16);
    const bool pull = src == 1 || src == 3;
    obs->RegisterDataCallback(src, pull ? &ObserverBenchPull : &ObserverBenchPush, nullptr);
    obs->RegisterDataCallback(src, pull ? &ObserverBenchPull2 : &ObserverBenchPush2, nullptr);
    obs->RegisterDataCallback(src, pull ? &ObserverBenchPull3 : &ObserverBenchPush3, nullptr);
  }
  const std::vector<std::int16_t> frame = ObserverBenchFrame();
  std::vector<std::int16_t> read(320);
  for (auto _ : state) {
    for (int src : {0, 2, 4}) obs->WriteSrcRingBuf(src, frame.data(), 3840, &engine);
    obs->ProcessTick();
    // The mixers take the pulled frames, so the rings never fill.
    for (int src : {1, 3}) obs->ReadSrcRingBuf(src, read.data(), 640, &mono16);
  }
  obs->SetRunningForTesting(false);
  CVELMDataObserver::DestroyInstance();
  bench::Versus(state, "BM_SwrFifteenConversions", false);
}
BENCHMARK(BM_ObserverTick)->Unit(benchmark::kMicrosecond);

void BM_SwrFifteenConversions(benchmark::State& state) {
  SwrContext* swr[15] = {};
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  for (auto& s : swr) {
    swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, 16000, &stereo, AV_SAMPLE_FMT_S16, 48000, 0,
                        nullptr);
    swr_init(s);
  }
  const std::vector<std::int16_t> frame = ObserverBenchFrame();
  std::vector<std::int16_t> out(640);
  for (auto _ : state) {
    for (auto* s : swr) {
      const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(frame.data())};
      std::uint8_t* o[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
      benchmark::DoNotOptimize(swr_convert(s, o, 640, in, 960));
    }
  }
  for (auto& s : swr) swr_free(&s);
}
BENCHMARK(BM_SwrFifteenConversions)->Unit(benchmark::kMicrosecond);

void BM_ObserverFrameInOut(benchmark::State& state) {
  CVELMDataObserver* obs = CVELMDataObserver::CreateInstance();
  obs->SetRunningForTesting(true);
  obs->SetDataSrc(12, true);
  const ObsBenchAP engine{48000, 2, 16};
  const std::vector<std::int16_t> frame = ObserverBenchFrame();
  std::vector<std::int16_t> read(1920);
  for (auto _ : state) {
    obs->WriteSrcRingBuf(12, frame.data(), 3840, &engine);
    benchmark::DoNotOptimize(obs->ReadSrcRingBuf(12, read.data(), 3840, &engine));
  }
  obs->SetRunningForTesting(false);
  CVELMDataObserver::DestroyInstance();
  bench::Versus(state, "BM_MutexFrameCopy", false);
}
BENCHMARK(BM_ObserverFrameInOut);

void BM_MutexFrameCopy(benchmark::State& state) {
  std::mutex mu;
  std::vector<std::int16_t> ring(1920);
  const std::vector<std::int16_t> frame = ObserverBenchFrame();
  std::vector<std::int16_t> read(1920);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(mu);
      std::memcpy(ring.data(), frame.data(), 3840);
    }
    {
      std::lock_guard<std::mutex> g(mu);
      std::memcpy(read.data(), ring.data(), 3840);
    }
    benchmark::DoNotOptimize(read.data());
  }
}
BENCHMARK(BM_MutexFrameCopy);

}  // namespace
