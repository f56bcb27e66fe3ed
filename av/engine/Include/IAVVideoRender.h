#pragma once
// The render interface of the AV SDK's remote video devices. The video logics call `Render`
// for every decoded frame of a member; `frame` wraps the engine's decoded data without a copy
// and is valid only during the call.
//
// Threads: called on the engine's decode threads.

#include <cstdint>

#include "avbase/common/BIBuffer.h"

namespace morvane::av {

struct AVVideoFrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t colour = 0;  // 1 RGBA, 2 I420, 9 NV12 ...
};

// Source types of a rendered frame.
enum : std::uint32_t {
  kRenderSourceCamera = 1,
  kRenderSourceSubVideo = 2,
};

class IAVVideoRender {
 public:
  virtual ~IAVVideoRender() = default;
  // `option` is the decode option (camera video) or the sub-video source type.
  virtual void Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
                      const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c,
                      std::int32_t option, std::uint32_t b) = 0;
};

}  // namespace morvane::av
