/*
 * Singly linked FIFO that owns its nodes: appends link at the tail in constant time, while lookup
 * and removal walk from the head, so among duplicate keys the oldest node is the one found or
 * removed. Head and tail are null together when the list is empty. A slot pointer handed out by a
 * lookup dies with its node.
 */
#include "libRSEngine/RSDataQueueList.h"

#include <cstring>
#include <new>

namespace VELM_AACLIB_SDK {

RSDataQueueList::~RSDataQueueList() { Clear(); }

int RSDataQueueList::Append(std::int32_t key, const std::uint8_t* bytes, int length) {
  if (length < 0 || length > kRsSlotBytes || (length > 0 && bytes == nullptr)) return -1;
  Node* node = new (std::nothrow) Node;
  if (node == nullptr) return -1;
  node->key = key;
  node->next = nullptr;
  if (length > 0) std::memcpy(node->slot, bytes, static_cast<size_t>(length));
  std::memset(node->slot + length, 0, static_cast<size_t>(kRsSlotBytes - length));
  if (m_pTail != nullptr) {
    m_pTail->next = node;
  } else {
    m_pHead = node;
  }
  m_pTail = node;
  ++m_nSize;
  return 0;
}

void RSDataQueueList::PopFront() {
  if (m_pHead == nullptr) return;
  Node* node = m_pHead;
  m_pHead = node->next;
  if (m_pHead == nullptr) m_pTail = nullptr;
  delete node;
  --m_nSize;
}

bool RSDataQueueList::Remove(std::int32_t key) {
  Node* prev = nullptr;
  for (Node* n = m_pHead; n != nullptr; prev = n, n = n->next) {
    if (n->key != key) continue;
    (prev != nullptr ? prev->next : m_pHead) = n->next;
    // Removing the newest node moves the tail back, to null if it was the sole node; otherwise the
    // next append would link through freed memory.
    if (m_pTail == n) m_pTail = prev;
    delete n;
    --m_nSize;
    return true;
  }
  return false;
}

const std::uint8_t* RSDataQueueList::Find(std::int32_t key) const {
  for (Node* n = m_pHead; n != nullptr; n = n->next) {
    if (n->key == key) return n->slot;
  }
  return nullptr;
}

void RSDataQueueList::Clear() {
  while (m_pHead != nullptr) PopFront();
}

}  // namespace VELM_AACLIB_SDK
