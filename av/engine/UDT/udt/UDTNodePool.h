#pragma once
// `UDTNodePool` and `UDTPoolAllocator<T>`: keeps the freed nodes of one node-based container
// (the congestion controller's slot index) for the next insertion, so a container whose size
// stays about the same allocates nothing once warm: every packet sent adds a node, every
// acknowledgement frees one.
//
// Only single-object blocks of one size (the container's node) are kept, at most kMaxFree of
// them; bucket arrays and anything else go straight to the heap. Not thread-safe: the owner's
// lock guards the container and so the pool. The pool must outlive the container.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace morvane::av::udtns {

class UDTNodePool {
 public:
  static constexpr std::size_t kMaxFree = 4096;

  UDTNodePool() { m_free.reserve(256); }
  UDTNodePool(const UDTNodePool&) = delete;
  UDTNodePool& operator=(const UDTNodePool&) = delete;
  ~UDTNodePool() {
    for (void* p : m_free) ::operator delete(p);
  }

  void* Get(std::size_t bytes) {
    if (m_nodeBytes == 0 && bytes > sizeof(void*)) m_nodeBytes = bytes;
    if (bytes == m_nodeBytes && !m_free.empty()) {
      void* p = m_free.back();
      m_free.pop_back();
      return p;
    }
    return ::operator new(bytes);
  }
  void Put(void* p, std::size_t bytes) {
    if (bytes == m_nodeBytes && m_free.size() < kMaxFree) {
      m_free.push_back(p);
    } else {
      ::operator delete(p);
    }
  }

 private:
  std::size_t m_nodeBytes = 0;  // set by the first single-object block larger than a pointer
  std::vector<void*> m_free;
};

template <typename T>
class UDTPoolAllocator {
 public:
  using value_type = T;

  explicit UDTPoolAllocator(UDTNodePool* pool) : m_pool(pool) {}
  template <typename U>
  UDTPoolAllocator(const UDTPoolAllocator<U>& other) : m_pool(other.Pool()) {}

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(m_pool->Get(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (n == 1) {
      m_pool->Put(p, sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  UDTNodePool* Pool() const { return m_pool; }

  template <typename U>
  bool operator==(const UDTPoolAllocator<U>& other) const {
    return m_pool == other.Pool();
  }

 private:
  UDTNodePool* m_pool;
};

}  // namespace morvane::av::udtns
