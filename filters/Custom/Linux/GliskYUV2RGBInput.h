#pragma once
// The input stage: uploads one NV12 (format 1) or I420 (format 2) frame from memory into plane
// textures (Y at texture unit 4, U at 5, V at 6), converts it to RGB with the BT.601 full-range
// matrix into a framebuffer of the frame's size, and hands that to its targets.
//
// Frames whose width is not a multiple of 8 are first copied into an owned padded buffer whose
// rows are widened to the next multiple of 8, each plane in the frame's own layout (I420: Y, U,
// V; NV12: Y, then interleaved chroma rows), the padding of each chroma row repeating its last
// sample, and drawn with the quad's right edge at width / padded width.
//
// One frame at a time: a frame handed in while another is in flight is dropped.
//
// Threads: `processBytes` and `setDataType` from any thread; the GPU work runs synchronously on
// the processing queue (inline when already there), so `processBytes` returns after the whole
// chain behind the stage has seen the frame.

#include <cstdint>
#include <semaphore>
#include <vector>

#include "platform/gpu/FrameOutput.h"

namespace platform::gpu {
class Program;
}

namespace glisk {

class GliskYUV2RGBInput : public platform::gpu::FrameOutput {
 public:
  GliskYUV2RGBInput();
  ~GliskYUV2RGBInput() override;

  // Formats other than 1 and 2 are refused (false) and change nothing. An equal value costs
  // nothing; a new one rebuilds the conversion program.
  bool setDataType(std::int64_t dataType);
  std::int64_t dataType() const { return dataType_; }

  // Processes one frame of `inputSize` from `bytes` (width × height × 3/2 bytes in the current
  // format). False when the frame was dropped (busy, no program, empty size).
  bool processBytes(const std::uint8_t* bytes, platform::gpu::Size inputSize);

  // Makes the padded copy when `width` is not a multiple of 8; true when it did.
  bool strideFrame(const std::uint8_t* bytes, std::uint32_t width, std::uint32_t height);
  int strideWidth() const { return strideWidth_; }
  int bufLen() const { return static_cast<int>(strideBuf_.size()); }
  float stridedTexCoord() const { return stridedTexCoord_; }
  const std::uint8_t* strideBuf() const { return strideBuf_.data(); }

  int initCountForTesting() const { return initCount_; }
  // The right edge of the quad of the last drawn frame.
  float rightEdgeForTesting() const { return rightEdge_; }

 private:
  void initInput();                             // processing queue
  void uploadBytes(const std::uint8_t* bytes);  // processing queue

  std::int64_t dataType_ = 0;
  std::shared_ptr<platform::gpu::Program> yuvConversionProgram_;
  int yuvConversionPositionAttribute_ = -1;
  int yuvConversionTextureCoordinateAttribute_ = -1;
  int yTextureUniform_ = -1;
  int uTextureUniform_ = -1;
  int vTextureUniform_ = -1;
  int yuvConversionMatrixUniform_ = -1;
  unsigned yTexture_ = 0;
  unsigned uTexture_ = 0;
  unsigned vTexture_ = 0;
  platform::gpu::Size uploadedImageSize_;
  const float* preferredConversion_ = nullptr;
  std::binary_semaphore frameRenderingSemaphore_{1};
  int strideWidth_ = 0;
  float stridedTexCoord_ = 1.0f;
  std::vector<std::uint8_t> strideBuf_;
  int initCount_ = 0;
  float rightEdge_ = 1.0f;
};

}  // namespace glisk
