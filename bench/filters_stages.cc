// Per-stage cost of the beauty filters on Mesa's software renderer, at 640 × 480 and
// 1280 × 720: the input stage (upload and conversion), the beauty group, the output stage
// (packing and read-back) and a whole facade call; a machine without a GPU context reports an
// error for each case. The beauty group's anchor is the CPU reference of its passes (mask, two
// smoothing passes, mix and whitening, sharpening; the same one the filter tests check the GPU
// against) on the same image with the same strengths. The input stage's anchor is libyuv's
// full-range BT.601 I420 → RGBA (the stage's matrix), the output stage's libyuv's RGBA → full-range
// I420, both at the same size; the facade's anchor is the same work on the CPU: NV12 → RGBA, the
// reference chain at the facade's strengths, RGBA → NV12 (libyuv has no full-range RGBA → NV12,
// so that last step is its BT.601 limited-range one, the same amount of work).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filters/Custom/GliskBeautifyFilter.h"
#include "filters/Custom/GliskRGB2YUVOutput.h"
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"
#include "bench/BenchSupport.h"
#include "filters/GliskFilter.h"
#include "filters/tests/support/BeautyReference.h"
#include "libyuv/convert_argb.h"
#include "libyuv/convert_from_argb.h"
#include "platform/gpu/Picture.h"
#include "platform/gpu/ProcessingContext.h"

namespace {

using platform::gpu::ProcessingContext;

class FiltersBenchSink : public platform::gpu::FrameInput {
 public:
  void setInputFramebuffer(std::shared_ptr<platform::gpu::Framebuffer>, int) override {}
  void setInputSize(platform::gpu::Size, int) override {}
  void setInputRotation(platform::gpu::Rotation, int) override {}
  void newFrameReady(platform::gpu::FrameTime, int) override {}
};

bool filtersBenchReady(benchmark::State& state) {
  if (ProcessingContext::shared().available()) return true;
  state.SkipWithError("no GPU context");
  return false;
}

std::vector<std::uint8_t> filtersBenchFrame(int w, int h) {
  std::vector<std::uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 % 251);
  return frame;
}

platform::gpu::Image filtersBenchImage(int w, int h) {
  platform::gpu::Image image{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    image.rgba[i] = static_cast<std::uint8_t>(i * 17 % 253);
  }
  return image;
}

std::string filtersBenchAnchor(const char* anchor, int w, int h) {
  return std::string(anchor) + "/" + std::to_string(w) + "/" + std::to_string(h);
}

void finishGpu() {
  ProcessingContext::shared().runSync([] { ProcessingContext::shared().finish(); });
}

void BM_FiltersInputStage(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  glisk::GliskYUV2RGBInput input;
  FiltersBenchSink sink;
  input.addTarget(&sink);
  input.setDataType(2);
  const auto frame = filtersBenchFrame(w, h);
  for (auto _ : state) {
    input.processBytes(frame.data(), {double(w), double(h)});
    finishGpu();
  }
  input.removeAllTargets();
  bench::Versus(state, filtersBenchAnchor("BM_FiltersInputReference", w, h), false);
}

// The input stage's conversion on the CPU: I420, full-range BT.601, to RGBA.
void BM_FiltersInputReference(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto frame = filtersBenchFrame(w, h);
  const std::uint8_t* y = frame.data();
  const std::uint8_t* u = y + static_cast<size_t>(w) * h;
  const std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (auto _ : state) {
    libyuv::J420ToABGR(y, w, u, w / 2, v, w / 2, rgba.data(), w * 4, w, h);
    benchmark::DoNotOptimize(rgba.data());
    benchmark::ClobberMemory();
  }
}

