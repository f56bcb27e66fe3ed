#pragma once
// Data buffers, payload blocks and their pooled allocators.
//
// Every piece of audio that moves between the engine's nodes travels as a `CDatBuf`: a small
// reference-counted descriptor (timing, flags, user id, stream type) that points at a payload
// block (`CDatBlk`), a reference-counted chunk of raw memory. Several buffers may share one
// block (`CopyTo`), so a node passes the same bytes to several consumers without copying.
//
// Pools. A `CRefBlkAlloc` and every block it made share one pool state (`CRefBlkAllocRef`).
// Life of a block: made by `NewBlock` (count 0) -> handed out by `Alloc` (count 1) -> shared by
// `AddRef` -> last `Release` -> `OnRecycle` -> back on the pool's free list while the allocator
// lives, destroyed once it is gone (or when the block belongs to no pool) -> taken again by
// `Alloc`. Blocks still in use keep the pool state alive through their own references.
//
// Threads. Buffers and blocks cross threads freely (capture, render callback, network threads,
// node threads). The free list is guarded by a spin lock held for a few instructions, so `Alloc`
// and `Release` run on real-time audio threads; after warm-up they allocate nothing. Allocate
// only while holding a reference to the allocator (or after it is gone): its destruction must
// not race an `Alloc` that makes a new block.

#include <cstdint>

#include "libOSCpp/SysLock.h"
#include "libStreamFramework/RefObj.h"

namespace VELM_AACLIB_SDK {

class CParStrmType;
class CRefBlkAlloc;
class CRefBlkAllocRef;

// A block that can sit on a pool's free list.
class CRefBlk : public CRefObj {
 public:
  CRefBlk() = default;
  ~CRefBlk() override;

  // Pool-aware: the last reference recycles the block (see the file comment).
  int Release() override;
  // Called when the last reference goes, before the block is pooled or destroyed.
  virtual int OnRecycle() { return 0; }

 private:
  friend class CRefBlkAllocRef;
  CRefBlkAllocRef* m_pPool = nullptr;  // one counted reference; null outside any pool
  CRefBlk* m_pNext = nullptr;          // free-list link, null while in use
};

// Pool state shared by an allocator and its blocks.
class CRefBlkAllocRef final : public CRefObj {
 public:
  ~CRefBlkAllocRef() override;

  // Takes a block off the free list or makes one; the caller gets one reference. 0, or -1 for a
  // null `out` or when no block can be made (allocator gone; `*out` is then null).
  int Alloc(CRefBlk** out);
  // Fills the free list with `count` new blocks (nothing once the allocator is gone).
  int Prealloc(int count);
  bool IsClosed() const;
  int FreeCountForTesting() const;

 private:
  friend class CRefBlk;
  friend class CRefBlkAlloc;
  explicit CRefBlkAllocRef(CRefBlkAlloc* owner) : CRefObj(1), m_pOwner(owner) {}
  // False when the pool is closed: the caller destroys the block.
  bool Recycle(CRefBlk* block);
  // The allocator is going: no more pooling, idle blocks destroyed.
  void Close();
  CRefBlk* MakeBlock();

  mutable CSysSpinLock m_lock;
  CRefBlk* m_pHead = nullptr;  // guarded by m_lock
  CRefBlkAlloc* m_pOwner;      // guarded by m_lock; null once the allocator is gone
  std::uint8_t m_bClosed = 0;  // guarded by m_lock
};

// Block factory interface.
class CRefBlkAllocCB {
 public:
  // A new block with count 0, not yet attached to a pool.
  virtual CRefBlk* NewBlock() = 0;
  virtual ~CRefBlkAllocCB() = default;
  virtual int Prealloc(int count) = 0;
};

class CRefBlkAlloc : public CRefBlkAllocCB, public CRefObj {
 public:
  CRefBlkAlloc();
  ~CRefBlkAlloc() override;

  CRefBlk* NewBlock() override { return new CRefBlk; }
  int Prealloc(int count) override { return m_pPool->Prealloc(count); }
  int Alloc(CRefBlk** out) { return m_pPool->Alloc(out); }
  // The shared pool state (no reference added).
  CRefBlkAllocRef* GetPool() const { return m_pPool; }

 private:
  CRefBlkAllocRef* m_pPool;  // one counted reference
};

// A payload block: `m_nSize` bytes at `m_pData`, allocated with the block.
class CDatBlk final : public CRefBlk {
 public:
  explicit CDatBlk(std::int32_t size);
  ~CDatBlk() override;

  std::int32_t m_nSize;
  std::uint8_t* m_pData;
};

class CDatBlkAlloc final : public CRefBlkAlloc {
 public:
  CRefBlk* NewBlock() override { return new CDatBlk(m_nBlockSize); }
  virtual int Unsupported() { return -1; }
  // Sets the size of blocks made from now on and preallocates `count` of them; 0.
  virtual int SetBlockSize(std::int32_t size, int count);

