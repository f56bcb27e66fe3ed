// Externally captured frames turned into I420 in the caller's buffer, beside libyuv's own
// conversions of the same frames (the floor: our path adds a temporary and a copy back).

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "av/client/SorelVideoCtrl.h"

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

// Each iteration restores the source (the conversion works in place), in the anchors too.
void BM_ExternalRGB32ToI420(benchmark::State& state) {
  const auto source = Pattern(kW * kH * 4);
  std::vector<std::uint8_t> buf(source.size());
  for (auto _ : state) {
    std::memcpy(buf.data(), source.data(), source.size());
    auto f = Frame(buf, 9, kW * 4);
    benchmark::DoNotOptimize(morvane::av::SorelConvertToI420InPlace(&f));
  }
  state.SetLabel("vs BM_LibyuvARGBToI420");
}
BENCHMARK(BM_ExternalRGB32ToI420)->Unit(benchmark::kMicrosecond);

void BM_LibyuvARGBToI420(benchmark::State& state) {
  const auto source = Pattern(kW * kH * 4);
  std::vector<std::uint8_t> buf(source.size());
  std::vector<std::uint8_t> out(kW * kH * 3 / 2);
  for (auto _ : state) {
    std::memcpy(buf.data(), source.data(), source.size());
    libyuv::ARGBToI420(buf.data(), kW * 4, out.data(), kW, out.data() + kW * kH, kW / 2,
                       out.data() + kW * kH * 5 / 4, kW / 2, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvARGBToI420)->Unit(benchmark::kMicrosecond);

void BM_ExternalNV21InPlace(benchmark::State& state) {
  const auto source = Pattern(kW * kH * 3 / 2);
  std::vector<std::uint8_t> buf(source.size());
  for (auto _ : state) {
    std::memcpy(buf.data(), source.data(), source.size());
    auto f = Frame(buf, 1, 0);
    benchmark::DoNotOptimize(morvane::av::SorelConvertToI420InPlace(&f));
  }
  state.SetLabel("vs BM_LibyuvNV21ToI420");
}
BENCHMARK(BM_ExternalNV21InPlace)->Unit(benchmark::kMicrosecond);

void BM_LibyuvNV21ToI420(benchmark::State& state) {
  const auto source = Pattern(kW * kH * 3 / 2);
  std::vector<std::uint8_t> buf(source.size());
  std::vector<std::uint8_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(buf.data(), source.data(), source.size());
    libyuv::NV21ToI420(buf.data(), kW, buf.data() + kW * kH, kW, out.data(), kW,
                       out.data() + kW * kH, kW / 2, out.data() + kW * kH * 5 / 4, kW / 2, kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvNV21ToI420)->Unit(benchmark::kMicrosecond);

}  // namespace
