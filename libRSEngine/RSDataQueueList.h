#pragma once
// A FIFO of stored FEC packets: each node holds a 32-bit key (the packet's 16-bit sequence
// number) and the packet bytes in a 2048-byte slot, zero-padded, so a group's symbols can be
// read at any length up to the slot. Nodes are allocated per stored packet and freed as they
// leave.
//
// Thread safety: none; owned by one FEC decoder on its receive thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

constexpr int kRsSlotBytes = 2048;

class RSDataQueueList {
 public:
  RSDataQueueList() = default;
  ~RSDataQueueList();
  RSDataQueueList(const RSDataQueueList&) = delete;
  RSDataQueueList& operator=(const RSDataQueueList&) = delete;

  // Appends a node; 0, or -1 when `length` is negative or above the slot.
  int Append(std::int32_t key, const std::uint8_t* bytes, int length);
  // Drops the oldest node (nothing when empty).
  void PopFront();
  // Removes the first node with `key`; false when none.
  bool Remove(std::int32_t key);
  // The slot of the first node with `key`, or null.
  const std::uint8_t* Find(std::int32_t key) const;
  int Size() const { return m_nSize; }
  void Clear();

 private:
  struct Node {
    std::int32_t key;
    Node* next;
    std::uint8_t slot[kRsSlotBytes];
  };
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  int m_nSize = 0;
};

}  // namespace VELM_AACLIB_SDK
