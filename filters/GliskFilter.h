#pragma once
// The beauty filter facade. A caller hands it one NV12 (format 1) or I420 (format 2) frame in
// memory and gets it back in the same buffer, in the format asked for, after the GPU chain:
// input stage → [green-screen group] → beauty group → output stage.
//
//   auto filter = glisk::GliskFilter::create();
//   filter->setBeautyLevel(6);
//   int result = filter->processData(frame, 1, 2, w * h * 3 / 2, w, h);  // 0: done, 1: failed
//
// Levels run from 0 to 10 (clipped) and map to strengths level / 10. Lookup styles 1 to 9 load
// the tables "white.png", "qingxin.png", "langman.png", "weimei.png", "fennen.png",
// "huaijiu.png", "landiao.png", "qingliang.png", "rixi.png" from the resource folder
// "GliskFilterResource", which lies in the folder named by the environment variable
// LANTREL_FILTER_RESOURCES, or else next to the running binary; other styles remove the
// lookup.
//
// processData answers 1, leaving the buffer as it was, for: width or height ≤ 0, a format other
// than 1 or 2, a null buffer, a size below 0 or above width × height × 3/2, no GPU context, a
// conversion program that does not link, a frame the chain did not finish.
//
// Threads: any thread. Calls on one facade are serialised by a mutex (an overlapping call waits
// for the one before it); every GPU step runs on the framework's processing queue while the
// caller waits. The facade must not be released on the processing queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Picture.h"

namespace glisk {

class GliskBeautifyFilter;
class GliskGreenScreenFilter;
class GliskRGB2YUVOutput;
class GliskYUV2RGBInput;

class GliskFilter : public std::enable_shared_from_this<GliskFilter> {
 public:
  static std::shared_ptr<GliskFilter> create();
  ~GliskFilter();
  GliskFilter(const GliskFilter&) = delete;
  GliskFilter& operator=(const GliskFilter&) = delete;

  // Processes the frame in `data` (width × height × 3/2 bytes in format `inType`) and copies
  // `size` bytes of the result (format `outType`) back into it. 0 on success, 1 on failure.
  int processData(std::uint8_t* data, std::int64_t inType, std::int64_t outType, int size,
                  int width, int height);

  void setBeautyLevel(std::int64_t level);
  void setWhitenessLevel(std::int64_t level);
  void setFilterMixLevel(std::int64_t level);
  void setFilterType(std::int64_t type);
  // Loads the image at `path` as the lookup table; a path that gives no image removes it.
  void setFilterImage(const std::string& path);
  // Keys the frames over the movie at `path`, replacing any earlier one; none removes it.
  void setGreenScreenFile(const std::optional<std::string>& path);
  // Accepted and ignored.
  void setEyeScaleLevel(std::int64_t level) {}
  void setFaceSlimLevel(std::int64_t level) {}
  void setMotionTemplate(const void* motionTemplate) {}

  static float clipValue(std::int64_t value, std::int64_t minValue, std::int64_t maxValue);
  // The file name of a lookup style; empty for 0, negative and 10 and above.
  static std::string filterImageName(std::int64_t type);
  // The folder holding the lookup tables.
  static std::string resourceDirectory();
  std::optional<platform::gpu::Image> getFilterImage(std::int64_t type) const;
  static std::string getVersion();

  // The output stage's completion hook: takes the read-back buffer and signals the frame.
  void outputByteFormat();

  platform::gpu::Size inputSize() const { return inputSize_; }
  platform::gpu::Size outputSize() const { return outputSize_; }
  std::int64_t inputFormat() const { return inputFormat_; }
  std::int64_t outputFormat() const { return outputFormat_; }
  GliskBeautifyFilter& beautyFilter() { return *beautyFilter_; }
  GliskGreenScreenFilter* greenFilter() { return greenFilter_.get(); }
  GliskYUV2RGBInput& yuvInput() { return *yuvInput_; }
  GliskRGB2YUVOutput& yuvOutput() { return *yuvOutput_; }

 private:
  GliskFilter();

  std::mutex callMutex_;  // held for each public call that touches the chain
  std::counting_semaphore<> dataProcessSemaphore_{0};
  const std::uint8_t* outputBytes_ = nullptr;  // owned by yuvOutput_
  platform::gpu::Size inputSize_;
  platform::gpu::Size outputSize_;
  std::int64_t inputFormat_ = 0;
  std::int64_t outputFormat_ = 0;
  std::unique_ptr<GliskYUV2RGBInput> yuvInput_;
  std::unique_ptr<GliskBeautifyFilter> beautyFilter_;
  std::unique_ptr<GliskRGB2YUVOutput> yuvOutput_;
  std::unique_ptr<GliskGreenScreenFilter> greenFilter_;
};

}  // namespace glisk
