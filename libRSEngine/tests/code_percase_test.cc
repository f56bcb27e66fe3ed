// Reed-Solomon group coding: the generator rows, encoding against the reference codec, decoding
// any N of N + M' symbols, and the receiver's repair header rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libRSEngine/RSAlgorithmDecoder.h"
#include "libRSEngine/RSDataGroupReceive.h"
#include "tests/peer/velm/TalkCodec.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Guards the captured lines, which the log callback appends to while the tests clear and read
// them.
std::mutex gRsCodeMu;
std::vector<std::string> gRsCodeLines;
void RsCodeCapture(const char* line) {
  std::lock_guard<std::mutex> g(gRsCodeMu);
  gRsCodeLines.emplace_back(line);
}

std::vector<std::uint8_t> RsCodeBytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(RsCodeTest, GeneratorRowsAndSmallGroups) {
  RsDecoderTables t;
  RsBuildMatrix(&t, 2, 1);
  // Repair rows start at matrix row 10 whatever N is. The expected values equal 1 / (j xor (M' +
  // i)) in GF(2^8): here 1 / 1 = 0x01 and 1 / 2 = 0x8E.
  EXPECT_EQ(t.matrix[10][0], 0x01);
  EXPECT_EQ(t.matrix[10][1], 0x8E);
  RsBuildMatrix(&t, 3, 2);
  // With M' = 2 the divisors are 2, 3, 4 for j = 0 and 3, 2, 5 for j = 1, which is why 0x8E and
  // 0xF4 swap places between the rows. Changing M' therefore changes the coefficients of existing
  // repair rows too.
  const std::uint8_t rows[2][3] = {{0x8E, 0xF4, 0x47}, {0xF4, 0x8E, 0xA7}};
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.matrix[10 + j][i], rows[j][i]) << j << "," << i;
  }
  // N = 2, M' = 1: sources 01 and 01 give 0x8F.
  std::uint8_t a = 1, b = 1, r = 0;
  const std::uint8_t* sources[2] = {&a, &b};
  std::uint8_t* repairs[1] = {&r};
  ASSERT_EQ(RsEncodeGroup(2, 1, 1, sources, repairs), 0);
  // Addition in this field is xor, so the repair byte is 0x01 * 1 xor 0x8E * 1 = 0x8F.
  EXPECT_EQ(r, 0x8F);
  // N = 1: the repair equals the source.
  std::vector<std::uint8_t> src(37);
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<std::uint8_t>(k * 7 + 3);
  std::vector<std::uint8_t> rep(src.size());
  const std::uint8_t* one[1] = {src.data()};
  std::uint8_t* out[1] = {rep.data()};
  ASSERT_EQ(RsEncodeGroup(1, 1, 37, one, out), 0);
  // The single coefficient is 1 / (0 xor 1) = 1, so the repair is a plain copy.
  EXPECT_EQ(rep, src);
  // One past each limit: 11 sources, then 2049 bytes against a 2048-byte slot. The arrays hold one
  // pointer and 37 bytes, so the encoder has to refuse before it reads any source.
  EXPECT_EQ(RsEncodeGroup(11, 1, 37, one, out), 0x800F);
  EXPECT_EQ(RsEncodeGroup(1, 1, 2049, one, out), 0x800F);
}

