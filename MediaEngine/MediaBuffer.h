#pragma once
// Reference-counted byte buffers of the media engine: slices of a fixed pool that go back to the
// pool when the last reference is dropped, or wrappers around memory handed over by a caller.
//
// A pool allocates one block of count × size bytes up front and hands out its slices first in,
// first out: a released slice goes to the end of the free list. A pool of N slices never has
// more than N buffers in flight. Every slice holds a reference to its pool, so a pool replaced
// or dropped by its owner lives on until its last slice comes back.
//
// Thread safety: any thread. The pool's lock guards its free list; references are
// `std::shared_ptr`, so a buffer may be released on another thread than the one that took it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class MediaBufferPool;

class CMediaBuffer {
 public:
  // `pool` may be empty (a stand-alone buffer); the data is then not returned anywhere.
  CMediaBuffer(std::shared_ptr<MediaBufferPool> pool, std::uint8_t* data, std::int32_t length);
  virtual ~CMediaBuffer();
  CMediaBuffer(const CMediaBuffer&) = delete;
  CMediaBuffer& operator=(const CMediaBuffer&) = delete;

  virtual std::uint8_t* GetData() { return data_; }
  virtual std::int32_t GetLength() { return length_; }
  virtual void SetUserValue(std::int32_t value) { userValue_ = value; }
  virtual std::int32_t GetUserValue() { return userValue_; }

 private:
  std::shared_ptr<MediaBufferPool> pool_;
  std::uint8_t* data_;
  std::int32_t length_;
  std::int32_t userValue_ = 0;
  [[maybe_unused]] std::int32_t reserved_ = 0;
};

// Owns the memory it wraps and frees it with the buffer.
class CAutoFreeMediaBuffer : public CMediaBuffer {
 public:
  CAutoFreeMediaBuffer(std::unique_ptr<std::uint8_t[]> data, std::int32_t length);
  ~CAutoFreeMediaBuffer() override;

 private:
  std::unique_ptr<std::uint8_t[]> owned_;
};

class MediaBufferPool {
 public:
  // No slices at all when count × size is 0 or the block cannot be allocated.
  MediaBufferPool(std::int32_t count, std::int32_t size);
  virtual ~MediaBufferPool();
  MediaBufferPool(const MediaBufferPool&) = delete;
  MediaBufferPool& operator=(const MediaBufferPool&) = delete;

  // Takes the first free slice and wraps it in a buffer that holds `pool`; false when none is
  // free.
  static bool GetBuffer(const std::shared_ptr<MediaBufferPool>& pool,
                        std::shared_ptr<CMediaBuffer>* out);

  virtual std::int32_t GetBufferSize() { return size_; }
  // Puts the buffer's slice at the end of the free list: 1, or 0 for a null buffer or one whose
  // data is not a slice of this pool.
  virtual int ReturnBuffer(CMediaBuffer* buffer);

  std::size_t FreeCountForTesting();

 private:
  std::mutex mu_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::int32_t count_ = 0;
  std::int32_t size_ = 0;
  std::int64_t blockSize_ = 0;
  std::deque<std::uint8_t*> free_;  // guarded by mu_
};
