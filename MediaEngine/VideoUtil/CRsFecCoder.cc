/*
 * Computes parity packets and rebuilds lost data packets by matrix arithmetic over GF(2^8).
 * SetParams builds the encoding matrix and has to succeed before Encode or Decode; a changed
 * matrix flag counts only from the next SetParams. Encode multiplies that matrix by the data.
 * Decode collects one matrix row per packet it uses, has Invert solve them, and multiplies only
 * the rows of the lost packets. Both do their byte work in fecMulAdd, on tables shared by the
 * whole process.
 */
#include "MediaEngine/VideoUtil/CRsFecCoder.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "libRSEngine/RSAlgorithmDecoder.h"

namespace {

// Full product table, mul[a][b] = a · b, built once from the audio engine's field tables: one
// look-up per byte, and a row per coefficient for the packet loops.
struct FecMulTable {
  std::uint8_t mul[256][256];
  std::uint8_t inv[256];
  // c · x = lo[c][x & 15] ^ hi[c][x >> 4]: the nibble tables of the vector path.
  std::uint8_t lo[256][16];
  std::uint8_t hi[256][16];
  FecMulTable() {
    VELM_AACLIB_SDK::RsDecoderTables t;
    VELM_AACLIB_SDK::RsBuildMatrix(&t, 0, 0);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        mul[a][b] =
            VELM_AACLIB_SDK::RsMul(t, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
      }
      // The entry for 0 is never used: SetParams and Invert both test for zero before looking up
      // an inverse.
      inv[a] = VELM_AACLIB_SDK::RsInv(t, static_cast<std::uint8_t>(a));
      // Multiplication distributes over XOR, so a product splits into its nibbles: for x = 0xA7 it
      // is lo[c][7] ^ hi[c][10].
      for (int x = 0; x < 16; ++x) {
        lo[a][x] = mul[a][x];
        hi[a][x] = mul[a][x << 4];
      }
    }
  }
};

const FecMulTable& fecTables() {
  static const FecMulTable table;
  return table;
}

#if defined(__x86_64__)
// fecMulAddAvx2 is compiled for AVX2 whatever the build's target, so it may run only after this
// check.
bool fecCpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The 32-byte blocks of out ^= c · in through the nibble tables; answers the bytes done.
__attribute__((target("avx2"))) int fecMulAddAvx2(std::uint8_t* out, const std::uint8_t* in,
                                                  const std::uint8_t* lo, const std::uint8_t* hi,
                                                  int length) {
  // The shuffle looks up within each 128-bit half separately, so both halves need a copy of the
  // table.
  const __m256i tlo =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo)));
  const __m256i thi =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)));
  const __m256i mask = _mm256_set1_epi8(0x0f);
  int b = 0;
  for (; b + 32 <= length; b += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + b));
    const __m256i l = _mm256_shuffle_epi8(tlo, _mm256_and_si256(x, mask));
    // The shift works on 64-bit lanes and drags in bits of the neighbouring byte; the mask removes
    // them and leaves an index of 0 to 15.
    const __m256i h = _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(x, 4), mask));
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b),
                        _mm256_xor_si256(o, _mm256_xor_si256(l, h)));
  }
  // For a length of 100 this is 96, and the caller finishes the last 4 bytes.
  return b;
}
#endif

std::atomic<bool> fecVectorAllowed{true};

// out ^= c · in over `length` bytes: 32 bytes at a time where the CPU can, the rest through the
// product row (the reference).
void fecMulAdd(std::uint8_t* out, const std::uint8_t* in, std::uint8_t c, int length) {
  if (c == 0) return;
  int b = 0;
  const FecMulTable& t = fecTables();
#if defined(__x86_64__)
  if (fecCpuHasAvx2() && fecVectorAllowed.load(std::memory_order_relaxed)) {
    b = fecMulAddAvx2(out, in, t.lo[c], t.hi[c], length);
  }
#endif
  if (c == 1) {
    for (; b < length; ++b) out[b] ^= in[b];
    return;
  }
  const std::uint8_t* row = t.mul[c];
  for (; b < length; ++b) out[b] ^= row[in[b]];
}

}  // namespace

CRsFecCoder::CRsFecCoder() = default;
CRsFecCoder::~CRsFecCoder() = default;

void CRsFecCoder::UseVectorPathForTesting(bool allowed) { fecVectorAllowed.store(allowed); }

