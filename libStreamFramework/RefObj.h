#pragma once
// Reference counting of the engine objects that cross threads (buffers, blocks, allocators,
// stream types). An object is created with count 0 and its creator calls `AddRef` once, or with
// count 1 where its factory says so; the `Release` that brings the count to 0 destroys it. A
// pointer handed out through an out-parameter carries one reference for the receiver.
// Thread safety: counts change with atomic read-modify-write operations.

#include <atomic>
#include <cstdint>

namespace VELM_AACLIB_SDK {

class CRefObj {
 public:
  explicit CRefObj(std::int32_t initialCount = 0) : m_nRef(initialCount) {}
  virtual ~CRefObj() = default;
  CRefObj(const CRefObj&) = delete;
  CRefObj& operator=(const CRefObj&) = delete;

  // The new count.
  virtual int AddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The new count; the object is gone when it is 0 or below.
  virtual int Release() {
    int count = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count <= 0) delete this;
    return count;
  }
  int RefCountForTesting() const { return m_nRef.load(std::memory_order_relaxed); }

 protected:
  std::atomic<std::int32_t> m_nRef;
};

// Releases `*object` if set and clears the pointer.
template <class T>
void SafeReleaseRefObj(T** object) {
  if (object != nullptr && *object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

}  // namespace VELM_AACLIB_SDK
