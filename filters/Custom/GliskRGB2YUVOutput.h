#pragma once
// The output stage: packs an RGB frame of W × H into the bytes of an NV12 (format 1) or I420
// (format 2) frame, four bytes per RGBA texel, so that one read-back of its framebuffer in row
// order gives the frame's bytes: first W × H luma bytes (texel rows 0 … H/4), then the NV12
// chroma pairs, U first, or the U plane followed by the V plane (texel rows H/4 … 3H/8). The
// packing is exact for widths that are multiples of 4 and heights that are multiples of 16 (in
// I420 a texel's four chroma samples wrap to the next plane row one by one, so widths of
// 4 mod 8 pack exactly too).
//
// It tells no targets: after each frame it waits for the GPU and calls the completion callback,
// which reads the bytes with `getByteBuffer`.
//
// Threads: the processing queue; `setDataType` and `getByteBuffer` from any thread (they run
// there synchronously).

#include <cstdint>
#include <vector>

#include "platform/gpu/Filter.h"

namespace glisk {

class GliskRGB2YUVOutput : public platform::gpu::Filter {
 public:
  GliskRGB2YUVOutput();

  // Formats other than 1 and 2 are refused (false) and keep the current kernel.
  bool setDataType(std::int64_t dataType);
  std::int64_t dataType() const { return dataType_; }
  // The format whose packing kernel is in use (1 from construction).
  std::int64_t kernelForTesting() const { return kernel_; }
  int reInitCountForTesting() const { return reInitCount_; }

  // Reads the current output framebuffer into the read-back buffer (width × height × 4 bytes,
  // reallocated only when the size changes) and returns it; null before the first frame.
  const std::uint8_t* getByteBuffer();
  std::size_t byteBufferSize() const { return rawBytesForImage_.size(); }
  platform::gpu::Size imageSize() const { return imageSize_; }

  void setInputSize(platform::gpu::Size size, int index) override;

 protected:
  void informTargetsAboutNewFrame(platform::gpu::FrameTime time) override;

 private:
  void reInitFragment();

  std::int64_t dataType_ = 0;
  std::int64_t kernel_ = 1;
  int reInitCount_ = 0;
  std::vector<std::uint8_t> rawBytesForImage_;
  platform::gpu::Size imageSize_;
};

}  // namespace glisk