std::uint8_t CRsFecCoder::Mul(std::uint8_t a, std::uint8_t b) { return fecTables().mul[a][b]; }

std::uint8_t CRsFecCoder::SetUseNewMatrix(std::uint8_t flag) {
  LANTREL_DCHECK_ON(checker_);
  return std::exchange(newMatrix_, flag);
}

int CRsFecCoder::SetParams(int k, int n) {
  LANTREL_DCHECK_ON(checker_);
  if (k < 0 || k > kMaxPackets || n <= 0 || n > kMaxPackets) return 0;
  const FecMulTable& t = fecTables();
  // Allocated at full size once, so later calls with other k and n reuse the memory and the row
  // spacing stays fixed.
  if (!enc_) {
    enc_ = std::make_unique<std::uint8_t[]>(kMaxPackets * kMaxPackets);
    dec_ = std::make_unique<std::uint8_t[]>(kMaxPackets * kMaxPackets);
    inv_ = std::make_unique<std::uint8_t[]>(kMaxPackets * kMaxPackets);
  }
  k_ = k;
  n_ = n;
  for (int i = 0; i < n; ++i) {
    std::uint8_t* row = enc_.get() + i * kMaxPackets;
    for (int j = 0; j < k; ++j) {
      if (newMatrix_ == 0) {
        // Each row is the row above times (j + 1), so rows must be built in ascending order.
        // Column j = 2 runs 1, 3, 5, since 3 * 3 = 5 in this field.
        row[j] = i == 0 ? 1 : t.mul[row[j - kMaxPackets]][(j + 1) & 0xff];
      } else {
        // n + j wraps at 256 on the wire; a zero element stays zero.
        const std::uint8_t x = static_cast<std::uint8_t>(((n + j) & 0xff) ^ i);
        row[j] = x == 0 ? 0 : t.inv[x];
      }
    }
  }
  ready_ = true;
  return 1;
}

int CRsFecCoder::Encode(int length, std::uint8_t* const* data, std::uint8_t* const* parity) {
  LANTREL_DCHECK_ON(checker_);
  if (data == nullptr || parity == nullptr || !ready_) return 0;
  for (int j = 0; j < k_; ++j) {
    if (data[j] == nullptr) return 0;
  }
  for (int i = 0; i < n_; ++i) {
    if (parity[i] == nullptr) return 0;
  }
  if (length < 0) return 0;
  // The products are XORed onto these zeros. A parity buffer must not overlap a data buffer, which
  // would be wiped before it is read.
  for (int i = 0; i < n_; ++i) std::memset(parity[i], 0, static_cast<std::size_t>(length));
  if (length > kMaxLength) return 0;
  for (int i = 0; i < n_; ++i) {
    const std::uint8_t* row = enc_.get() + i * kMaxPackets;
    for (int j = 0; j < k_; ++j) fecMulAdd(parity[i], data[j], row[j], length);
  }
  return 1;
}

