#pragma once
// Weak references to a reference-counted object of the audio/video stack (the media engine).
//
// The object carries an entity holder: a counted record {entity pointer, mutex}. The owner's
// strong pointer writes the object into the holder when it takes it and clears it when it lets
// go; a weak holder keeps a reference to the holder and promotes through `Promote`, which under
// the holder's mutex reads the entity and adds a reference to it.
//
// Invariant: the entity is non-null only while the object's count is at least 1, and every
// count change that could reach 0 happens under the holder's mutex: `Release` tests the count
// and decrements it with the mutex held, clearing the entity first when it is the last
// reference. A promoter therefore never adds a reference to an object being deleted, also when
// two releases from a count of 2 race.
//
// Thread safety: any thread.

#include <cstdint>
#include <mutex>

#include "avbase/common/RefCount.h"

namespace morvane::av {

template <typename T>
class CXPEntityHolder : public CRefCountSafe {
 public:
  // The entity with one more reference (the caller releases it), or null.
  T* Promote() {
    std::lock_guard<std::mutex> lock(mu_);
    if (entity_) entity_->AddRef();
    return entity_;
  }
  void SetEntity(T* entity) {
    std::lock_guard<std::mutex> lock(mu_);
    entity_ = entity;
  }
  std::mutex& Mutex() { return mu_; }
  // mu_ held by the caller.
  void ClearLocked() { entity_ = nullptr; }

 private:
  std::mutex mu_;
  T* entity_ = nullptr;  // guarded by mu_
};

template <typename T, typename Base = CRefCountSafe, typename Tag = unsigned char>
class CXPWeakRefSupport : public Base {
 public:
  CXPWeakRefSupport() : holder_(new CXPEntityHolder<T>()) {}
  ~CXPWeakRefSupport() override { holder_->Release(); }
  CXPWeakRefSupport(const CXPWeakRefSupport&) = delete;
  CXPWeakRefSupport& operator=(const CXPWeakRefSupport&) = delete;

  // The holder, borrowed; a weak holder keeps it with `AddRef`.
  CXPEntityHolder<T>* GetEntityHolder() const { return holder_; }

  bool Release() override {
    std::unique_lock<std::mutex> lock(holder_->Mutex());
    if (this->m_nRef.load() == 1) holder_->ClearLocked();
    const std::int32_t left = this->m_nRef.fetch_sub(1) - 1;
    lock.unlock();
    if (left == 0) {
      delete this;
      return true;
    }
    return false;
  }

 private:
  CXPEntityHolder<T>* holder_;  // one reference
};

}  // namespace morvane::av
