#pragma once
// FIFO queues of data buffers for nodes that hold buffers for a while (the tee's outputs, the
// network source and sink, the FEC coders, the packetiser).
//
// The ring starts with 64 slots (head 0, tail 63) and doubles when a push finds it full; it
// never shrinks, so a queue that has reached its working size allocates nothing more. Each
// queued buffer holds one reference, released by `Pop` (handed to the caller), `Clear` or the
// queue's destruction.
//
// `CBufQueue` is not thread-safe; `CSafeBufQueue` takes its spin lock around every operation
// (only buffer releases happen under it), so its producer and consumer may run on different
// threads.

#include <cstdint>

#include "libOSCpp/SysLock.h"

namespace VELM_AACLIB_SDK {

class CDatBuf;

template <class TItem>
struct velm_seq_list_base {
  TItem* items = nullptr;
  std::int32_t capacity = 0;  // a power of two
  std::int32_t used = 0;
  std::int32_t head = 0;
  std::int32_t tail = 0;
};

class CBufQueue {
 public:
  using _Item_t = CDatBuf*;

  CBufQueue();
  virtual ~CBufQueue();
  CBufQueue(const CBufQueue&) = delete;
  CBufQueue& operator=(const CBufQueue&) = delete;

  // Appends and takes a reference; -1 for a null buffer.
  virtual int Push(CDatBuf* buffer);
  // The oldest buffer with its reference handed to the caller; null when empty.
  virtual void Pop(CDatBuf** out);
  virtual void Clear();
  virtual int GetCount();
  virtual bool IsEmpty();

  std::int32_t CapacityForTesting() const { return m_ring.capacity; }

 private:
  velm_seq_list_base<_Item_t> m_ring;
  std::int32_t m_nCount = 0;
};

class CBufDeque : public CBufQueue {};

class CSafeBufQueue : public CBufDeque {
 public:
  int Push(CDatBuf* buffer) override;
  void Pop(CDatBuf** out) override;
  void Clear() override;
  int GetCount() override;
  bool IsEmpty() override;

 private:
  CSysSpinLock m_lock;
};

class CSafeBufDeque : public CSafeBufQueue {};

}  // namespace VELM_AACLIB_SDK
