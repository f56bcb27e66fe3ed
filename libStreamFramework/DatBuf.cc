/*
 * Implements the pooled life of blocks and the buffers built on them. An allocation takes an idle
 * block or asks the owning allocator for a new one; the last release resets the block and offers
 * it back to the pool, which refuses once closed, and then the block is deleted. Each pooled block
 * counts as one reference on the pool state, so blocks may outlive their allocator. Buffers in
 * turn hold references on a payload block and a stream type.
 */
#include "libStreamFramework/DatBuf.h"

#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

CRefBlk::~CRefBlk() { SafeReleaseRefObj(&m_pPool); }

int CRefBlk::Release() {
  int count = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count > 0) return count;
  OnRecycle();
  // After a successful recycle another thread may already have taken this block, so only the local
  // count is used from here on.
  if (m_pPool != nullptr && m_pPool->Recycle(this)) return count;
  delete this;
  return count;
}

CRefBlkAllocRef::~CRefBlkAllocRef() {
  // Blocks on the list hold a reference on this pool, so the list is empty by now unless a
  // block lost its pool first; destroy what is left without touching this pool again.
  CRefBlk* block = m_pHead;
  m_pHead = nullptr;
  while (block != nullptr) {
    CRefBlk* next = block->m_pNext;
    block->m_pPool = nullptr;
    delete block;
    block = next;
  }
}

CRefBlk* CRefBlkAllocRef::MakeBlock() {
  CRefBlkAlloc* owner = nullptr;
  {
    // The lock covers just the read of the owner; the block is constructed outside it, keeping
    // memory allocation out of the spin lock.
    CSysAutoLock guard(&m_lock);
    owner = m_pOwner;
  }
  if (owner == nullptr) return nullptr;
  CRefBlk* block = owner->NewBlock();
  if (block == nullptr) return nullptr;
  // This reference belongs to the new block, whose destructor gives it back.
  AddRef();
  block->m_pPool = this;
  return block;
}

int CRefBlkAllocRef::Alloc(CRefBlk** out) {
  if (out == nullptr) return -1;
  CRefBlk* block = nullptr;
  {
    CSysAutoLock guard(&m_lock);
    block = m_pHead;
    if (block != nullptr) {
      m_pHead = block->m_pNext;
      block->m_pNext = nullptr;
    }
  }
  if (block == nullptr) block = MakeBlock();
  if (block == nullptr) {
    *out = nullptr;
    return -1;
  }
  // Blocks arrive here with count 0, whether reused or new, so this makes the caller the sole
  // holder.
  block->AddRef();
  *out = block;
  return 0;
}

int CRefBlkAllocRef::Prealloc(int count) {
  for (int i = 0; i < count; ++i) {
    CRefBlk* block = MakeBlock();
    if (block == nullptr) break;
    // Fails if the pool closed after the block was made; deleting it also returns its pool
    // reference.
    if (!Recycle(block)) {
      delete block;
      break;
    }
  }
  return 0;
}

bool CRefBlkAllocRef::Recycle(CRefBlk* block) {
  CSysAutoLock guard(&m_lock);
  if (m_bClosed != 0) return false;
  // The list is last in, first out: the most recently recycled block is the next one handed out.
  block->m_pNext = m_pHead;
  m_pHead = block;
  return true;
}

void CRefBlkAllocRef::Close() {
  CRefBlk* idle = nullptr;
  {
    CSysAutoLock guard(&m_lock);
    m_bClosed = 1;
    m_pOwner = nullptr;
    idle = m_pHead;
    m_pHead = nullptr;
  }
  // The list was detached under the lock, so destructors and memory release run without holding
  // it.
  while (idle != nullptr) {
    CRefBlk* next = idle->m_pNext;
    idle->m_pNext = nullptr;
    delete idle;  // releases its reference on this pool; the allocator still holds one
    idle = next;
  }
}

bool CRefBlkAllocRef::IsClosed() const {
  CSysAutoLock guard(&m_lock);
  return m_bClosed != 0;
}

int CRefBlkAllocRef::FreeCountForTesting() const {
  CSysAutoLock guard(&m_lock);
  int n = 0;
  for (CRefBlk* b = m_pHead; b != nullptr; b = b->m_pNext) ++n;
  return n;
}

CRefBlkAlloc::CRefBlkAlloc() : m_pPool(new CRefBlkAllocRef(this)) {}

CRefBlkAlloc::~CRefBlkAlloc() {
  // Closing must precede the release. With 3 idle blocks and 2 in use the pool count is 6; closing
  // deletes the idle ones, leaving 3, and the release leaves 2, one for each block still out.
  m_pPool->Close();
  m_pPool->Release();
}

