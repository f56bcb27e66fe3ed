#include "MediaEngine/MediaBuffer.h"

#include <new>
#include <utility>

CMediaBuffer::CMediaBuffer(std::shared_ptr<MediaBufferPool> pool, std::uint8_t* data,
                           std::int32_t length)
    : pool_(std::move(pool)), data_(data), length_(length) {}

CMediaBuffer::~CMediaBuffer() {
  if (pool_) pool_->ReturnBuffer(this);
}

CAutoFreeMediaBuffer::CAutoFreeMediaBuffer(std::unique_ptr<std::uint8_t[]> data,
                                           std::int32_t length)
    : CMediaBuffer(nullptr, data.get(), length), owned_(std::move(data)) {}

CAutoFreeMediaBuffer::~CAutoFreeMediaBuffer() = default;

MediaBufferPool::MediaBufferPool(std::int32_t count, std::int32_t size) {
  if (count <= 0 || size <= 0) return;
  const std::int64_t total = static_cast<std::int64_t>(count) * size;
  block_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)]);
  if (!block_) return;
  count_ = count;
  size_ = size;
  blockSize_ = total;
  for (std::int32_t i = 0; i < count; ++i) free_.push_back(block_.get() + std::int64_t{i} * size);
}

MediaBufferPool::~MediaBufferPool() {
  std::lock_guard<std::mutex> lock(mu_);
  free_.clear();
  block_.reset();
}

bool MediaBufferPool::GetBuffer(const std::shared_ptr<MediaBufferPool>& pool,
                                std::shared_ptr<CMediaBuffer>* out) {
  if (!pool || out == nullptr) return false;
  std::uint8_t* slice = nullptr;
  {
    std::lock_guard<std::mutex> lock(pool->mu_);
    if (pool->free_.empty()) return false;
    slice = pool->free_.front();
    pool->free_.pop_front();
  }
  *out = std::make_shared<CMediaBuffer>(pool, slice, pool->size_);
  return true;
}

int MediaBufferPool::ReturnBuffer(CMediaBuffer* buffer) {
  if (buffer == nullptr) return 0;
  std::uint8_t* data = buffer->GetData();
  std::lock_guard<std::mutex> lock(mu_);
  if (!block_ || data < block_.get() || data >= block_.get() + blockSize_ ||
      (data - block_.get()) % size_ != 0) {
    return 0;
  }
  free_.push_back(data);
  return 1;
}

std::size_t MediaBufferPool::FreeCountForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return free_.size();
}