void BM_FiltersBeautyGroup(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  glisk::GliskBeautifyFilter beauty;
  FiltersBenchSink sink;
  beauty.addTarget(&sink);
  beauty.setBeautyLevel(0.6f);
  beauty.setWhitenessLevel(0.4f);
  platform::gpu::Picture picture(filtersBenchImage(w, h));
  picture.addTarget(&beauty);
  for (auto _ : state) {
    beauty.setDownSampleFactor(2.0);
    picture.processImage();
    finishGpu();
  }
  picture.removeAllTargets();
  beauty.removeAllTargets();
  bench::Versus(state, "BM_FiltersBeautyReference/" + std::to_string(w) + "/" + std::to_string(h),
                false);
}

// The CPU reference of the beauty group's passes at the group's strengths.
void BM_FiltersBeautyReference(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const platform::gpu::Image image = filtersBenchImage(w, h);
  const auto input = glisk::testing::FloatImage::fromBytes(image.rgba, w, h);
  const glisk::testing::Strengths strengths{0.6, 0.4, std::nullopt};
  for (auto _ : state) {
    benchmark::DoNotOptimize(glisk::testing::referenceChain(input, strengths, nullptr));
  }
}

void BM_FiltersOutputStage(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  glisk::GliskRGB2YUVOutput output;
  output.setDataType(2);
  const std::uint8_t* bytes = nullptr;
  output.setFrameProcessingCompletion([&](platform::gpu::FrameOutput*, platform::gpu::FrameTime) {
    bytes = output.getByteBuffer();
  });
  platform::gpu::Picture picture(filtersBenchImage(w, h));
  picture.addTarget(&output);
  for (auto _ : state) {
    picture.processImage();
    benchmark::DoNotOptimize(bytes);
  }
  picture.removeAllTargets();
  bench::Versus(state, filtersBenchAnchor("BM_FiltersOutputReference", w, h), false);
}

// The output stage's conversion on the CPU: RGBA to I420, full-range BT.601.
void BM_FiltersOutputReference(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const platform::gpu::Image image = filtersBenchImage(w, h);
  std::vector<std::uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
  std::uint8_t* y = frame.data();
  std::uint8_t* u = y + static_cast<size_t>(w) * h;
  std::uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  for (auto _ : state) {
    libyuv::ABGRToJ420(image.rgba.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

void BM_FiltersFacadeFrame(benchmark::State& state) {
  if (!filtersBenchReady(state)) return;
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto filter = glisk::GliskFilter::create();
  filter->setBeautyLevel(6);
  filter->setWhitenessLevel(4);
  auto frame = filtersBenchFrame(w, h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        filter->processData(frame.data(), 1, 1, static_cast<int>(frame.size()), w, h));
  }
  bench::Versus(state, filtersBenchAnchor("BM_FiltersFacadeReference", w, h), false);
}

// The facade's frame on the CPU, in place like the facade: NV12 (full-range BT.601) to RGBA, the
// reference chain at the facade's strengths (6 and 4 of 10), RGBA back to NV12.
void BM_FiltersFacadeReference(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frame = filtersBenchFrame(w, h);
  std::uint8_t* y = frame.data();
  std::uint8_t* uv = y + static_cast<size_t>(w) * h;
  std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  const glisk::testing::Strengths strengths{0.6, 0.4, std::nullopt};
  for (auto _ : state) {
    libyuv::NV12ToABGRMatrix(y, w, uv, w, rgba.data(), w * 4, &libyuv::kYuvJPEGConstants, w, h);
    const auto out = glisk::testing::referenceChain(
        glisk::testing::FloatImage::fromBytes(rgba, w, h), strengths, nullptr);
    for (size_t i = 0; i < rgba.size(); ++i) {
      rgba[i] = static_cast<std::uint8_t>(std::lround(out.px[i] * 255.0));
    }
    libyuv::ABGRToNV12(rgba.data(), w * 4, y, w, uv, w, w, h);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FiltersInputStage)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersInputReference)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersBeautyGroup)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersBeautyReference)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersOutputStage)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersOutputReference)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersFacadeFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiltersFacadeReference)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
