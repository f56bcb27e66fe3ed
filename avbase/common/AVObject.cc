/*
 * Keeps two atomic reference counts; the release that takes one from 1 to 0 deletes the object,
 * and AVObject first retires its weak block.
 */
#include "avbase/common/AVObject.h"

namespace morvane::av {

bool AVWeakRef::Lock() {
  m_mutex.lock();
  if (m_alive) return true;
  m_mutex.unlock();
  return false;
}

void AVWeakRef::Unlock() { m_mutex.unlock(); }

void AVWeakRef::Kill() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_alive = false;
}

bool AVWeakRef::IsAliveForTesting() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_alive;
}

AVObject::AVObject() : m_pWeakRef(new AVWeakRef) {}

AVObject::~AVObject() { m_pWeakRef->Release(); }

std::int32_t AVObject::AddRef() {
  std::int32_t n = m_nRef.load();
  // A failed exchange reloads n, so a count that meanwhile fell to 0 ends the loop with nothing
  // added.
  while (n > 0 && !m_nRef.compare_exchange_weak(n, n + 1)) {
  }
  return n > 0 ? n + 1 : 0;
}

bool AVObject::Release() {
  if (m_nRef.fetch_sub(1) != 1) return false;
  // Must come before deletion: Kill waits for the block's mutex, so a thread between Lock and
  // Unlock still has an undestroyed object.
  m_pWeakRef->Kill();
  DeleteObject();
  return true;
}

void AVObject::DeleteObject() { delete this; }

// From 0 this answers 1, which TryAddRef rejects as below 2.
std::int32_t AVRefCount::AddRef() { return m_nRef.fetch_add(1) + 1; }

bool AVRefCount::Release() {
  if (m_nRef.fetch_sub(1) != 1) return false;
  DeleteObject();
  return true;
}

void AVRefCount::DeleteObject() { delete this; }

}  // namespace morvane::av
