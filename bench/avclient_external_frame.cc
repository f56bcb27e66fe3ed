// Externally captured frames turned into I420 in the caller's buffer, beside libyuv doing the
// same planes' work into a buffer of its own (the floor). Goal: at most 1.05×.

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

// The floor: libyuv doing the planes' work the wrapper must do, from the same frame restored as
// the wrapper's is (the wrapper converts in place) before each call, outside the timed region,
// into a buffer of its own made once and written by every call, as warm as the wrapper's frame.
// RGB32: the whole conversion into I420. NV21: the wrapper leaves the luma where it lies, so
// only the interleaved chroma rows after it become a U plane and a V plane.
class LibyuvInto {
 public:
  LibyuvInto(const std::vector<std::uint8_t>& source, std::int64_t format)
      : source_(source),
        format_(format),
        buf_(source.size()),
        out_(format == 9 ? kW * kH * 3 / 2 : kW * kH / 2) {}
  void Restore() { std::memcpy(buf_.data(), source_.data(), source_.size()); }
  void Convert() {
    if (format_ == 9) {
      std::uint8_t* y = out_.data();
      std::uint8_t* u = y + kW * kH;
      std::uint8_t* v = u + kW * kH / 4;
      libyuv::ARGBToI420(buf_.data(), kW * 4, y, kW, u, kW / 2, v, kW / 2, kW, kH);
    } else {
      std::uint8_t* u = out_.data();
      std::uint8_t* v = u + kW * kH / 4;
      libyuv::SplitUVPlane(buf_.data() + kW * kH, kW, v, kW / 2, u, kW / 2, kW / 2, kH / 2);
    }
    benchmark::DoNotOptimize(out_.data());
  }
  // Where the wrapper's result for these planes lies in its frame.
  std::size_t ResultOffset() const { return format_ == 9 ? 0 : kW * kH; }
  const std::vector<std::uint8_t>& Result() const { return out_; }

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
  std::vector<std::uint8_t> buf(source);
  LibyuvInto bare(source, format);
  auto once = Frame(buf, format, stride);
  morvane::av::SorelConvertToI420InPlace(&once);
  bare.Restore();
  bare.Convert();
  if (std::memcmp(buf.data() + bare.ResultOffset(), bare.Result().data(), bare.Result().size()) !=
      0) {
    state.SkipWithError("the anchor's planes differ from the wrapper's");
    return;
  }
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
  state.SetLabel("vs BM_LibyuvSplitNV21Chroma");
}
BENCHMARK(BM_ExternalNV21InPlace)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LibyuvSplitNV21Chroma(benchmark::State& state) { RunLibyuv(state, 1, kW * kH * 3 / 2); }
BENCHMARK(BM_LibyuvSplitNV21Chroma)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