TEST(RsCodeTest, RandomGroupsRebuildFromAnyNSymbols) {
  std::mt19937 rng(1977);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // One decoder serves all trials while N, M' and the length keep changing, so anything it keeps
  // from one group must not affect the next.
  RSAlgorithmDecoder decoder;
  for (int trial = 0; trial < 120; ++trial) {
    const int n = pick(1, 10);
    const int mPrime = pick(1, n);
    std::vector<std::string> sources(static_cast<size_t>(n));
    int length = 0;
    for (auto& s : sources) {
      // Every tenth trial allows sources up to 2035 bytes, the longest payload the repair header
      // check accepts; the others stay short to keep the run quick.
      s.resize(static_cast<size_t>(pick(1, trial % 10 == 0 ? 2035 : 300)));
      for (auto& c : s) c = static_cast<char>(rng());
      length = std::max(length, static_cast<int>(s.size()));
    }
    // Symbols of a group must share one length, so shorter sources are zero-padded to the longest.
    // The reference codec gets the unpadded ones and must still produce the same repairs.
    std::vector<std::string> padded = sources;
    for (auto& s : padded) s.resize(static_cast<size_t>(length), '\0');
    std::vector<std::vector<std::uint8_t>> repairs(static_cast<size_t>(mPrime),
                                                   std::vector<std::uint8_t>(length));
    std::vector<const std::uint8_t*> in;
    for (auto& s : padded) in.push_back(reinterpret_cast<const std::uint8_t*>(s.data()));
    std::vector<std::uint8_t*> outs;
    for (auto& r : repairs) outs.push_back(r.data());
    ASSERT_EQ(RsEncodeGroup(n, mPrime, length, in.data(), outs.data()), 0);
    const auto reference = peer::velm::rsEncode(sources, mPrime);
    for (int j = 0; j < mPrime; ++j) {
      ASSERT_EQ(repairs[static_cast<size_t>(j)], RsCodeBytes(reference[static_cast<size_t>(j)]))
          << "trial " << trial << " repair " << j;
    }
    // Keep a random N of the N + M' symbols.
    std::vector<int> indexes(static_cast<size_t>(n + mPrime));
    // Symbol indexes run through the sources first, then the repairs: with N = 3 and M' = 2,
    // indexes 0 to 2 are sources and 3 and 4 are repairs 0 and 1. Cutting the shuffled list to N
    // leaves exactly enough symbols to decode, in any mix of the two kinds.
    for (int i = 0; i < n + mPrime; ++i) indexes[static_cast<size_t>(i)] = i;
    std::shuffle(indexes.begin(), indexes.end(), rng);
    indexes.resize(static_cast<size_t>(n));
    std::sort(indexes.begin(), indexes.end());
    std::vector<RsSymbol> symbols;
    std::map<int, std::string> byIndex;
    for (int idx : indexes) {
      const std::uint8_t* data =
          idx < n ? reinterpret_cast<const std::uint8_t*>(padded[static_cast<size_t>(idx)].data())
                  : repairs[static_cast<size_t>(idx - n)].data();
      symbols.push_back({idx, data});
      byIndex[idx] = std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    // The 0xEE fill shows which outputs the decoder wrote: rebuilt sources must match in full,
    // while the buffer of a source that was received has to keep its fill.
    std::vector<std::vector<std::uint8_t>> rebuilt(static_cast<size_t>(n),
                                                   std::vector<std::uint8_t>(length, 0xEE));
    std::vector<std::uint8_t*> rebuiltPtr;
    for (auto& r : rebuilt) rebuiltPtr.push_back(r.data());
    ASSERT_EQ(decoder.Decode(n, mPrime, length, symbols.data(), static_cast<int>(symbols.size()),
                             rebuiltPtr.data()),
              0);
    // The reference decoder works from the same N symbols but returns all N sources, received ones
    // included, so each is compared here without regard to which were lost.
    const auto cross = peer::velm::rsDecode(n, mPrime, length, byIndex);
    ASSERT_TRUE(cross.has_value());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(RsCodeBytes((*cross)[static_cast<size_t>(i)]),
                RsCodeBytes(padded[static_cast<size_t>(i)]));
      if (std::find(indexes.begin(), indexes.end(), i) != indexes.end()) {
        EXPECT_EQ(rebuilt[static_cast<size_t>(i)][0], 0xEE) << "a received source is not written";
      } else {
        EXPECT_EQ(rebuilt[static_cast<size_t>(i)], RsCodeBytes(padded[static_cast<size_t>(i)]))
            << "trial " << trial << " source " << i;
      }
    }
  }
}

