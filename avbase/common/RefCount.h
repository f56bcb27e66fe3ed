#pragma once
// Intrusive reference counting of the audio/video stack.
//
// `CRefCount` is the interface every counted object implements; the count starts at 1 for the
// creator and the last `Release` deletes the object. `CRefCountSafe` counts atomically (objects
// shared between task threads); `CRefCountPlain` does not (one thread only).
//
// `GetRefObject` names the object that stands for this one as the target of bound calls, and
// `IsValid` answers whether calls to it may still be made: a scope holder answers false once
// its owner is gone, so calls the owner posted to its task thread are then refused (result 9).

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>

namespace morvane::av {

class CRefCount {
 public:
  virtual ~CRefCount() = default;
  virtual std::int32_t AddRef() = 0;
  // True when the object was deleted.
  virtual bool Release() = 0;
  virtual CRefCount* GetRefObject() = 0;
  virtual bool IsValid() = 0;

  std::int32_t GetRefCountForTesting() const { return m_nRef.load(); }

 protected:
  CRefCount() = default;
  std::atomic<std::int32_t> m_nRef{1};
};

class CRefCountSafe : public CRefCount {
 public:
  std::int32_t AddRef() override { return m_nRef.fetch_add(1) + 1; }
  bool Release() override {
    if (m_nRef.fetch_sub(1) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  CRefCount* GetRefObject() override { return this; }
  bool IsValid() override { return true; }
};

// Counting without atomic read-modify-write: for objects that never cross threads.
class CRefCountPlain : public CRefCount {
 public:
  std::int32_t AddRef() override {
    std::int32_t n = m_nRef.load(std::memory_order_relaxed) + 1;
    m_nRef.store(n, std::memory_order_relaxed);
    return n;
  }
  bool Release() override {
    std::int32_t n = m_nRef.load(std::memory_order_relaxed) - 1;
    m_nRef.store(n, std::memory_order_relaxed);
    if (n == 0) {
      delete this;
      return true;
    }
    return false;
  }
  CRefCount* GetRefObject() override { return this; }
  bool IsValid() override { return true; }
};

// The target of calls an owner posts to its own task thread. The owner creates it (count 1) in
// its constructor and calls `Detach` in its destructor, so calls still queued find it invalid.
// The back pointer is cleared on the owner's task thread, or after that task stopped.
template <typename T, bool kUnused = false, typename Base = CRefCountSafe>
class CScopeHolder : public Base {
 public:
  explicit CScopeHolder(T* owner) : m_pOwner(owner) {}

  CRefCount* GetRefObject() override { return nullptr; }
  bool IsValid() override { return m_pOwner.load() != nullptr; }

  T* GetOwner() const { return m_pOwner.load(); }
  // Clears the back pointer and drops the owner's reference.
  void Detach() {
    m_pOwner.store(nullptr);
    this->Release();
  }

 private:
  std::atomic<T*> m_pOwner;
};

// A lock-guarded plain pointer through which lower objects reach their owner without owning
// it. The owner sets it and clears it when it dies; `Lock` hands out the object with a
// reference (the caller releases it), or null once cleared.
template <typename T>
class CRefObjectProxy : public CRefCountSafe {
 public:
  explicit CRefObjectProxy(T* object = nullptr) : m_pObject(object) {}

  void Set(T* object) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_pObject = object;
  }
  void Clear() { Set(nullptr); }
  T* Lock() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pObject != nullptr) m_pObject->AddRef();
    return m_pObject;
  }

 private:
  std::mutex m_mutex;
  T* m_pObject;  // guarded by m_mutex
};

// Holder of a bound-member sink created with its host. A null host is a programming error and
// stops the program, as does using a sink whose host is gone.
template <typename Sink>
class CRefSinkPtr {
 public:
  template <typename Host>
  explicit CRefSinkPtr(Host* pHost) {
    assert(pHost != nullptr && "pHost != NULL");
    if (pHost == nullptr) __builtin_trap();
    m_pRefSink = new Sink(pHost);
  }
  ~CRefSinkPtr() {
    if (m_pRefSink != nullptr) m_pRefSink->Release();
  }
  CRefSinkPtr(const CRefSinkPtr&) = delete;
  CRefSinkPtr& operator=(const CRefSinkPtr&) = delete;

  Sink* operator->() const { return get(); }
  operator Sink*() const { return get(); }

 private:
  Sink* get() const {
    if (m_pRefSink == nullptr || m_pRefSink->GetHost() == nullptr) __builtin_trap();
    return m_pRefSink;
  }
  Sink* m_pRefSink = nullptr;
};

}  // namespace morvane::av
