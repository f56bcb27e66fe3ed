// The video erasure code against known rows and an independent field and rank computation
// (shift-and-add multiply, plain Gaussian elimination written here), so a fault shared by the
// coder's tables and its inversion cannot hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MediaEngine/VideoUtil/CRsFecCoder.h"

namespace {

std::uint8_t fecRefMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
    b >>= 1;
  }
  return r;
}

std::uint8_t fecRefPow(std::uint8_t a, int e) {
  std::uint8_t r = 1;
  while (e-- > 0) r = fecRefMul(r, a);
  return r;
}

// Rank over GF(2^8) by elimination with the reference multiply (inverse by search).
int fecRefRank(std::vector<std::vector<std::uint8_t>> m) {
  const int rows = static_cast<int>(m.size());
  const int cols = rows == 0 ? 0 : static_cast<int>(m[0].size());
  int rank = 0;
  for (int c = 0; c < cols && rank < rows; ++c) {
    int p = rank;
    while (p < rows && m[p][c] == 0) ++p;
    if (p == rows) continue;
    std::swap(m[p], m[rank]);
    std::uint8_t inv = 1;
    while (fecRefMul(inv, m[rank][c]) != 1) ++inv;
    for (auto& v : m[rank]) v = fecRefMul(v, inv);
    for (int r = 0; r < rows; ++r) {
      if (r == rank || m[r][c] == 0) continue;
      const std::uint8_t f = m[r][c];
      for (int x = 0; x < cols; ++x) m[r][x] ^= fecRefMul(f, m[rank][x]);
    }
    ++rank;
  }
  return rank;
}

struct FecFrame {
  std::vector<std::vector<std::uint8_t>> data, parity;
  std::vector<std::uint8_t*> dataPtr, parityPtr;
  FecFrame(int k, int n, int length, std::mt19937* rng) : data(k), parity(n) {
    for (auto& d : data) {
      d.resize(length);
      for (auto& b : d) b = static_cast<std::uint8_t>((*rng)());
      dataPtr.push_back(d.data());
    }
    for (auto& p : parity) {
      p.assign(length, 0xEE);
      parityPtr.push_back(p.data());
    }
  }
};

TEST(FecCoder, FieldAndMatrices) {
  EXPECT_EQ(CRsFecCoder::Mul(0x80, 2), 0x1D);
  for (int a = 0; a < 256; a += 7) {
    for (int b = 0; b < 256; b += 5) {
      ASSERT_EQ(CRsFecCoder::Mul(a, b), fecRefMul(a, b)) << a << " " << b;
    }
  }
  CRsFecCoder c;
  ASSERT_EQ(c.SetParams(3, 3), 1);
  const std::uint8_t vander[3][3] = {{1, 1, 1}, {1, 2, 3}, {1, 4, 5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(vander[i], vander[i] + 3, c.EncodingRowForTesting(i))) << i;
  }
  EXPECT_EQ(c.SetUseNewMatrix(1), 0);
  ASSERT_EQ(c.SetParams(3, 2), 1);
  const std::uint8_t cauchy[2][3] = {{0x8E, 0xF4, 0x47}, {0xF4, 0x8E, 0xA7}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::equal(cauchy[i], cauchy[i] + 3, c.EncodingRowForTesting(i))) << i;
  }
  EXPECT_EQ(c.SetUseNewMatrix(0), 1);
}

// The vector path (where the CPU has one) and the byte tables give the same parity at every
// length, including the tails after the last full block.
TEST(FecCoder, VectorPathMatchesByteTables) {
  std::mt19937 rng(5);
  CRsFecCoder c;
  c.SetUseNewMatrix(1);
  ASSERT_EQ(c.SetParams(5, 3), 1);
  for (int length : {1, 31, 32, 33, 64, 95, 1200, 2048}) {
    FecFrame f(5, 3, length, &rng);
    FecFrame g = f;
    g.dataPtr.clear();
    g.parityPtr.clear();
    for (auto& d : g.data) g.dataPtr.push_back(d.data());
    for (auto& p : g.parity) g.parityPtr.push_back(p.data());
    CRsFecCoder::UseVectorPathForTesting(false);
    ASSERT_EQ(c.Encode(length, g.dataPtr.data(), g.parityPtr.data()), 1);
    CRsFecCoder::UseVectorPathForTesting(true);
    ASSERT_EQ(c.Encode(length, f.dataPtr.data(), f.parityPtr.data()), 1);
    EXPECT_EQ(f.parity, g.parity) << length;
    for (int i = 0; i < 3; ++i) {
      for (int b = 0; b < length; ++b) {
        std::uint8_t want = 0;
        for (int j = 0; j < 5; ++j) want ^= fecRefMul(c.EncodingRowForTesting(i)[j], f.data[j][b]);
        ASSERT_EQ(f.parity[i][b], want) << length << " row " << i << " byte " << b;
      }
    }
  }
}

