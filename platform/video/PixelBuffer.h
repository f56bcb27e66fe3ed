#pragma once
// Pictures handed between the video sessions and their callers, and the pool that recycles them.
//
// `PixelBuffer` holds a planar I420 ("y420") or bi-planar NV12 ("420f") picture with padded rows:
// I420 rows of the luma plane are the width raised to a multiple of 16, chroma rows 8 × ceil(width
// / 16); NV12 chroma rows are as wide as the luma rows. A pool hands out buffers of one size and
// takes them back when the last reference goes, so a steady stream allocates nothing per frame.
//
// Thread safety: a buffer is written by one side at a time (the owner of the only reference);
// the pool may be used from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::video {

enum class PixelFormat {
  kI420,  // "y420": three planes
  kNV12,  // "420f": luma and interleaved U,V
};

class PixelBuffer {
 public:
  PixelBuffer(int width, int height, PixelFormat format);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  bool isPlanar() const { return true; }
  int planeCount() const { return format_ == PixelFormat::kI420 ? 3 : 2; }
  uint8_t* plane(int i) { return data_.data() + offsets_[i]; }
  const uint8_t* plane(int i) const { return data_.data() + offsets_[i]; }
  int pitch(int i) const { return pitches_[i]; }
  int planeHeight(int i) const { return i == 0 ? height_ : height_ / 2; }

 private:
  int width_;
  int height_;
  PixelFormat format_;
  int pitches_[3] = {0, 0, 0};
  size_t offsets_[3] = {0, 0, 0};
  std::vector<uint8_t> data_;
};

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  // Null for a size that is not positive and even.
  static std::shared_ptr<PixelBufferPool> Create(int width, int height, PixelFormat format);

  // A buffer of the pool's size; recycled when its last reference goes.
  std::shared_ptr<PixelBuffer> Take();
  int width() const { return width_; }
  int height() const { return height_; }
  size_t idleCountForTesting() const;

  PixelBufferPool(int width, int height, PixelFormat format);

 private:
  void Recycle(PixelBuffer* buffer);

  const int width_;
  const int height_;
  const PixelFormat format_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<PixelBuffer>> idle_;  // guarded by mu_
};

}  // namespace platform::video
