/*
 * Lays out the planes of a picture in one allocation and reuses such allocations through a pool. A
 * buffer taken from the pool finds its own way back when its last reference goes.
 */
#include "platform/video/PixelBuffer.h"

namespace platform::video {

PixelBuffer::PixelBuffer(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format) {
  // Pitches round up to 16 luma pixels. Width 36 gives a luma pitch of 48 and I420 chroma pitches
  // of 8 * 3 = 24; the interleaved chroma plane holds two bytes per pair and keeps 48.
  int lumaPitch = (width + 15) / 16 * 16;
  pitches_[0] = lumaPitch;
  if (format == PixelFormat::kI420) {
    pitches_[1] = pitches_[2] = 8 * ((width + 15) / 16);
  } else {
    pitches_[1] = lumaPitch;
  }
  size_t total = 0;
  for (int i = 0; i < planeCount(); ++i) {
    offsets_[i] = total;
    total += static_cast<size_t>(pitches_[i]) * planeHeight(i);
  }
  data_.assign(total, 0);
}

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format)
    : width_(width), height_(height), format_(format) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::Create(int width, int height,
                                                         PixelFormat format) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 8192 || height > 8192) {
    return nullptr;
  }
  return std::make_shared<PixelBufferPool>(width, height, format);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::Take() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Only a new buffer is zeroed; a reused one still holds its earlier picture.
  if (!buffer) buffer = std::make_unique<PixelBuffer>(width_, height_, format_);
  // The weak reference keeps outstanding buffers from holding the pool alive.
  std::weak_ptr<PixelBufferPool> weak = weak_from_this();
  return std::shared_ptr<PixelBuffer>(buffer.release(), [weak](PixelBuffer* b) {
    if (auto pool = weak.lock()) {
      pool->Recycle(b);
    } else {
      delete b;
    }
  });
}

void PixelBufferPool::Recycle(PixelBuffer* buffer) {
  // The last reference may drop on another thread than the one in Take.
  std::lock_guard<std::mutex> lock(mu_);
  idle_.emplace_back(buffer);
}

size_t PixelBufferPool::idleCountForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

}  // namespace platform::video