TEST(RsCodeTest, DecoderRefusesTooFewOrConflictingSymbols) {
  CVELMExtLog::SetCallback(&RsCodeCapture);
  RSAlgorithmDecoder decoder;
  std::uint8_t a[4] = {1, 2, 3, 4};
  std::uint8_t out0[4] = {}, out1[4] = {}, out2[4] = {};
  std::uint8_t* outs[3] = {out0, out1, out2};
  // All rows use N = 3 and M' = 2: no symbols at all, two where three are needed, and three of
  // which two share index 3. The last has the right count but only two distinct symbols, so it
  // needs its own error.
  struct Row {
    std::vector<RsSymbol> symbols;
    int expected;
    const char* message;
  } rows[] = {
      {{}, -1, "The RS decode failed 1."},
      {{{0, a}, {3, a}}, -2, "The RS decode failed 2."},
      {{{0, a}, {3, a}, {3, a}}, -3, "The RS packet is conflicted."},
  };
  for (const Row& row : rows) {
    {
      // The lock is released before the call under test, because the log callback takes the same
      // non-recursive mutex and would deadlock otherwise.
      std::lock_guard<std::mutex> g(gRsCodeMu);
      gRsCodeLines.clear();
    }
    EXPECT_EQ(decoder.Decode(3, 2, 4, row.symbols.empty() ? nullptr : row.symbols.data(),
                             static_cast<int>(row.symbols.size()), outs),
              row.expected);
    std::lock_guard<std::mutex> g(gRsCodeMu);
    ASSERT_EQ(gRsCodeLines.size(), 1u);
    EXPECT_NE(gRsCodeLines[0].find(row.message), std::string::npos) << gRsCodeLines[0];
    EXPECT_NE(gRsCodeLines[0].find("[RSAlgorithmDecoder:"), std::string::npos) << gRsCodeLines[0];
  }
  // Detaches the capture so that later tests do not append to these lines.
  CVELMExtLog::SetCallback(nullptr);
}