int CRsFecCoder::Decode(int recvDataCount, const int* recvDataPos, int recvParityCount,
                        const int* recvParityNum, int length, std::uint8_t* const* data,
                        std::uint8_t* const* parity) {
  LANTREL_DCHECK_ON(checker_);
  // Every check before the first write: these numbers come from packet headers.
  if (!ready_ || data == nullptr) return 0;
  if (recvDataCount < 0 || recvDataCount > kMaxPackets || recvDataCount > k_) return 0;
  if (recvParityCount < 0 || recvParityCount > kMaxPackets) return 0;
  if (recvDataCount + recvParityCount < k_) return 0;
  if (length < 0 || length > kMaxLength) return 0;
  if (recvDataCount > 0 && recvDataPos == nullptr) return 0;
  for (int i = 0; i < recvDataCount; ++i) {
    if (recvDataPos[i] < 0 || recvDataPos[i] >= k_) return 0;
    // Strict order rules out duplicates and lets the loop below match positions in a single
    // forward pass.
    if (i > 0 && recvDataPos[i] <= recvDataPos[i - 1]) return 0;
  }
  // Only this many parity numbers are checked and used; further ones are ignored.
  const int needed = k_ - recvDataCount;
  if (needed == 0) return 1;
  if (recvParityNum == nullptr || parity == nullptr) return 0;
  for (int i = 0; i < needed; ++i) {
    if (recvParityNum[i] < 0 || recvParityNum[i] >= n_) return 0;
    if (parity[recvParityNum[i]] == nullptr) return 0;
  }
  // Lost positions need a buffer too, as the rebuilt packet is written there.
  for (int p = 0; p < k_; ++p) {
    if (data[p] == nullptr) return 0;
  }

  const std::uint8_t* sources[kMaxPackets];
  int missing[kMaxPackets];
  int missingCount = 0;
  int nextData = 0;
  int nextParity = 0;
  // Row p tells how sources[p] was made from the data: an identity row for a received packet, an
  // encoding row for parity. With k = 5, data 0, 2, 3 and parity 0, 2 received, parity 0 fills
  // position 1 and parity 2 fills position 4.
  for (int p = 0; p < k_; ++p) {
    std::uint8_t* row = dec_.get() + p * kMaxPackets;
    if (nextData < recvDataCount && recvDataPos[nextData] == p) {
      std::memset(row, 0, static_cast<std::size_t>(k_));
      row[p] = 1;
      sources[p] = data[p];
      ++nextData;
    } else {
      const int r = recvParityNum[nextParity++];
      std::memcpy(row, enc_.get() + r * kMaxPackets, static_cast<std::size_t>(k_));
      sources[p] = parity[r];
      missing[missingCount++] = p;
    }
  }
  // Runs before the first write to data. A parity number listed twice gives two equal rows and is
  // refused here as singular.
  if (!Invert(k_)) return 0;
  for (int m = 0; m < missingCount; ++m) {
    const int p = missing[m];
    // Clearing loses no input, because the source for a lost position is a parity packet, not this
    // buffer.
    std::memset(data[p], 0, static_cast<std::size_t>(length));
    const std::uint8_t* row = inv_.get() + p * kMaxPackets;
    for (int j = 0; j < k_; ++j) fecMulAdd(data[p], sources[j], row[j], length);
  }
  return 1;
}

// Gauss-Jordan on dec_ into inv_, exchanging rows on a zero pivot (the inverse does not depend on
// the pivot order). False when singular. dec_ is destroyed.
bool CRsFecCoder::Invert(int k) {
  const FecMulTable& t = fecTables();
  std::uint8_t* a = dec_.get();
  std::uint8_t* b = inv_.get();
  // Starts inv_ as the identity; every row operation on dec_ is repeated on it, so it holds the
  // inverse once dec_ has become the identity.
  for (int r = 0; r < k; ++r) {
    std::memset(b + r * kMaxPackets, 0, static_cast<std::size_t>(k));
    b[r * kMaxPackets + r] = 1;
  }
  for (int i = 0; i < k; ++i) {
    int pivot = i;
    while (pivot < k && a[pivot * kMaxPackets + i] == 0) ++pivot;
    // No row from i down has a nonzero entry in this column, so the rows are dependent.
    if (pivot == k) return false;
    std::uint8_t* ai = a + i * kMaxPackets;
    std::uint8_t* bi = b + i * kMaxPackets;
    if (pivot != i) {
      std::uint8_t* ap = a + pivot * kMaxPackets;
      std::uint8_t* bp = b + pivot * kMaxPackets;
      for (int c = 0; c < k; ++c) {
        std::swap(ai[c], ap[c]);
        std::swap(bi[c], bp[c]);
      }
    }
    // The row of products by the pivot's inverse turns the pivot into 1. It is picked before the
    // loop overwrites ai[i].
    const std::uint8_t* scale = t.mul[t.inv[ai[i]]];
    for (int c = 0; c < k; ++c) {
      ai[c] = scale[ai[c]];
      bi[c] = scale[bi[c]];
    }
    // Clears column i above and below the pivot, so no back substitution is needed. Subtraction is
    // XOR in this field: aj[i] ^= aj[i] * 1 leaves 0.
    for (int j = 0; j < k; ++j) {
      std::uint8_t* aj = a + j * kMaxPackets;
      if (j == i || aj[i] == 0) continue;
      const std::uint8_t* f = t.mul[aj[i]];
      std::uint8_t* bj = b + j * kMaxPackets;
      for (int c = 0; c < k; ++c) {
        aj[c] ^= f[ai[c]];
        bj[c] ^= f[bi[c]];
      }
    }
  }
  return true;
}
