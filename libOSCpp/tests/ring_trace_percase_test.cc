// The observer's byte ring against a plain deque model over seeded operation runs, its edge cases,
// the state trace line's cut, and the release-and-clear helpers. One process per case: the log
// callback is process-wide.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/RingBuf.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/RefObj.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::mutex gRingTraceMu;
std::vector<std::string> gRingTraceLines;

void RingTraceCapture(const char* line) {
  std::lock_guard<std::mutex> g(gRingTraceMu);
  gRingTraceLines.emplace_back(line);
}

class RingTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { CVELMExtLog::SetCallback(&RingTraceCapture); }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(gRingTraceMu);
    return gRingTraceLines;
  }
};

TEST_F(RingTraceTest, EdgeCases) {
  CRingBufHolder holder;
  ASSERT_EQ(CRingBuf::Alloc(&holder, 10), 0);
  CRingBuf* r = holder.ring;
  const std::uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint8_t out[12] = {};
  struct Op {
    bool write;
    int offset, len, result;
  };
  // Write 8, read 5, write 6 (wraps), write 2 (1 fits: full), read 10 in write order; lengths
  // 0 and beyond the size.
  const Op ops[] = {{true, 0, 8, 8},  {false, 0, 5, 5},  {true, 0, 6, 6},   {true, 6, 2, 1},
                    {false, 0, 10, 10}, {false, 0, 0, -1}, {true, 0, 0, 0},  {true, 0, 11, -1},
                    {false, 0, 11, -1}, {false, 0, 3, 0}};
  for (const Op& op : ops) {
    SCOPED_TRACE(::testing::Message() << (op.write ? "write " : "read ") << op.len);
    EXPECT_EQ(op.write ? CRingBuf::Write(r, in + op.offset, op.len) : CRingBuf::Read(r, out, op.len),
              op.result);
  }
  // The read of 10: 6, 7, 8 left of the first write, then 1..6 and 7 of the later ones.
  CRingBuf::Write(r, in, 8);
  CRingBuf::Read(r, out, 5);
  CRingBuf::Write(r, in, 6);
  CRingBuf::Write(r, in + 6, 2);
  ASSERT_EQ(CRingBuf::Read(r, out, 10), 10);
  const std::uint8_t expect[10] = {6, 7, 8, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expect[i]) << i;

  // ReInit to the same size keeps the bytes (and says so); to another size empties the ring.
  CRingBuf::Write(holder.ring, in, 3);
  EXPECT_EQ(CRingBuf::ReInit(&holder, 10), 0);
  EXPECT_EQ(CRingBuf::Held(holder.ring), 3);
  ASSERT_FALSE(Lines().empty());
  EXPECT_NE(Lines().back().find("ReInit SameSize"), std::string::npos);
  EXPECT_EQ(CRingBuf::ReInit(&holder, 4), 0);
  EXPECT_EQ(CRingBuf::Held(holder.ring), 0);
  EXPECT_EQ(holder.capacity, 4);
  CRingBuf::Free(holder.ring);
  CRingBuf::Free(nullptr);
}

// Seeded runs of random writes and reads (lengths 0 to size + 1) against a deque model: the same
// results, the same bytes, the same fill.
TEST_F(RingTraceTest, SeededRunsMatchADequeModel) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int size = 1 + static_cast<int>(rng() % 64);
    CRingBufHolder holder;
    ASSERT_EQ(CRingBuf::Alloc(&holder, size), 0);
    std::deque<std::uint8_t> model;
    std::uint8_t next = 0;
    for (int step = 0; step < 2000; ++step) {
      const int len = static_cast<int>(rng() % (size + 2));
      if (rng() % 2 == 0) {
        std::vector<std::uint8_t> data(len + 1);
        for (int i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(next + i);
        const int got = CRingBuf::Write(holder.ring, data.data(), len);
        const int want = len > size ? -1 : std::min(len, size - static_cast<int>(model.size()));
        ASSERT_EQ(got, want) << "step " << step;
        for (int i = 0; i < want; ++i) model.push_back(data[i]);
        next = static_cast<std::uint8_t>(next + std::max(want, 0));
      } else {
        std::vector<std::uint8_t> data(size + 2, 0xEE);
        const int got = CRingBuf::Read(holder.ring, data.data(), len);
        const int want = (len <= 0 || len > size) ? -1 : std::min(len, static_cast<int>(model.size()));
        ASSERT_EQ(got, want) << "step " << step;
        for (int i = 0; i < want; ++i) {
          ASSERT_EQ(data[i], model.front()) << "step " << step << " byte " << i;
          model.pop_front();
        }
        for (int i = std::max(want, 0); i < size + 2; ++i) ASSERT_EQ(data[i], 0xEE) << "tail kept";
      }
      ASSERT_EQ(CRingBuf::Held(holder.ring), static_cast<int>(model.size())) << "step " << step;
    }
    CRingBuf::Free(holder.ring);
  }
}

TEST_F(RingTraceTest, TraceCutAt511IsWrittenOnce) {
  int value = 12345;
  {
    CLogTrace trace(1111, this, "D_B");
    for (int i = 0; i < 60; ++i) trace.AddInt(&value, "m_nSomeLongFieldName");
    EXPECT_EQ(std::string(trace.Text()).size(), 511u);
    EXPECT_EQ(trace.AddName(&value, "x"), -1) << "full";
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  char head[64];
  std::snprintf(head, sizeof head, "1111 PM %p|M|D_B ", static_cast<const void*>(this));
  EXPECT_NE(lines[0].find(head), std::string::npos);
}

class RingTraceCounted final : public CRefObj {
 public:
  explicit RingTraceCounted(int* alive) : alive_(alive) { ++*alive_; }
  ~RingTraceCounted() override { --*alive_; }

 private:
  int* alive_;
};

TEST_F(RingTraceTest, SafeReleaseClearsThePointer) {
  int alive = 0;
  RingTraceCounted* obj = nullptr;
  SafeReleaseRefObj(&obj);  // null: nothing
  obj = new RingTraceCounted(&alive);
  obj->AddRef();
  SafeReleaseRefObj(&obj);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(alive, 0);
}

}  // namespace