TEST(RsCodeTest, ReceiverHeaderRule) {
  CVELMExtLog::SetCallback(&RsCodeCapture);
  // In each mark pair (r, s and c, d) one right letter is enough; a packet is refused when both
  // are wrong. The type 2 row also carries a bad index and N, yet the type is what gets logged, so
  // that check comes first. M is limited through N + M <= 20: 10 with 10 passes, 10 with 11 does
  // not.
  struct Row {
    const char* name;
    int type, length, index, n, m;
    char r, s, c, d;
    bool accepted;
    const char* message;
  } rows[] = {
      {"valid", 1, 5, 3, 3, 2, 'R', 'S', 'C', 'D', true, nullptr},
      {"N = 10 with M' = 10", 1, 5, 19, 10, 10, 'R', 'S', 'C', 'D', true, nullptr},
      {"N + M = 21", 1, 5, 10, 10, 11, 'R', 'S', 'C', 'D', false, "RS M: 11!"},
      {"type 2", 2, 0, 40, 0, 0, 'R', 'S', 'C', 'D', false, "RS type: 2!"},
      {"length 2036", 1, 2036, 0, 1, 1, 'R', 'S', 'C', 'D', false, "RS Len: 2036!"},
      {"index 20", 1, 5, 20, 10, 10, 'R', 'S', 'C', 'D', false, "RS Id: 20!"},
      {"N 0", 1, 5, 0, 0, 1, 'R', 'S', 'C', 'D', false, "RS N: 0!"},
      {"R only", 1, 5, 3, 3, 2, 'R', 'x', 'C', 'D', true, nullptr},
      {"S only", 1, 5, 3, 3, 2, 'x', 'S', 'C', 'D', true, nullptr},
      {"no sync", 1, 5, 3, 3, 2, 'x', 'y', 'C', 'D', false, "Decode RS sync work fmt error."},
      {"C only", 1, 5, 3, 3, 2, 'R', 'S', 'C', 'x', true, nullptr},
      {"D only", 1, 5, 3, 3, 2, 'R', 'S', 'x', 'D', true, nullptr},
      {"no end mark", 1, 5, 3, 3, 2, 'R', 'S', 'x', 'y', false, "Decode CD sync work fmt error."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> g(gRsCodeMu);
      gRsCodeLines.clear();
    }
    // Ten header bytes, the payload and two end marks. A length of 5 gives 17 bytes with the marks
    // at 15 and 16. The payload is capped at 40 bytes, so the 2036 row declares more than it holds
    // and gets no end marks; its length field alone must cause the refusal.
    std::vector<std::uint8_t> p(static_cast<size_t>(std::min(row.length, 40)) + 12, 0);
    p[0] = static_cast<std::uint8_t>(row.type);
    p[1] = static_cast<std::uint8_t>(row.r);
    // Length and sequence are big-endian 16-bit fields, at bytes 3 and 8.
    p[2] = static_cast<std::uint8_t>(row.s);
    p[3] = static_cast<std::uint8_t>(row.length >> 8);
    p[4] = static_cast<std::uint8_t>(row.length);
    p[5] = static_cast<std::uint8_t>(row.index);
    p[6] = static_cast<std::uint8_t>(row.n);
    p[7] = static_cast<std::uint8_t>(row.m);
    p[8] = 0x12;
    p[9] = 0x34;
    if (row.length <= 40) {
      p[10 + static_cast<size_t>(row.length)] = static_cast<std::uint8_t>(row.c);
      p[11 + static_cast<size_t>(row.length)] = static_cast<std::uint8_t>(row.d);
    }
    RsHeader h;
    EXPECT_EQ(RSHeaderParse(p.data(), static_cast<int>(p.size()), &h), row.accepted);
    // Checked for refused rows as well: the parser has to fill in the sequence even when it
    // returns false.
    EXPECT_EQ(h.sequence, 0x1234);
    std::lock_guard<std::mutex> g(gRsCodeMu);
    if (row.message == nullptr) {
      EXPECT_TRUE(gRsCodeLines.empty());
    } else {
      ASSERT_EQ(gRsCodeLines.size(), 1u);
      EXPECT_NE(gRsCodeLines[0].find(row.message), std::string::npos) << gRsCodeLines[0];
    }
  }
  // A packet cut before its end mark is refused, never read past.
  std::vector<std::uint8_t> cut = {1, 'R', 'S', 0, 5, 3, 3, 2, 0, 1, 9, 9, 9, 9, 9, 'C'};
  // The cut packet has 16 of its 17 bytes. Its 'C' is in place and one letter would satisfy the
  // end mark rule, so the refusal has to come from the size. The second call, with 9 bytes, stops
  // short of the 10-byte header itself.
  RsHeader h;
  EXPECT_FALSE(RSHeaderParse(cut.data(), static_cast<int>(cut.size()), &h));
  EXPECT_FALSE(RSHeaderParse(cut.data(), 9, &h));
  CVELMExtLog::SetCallback(nullptr);
}

TEST(RsCodeTest, BrokenGroupDumpIsRateLimited) {
  CVELMExtLog::SetCallback(&RsCodeCapture);
  RSDataGroupReceive store;
  RsHeader h;
  h.length = 10;
  h.groupId = 3;
  h.n = 3;
  h.m = 2;
  h.sequence = 7;
  h.type = 1;
  // Returns the number of table lines and the number of other lines logged by one call. All calls
  // share one store, since the time of the last dump is kept there.
  auto dump = [&](std::uint64_t nowMs) {
    {
      std::lock_guard<std::mutex> g(gRsCodeMu);
      gRsCodeLines.clear();
    }
    store.LogBrokenGroup(h, 9, nowMs);
    std::lock_guard<std::mutex> g(gRsCodeMu);
    int table = 0;
    for (const auto& l : gRsCodeLines) table += l.find("Broken group") != std::string::npos;
    return std::make_pair(table, static_cast<int>(gRsCodeLines.size()) - table);
  };
  // The first dump is due although the clock reads only 1000 ms, so the limit must not count from
  // zero. After it, 10999 is 9999 ms later and still held back, while 11000 is exactly 10 s later
  // and dumps again.
  EXPECT_EQ(dump(1000), std::make_pair(80, 3));
  EXPECT_EQ(dump(10999), std::make_pair(0, 3)) << "the summary lines stay";
  EXPECT_EQ(dump(11000), std::make_pair(80, 3));
  CVELMExtLog::SetCallback(nullptr);
}

}  // namespace
