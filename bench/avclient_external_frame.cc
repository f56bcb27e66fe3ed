// Externally captured frames turned into I420 in the caller's buffer, beside libyuv's own
// conversions of the same frames into a buffer of their own (the floor). Goal: at most 1.05×.

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "av/client/SorelVideoCtrl.h"
#include "bench/BenchSupport.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
  return v;
}

morvane::av::SorelVideoFrame Frame(std::vector<std::uint8_t>& buf, std::int64_t format,
                                   std::uint32_t stride) {
  morvane::av::SorelVideoFrame f;
  f.data = buf.data();
  f.dataSize = static_cast<std::uint32_t>(buf.size());
  f.stride = stride;
  f.frameDesc = std::make_shared<morvane::av::SorelFrameDesc>();
  f.frameDesc->width = kW;
  f.frameDesc->height = kH;
  f.frameDesc->color_format = format;
  return f;
}

// libyuv's own conversion of the same frame into a buffer of its own, the floor. Its input is
// restored before each call as the wrapper's is (the wrapper converts in place), outside the
// timed region, so that both convert a frame just written.
class LibyuvInto {
 public:
  LibyuvInto(const std::vector<std::uint8_t>& source, std::int64_t format)
      : source_(source), format_(format), buf_(source.size()), out_(kW * kH * 3 / 2) {}
  void Restore() { std::memcpy(buf_.data(), source_.data(), source_.size()); }
  void Convert() {
    std::uint8_t* y = out_.data();
    std::uint8_t* u = y + kW * kH;
    std::uint8_t* v = u + kW * kH / 4;
    if (format_ == 9) {
      libyuv::ARGBToI420(buf_.data(), kW * 4, y, kW, u, kW / 2, v, kW / 2, kW, kH);
    } else {
      libyuv::NV21ToI420(buf_.data(), kW, buf_.data() + kW * kH, kW, y, kW, u, kW / 2, v, kW / 2,
                         kW, kH);
    }
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  const std::vector<std::uint8_t>& source_;
  std::int64_t format_;
  std::vector<std::uint8_t> buf_, out_;
};

// The wrapper and libyuv on the same frames, one call of each in alternation: they are a few
// percent apart, less than the machine's load moves separate runs. Only the conversions are
// timed: each side's restore of its frame runs before its timed call.
void RunWrapper(benchmark::State& state, std::int64_t format, std::uint32_t stride,
                std::size_t bytes) {
  const auto source = Pattern(bytes);
  std::vector<std::uint8_t> buf(source.size());
  LibyuvInto bare(source, format);
  bench::RunInterleavedPrepared(
      state, 0, [&] { std::memcpy(buf.data(), source.data(), source.size()); },
      [&] {
        auto f = Frame(buf, format, stride);
        benchmark::DoNotOptimize(morvane::av::SorelConvertToI420InPlace(&f));
      },
      [&] { bare.Restore(); }, [&] { bare.Convert(); });
  bench::Goal(state, 1.05);
}

// The floor on its own, its restore outside the timed region as in the alternation.
void RunLibyuv(benchmark::State& state, std::int64_t format, std::size_t bytes) {
  const auto source = Pattern(bytes);
  LibyuvInto bare(source, format);
  for (auto _ : state) {
    bare.Restore();
    const std::int64_t t0 = bench::NowNs();
    bare.Convert();
    state.SetIterationTime(static_cast<double>(bench::NowNs() - t0) * 1e-9);
  }
}

void BM_ExternalRGB32ToI420(benchmark::State& state) {
  RunWrapper(state, 9, kW * 4, kW * kH * 4);
  state.SetLabel("vs BM_LibyuvARGBToI420");
}
BENCHMARK(BM_ExternalRGB32ToI420)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LibyuvARGBToI420(benchmark::State& state) { RunLibyuv(state, 9, kW * kH * 4); }
BENCHMARK(BM_LibyuvARGBToI420)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ExternalNV21InPlace(benchmark::State& state) {
  RunWrapper(state, 1, 0, kW * kH * 3 / 2);
  state.SetLabel("vs BM_LibyuvNV21ToI420");
}
BENCHMARK(BM_ExternalNV21InPlace)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LibyuvNV21ToI420(benchmark::State& state) { RunLibyuv(state, 1, kW * kH * 3 / 2); }
BENCHMARK(BM_LibyuvNV21ToI420)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
