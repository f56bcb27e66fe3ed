// Data buffers, payload blocks, pools and buffer queues.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

// A block that counts its destruction, to see where the last reference leads.
std::atomic<int> gCountedBlocksAlive{0};
class CountedBlk : public CRefBlk {
 public:
  CountedBlk() { ++gCountedBlocksAlive; }
  ~CountedBlk() override { --gCountedBlocksAlive; }
};
class CountedAlloc : public CRefBlkAlloc {
 public:
  CRefBlk* NewBlock() override { return new CountedBlk; }
};

// The caller owns the one reference it gets. gtest's ASSERT macros need a function returning void,
// so EXPECT is used here.
CDatBuf* NewBuf(CDatBufAlloc* alloc, std::int64_t mediaTime) {
  CDatBuf* b = nullptr;
  EXPECT_EQ(alloc->Alloc(&b), 0);
  b->m_llMediaTime = mediaTime;
  return b;
}

}  // namespace

TEST(BuffersTest, ReleasedBufferComesBackResetFromItsPool) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  CDatBuf* buf = nullptr;
  ASSERT_EQ(alloc->Alloc(&buf), 0);
  EXPECT_EQ(buf->m_nAttr1, 1);
  EXPECT_EQ(buf->m_nFecGroupSize, 1);
  CPCMStrmType* type = nullptr;
  CPCMStrmType::CreateWithFormat(&type, 48000, 2, 16, 200000);
  auto* blocks = new CDatBlkAlloc;
  blocks->AddRef();
  // A count of 0 preallocates nothing: the next `Alloc` makes the block, and the free count of 1
  // further down is that block coming home.
  blocks->SetBlockSize(64, 0);
  CDatBlk* blk = nullptr;
  ASSERT_EQ(blocks->Alloc(&blk), 0);
  buf->SetPayload(blk);
  // `SetPayload` took its own reference, so from here the buffer alone keeps the block. Releasing
  // the buffer must therefore also send the block back to its pool.
  blk->Release();
  buf->SetStrmType(type);
  buf->m_uFlags = DATBUF_FLAG_TYPE | DATBUF_FLAG_EOS;
  buf->m_uSequence = 5;
  buf->m_nAttr2 = 9;
  CDatBuf* first = buf;
  buf->Release();
  EXPECT_EQ(type->RefCountForTesting(), 1);  // the recycled buffer let go of its type
  EXPECT_EQ(blocks->GetPool()->FreeCountForTesting(), 1);

  ASSERT_EQ(alloc->Alloc(&buf), 0);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(buf->m_uFlags, 0u);
  EXPECT_EQ(buf->m_pStrmType, nullptr);
  EXPECT_EQ(buf->m_pBlk, nullptr);
  EXPECT_EQ(buf->m_uSequence, 0xFFFFFFFFu);
  EXPECT_EQ(buf->m_nAttr2, 9);  // attribute words wait for the next producer
  buf->Release();
  type->Release();
  blocks->Release();
  alloc->Release();
}

