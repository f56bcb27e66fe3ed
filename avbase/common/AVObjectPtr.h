#pragma once
// Counted and weak holders of `AVObject`s.
//
// `AVObjectPtr<T>`: one reference while it holds an object. Assigning adds a reference to the
// new object first; an object whose `AddRef` answers 1 or less is already being destroyed and
// is not kept.
//
// `AVWeakPtr<T>`: the object's weak-reference block (one reference on the block) and a plain
// pointer. `Lock` yields a counted reference only while the block says the object lives, taken
// under the block's mutex so the object cannot die between the test and the reference.
//
// Thread safety: a holder is used by one thread at a time; the objects it holds count
// atomically.

#include <utility>

#include "avbase/common/AVObject.h"

namespace morvane::av {

template <typename T>
class AVObjectPtr {
 public:
  AVObjectPtr() = default;
  explicit AVObjectPtr(T* p) { Assign(p); }
  AVObjectPtr(const AVObjectPtr& o) { Assign(o.m_p); }
  AVObjectPtr(AVObjectPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  AVObjectPtr& operator=(const AVObjectPtr& o) {
    Assign(o.m_p);
    return *this;
  }
  AVObjectPtr& operator=(AVObjectPtr&& o) noexcept {
    if (this != &o) Adopt(std::exchange(o.m_p, nullptr));
    return *this;
  }
  ~AVObjectPtr() { Adopt(nullptr); }

  void Assign(T* p) {
    if (p == m_p) return;
    if (p != nullptr && p->AddRef() <= 1) p = nullptr;
    Adopt(p);
  }
  // Takes over a reference the caller already holds.
  void Adopt(T* p) {
    T* old = std::exchange(m_p, p);
    if (old != nullptr) old->Release();
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() { Adopt(nullptr); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

template <typename T>
class AVWeakPtr {
 public:
  AVWeakPtr() = default;
  explicit AVWeakPtr(T* p) { Reset(p); }
  AVWeakPtr(const AVWeakPtr& o) { Set(o.m_pRef, o.m_p); }
  AVWeakPtr& operator=(const AVWeakPtr& o) {
    if (this != &o) Set(o.m_pRef, o.m_p);
    return *this;
  }
  ~AVWeakPtr() { Set(nullptr, nullptr); }

  // Aims at `p` (an AVObject), or at nothing.
  void Reset(T* p = nullptr) { Set(p != nullptr ? p->GetWeakRef() : nullptr, p); }

  // A counted reference while the object lives, else empty.
  AVObjectPtr<T> Lock() const {
    AVObjectPtr<T> strong;
    if (m_pRef == nullptr || m_p == nullptr) return strong;
    if (m_pRef->Lock()) {
      if (m_p->AddRef() > 1) {
        strong.Adopt(m_p);
      }
      m_pRef->Unlock();
    }
    return strong;
  }
  bool IsEmpty() const { return m_p == nullptr; }
  // Empty, or its object is gone (takes no reference, so never runs a teardown).
  bool IsExpired() const {
    if (m_pRef == nullptr || m_p == nullptr || !m_pRef->Lock()) return true;
    m_pRef->Unlock();
    return false;
  }
  // The plain pointer, for identity comparisons only.
  T* GetRaw() const { return m_p; }
  // Aimed at the same object as `o`, also once that object is gone: its weak record, which both
  // hold, cannot be reused for another object meanwhile. Two empty pointers are the same.
  bool SameTarget(const AVWeakPtr& o) const { return m_pRef == o.m_pRef && m_p == o.m_p; }

 private:
  void Set(AVWeakRef* ref, T* p) {
    if (ref != nullptr) ref->AddRef();
    if (m_pRef != nullptr) m_pRef->Release();
    m_pRef = ref;
    m_p = p;
  }

  AVWeakRef* m_pRef = nullptr;  // one reference
  T* m_p = nullptr;
};

}  // namespace morvane::av
