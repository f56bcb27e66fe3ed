// Media buffer pools, the traffic counters and the Base64 helper.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/MediaBuffer.h"
#include "MediaEngine/include/Base64Encode.h"
#include "MediaEngine/include/CNetTrafficStatistics.h"

namespace {

// Exhausts a pool of two 16-byte slices, then returns them in reverse order to show that free
// slices queue up: the one released first is handed out next.
TEST(MediaBufferPool, HandsOutAtMostItsSlicesFirstInFirstOut) {
  auto pool = std::make_shared<MediaBufferPool>(2, 16);
  EXPECT_EQ(pool->GetBufferSize(), 16);
  std::shared_ptr<CMediaBuffer> a, b, c;
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &a));
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &b));
  EXPECT_FALSE(MediaBufferPool::GetBuffer(pool, &c));
  EXPECT_EQ(a->GetLength(), 16);
  EXPECT_EQ(b->GetData(), a->GetData() + 16);  // address order
  EXPECT_EQ(a->GetUserValue(), 0);
  // Set to a non-zero value so that the 0 read after this slice is reused proves the value does
  // not travel with the memory.
  a->SetUserValue(9);
  EXPECT_EQ(a->GetUserValue(), 9);

  std::uint8_t* first = a->GetData();
  std::uint8_t* second = b->GetData();
  b.reset();  // released first, so handed out first
  a.reset();
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &c));
  EXPECT_EQ(c->GetData(), second);
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &a));
  EXPECT_EQ(a->GetData(), first);
  EXPECT_EQ(a->GetUserValue(), 0);  // a new buffer object
}

// A slice goes back to its pool when its last reference drops, on whichever thread that happens,
// and an outstanding slice keeps the pool itself alive.
TEST(MediaBufferPool, ReleaseOnAnotherThreadAndPoolOutlivesOwner) {
  auto pool = std::make_shared<MediaBufferPool>(2, 8);
  std::weak_ptr<MediaBufferPool> watch = pool;
  std::shared_ptr<CMediaBuffer> a, b;
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &a));
  ASSERT_TRUE(MediaBufferPool::GetBuffer(pool, &b));
  std::memset(a->GetData(), 0xAB, 8);
  // Moving b into the lambda makes the thread hold the last reference; join() ensures the return
  // is finished before the free count is read.
  std::thread([held = std::move(b)]() mutable { held.reset(); }).join();
  EXPECT_EQ(pool->FreeCountForTesting(), 1u);

  pool.reset();  // the owner replaced its pool; the slice keeps it alive
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(a->GetData()[7], 0xAB);
  // Dropping the last slice also drops the last owner of the pool; watch is weak and does not
  // count as one.
  a.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(MediaBufferPool, EmptyPoolsStandAloneBuffersAndForeignReturns) {
  std::shared_ptr<CMediaBuffer> out;
  // Zero slices, zero size and a negative count all construct without failing, but yield a pool
  // that hands out nothing.
  for (auto [count, size] : {std::pair{0, 16}, {4, 0}, {-1, 8}}) {
    auto pool = std::make_shared<MediaBufferPool>(count, size);
    EXPECT_FALSE(MediaBufferPool::GetBuffer(pool, &out)) << count << "x" << size;
  }
  auto pool = std::make_shared<MediaBufferPool>(1, 4);
  EXPECT_EQ(pool->ReturnBuffer(nullptr), 0);
  std::unique_ptr<std::uint8_t[]> mem(new std::uint8_t[5]{1, 2, 3, 4, 5});
  // Kept because mem is empty after the move, and the test must show the buffer adopts this memory
  // rather than copying it.
  std::uint8_t* raw = mem.get();
  auto owned = std::make_shared<CAutoFreeMediaBuffer>(std::move(mem), 5);
  EXPECT_EQ(owned->GetData(), raw);
  EXPECT_EQ(owned->GetLength(), 5);
  EXPECT_EQ(pool->ReturnBuffer(owned.get()), 0);  // not one of its slices
  EXPECT_EQ(pool->FreeCountForTesting(), 1u);
}

