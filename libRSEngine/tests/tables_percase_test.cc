// The repair header check and the field tables; any N rows of the generator matrix invert.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libRSEngine/RSAlgorithmDecoder.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::mutex gRsLinesMu;
std::vector<std::string> gRsLines;
void RsCapture(const char* line) {
  std::lock_guard<std::mutex> g(gRsLinesMu);
  gRsLines.emplace_back(line);
}

// Gauss-Jordan over GF(2^8): true when the n x n matrix is invertible.
bool RsInvertible(const RsDecoderTables& t, std::vector<std::vector<std::uint8_t>> a) {
  const size_t n = a.size();
  for (size_t col = 0; col < n; ++col) {
    // Any nonzero entry will do as pivot, as field arithmetic has no rounding. If none is left at
    // or below the diagonal, the column depends on earlier ones and the matrix is singular.
    size_t pivot = col;
    while (pivot < n && a[pivot][col] == 0) ++pivot;
    if (pivot == n) return false;
    std::swap(a[pivot], a[col]);
    std::uint8_t inv = RsInv(t, a[col][col]);
    for (auto& v : a[col]) v = RsMul(t, v, inv);
    for (size_t r = 0; r < n; ++r) {
      if (r == col || a[r][col] == 0) continue;
      // Copied first, because the loop below turns this entry into zero when it reaches the pivot
      // column. Subtraction is xor here.
      std::uint8_t f = a[r][col];
      for (size_t c = 0; c < n; ++c) a[r][c] ^= RsMul(t, f, a[col][c]);
    }
  }
  return true;
}

}  // namespace

TEST(RsTablesTest, HeaderChecksInOrder) {
  CVELMExtLog::SetCallback(&RsCapture);
  // Header fields are length, index, N, M, sequence and type. The fourth row breaks several rules
  // at once and must report the type. The limit here is N + M <= 29, so 10 with 19 and 9 with 20
  // pass and one more fails; this is wider than the 20 that packet parsing allows.
  struct Row {
    RsHeader header;
    int expected;
    const char* message;
  } rows[] = {
      {{100, 0, 10, 19, 0, 1}, 0, nullptr},
      {{100, 0, 10, 20, 0, 1}, 0x8008, "RS M: 20!"},
      {{100, 0, 0, 0, 0, 1}, 0x8008, "RS N: 0!"},
      {{0, 40, 0, 30, 0, 2}, 0x8008, "RS type: 2!"},
      {{2036, 0, 1, 0, 0, 1}, 0x8008, "RS Len: 2036!"},
      {{1, 30, 1, 0, 0, 1}, 0x8008, "RS Id: 30!"},
      {{2035, 29, 9, 20, 0, 1}, 0, nullptr},
      {{100, 0, 9, 21, 0, 1}, 0x8008, "RS M: 21!"},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard<std::mutex> g(gRsLinesMu);
      gRsLines.clear();
    }
    EXPECT_EQ(RsHeaderCheck(&row.header), row.expected);
    std::lock_guard<std::mutex> g(gRsLinesMu);
    if (row.message == nullptr) {
      EXPECT_TRUE(gRsLines.empty());
    } else {
      ASSERT_EQ(gRsLines.size(), 1u) << row.message;
      EXPECT_NE(gRsLines[0].find(row.message), std::string::npos) << gRsLines[0];
    }
  }
  EXPECT_EQ(RsHeaderCheck(nullptr), 0x8008);
  CVELMExtLog::SetCallback(nullptr);
}

TEST(RsTablesTest, FieldTablesAndCauchyRows) {
  RsDecoderTables t;
  RsBuildMatrix(&t, 1, 1);
  EXPECT_EQ(t.exp[0], 1);
  EXPECT_EQ(t.exp[8], 0x1d);
  // The powers of 2 repeat after 255 steps, so exp[254] is the inverse of 2. Zero has neither
  // logarithm nor inverse, hence the loop bounds below.
  EXPECT_EQ(t.exp[254], 0x8e);
  for (int k = 0; k < 255; ++k) EXPECT_EQ(t.log[t.exp[k]], k);
  EXPECT_EQ(t.matrix[0][0], 1);
  EXPECT_EQ(t.matrix[10][0], 1) << "1 / (0 xor 1)";
  for (int a = 1; a < 256; ++a) EXPECT_EQ(RsMul(t, a, RsInv(t, a)), 1) << a;
}

TEST(RsTablesTest, AnyNRowsOfTheGeneratorInvert) {
  std::mt19937 rng(47);
  RsDecoderTables t;
  for (int n = 1; n <= 10; ++n) {
    for (int m = 0; m <= 19 && n + m <= 29; ++m) {
      RsBuildMatrix(&t, n, m);
      std::vector<int> rows;
      for (int i = 0; i < n; ++i) rows.push_back(i);
      // Repair rows begin at kRsMaxSpeech even for a smaller n, so the unused rows between are
      // skipped.
      for (int i = 0; i < m; ++i) rows.push_back(kRsMaxSpeech + i);
      for (int trial = 0; trial < 20; ++trial) {
        std::shuffle(rows.begin(), rows.end(), rng);
        std::vector<std::vector<std::uint8_t>> sub;
        // The first n shuffled rows stand for the symbols that arrived; only their first n columns
        // belong to the group.
        for (int r = 0; r < n; ++r) sub.emplace_back(t.matrix[rows[r]], t.matrix[rows[r]] + n);
        ASSERT_TRUE(RsInvertible(t, sub)) << "n " << n << " m " << m;
      }
    }
  }
}
