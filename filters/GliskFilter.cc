/*
 * Passes one frame through a chain of GPU stages and copies the result back over the caller's
 * bytes. processData holds callMutex_ while it sets up the stages and pushes the frame in. The
 * output stage's completion callback then runs outputByteFormat, which stores the read-back
 * pointer and releases dataProcessSemaphore_, and processData takes that signal as proof that the
 * frame went through. setFilterType, setFilterImage and setGreenScreenFile take the same mutex, so
 * the lookup table and the links between stages do not change during a processData call.
 */
#include "filters/GliskFilter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "filters/Custom/GliskBeautifyFilter.h"
#include "filters/Custom/GliskGreenScreenFilter.h"
#include "filters/Custom/GliskRGB2YUVOutput.h"
#include "filters/Custom/Linux/GliskYUV2RGBInput.h"
#include "platform/gpu/ProcessingContext.h"

namespace glisk {

namespace {

using platform::gpu::ProcessingContext;

constexpr long kGliskBuildNumber = 10644;

const char* const kLookupStyleFiles[] = {
    "white.png",   "qingxin.png", "langman.png",   "weimei.png", "fennen.png",
    "huaijiu.png", "landiao.png", "qingliang.png", "rixi.png",
};

bool isFrameFormat(std::int64_t format) { return format == 1 || format == 2; }

// Clips first and divides second, so the strength stays within 0 to 1: level 6 gives 0.6, level 14
// gives 1.0 and level -3 gives 0.
float strengthOfLevel(std::int64_t level) {
  return static_cast<float>(GliskFilter::clipValue(level, 0, 10) / 10.0);
}

}  // namespace

// The completion callback is set here and not in the constructor, because a weak pointer to the
// facade exists only once a shared_ptr owns it. A shared_ptr in the callback would form a cycle
// (facade, output stage, callback, facade) and the facade would never be destroyed.
std::shared_ptr<GliskFilter> GliskFilter::create() {
  std::shared_ptr<GliskFilter> filter(new GliskFilter());
  std::weak_ptr<GliskFilter> weak = filter;
  filter->yuvOutput_->setFrameProcessingCompletion(
      [weak](platform::gpu::FrameOutput*, platform::gpu::FrameTime) {
        if (std::shared_ptr<GliskFilter> self = weak.lock()) self->outputByteFormat();
      });
  return filter;
}

GliskFilter::GliskFilter()
    : yuvInput_(std::make_unique<GliskYUV2RGBInput>()),
      beautyFilter_(std::make_unique<GliskBeautifyFilter>()),
      yuvOutput_(std::make_unique<GliskRGB2YUVOutput>()) {
  yuvInput_->addTarget(beautyFilter_.get());
  beautyFilter_->addTarget(yuvOutput_.get());
}

GliskFilter::~GliskFilter() {
  std::lock_guard<std::mutex> lock(callMutex_);
  greenFilter_.reset();
  yuvInput_->removeAllTargets();
  beautyFilter_->removeAllTargets();
}

int GliskFilter::processData(std::uint8_t* data, std::int64_t inType, std::int64_t outType,
                             int size, int width, int height) {
  std::lock_guard<std::mutex> lock(callMutex_);
  // These four fields are recorded before any check, so after a refused call the getters report
  // the refused frame's values.
  inputSize_ = {static_cast<double>(width), static_cast<double>(height)};
  outputSize_ = inputSize_;
  inputFormat_ = inType;
  outputFormat_ = outType;
  if (width <= 0 || height <= 0 || inType == 0 || outType == 0 || data == nullptr) return 1;
  if (!isFrameFormat(inType) || !isFrameFormat(outType)) return 1;
  // Widening to 64 bits before multiplying keeps large sizes from overflowing int. A 1280 × 720
  // frame gives 1382400 bytes.
  const std::int64_t frameBytes = static_cast<std::int64_t>(width) * height * 3 / 2;
  if (size < 0 || size > frameBytes) return 1;
  if (!ProcessingContext::shared().available()) return 1;

  if (!yuvInput_->setDataType(inputFormat_)) return 1;
  beautyFilter_->setDownSampleFactor(2.0);
  if (!yuvOutput_->setDataType(outputFormat_)) return 1;
  // Cleared for each frame, so a pointer left by an earlier frame cannot pass the check below as
  // this frame's result.
  outputBytes_ = nullptr;
  yuvInput_->processBytes(data, inputSize_);
  // No waiting is needed, because processBytes returns only after the chain has run. A missing
  // signal means the frame was dropped or did not reach the output stage, and this also covers the
  // ignored return value above.
  if (!dataProcessSemaphore_.try_acquire()) return 1;
  // A signalled frame whose bytes could not be read back is a failure, not a success.
  if (outputBytes_ == nullptr || yuvOutput_->byteBufferSize() < static_cast<std::size_t>(size)) {
    return 1;
  }
  // Copies only the first `size` bytes, so a smaller size leaves the rest of the caller's buffer
  // untouched, and a size of 0 succeeds without changing it.
  std::memcpy(data, outputBytes_, static_cast<std::size_t>(size));
  return 0;
}

void GliskFilter::outputByteFormat() {
  outputBytes_ = yuvOutput_->getByteBuffer();
  dataProcessSemaphore_.release();
}

float GliskFilter::clipValue(std::int64_t value, std::int64_t minValue, std::int64_t maxValue) {
  if (value > maxValue) return static_cast<float>(maxValue);
  if (value < minValue) return static_cast<float>(minValue);
  return static_cast<float>(value);
}

void GliskFilter::setBeautyLevel(std::int64_t level) {
  beautyFilter_->setBeautyLevel(strengthOfLevel(level));
}

void GliskFilter::setWhitenessLevel(std::int64_t level) {
  beautyFilter_->setWhitenessLevel(strengthOfLevel(level));
}

void GliskFilter::setFilterMixLevel(std::int64_t level) {
  beautyFilter_->setFilterMixLevel(strengthOfLevel(level));
}

// Styles count from 1 and the array from 0, so style 3 picks index 2, "langman.png".
std::string GliskFilter::filterImageName(std::int64_t type) {
  if (type < 1 || type > 9) return {};
  return kLookupStyleFiles[type - 1];
}

// An environment variable set to an empty text counts as unset. If the link to the running binary
// cannot be read, the base stays empty and the result is a path relative to the working directory.
std::string GliskFilter::resourceDirectory() {
  std::filesystem::path base;
  if (const char* configured = std::getenv("LANTREL_FILTER_RESOURCES");
      configured != nullptr && *configured != '\0') {
    base = configured;
  } else {
    std::error_code error;
    base = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  }
  return (base / "GliskFilterResource").string();
}

std::optional<platform::gpu::Image> GliskFilter::getFilterImage(std::int64_t type) const {
  const std::string name = filterImageName(type);
  if (name.empty()) return std::nullopt;
  return platform::gpu::Image::fromPngFile(resourceDirectory() + "/" + name);
}

// The PNG is read before the mutex is taken, so slow file access does not hold up a frame on
// another thread. A style without an image passes on an empty optional, which removes the lookup.
void GliskFilter::setFilterType(std::int64_t type) {
  std::optional<platform::gpu::Image> image = getFilterImage(type);
  std::lock_guard<std::mutex> lock(callMutex_);
  beautyFilter_->setFilterImage(image);
}

void GliskFilter::setFilterImage(const std::string& path) {
  std::optional<platform::gpu::Image> image = platform::gpu::Image::fromPngFile(path);
  std::lock_guard<std::mutex> lock(callMutex_);
  beautyFilter_->setFilterImage(image);
}

void GliskFilter::setGreenScreenFile(const std::optional<std::string>& path) {
  std::lock_guard<std::mutex> lock(callMutex_);
  // Made and dropped off the processing queue: the movie's queue may be waiting for it.
  std::unique_ptr<GliskGreenScreenFilter> fresh =
      path ? std::make_unique<GliskGreenScreenFilter>(*path) : nullptr;
  std::unique_ptr<GliskGreenScreenFilter> old;
  // Relinking on the processing queue keeps it from happening while a frame is on its way through
  // the stages. All links are cut and rebuilt, so the same steps serve adding, replacing and
  // removing the green-screen stage.
  ProcessingContext::shared().runSync([&] {
    yuvInput_->removeAllTargets();
    beautyFilter_->removeAllTargets();
    if (greenFilter_) {
      greenFilter_->removeAllTargets();
      // Moved out rather than destroyed here, so the old filter outlives this block and is
      // released on the calling thread by the reset below.
      old = std::move(greenFilter_);
    }
    if (fresh) {
      greenFilter_ = std::move(fresh);
      yuvInput_->addTarget(greenFilter_.get());
      greenFilter_->addTarget(beautyFilter_.get());
    } else {
      yuvInput_->addTarget(beautyFilter_.get());
    }
    beautyFilter_->addTarget(yuvOutput_.get());
  });
  old.reset();
}

std::string GliskFilter::getVersion() {
  char text[32];
  std::snprintf(text, sizeof(text), "1.2.4.%ld", kGliskBuildNumber);
  return text;
}

}  // namespace glisk