// With type 1 nothing is counted; with type 2 each call adds its size plus 40 when the flag is
// true or 28 when it is false.
TEST(NetTrafficStatistics, CountsOnlyMeteredKindsWithHeaderOverhead) {
  CNetTrafficStatistics s;
  s.SetApnType(1);
  s.AddUploadDataSize(100, true);
  s.AddDownloadDataSize(100, false);
  EXPECT_EQ(s.GetUploadDataSize(), 0);
  EXPECT_EQ(s.GetDownloadDataSize(), 0);
  s.SetApnType(2);
  EXPECT_EQ(s.GetApnType(), 2);
  s.AddUploadDataSize(100, true);
  EXPECT_EQ(s.GetUploadDataSize(), 140);
  s.AddDownloadDataSize(100, false);
  EXPECT_EQ(s.GetDownloadDataSize(), 128);

  struct Row {
    int up, down;
    // With overhead the rows come to 300 + 199 = 499, reported as 0, and 300 + 200 = 500, reported
    // in full.
    std::int64_t total;
  } rows[] = {{300 - 40, 199 - 28, 0}, {300 - 40, 200 - 28, 500}};
  for (const Row& r : rows) {
    s.ResetDataSize();
    s.AddUploadDataSize(r.up, true);
    s.AddDownloadDataSize(r.down, false);
    EXPECT_EQ(s.GetTotalDataSize(false), r.total) << r.up << "+" << r.down;
    // Passing true returns the total and then clears the counters, so this call must come between
    // the two that pass false.
    EXPECT_EQ(s.GetTotalDataSize(true), r.total);
    EXPECT_EQ(s.GetTotalDataSize(false), 0);  // reset
  }
}

TEST(NetTrafficStatistics, OneInstanceUntilReleased) {
  CNetTrafficStatistics* a = CNetTrafficStatistics::Instance();
  EXPECT_EQ(CNetTrafficStatistics::Instance(), a);
  // A non-default type marks this instance, since a new one could reuse the same address and a
  // pointer comparison would prove nothing.
  a->SetApnType(3);
  CNetTrafficStatistics::Release();
  EXPECT_EQ(CNetTrafficStatistics::Instance()->GetApnType(), 0);
  CNetTrafficStatistics::Release();
}

TEST(Base64Encode, LengthsPaddingAndCapacity) {
  const std::uint8_t bytes[] = {'M', 'a', 'n', 'y'};
  struct Row {
    int length;
    const char* text;
  } rows[] = {{0, ""}, {1, "TQ=="}, {2, "TWE="}, {3, "TWFu"}, {4, "TWFueQ=="}};
  for (const Row& r : rows) {
    char out[16];
    // The filler ensures EXPECT_STREQ passes only if the encoder writes its own terminator.
    std::memset(out, 'x', sizeof out);
    // Capacity on input, text length without the terminator on output, so it is set again for each
    // row.
    std::int32_t cap = sizeof out;
    ASSERT_EQ(Base64Encode(bytes, r.length, out, &cap), 0) << r.length;
    EXPECT_STREQ(out, r.text);
    EXPECT_EQ(cap, static_cast<std::int32_t>(std::strlen(r.text)));
  }
  char out[8];
  std::memset(out, 'x', sizeof out);
  // Three bytes encode to 4 characters plus a terminator, so 5 is the smallest capacity that
  // works; on failure neither cap nor out is touched.
  std::int32_t cap = 4;
  EXPECT_EQ(Base64Encode(bytes, 3, out, &cap), -1);  // no room for the terminator
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(out[0], 'x');
  cap = 5;
  EXPECT_EQ(Base64Encode(bytes, 3, out, &cap), 0);
  EXPECT_EQ(cap, 4);
  // The successful call lowered cap to 4; restoring it means the failures below come from the bad
  // arguments, not from lack of room.
  cap = 8;
  EXPECT_EQ(Base64Encode(bytes, -1, out, &cap), -1);
  EXPECT_EQ(Base64Encode(bytes, 3, out, nullptr), -1);
  EXPECT_EQ(Base64Encode(nullptr, 3, out, &cap), -1);
  EXPECT_EQ(Base64Encode(bytes, 3, nullptr, &cap), -1);
}

}  // namespace