CDatBlk::CDatBlk(std::int32_t size)
    : m_nSize(size > 0 ? size : 0), m_pData(size > 0 ? new std::uint8_t[size] : nullptr) {}

CDatBlk::~CDatBlk() { delete[] m_pData; }

int CDatBlkAlloc::SetBlockSize(std::int32_t size, int count) {
  m_nBlockSize = size;
  Prealloc(count);
  return 0;
}

int CDatBlkAlloc::Alloc(CDatBlk** out) {
  if (out == nullptr) return -1;
  CRefBlk* block = nullptr;
  // The downcast below holds because this allocator's factory makes only this block type and the
  // pool stores only its own blocks.
  int rc = CRefBlkAlloc::Alloc(&block);
  *out = static_cast<CDatBlk*>(block);
  return rc;
}

int CDatBufAlloc::Alloc(CDatBuf** out) {
  if (out == nullptr) return -1;
  CRefBlk* block = nullptr;
  int rc = CRefBlkAlloc::Alloc(&block);
  *out = static_cast<CDatBuf*>(block);
  return rc;
}

CDatBuf::~CDatBuf() {
  SafeReleaseRefObj(&m_pBlk);
  SafeReleaseRefObj(&m_pStrmType);
}

int CDatBuf::OnRecycle() {
  // Dropping the payload now lets it return to its own pool instead of staying tied up while this
  // buffer is idle.
  SafeReleaseRefObj(&m_pBlk);
  m_nOffset = 0;
  m_nLength = 0;
  m_llMediaTime = 0;
  m_llTimestamp = 0;
  m_llTick = 0;
  m_uFlags = 0;
  SafeReleaseRefObj(&m_pStrmType);
  m_uUserIdLow = 0;
  m_uUserIdHigh = 0;
  m_uSequence = 0xFFFFFFFFu;
  m_llRecvTime = 0;
  m_llExtraTime = 0;
  return 0;
}

void CDatBuf::SetStrmType(CParStrmType* type) {
  // The new type gains its reference before the old one loses its own, so setting the same type
  // again cannot destroy it.
  if (type != nullptr) type->AddRef();
  CParStrmType* old = m_pStrmType;
  m_pStrmType = type;
  if (old != nullptr) old->Release();
}

void CDatBuf::SetPayload(CDatBlk* block) {
  if (block != nullptr) block->AddRef();
  CDatBlk* old = m_pBlk;
  m_pBlk = block;
  if (old != nullptr) old->Release();
  m_nOffset = 0;
  m_nLength = block != nullptr ? block->m_nSize : 0;
}

std::uint8_t* CDatBuf::GetData() const {
  return m_pBlk != nullptr && m_pBlk->m_pData != nullptr ? m_pBlk->m_pData + m_nOffset : nullptr;
}

std::int32_t CDatBuf::GetCapacity() const {
  // Measured from the offset, regardless of the valid length: a 1000-byte block at offset 200
  // gives 800.
  return m_pBlk != nullptr ? m_pBlk->m_nSize - m_nOffset : 0;
}

void CDatBuf::CopyAttributesTo(CDatBuf* dst) const {
  if (dst == nullptr || dst == this) return;
  dst->m_llMediaTime = m_llMediaTime;
  dst->m_llTimestamp = m_llTimestamp;
  dst->m_llTick = m_llTick;
  dst->m_uFlags = m_uFlags;
  dst->SetStrmType(m_pStrmType);
  dst->m_uUserIdLow = m_uUserIdLow;
  dst->m_uUserIdHigh = m_uUserIdHigh;
  dst->m_nAttr1 = m_nAttr1;
  dst->m_nAttr2 = m_nAttr2;
  dst->m_nAttr5 = m_nAttr5;
  dst->m_nAttr6 = m_nAttr6;
  dst->m_nAttr7 = m_nAttr7;
  dst->m_nAttr8 = m_nAttr8;
  dst->m_uAttrShort = m_uAttrShort;
  dst->m_uSequence = m_uSequence;
  dst->m_llRecvTime = m_llRecvTime;
  dst->m_llExtraTime = m_llExtraTime;
}

int CDatBuf::CopyTo(CDatBuf* dst) const {
  if (dst == nullptr) return SP_ENG_E_POINTER;
  // If dst is this buffer, the attribute copy returns early and the reference steps below cancel
  // out, leaving it unchanged.
  CopyAttributesTo(dst);
  if (m_pBlk != nullptr) m_pBlk->AddRef();  // before the old one goes: they may be the same
  CDatBlk* old = dst->m_pBlk;
  dst->m_pBlk = m_pBlk;
  if (old != nullptr) old->Release();
  dst->m_nOffset = m_nOffset;
  dst->m_nLength = m_nLength;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
