/*
 * Keeps reference-counted buffers in arrival order in a power-of-two ring. A push takes a
 * reference and advances the tail, a pop moves that reference out and advances the head, and
 * clearing or destruction releases what is left. The locked variant guards each call separately,
 * so a count can be stale before the caller acts on it.
 */
#include "libStreamFramework/BufQueue.h"

#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {
constexpr std::int32_t kBufQueueInitialCapacity = 64;
}  // namespace

CBufQueue::CBufQueue() {
  m_ring.items = new _Item_t[kBufQueueInitialCapacity]();
  m_ring.capacity = kBufQueueInitialCapacity;
  m_ring.head = 0;
  // The tail names the last filled slot, so it starts one behind the head: the first push computes
  // (63 + 1) & 63 = 0.
  m_ring.tail = kBufQueueInitialCapacity - 1;
}

CBufQueue::~CBufQueue() {
  for (std::int32_t i = 0; i < m_ring.capacity; ++i) SafeReleaseRefObj(&m_ring.items[i]);
  delete[] m_ring.items;
}

int CBufQueue::Push(CDatBuf* buffer) {
  if (buffer == nullptr) return -1;
  if (m_ring.used == m_ring.capacity) {
    std::int32_t capacity = m_ring.capacity;
    auto* grown = new _Item_t[capacity * 2]();
    // A full ring that wraps must keep its order. With capacity 64, head 10 and tail 9, slots 0-9
    // stay, 10-63 move to 74-127 and head becomes 74, so reading runs 74-127, then 0-9.
    if (m_ring.tail < m_ring.head) {
      for (std::int32_t i = 0; i < m_ring.head; ++i) grown[i] = m_ring.items[i];
      for (std::int32_t i = m_ring.head; i < capacity; ++i) grown[capacity + i] = m_ring.items[i];
      m_ring.head += capacity;
    } else {
      for (std::int32_t i = 0; i < capacity; ++i) grown[i] = m_ring.items[i];
    }
    // Frees only the pointer array; the references now belong to the copied slots.
    delete[] m_ring.items;
    m_ring.items = grown;
    m_ring.capacity = capacity * 2;
  }
  ++m_ring.used;
  m_ring.tail = (m_ring.tail + 1) & (m_ring.capacity - 1);
  SafeReleaseRefObj(&m_ring.items[m_ring.tail]);
  buffer->AddRef();
  m_ring.items[m_ring.tail] = buffer;
  ++m_nCount;
  return 0;
}

void CBufQueue::Pop(CDatBuf** out) {
  if (out == nullptr) return;
  if (m_nCount == 0) {
    *out = nullptr;
    return;
  }
  // The ring's reference moves to the caller.
  *out = m_ring.items[m_ring.head];
  m_ring.items[m_ring.head] = nullptr;
  --m_ring.used;
  m_ring.head = (m_ring.head + 1) & (m_ring.capacity - 1);
  --m_nCount;
}

void CBufQueue::Clear() {
  for (std::int32_t i = 0; i < m_ring.capacity; ++i) SafeReleaseRefObj(&m_ring.items[i]);
  m_ring.used = 0;
  m_ring.head = 0;
  m_ring.tail = m_ring.capacity - 1;
  m_nCount = 0;
}

int CBufQueue::GetCount() { return m_nCount; }

bool CBufQueue::IsEmpty() { return m_nCount == 0; }

int CSafeBufQueue::Push(CDatBuf* buffer) {
  CSysAutoLock guard(&m_lock);
  return CBufDeque::Push(buffer);
}

void CSafeBufQueue::Pop(CDatBuf** out) {
  CSysAutoLock guard(&m_lock);
  CBufDeque::Pop(out);
}

void CSafeBufQueue::Clear() {
  CSysAutoLock guard(&m_lock);
  CBufDeque::Clear();
}

int CSafeBufQueue::GetCount() {
  CSysAutoLock guard(&m_lock);
  return CBufDeque::GetCount();
}

bool CSafeBufQueue::IsEmpty() {
  CSysAutoLock guard(&m_lock);
  return CBufDeque::IsEmpty();
}

}  // namespace VELM_AACLIB_SDK
