#pragma once
// The two counted bases of the audio/video stack.
//
// `AVObject` carries a weak-reference block (`AVWeakRef`) that observers may keep past the
// object's life and test; `AVRefCount` is a plain counted base. Both start at a count of 1 (the
// creator's reference); the `Release` that reaches zero calls `DeleteObject`, which deletes the
// object through its virtual destructor, on the thread that dropped the last reference.
//
// Taking a reference to an object handed in: call `AddRef` and keep the pointer only when the
// returned count is at least 2 (`TryAddRef`); a count of 1 or less means the object is already
// being destroyed. An `AVObject`'s count that reached 0 never rises again (`AddRef` answers 0):
// two promoters racing the last release cannot bring a dying object back to 2.
//
// Thread safety: `AddRef`/`Release` from any thread (atomic counts). `AVWeakRef`'s alive flag
// changes only under its mutex, so a holder that locked it sees a live object until it unlocks.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "avbase/common/RefCount.h"

namespace morvane::av {

class AVWeakRef : public CRefCountSafe {
 public:
  // True with the mutex held when the object is still alive (the caller calls `Unlock` after
  // use); false, with the mutex released, once it is dead.
  bool Lock();
  void Unlock();
  // Marks the object dead, under the mutex. Called by the object's last `Release`.
  void Kill();
  bool IsAliveForTesting();

 private:
  std::mutex m_mutex;
  bool m_alive = true;  // guarded by m_mutex
};

class AVObject {
 public:
  AVObject();
  virtual ~AVObject();
  AVObject(const AVObject&) = delete;
  AVObject& operator=(const AVObject&) = delete;

  // The new count; 0 when the object is already dying (nothing added).
  virtual std::int32_t AddRef();
  // True when this call destroyed the object.
  virtual bool Release();
  virtual void DeleteObject();

  // The object's weak reference; the caller adds a reference of its own to keep it.
  AVWeakRef* GetWeakRef() const { return m_pWeakRef; }
  std::int32_t GetRefCountForTesting() const { return m_nRef.load(); }

 private:
  AVWeakRef* m_pWeakRef;  // owned: one reference, dropped by the destructor
  std::atomic<std::int32_t> m_nRef{1};
};

class AVRefCount {
 public:
  AVRefCount() = default;
  virtual ~AVRefCount() = default;
  AVRefCount(const AVRefCount&) = delete;
  AVRefCount& operator=(const AVRefCount&) = delete;

  virtual std::int32_t AddRef();
  virtual bool Release();
  virtual void DeleteObject();

  std::int32_t GetRefCountForTesting() const { return m_nRef.load(); }

 private:
  std::atomic<std::int32_t> m_nRef{1};
};

// A completion of the engine: (code, message). 0 is success.
class AVCallback : public AVRefCount {
 public:
  virtual void OnComplete(std::int32_t code, const std::string& message) = 0;
};

// The reference rule for objects handed in: adds a reference and answers the object, or answers
// null when the object was already dying (its count had reached zero; nothing to give back).
template <typename T>
T* TryAddRef(T* object) {
  if (object == nullptr) return nullptr;
  if (object->AddRef() >= 2) return object;
  return nullptr;
}

}  // namespace morvane::av