TEST(BuffersTest, BlockOutlivingItsAllocatorIsDestroyedOnRelease) {
  auto* alloc = new CountedAlloc;
  alloc->AddRef();
  CRefBlk* kept = nullptr;
  CRefBlk* idle = nullptr;
  ASSERT_EQ(alloc->Alloc(&kept), 0);
  ASSERT_EQ(alloc->Alloc(&idle), 0);
  idle->Release();  // back on the free list
  CRefBlkAllocRef* pool = alloc->GetPool();
  // The pool is counted apart from its allocator. This reference keeps it alive after the
  // allocator goes, so that the closed pool can still be asked for blocks.
  pool->AddRef();
  EXPECT_EQ(gCountedBlocksAlive.load(), 2);
  alloc->Release();
  EXPECT_EQ(gCountedBlocksAlive.load(), 1);  // the idle one went with the allocator
  EXPECT_TRUE(pool->IsClosed());
  // Starts as a non-null value, so the null check shows that a failing `Alloc` clears its out
  // parameter.
  CRefBlk* none = reinterpret_cast<CRefBlk*>(0x1);
  EXPECT_EQ(pool->Alloc(&none), -1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(pool->Alloc(nullptr), -1);
  // The pool is closed, so the last release destroys the block instead of keeping it idle: the
  // count goes from 1 to 0.
  kept->Release();
  EXPECT_EQ(gCountedBlocksAlive.load(), 0);
  pool->Release();
}

TEST(BuffersTest, SetBlockSizePreallocatesThenMakesNewBlocks) {
  auto* alloc = new CDatBlkAlloc;
  alloc->AddRef();
  EXPECT_EQ(alloc->SetBlockSize(960, 1), 0);
  EXPECT_EQ(alloc->GetPool()->FreeCountForTesting(), 1);
  CDatBlk* a = nullptr;
  CDatBlk* b = nullptr;
  // The first `Alloc` takes the preallocated block, the second finds the list empty and makes one
  // of the same size. Both come back on release, so the pool ends with 2 idle blocks although only
  // 1 was preallocated.
  ASSERT_EQ(alloc->Alloc(&a), 0);
  EXPECT_EQ(alloc->GetPool()->FreeCountForTesting(), 0);
  ASSERT_EQ(alloc->Alloc(&b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->m_nSize, 960);
  EXPECT_EQ(b->m_nSize, 960);
  EXPECT_EQ(alloc->Unsupported(), -1);
  a->Release();
  b->Release();
  EXPECT_EQ(alloc->GetPool()->FreeCountForTesting(), 2);
  alloc->Release();
}

TEST(BuffersTest, QueueGrowsInOrderAlsoAfterWrapping) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  struct Case {
    int pushFirst, popFirst, pushThen;
  } cases[] = {{65, 0, 0}, {40, 30, 60}};
  // The first case queues 65 buffers without a pop. The second pops 30 before it pushes on and
  // ends with 40 - 30 + 60 = 70, so growing has to keep the order of a ring whose head has moved.
  // Both must end at a capacity of 128.
  for (const Case& c : cases) {
    CBufQueue queue;
    std::int64_t next = 0, expected = 0;
    for (int i = 0; i < c.pushFirst; ++i) {
      CDatBuf* b = NewBuf(alloc, next++);
      EXPECT_EQ(queue.Push(b), 0);
      b->Release();
    }
    for (int i = 0; i < c.popFirst; ++i) {
      CDatBuf* b = nullptr;
      queue.Pop(&b);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->m_llMediaTime, expected++);
      b->Release();
    }
    for (int i = 0; i < c.pushThen; ++i) {
      CDatBuf* b = NewBuf(alloc, next++);
      queue.Push(b);
      b->Release();
    }
    EXPECT_EQ(queue.CapacityForTesting(), 128) << c.pushFirst;
    EXPECT_EQ(queue.GetCount(), next - expected);
    while (!queue.IsEmpty()) {
      CDatBuf* b = nullptr;
      queue.Pop(&b);
      EXPECT_EQ(b->m_llMediaTime, expected++) << c.pushFirst;
      b->Release();
    }
    EXPECT_EQ(expected, next);
    CDatBuf* none = nullptr;
    queue.Pop(&none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(queue.Push(nullptr), -1);
  }
  alloc->Release();
}

TEST(BuffersTest, ClearReleasesEachBufferOnce) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  CDatBuf* b = NewBuf(alloc, 1);
  {
    CSafeBufQueue queue;
    queue.Push(b);
    // The same buffer may be queued twice and each entry holds a reference: 1 of the test plus 2
    // makes 3, and `Clear` must drop exactly 2.
    queue.Push(b);
    EXPECT_EQ(b->RefCountForTesting(), 3);
    queue.Clear();
    EXPECT_EQ(b->RefCountForTesting(), 1);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_TRUE(queue.IsEmpty());
    queue.Push(b);
  }  // destruction releases what is queued
  EXPECT_EQ(b->RefCountForTesting(), 1);
  b->Release();
  alloc->Release();
}

