// PCM helpers, the byte ring and the far-end sample ring.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "libSpeechEngine/AecmRingBuf.h"
#include "libSpeechEngine/ByteRingBuf.h"
#include "libSpeechEngine/PcmBuffers.h"

using namespace VELM_AACLIB_SDK;

// Checks the PCM helpers and rings at their limits: full, empty, short reads and wrap-around.
// Samples are mostly numbered in sequence, so an expected value shows which input sample ended up
// where. Return conventions differ between the classes, so each test pins its own: the FIFO
// returns 1 for a completed read, the byte ring 0 or 1, and the far-end ring the number of
// samples.
TEST(PcmTest, AddSaturatesSymmetrically) {
  const std::int16_t a[] = {20000, -20000, 100, -32768, 5};
  const std::int16_t b[] = {20000, -20000, -50, 0, 5};
  std::int16_t out[5] = {};
  PcmAddSaturate(sizeof a - 1, a, b, out);  // 9 bytes: four samples
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32767);
  // The sum of -40000 is limited to -32767, not -32768.
  EXPECT_EQ(out[2], 50);
  // The floor applies even without overflow: -32768 + 0 also becomes -32767.
  EXPECT_EQ(out[3], -32767);
  // The odd ninth byte is ignored, so the fifth sum of 10 is never written.
  EXPECT_EQ(out[4], 0);
}

