#pragma once
// Locks of the audio engine behind one small interface, with scoped guards.
//
// - `CSysLock`: recursive mutex; a thread may take it again (the graph's output driving and the
//   context registries rely on this).
// - `CSysSpinLock`: one flag, for sections of a few instructions that never block (the safe
//   buffer queues and the pools' free lists). `TryLock` gives 0 when taken, -1 when busy.
// - `CSysRWLock`: read-write lock, usable without a constructor call (static initialisation), so
//   the log callback's lock works from the first line logged at load time.
//
// Every operation returns the underlying call's result (0 = success); callers do not check them.
// Thread safety: all of them exist to be shared between threads.

#include <pthread.h>

#include <atomic>

namespace VELM_AACLIB_SDK {

class CSysLockBase {
 public:
  virtual int Lock() = 0;
  virtual int Unlock() = 0;
  virtual int TryLock() = 0;
  virtual ~CSysLockBase() = default;
};

class CSysLock final : public CSysLockBase {
 public:
  CSysLock();
  ~CSysLock() override;
  CSysLock(const CSysLock&) = delete;
  CSysLock& operator=(const CSysLock&) = delete;

  int Lock() override { return pthread_mutex_lock(&m_mutex); }
  int Unlock() override { return pthread_mutex_unlock(&m_mutex); }
  // Nonzero when another thread holds it.
  int TryLock() override { return pthread_mutex_trylock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};

class CSysSpinLock final : public CSysLockBase {
 public:
  CSysSpinLock() = default;
  CSysSpinLock(const CSysSpinLock&) = delete;
  CSysSpinLock& operator=(const CSysSpinLock&) = delete;

  int Lock() override;
  int Unlock() override {
    m_flag.clear(std::memory_order_release);
    return 0;
  }
  int TryLock() override { return m_flag.test_and_set(std::memory_order_acquire) ? -1 : 0; }

 private:
  std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

class CSysRWLockBase {
 public:
  virtual int ReadLock() = 0;
  virtual int WriteLock() = 0;
  virtual int TryReadLock() = 0;
  virtual int TryWriteLock() = 0;
  virtual int Unlock() = 0;
  virtual ~CSysRWLockBase() = default;
};

class CSysRWLock final : public CSysRWLockBase {
 public:
  constexpr CSysRWLock() = default;
  ~CSysRWLock() override = default;  // a statically initialised rwlock needs no destroy
  CSysRWLock(const CSysRWLock&) = delete;
  CSysRWLock& operator=(const CSysRWLock&) = delete;

  int ReadLock() override { return pthread_rwlock_rdlock(&m_lock); }
  int WriteLock() override { return pthread_rwlock_wrlock(&m_lock); }
  int TryReadLock() override { return pthread_rwlock_tryrdlock(&m_lock); }
  int TryWriteLock() override { return pthread_rwlock_trywrlock(&m_lock); }
  int Unlock() override { return pthread_rwlock_unlock(&m_lock); }

 private:
  pthread_rwlock_t m_lock = PTHREAD_RWLOCK_INITIALIZER;
};

// Scoped guard base: holds the lock and calls its `Unlock` on destruction. Not copyable. A null
// lock guards nothing.
template <class TLock>
class CSysAutoLockBase {
 public:
  virtual ~CSysAutoLockBase() {
    if (m_pLock != nullptr) m_pLock->Unlock();
  }
  CSysAutoLockBase(const CSysAutoLockBase&) = delete;
  CSysAutoLockBase& operator=(const CSysAutoLockBase&) = delete;

 protected:
  explicit CSysAutoLockBase(TLock* lock) : m_pLock(lock) {}
  TLock* m_pLock;
};

// Takes a `CSysLockBase` for the scope.
class CSysAutoLock final : public CSysAutoLockBase<CSysLockBase> {
 public:
  explicit CSysAutoLock(CSysLockBase* lock) : CSysAutoLockBase(lock) {
    if (m_pLock != nullptr) m_pLock->Lock();
  }
};

// Takes a read-write lock for reading for the scope.
class CSysAutoLockRD final : public CSysAutoLockBase<CSysRWLockBase> {
 public:
  explicit CSysAutoLockRD(CSysRWLockBase* lock) : CSysAutoLockBase(lock) {
    if (m_pLock != nullptr) m_pLock->ReadLock();
  }
};

}  // namespace VELM_AACLIB_SDK
