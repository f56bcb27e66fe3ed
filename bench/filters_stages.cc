// Per-stage cost of the beauty filters on Mesa's software renderer, at 640 × 480 and
// 1280 × 720: the input stage (upload and conversion), the beauty group, the output stage
// (packing and read-back) and a whole facade call; a machine without a GPU context reports an
// error for each case. The beauty group's anchor is the CPU reference of its passes (mask, two
// smoothing passes, mix and whitening, sharpening; the same one the filter tests check the GPU
// against) on the same image with the same strengths. The input and output stages and the
// facade have no CPU reference of their own and print without a ratio.

#include <benchmark/benchmark.h>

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
}

BENCHMARK(BM_FiltersInputStage)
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
BENCHMARK(BM_FiltersFacadeFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