TEST(PcmTest, FifoTakesWhatFitsAndShortReadsChangeNothing) {
  auto fifo = std::make_unique<PcmFifo>();
  std::vector<std::int16_t> fill(105595, 1);
  PcmFifoAppend(fifo.get(), fill.data(), static_cast<int>(fill.size()));
  std::int16_t ten[10] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  PcmFifoAppend(fifo.get(), ten, 10);
  // Five slots were left, so only 2 to 6 of the ten samples are stored.
  EXPECT_EQ(fifo->count, 105600);
  EXPECT_EQ(fifo->data[105599], 6);

  auto small = std::make_unique<PcmFifo>();
  PcmFifoAppend(small.get(), ten, 5);
  std::int16_t out[6] = {-1, -1, -1, -1, -1, -1};
  // All or nothing: asking for 6 with 5 stored returns 0 and touches neither the output nor the
  // FIFO.
  EXPECT_EQ(PcmFifoRead(small.get(), out, 6), 0);
  EXPECT_EQ(small->count, 5);
  EXPECT_EQ(out[0], -1);
  // Also returns 0 and keeps the five samples, but fills the output with zeros.
  EXPECT_EQ(PcmFifoReadOrSilence(small.get(), out, 6), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(small->count, 5);
  EXPECT_EQ(PcmFifoRead(small.get(), out, 2), 1);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(small->count, 3);
  EXPECT_EQ(small->data[0], 4) << "the rest moved to the front";
}

TEST(PcmTest, RingKeepsOneSlotFree) {
  auto ring = std::make_unique<PcmRing>();
  ring->readIndex = 0;
  ring->writeIndex = 105598;
  std::int16_t s[3] = {7, 8, 9};
  PcmRingPush(ring.get(), s, 3);
  // The index advances before the store, so 7 lands in slot 105599. The next step would wrap onto
  // the read index 0, so 8 and 9 are dropped.
  EXPECT_EQ(ring->writeIndex, 105599);
  EXPECT_EQ(ring->data[105599], 7);
}

TEST(PcmTest, DelayLineDelaysByItsLengthAcrossOddCallSizes) {
  for (bool inPlace : {false, true}) {
    auto line = std::make_unique<PcmDelayLine>();
    line->length = 10;
    std::vector<std::int16_t> produced;
    int next = 1;
    // Call sizes below, equal to and above the length of 10 cover the ways a call can overlap the
    // history.
    for (int size : {3, 7, 1, 10, 13, 2, 9, 25, 4}) {
      std::vector<std::int16_t> in(size), out(size, -1);
      for (auto& v : in) v = static_cast<std::int16_t>(next++);
      std::int16_t* dst = inPlace ? in.data() : out.data();
      PcmPrependHistory(line.get(), in.data(), size, dst);
      produced.insert(produced.end(), dst, dst + size);
    }
    for (size_t i = 0; i < produced.size(); ++i) {
      // Inputs are numbered from 1: ten zeros come first, then output 10 holds sample 1.
      EXPECT_EQ(produced[i], i < 10 ? 0 : static_cast<int>(i) - 9) << i << " inPlace " << inPlace;
    }
  }
}

TEST(PcmTest, HistoryDropFirstAndBufferAlloc) {
  auto history = std::make_unique<PcmIntHistory>();
  history->data[0] = 1;
  history->data[1] = 2;
  history->count = 2;
  PcmFifoDropFirst(history.get());
  EXPECT_EQ(history->count, 1);
  EXPECT_EQ(history->data[0], 2);
  PcmFifoDropFirst(history.get());
  // Dropping from an empty history must leave the count at 0, not -1.
  PcmFifoDropFirst(history.get());
  EXPECT_EQ(history->count, 0);

  PcmSampleBuffer buffer;
  PcmBufferAlloc(&buffer, 640);
  EXPECT_EQ(buffer.capacityBytes, 640);
  EXPECT_EQ(buffer.fill, 0);
  EXPECT_EQ(buffer.current, buffer.storage);
  buffer.storage[319] = 1;
  PcmBufferAlloc(&buffer, 64);
  EXPECT_EQ(buffer.capacityBytes, 64);
  PcmBufferFree(&buffer);
  EXPECT_EQ(buffer.storage, nullptr);
}

TEST(PcmTest, ByteRingDropsWholeWritesAndFlagsEmpty) {
  CByteRingBuf ring(8);
  std::uint8_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::uint8_t out[9] = {};
  CByteRingBuf::Write(&ring, in, 8);
  // All 8 bytes are usable. Full and empty both put the two positions together, so m_bEmpty has to
  // tell them apart.
  EXPECT_EQ(ring.Stored(), 8);
  CByteRingBuf::Write(&ring, in + 8, 1);
  EXPECT_EQ(ring.Stored(), 8);
  EXPECT_EQ(CByteRingBuf::Read(&ring, out, 9), 8) << "too much: the stored count, nothing read";
  EXPECT_EQ(CByteRingBuf::Read(&ring, out, 0), 8);
  // Here 0 means success; the two refused reads above returned the stored count instead.
  EXPECT_EQ(CByteRingBuf::Read(&ring, out, 5), 0);
  EXPECT_FALSE(ring.m_bEmpty);
  CByteRingBuf::Write(&ring, in, 4);  // wraps
  // Three old bytes and four new ones make 7. This read also succeeds, and 1 only reports the
  // wrap.
  EXPECT_EQ(CByteRingBuf::Read(&ring, out, 7), 1) << "passed the end of the array";
  const std::uint8_t expected[7] = {6, 7, 8, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(out, expected, 7), 0);
  EXPECT_TRUE(ring.m_bEmpty);
  EXPECT_EQ(ring.Stored(), 0);
  // A write of no bytes must not clear the empty flag.
  CByteRingBuf::Write(&ring, in, 0);
  EXPECT_TRUE(ring.m_bEmpty);
}

TEST(PcmTest, FarEndRingReadsInPlaceOrThroughScratch) {
  AecmRingBuf* ring = nullptr;
  ASSERT_EQ(AecmRingBufCreate(&ring, 8), 0);
  EXPECT_EQ(AecmRingBufCreate(nullptr, 8), -1);
  ASSERT_EQ(AecmRingBufReset(ring), 0);
  std::int16_t scratch[8];
  std::int16_t* p = nullptr;
  EXPECT_EQ(AecmRingBufRead(ring, &p, scratch, 4), 0u) << "empty after reset";

  std::int16_t src[10];
  std::iota(src, src + 10, 1);
  // Unlike PcmRing, this ring keeps no slot free: all 8 can be filled.
  EXPECT_EQ(AecmRingBufWrite(ring, src, 10), 8u) << "only the free space";
  EXPECT_EQ(AecmRingBufWrite(ring, src, 1), 0u);
  EXPECT_EQ(AecmRingBufRead(ring, &p, scratch, 5), 5u);
  EXPECT_EQ(p, ring->data) << "no wrap: a pointer into the ring";
  EXPECT_EQ(p[4], 5);
  EXPECT_EQ(AecmRingBufWrite(ring, src + 8, 2), 2u);  // 9, 10 at the start
  // Samples 6 to 8 lie at the end and 9 and 10 at the start, so no single pointer into the ring
  // could cover them.
  EXPECT_EQ(AecmRingBufRead(ring, &p, scratch, 5), 5u);
  EXPECT_EQ(p, scratch) << "wrapping read: the scratch copy";
  const std::int16_t expected[5] = {6, 7, 8, 9, 10};
  EXPECT_EQ(std::memcmp(p, expected, sizeof expected), 0);
  EXPECT_EQ(AecmRingBufStored(ring), 0);

  // Back by at most the free space, re-reading old samples.
  EXPECT_EQ(AecmRingBufMoveReadPtr(ring, -20), -8);
  // The ring was empty, so all 8 slots were free and -20 was cut to -8.
  EXPECT_EQ(AecmRingBufStored(ring), 8);
  // Forward moves are limited by the stored count, so 20 becomes 8.
  EXPECT_EQ(AecmRingBufMoveReadPtr(ring, 20), 8);
  EXPECT_EQ(AecmRingBufStored(ring), 0);
  EXPECT_EQ(AecmRingBufWrite(nullptr, src, 1), 0u);
  EXPECT_EQ(AecmRingBufReset(nullptr), -1);
  AecmRingBufFree(ring);
  AecmRingBufFree(nullptr);
}