  using CRefBlkAlloc::Alloc;
  int Alloc(CDatBlk** out);
  std::int32_t GetBlockSize() const { return m_nBlockSize; }

 private:
  std::int32_t m_nBlockSize = 0;
};

// Flags of a data buffer (bits 0x40 and 0x400 are used between particular nodes).
enum : std::uint32_t {
  DATBUF_FLAG_EOS = 0x2,
  DATBUF_FLAG_MEDIATIME = 0x4,
  DATBUF_FLAG_TIMESTAMP = 0x8,
  DATBUF_FLAG_LOST = 0x20,
  DATBUF_FLAG_TYPE = 0x80,
  DATBUF_FLAG_USERID = 0x100,
  DATBUF_FLAG_NET = 0x200,
  DATBUF_FLAG_CAPTURE = 0x2000,
};

// The data buffer. The framework stores, copies and resets the attribute words; their meaning
// belongs to the nodes that write and read them.
class CDatBuf final : public CRefBlk {
 public:
  CDatBuf() = default;
  ~CDatBuf() override;

  // Resets the buffer for reuse; attribute words and the three receive-FEC fields keep their
  // values until the next producer writes them.
  int OnRecycle() override;

  // Copies everything but the payload (and attribute words 3 and 4, the spare short, the receive
  // bit rate and the FEC fields). A null dst does nothing.
  void CopyAttributesTo(CDatBuf* dst) const;
  // `CopyAttributesTo`, then dst shares this payload with its offset and length. 0, or
  // 0x80000001 for a null dst.
  int CopyTo(CDatBuf* dst) const;

  // Attaches `block` (a reference is taken) with offset 0 and length = its size; null detaches.
  void SetPayload(CDatBlk* block);
  // Replaces the stream type (a reference is taken); null clears it.
  void SetStrmType(CParStrmType* type);
  // First valid byte, or null without payload.
  std::uint8_t* GetData() const;
  // Bytes from the offset to the end of the block.
  std::int32_t GetCapacity() const;

  std::int32_t m_nOffset = 0;
  std::int32_t m_nLength = 0;
  CDatBlk* m_pBlk = nullptr;       // counted reference
  std::int64_t m_llMediaTime = 0;  // 100-ns units
  std::int64_t m_llTimestamp = 0;  // 100-ns units
  std::int64_t m_llTick = 0;       // ms of SysGetTickCount
  std::uint32_t m_uFlags = 0;
  CParStrmType* m_pStrmType = nullptr;  // counted reference
  std::uint32_t m_uUserIdLow = 0;
  std::uint32_t m_uUserIdHigh = 0;
  std::int32_t m_nAttr1 = 1;       // codec frames carried
  std::int32_t m_nAttr2 = 1;       // frames per packet / per coded buffer
  std::int32_t m_nAttr3 = 0;       // internal sample rate (encoder output)
  std::int32_t m_nAttr4 = 0;       // complexity (encoder output)
  std::uint16_t m_uAttrShort = 0;  // talk packet sequence number
  std::int16_t m_sSpare = 0;
  std::int32_t m_nAttr5 = 0;      // loss percentage (encoder output)
  std::uint32_t m_uSequence = 0;  // receive counter; 0xFFFFFFFF after a reset
  std::int64_t m_llRecvTime = 0;  // wall-clock ms
  std::int32_t m_nAttr6 = 1;      // frames in the talk packet
  std::int32_t m_nAttr7 = 0;
  std::int32_t m_nRecvBitRate = 0;  // bit/s measured by the FEC decoder
  std::int32_t m_nAttr8 = 0;
  std::int32_t m_nFecRedundancy = 0;  // M
  std::int32_t m_nFecGroupSize = 1;   // N
  std::int64_t m_llExtraTime = 0;     // coded stream time stamp in samples
};

class CDatBufAlloc final : public CRefBlkAlloc {
 public:
  CRefBlk* NewBlock() override { return new CDatBuf; }
  using CRefBlkAlloc::Alloc;
  int Alloc(CDatBuf** out);
};

// Release an allocator through its reference-count base and clear the pointer (null: nothing).
inline void SafeReleaseDatBufAlloc(CDatBufAlloc** alloc) {
  if (alloc != nullptr && *alloc != nullptr) {
    static_cast<CRefObj*>(*alloc)->Release();
    *alloc = nullptr;
  }
}
inline void SafeReleaseDatBlkAlloc(CDatBlkAlloc** alloc) {
  if (alloc != nullptr && *alloc != nullptr) {
    static_cast<CRefObj*>(*alloc)->Release();
    *alloc = nullptr;
  }
}

}  // namespace VELM_AACLIB_SDK