TEST(FecCoder, SetParamsLimits) {
  CRsFecCoder c;
  EXPECT_EQ(c.SetParams(201, 4), 0);
  EXPECT_EQ(c.SetParams(10, 0), 0);
  EXPECT_EQ(c.SetParams(10, 201), 0);
  EXPECT_EQ(c.SetParams(200, 200), 1);
}

TEST(FecCoder, EncodeAndSimpleDecode) {
  std::mt19937 rng(7);
  CRsFecCoder c;
  std::uint8_t* none[1] = {nullptr};
  EXPECT_EQ(c.Encode(10, none, none), 0) << "before SetParams";
  ASSERT_EQ(c.SetParams(3, 3), 1);

  FecFrame big(3, 3, 2049, &rng);
  EXPECT_EQ(c.Encode(2049, big.dataPtr.data(), big.parityPtr.data()), 0);
  for (auto& p : big.parity)
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](int b) { return b == 0; }));

  FecFrame f(3, 3, 100, &rng);
  ASSERT_EQ(c.Encode(100, f.dataPtr.data(), f.parityPtr.data()), 1);
  for (int b = 0; b < 100; ++b) {
    ASSERT_EQ(f.parity[0][b], f.data[0][b] ^ f.data[1][b] ^ f.data[2][b]);
    ASSERT_EQ(f.parity[2][b],
              f.data[0][b] ^ fecRefMul(4, f.data[1][b]) ^ fecRefMul(5, f.data[2][b]));
  }

  // Everything arrived: nothing is written.
  const auto original = f.data;
  const int all[3] = {0, 1, 2};
  EXPECT_EQ(c.Decode(3, all, 0, nullptr, 100, f.dataPtr.data(), f.parityPtr.data()), 1);
  EXPECT_EQ(f.data, original);

  // Data 1 lost, parity 0 arrived: P0 ^ D0 ^ D2.
  std::fill(f.data[1].begin(), f.data[1].end(), 0);
  const int got[2] = {0, 2};
  const int par0[1] = {0};
  ASSERT_EQ(c.Decode(2, got, 1, par0, 100, f.dataPtr.data(), f.parityPtr.data()), 1);
  EXPECT_EQ(f.data, original);

  // Two lost, one parity: refused, nothing changed.
  std::fill(f.data[1].begin(), f.data[1].end(), 0);
  std::fill(f.data[2].begin(), f.data[2].end(), 0);
  const auto before = f.data;
  const int only0[1] = {0};
  EXPECT_EQ(c.Decode(1, only0, 1, par0, 100, f.dataPtr.data(), f.parityPtr.data()), 0);
  EXPECT_EQ(f.data, before);
}

TEST(FecCoder, MalformedDecodeInputsWriteNothing) {
  std::mt19937 rng(11);
  CRsFecCoder c;
  ASSERT_EQ(c.SetParams(4, 2), 1);
  FecFrame f(4, 2, 64, &rng);
  ASSERT_EQ(c.Encode(64, f.dataPtr.data(), f.parityPtr.data()), 1);
  for (auto& d : f.data) std::fill(d.begin(), d.end(), 0x5A);  // sentinel, never to change
  const auto before = f.data;
  struct Case {
    const char* name;
    std::vector<int> pos, par;
    int length;
  } cases[] = {
      {"parity number = n", {0, 1}, {2, 0}, 64},
      {"negative parity number", {0, 1}, {-1, 0}, 64},
      {"position = k", {0, 4}, {0, 1}, 64},
      {"positions not ascending", {2, 1}, {0, 1}, 64},
      {"repeated position", {1, 1}, {0, 1}, 64},
      {"too few packets", {0}, {0, 1}, 64},
      {"length above 2048", {0, 1}, {0, 1}, 2049},
      {"negative length", {0, 1}, {0, 1}, -1},
      {"repeated parity number: singular", {0, 1}, {1, 1}, 64},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(c.Decode(static_cast<int>(t.pos.size()), t.pos.data(), static_cast<int>(t.par.size()),
                       t.par.data(), t.length, f.dataPtr.data(), f.parityPtr.data()),
              0)
        << t.name;
    EXPECT_EQ(f.data, before) << t.name;
  }
  const int pos[2] = {0, 1};
  const int par[2] = {0, 1};
  EXPECT_EQ(c.Decode(201, pos, 2, par, 64, f.dataPtr.data(), f.parityPtr.data()), 0);
  EXPECT_EQ(c.Decode(2, pos, 201, par, 64, f.dataPtr.data(), f.parityPtr.data()), 0);
  EXPECT_EQ(f.data, before);
}