TEST(BuffersTest, CopyToSharesPayloadAndRefusesNull) {
  auto* bufs = new CDatBufAlloc;
  bufs->AddRef();
  auto* blocks = new CDatBlkAlloc;
  blocks->AddRef();
  blocks->SetBlockSize(16, 0);
  CDatBuf* src = NewBuf(bufs, 7);
  CDatBuf* dst = NewBuf(bufs, 0);
  CDatBlk* blk = nullptr;
  blocks->Alloc(&blk);
  src->SetPayload(blk);
  blk->Release();
  src->m_nOffset = 4;
  src->m_nLength = 8;
  src->m_nAttr3 = 44;
  src->m_nRecvBitRate = 1000;
  src->m_uUserIdLow = 3;
  src->m_llExtraTime = 960;
  EXPECT_EQ(src->CopyTo(dst), 0);
  EXPECT_EQ(dst->m_pBlk, src->m_pBlk);
  // The test gave up its own reference above, so the 2 are `src` and `dst`; `blk` stays valid only
  // while one of them holds it.
  EXPECT_EQ(blk->RefCountForTesting(), 2);
  EXPECT_EQ(dst->GetData(), src->GetData());
  EXPECT_EQ(dst->m_llMediaTime, 7);
  EXPECT_EQ(dst->m_uUserIdLow, 3u);
  EXPECT_EQ(dst->m_llExtraTime, 960);
  EXPECT_EQ(dst->m_nAttr3, 0);        // not copied
  EXPECT_EQ(dst->m_nRecvBitRate, 0);  // not copied

  // Onto a buffer that already shares the payload, and onto itself: the block stays alive.
  EXPECT_EQ(src->CopyTo(dst), 0);
  EXPECT_EQ(src->CopyTo(src), 0);
  EXPECT_EQ(blk->RefCountForTesting(), 2);
  src->GetData()[0] = 42;
  EXPECT_EQ(dst->GetData()[0], 42);
  EXPECT_EQ(src->CopyTo(nullptr), static_cast<int>(0x80000001u));
  src->Release();
  dst->Release();
  blocks->Release();
  bufs->Release();
}

TEST(BuffersTest, FourThreadsOnOnePoolAndOneQueueLoseAndRepeatNothing) {
  auto* alloc = new CDatBufAlloc;
  alloc->AddRef();
  CSafeBufQueue queue;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<long> popped{0};
  std::atomic<bool> duplicate{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<CDatBuf*> held;
      for (int i = 0; i < kRounds; ++i) {
        // Allocate a few blocks at once, so two threads can never share one (ABA would hand
        // the same block out twice).
        for (int k = 0; k < 3; ++k) {
          CDatBuf* b = nullptr;
          alloc->Alloc(&b);
          // `m_nAttr7` marks a buffer as held. This works because attribute words survive
          // recycling, so a 1 seen here means the pool handed out a buffer that some thread still
          // has.
          if (b->m_nAttr7 != 0) duplicate = true;
          b->m_nAttr7 = 1;
          held.push_back(b);
        }
        for (CDatBuf* b : held) {
          // The mark must go before `Push`: from then on another thread may pop and release the
          // buffer, and the pool may hand it out again.
          b->m_nAttr7 = 0;
          b->m_llMediaTime = t * 1'000'000 + i;
          queue.Push(b);
          b->Release();
        }
        held.clear();
        for (int k = 0; k < 3; ++k) {
          CDatBuf* b = nullptr;
          queue.Pop(&b);
          // Each thread pushes three before it pops three, so a buffer should be there. A null is
          // not counted, and a lost buffer then shows in `popped` plus `rest`, which must be 4 *
          // 20000 * 3 = 240000.
          if (b != nullptr) {
            ++popped;
            b->Release();
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  long rest = 0;
  while (!queue.IsEmpty()) {
    CDatBuf* b = nullptr;
    queue.Pop(&b);
    ++rest;
    b->Release();
  }
  EXPECT_FALSE(duplicate.load());
  EXPECT_EQ(popped.load() + rest, static_cast<long>(kThreads) * kRounds * 3);
  // Every block is idle again, each exactly once on the free list.
  std::set<CRefBlk*> seen;
  int free = alloc->GetPool()->FreeCountForTesting();
  // Taking exactly the counted number empties the free list without making new blocks. They are
  // held until the loop ends, since a block released early could be handed out again and look like
  // a duplicate.
  for (int i = 0; i < free; ++i) {
    CRefBlk* b = nullptr;
    alloc->Alloc(&b);
    EXPECT_TRUE(seen.insert(b).second);
  }
  for (CRefBlk* b : seen) b->Release();
  alloc->Release();
}