// Sampled loss patterns: Cauchy always recovers up to n losses (n + k <= 256); Vandermonde
// recovers exactly when the reference rank says the decoding matrix is invertible.
TEST(FecCoder, SeededRoundTrips) {
  std::mt19937 rng(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    const int k = 1 + static_cast<int>(rng() % 60);
    const int n = 1 + static_cast<int>(rng() % 8);
    const int length = 1 + static_cast<int>(rng() % 2048);
    const bool cauchy = trial % 2 == 0;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " k " << k << " n " << n << " len "
                                    << length << (cauchy ? " cauchy" : " vander"));
    CRsFecCoder c;
    c.SetUseNewMatrix(cauchy ? 1 : 0);
    ASSERT_EQ(c.SetParams(k, n), 1);
    FecFrame f(k, n, length, &rng);
    ASSERT_EQ(c.Encode(length, f.dataPtr.data(), f.parityPtr.data()), 1);
    const auto original = f.data;

    std::vector<int> order(k);
    for (int i = 0; i < k; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const int lost = std::min(k, static_cast<int>(rng() % (n + 1)));
    std::vector<bool> isLost(k, false);
    for (int i = 0; i < lost; ++i) isLost[order[i]] = true;
    std::vector<int> pos;
    for (int i = 0; i < k; ++i) {
      if (isLost[i])
        std::fill(f.data[i].begin(), f.data[i].end(), 0);
      else
        pos.push_back(i);
    }
    std::vector<int> par(n);
    for (int i = 0; i < n; ++i) par[i] = i;
    std::shuffle(par.begin(), par.end(), rng);

    // The decoding matrix as the receiver forms it, rebuilt with the reference field.
    std::vector<std::vector<std::uint8_t>> m(k, std::vector<std::uint8_t>(k, 0));
    int nextParity = 0;
    for (int p = 0; p < k; ++p) {
      if (!isLost[p]) {
        m[p][p] = 1;
        continue;
      }
      const int r = par[nextParity++];
      for (int j = 0; j < k; ++j) {
        if (cauchy) {
          const std::uint8_t x = static_cast<std::uint8_t>(((n + j) & 0xff) ^ r);
          std::uint8_t inv = 0;
          if (x != 0)
            while (fecRefMul(++inv, x) != 1) {
            }
          m[p][j] = inv;
        } else {
          m[p][j] = fecRefPow(static_cast<std::uint8_t>(j + 1), r);
        }
      }
    }
    const bool invertible = fecRefRank(m) == k;
    if (cauchy) ASSERT_TRUE(invertible);
    const int ok = c.Decode(static_cast<int>(pos.size()), pos.data(), n, par.data(), length,
                            f.dataPtr.data(), f.parityPtr.data());
    ASSERT_EQ(ok == 1, invertible);
    if (ok == 1) {
      ASSERT_EQ(f.data, original);
    } else {
      for (int i = 0; i < k; ++i) {
        if (isLost[i]) {
          ASSERT_TRUE(
              std::all_of(f.data[i].begin(), f.data[i].end(), [](int b) { return b == 0; }));
        } else {
          ASSERT_EQ(f.data[i], original[i]);
        }
      }
    }
  }
}

// k = n = 200 with every data packet lost, and a zero pivot that needs a row exchange.
TEST(FecCoder, LargeRoundTripAndPivotExchange) {
  std::mt19937 rng(3);
  // Vandermonde: all 200 rows are the powers 0..199 of distinct nodes, so losing every data
  // packet is recoverable (Cauchy is not here: n + k > 256 leaves zeros in its rows).
  CRsFecCoder c;
  ASSERT_EQ(c.SetParams(200, 200), 1);
  FecFrame f(200, 200, 1200, &rng);
  ASSERT_EQ(c.Encode(1200, f.dataPtr.data(), f.parityPtr.data()), 1);
  const auto original = f.data;
  for (auto& d : f.data) std::fill(d.begin(), d.end(), 0);
  std::vector<int> par(200);
  for (int i = 0; i < 200; ++i) par[i] = 199 - i;
  ASSERT_EQ(c.Decode(0, nullptr, 200, par.data(), 1200, f.dataPtr.data(), f.parityPtr.data()), 1);
  EXPECT_EQ(f.data, original);

  // Cauchy k = 58, n = 200: (n + j) wraps, so M[0][56] = M[1][57] = 0 while M[0][57] and
  // M[1][56] are 1. Data 56 and 57 lost, parities 0 and 1 received: the decoding matrix is
  // invertible but has a zero on its diagonal at column 56; without a row exchange it would be
  // reported singular.
  CRsFecCoder w;
  w.SetUseNewMatrix(1);
  ASSERT_EQ(w.SetParams(58, 200), 1);
  ASSERT_EQ(w.EncodingRowForTesting(0)[56], 0);
  ASSERT_EQ(w.EncodingRowForTesting(1)[57], 0);
  FecFrame g(58, 200, 32, &rng);
  ASSERT_EQ(w.Encode(32, g.dataPtr.data(), g.parityPtr.data()), 1);
  const auto gOriginal = g.data;
  std::fill(g.data[56].begin(), g.data[56].end(), 0);
  std::fill(g.data[57].begin(), g.data[57].end(), 0);
  std::vector<int> pos;
  for (int i = 0; i < 56; ++i) pos.push_back(i);
  const int pars[2] = {0, 1};
  ASSERT_EQ(w.Decode(56, pos.data(), 2, pars, 32, g.dataPtr.data(), g.parityPtr.data()), 1);
  EXPECT_EQ(g.data, gOriginal);
}

}  // namespace
