/*
 * Computes repair symbols for a group of source packets, and inverts that computation when some
 * sources are lost. RsBuildMatrix has to run first: it fills the log and exp tables that RsMul,
 * RsInv and RsMulAdd read, and then the generator rows. RsEncodeGroup and Decode both build the
 * matrix from N and M, and since M enters the repair rows, the two sides must use the same values.
 * The header functions handle the packet layout around a repair symbol and need no tables. Tables
 * belong to the caller or the decoder object, so the one thing shared between calls is the cached
 * processor check.
 */
#include "libRSEngine/RSAlgorithmDecoder.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {

void RsLog(const char* file, int line, const char* format, int value) {
  SysLogPrint(VELM_LOG_INFO, file, line, format, value);
}

}  // namespace

namespace {

// The field checks both rules share, in their order; the limits are the rule's.
bool RsFieldsValid(const RsHeader& h, int idLimit, int mLimit, int sumLimit, const char* file,
                   int line) {
  if (h.type != 1) {
    RsLog(file, line, "[ERROR][FECDec] RS type: %d!\n", h.type);
    return false;
  }
  if (h.length == 0 || h.length > kRsMaxLength) {
    RsLog(file, line, "[ERROR][FECDec] RS Len: %d!\n", h.length);
    return false;
  }
  if (h.groupId >= idLimit) {
    RsLog(file, line, "[ERROR][FECDec] RS Id: %d!\n", h.groupId);
    return false;
  }
  if (h.n == 0 || h.n > kRsMaxSpeech) {
    RsLog(file, line, "[ERROR][FECDec] RS N: %d!\n", h.n);
    return false;
  }
  // Zero parity packets pass. The sum is formed in int, so it cannot wrap: with a sum limit of 29,
  // N = 10 allows M = 19 but refuses M = 20.
  if (h.m > mLimit || h.n + h.m > sumLimit) {
    RsLog(file, line, "[ERROR][FECDec] RS M: %d!\n", h.m);
    return false;
  }
  return true;
}

}  // namespace

int RsHeaderCheck(const RsHeader* header) { return RsHeaderCheckFrom(header, __FILE__, __LINE__); }

int RsHeaderCheckFrom(const RsHeader* header, const char* file, int line) {
  if (header == nullptr) {
    SysLogPrint(VELM_LOG_INFO, file, line, "[ERROR][FECCDec]: The input header error.\n");
    return kRsHeaderError;
  }
  return RsFieldsValid(*header, 30, kRsMaxParity, 29, file, line) ? 0 : kRsHeaderError;
}

bool RSHeaderParse(const std::uint8_t* p, int length, RsHeader* h, const char* file, int line) {
  if (file == nullptr) {
    file = __FILE__;
    line = __LINE__;
  }
  RsHeader local;
  // A caller that wants only the verdict may pass null; the fields then go to a local record and
  // are checked the same way.
  if (h == nullptr) h = &local;
  *h = RsHeader();
  // The fixed fields may be read only once ten bytes are known to exist. The header has been reset
  // by now, so a packet refused here leaves it at its defaults.
  if (p == nullptr || length < kRsHeaderBytes) {
    RsLog(file, line, "[ERROR][FECDec] RS Len: %d!\n", length);
    return false;
  }
  h->type = p[0];
  // The high byte comes first: bytes 0x01 and 0x2C give 300.
  h->length = static_cast<std::uint16_t>((p[3] << 8) | p[4]);
  h->groupId = p[5];
  h->n = p[6];
  h->m = p[7];
  h->sequence = static_cast<std::uint16_t>((p[8] << 8) | p[9]);
  // N + M up to 20: the most the sender produces (N = 10 with ten distinct repairs).
  if (!RsFieldsValid(*h, 20, kRsMaxSpeech, 20, file, line)) return false;
  if (p[1] != 'R' && p[2] != 'S') {
    SysLogPrint(VELM_LOG_INFO, file, line, "[ERROR][CFECDec] Decode RS sync work fmt error.\n");
    return false;
  }
  // The size test must stay first, because L comes from the packet and decides where the end mark
  // is read. For L = 300 the packet needs 312 bytes and the mark sits at 310 and 311.
  if (length < h->length + 12 ||
      (p[kRsHeaderBytes + h->length] != 'C' && p[kRsHeaderBytes + 1 + h->length] != 'D')) {
    SysLogPrint(VELM_LOG_INFO, file, line, "[ERROR][CFECDec] Decode CD sync work fmt error.\n");
    return false;
  }
  return true;
}

// Does no checks: h.length sets both the number of bytes copied and the place of the end mark, so
// it must fit both buffers. The offsets mirror those in RSHeaderParse and have to change together
// with them.
void RsWriteRepairPacket(const RsHeader& h, const std::uint8_t* payload, std::uint8_t* out) {
  out[0] = h.type;
  out[1] = 'R';
  out[2] = 'S';
  out[3] = static_cast<std::uint8_t>(h.length >> 8);
  out[4] = static_cast<std::uint8_t>(h.length);
  out[5] = h.groupId;
  out[6] = h.n;
  out[7] = h.m;
  out[8] = static_cast<std::uint8_t>(h.sequence >> 8);
  out[9] = static_cast<std::uint8_t>(h.sequence);
  std::memcpy(out + kRsHeaderBytes, payload, h.length);
  out[kRsHeaderBytes + h.length] = 'C';
  out[kRsHeaderBytes + h.length + 1] = 'D';
}

// Multiplies by adding logarithms modulo 255. Zero has no logarithm and is handled apart. For 2 *
// 4 the logs 1 and 2 add to 3, and exp[3] is 8.
std::uint8_t RsMul(const RsDecoderTables& t, std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return t.exp[(t.log[a] + t.log[b]) % 255];
}

std::uint8_t RsInv(const RsDecoderTables& t, std::uint8_t a) {
  if (a == 0) return 0;
  // The outer modulo matters for a = 1, whose log is 0: 255 would lie past the end of exp. For a =
  // 2 the result is exp[254] = 142, and 2 * 142 reduces to 1.
  return t.exp[(255 - t.log[a]) % 255];
}

void RsBuildMatrix(RsDecoderTables* tables, int n, int m) {
  if (tables == nullptr) return;
  // Clamped because both values bound the writes into the fixed matrix below.
  n = std::clamp(n, 0, kRsMaxSpeech);
  m = std::clamp(m, 0, kRsMaxParity);
  // Walks the powers of 2, which reach each nonzero byte once in 255 steps. After 128 comes 256,
  // which the polynomial reduces to 29, so exp[8] = 29 and log[29] = 8.
  unsigned a = 1;
  for (int k = 0; k < 255; ++k) {
    tables->log[a] = static_cast<std::uint8_t>(k);
    tables->exp[k] = static_cast<std::uint8_t>(a);
    a <<= 1;
    if (a > 255) a ^= 0x11d;
  }
  // Clears rows left by an earlier, larger group. Repair rows start at row 10 whatever N is.
  std::memset(tables->matrix, 0, sizeof tables->matrix);
  for (int i = 0; i < n; ++i) tables->matrix[i][i] = 1;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      // i < m <= m + j, so i XOR (m + j) is never 0.
      tables->matrix[kRsMaxSpeech + i][j] = RsInv(*tables, static_cast<std::uint8_t>(i ^ (m + j)));
    }
  }
}

}  // namespace VELM_AACLIB_SDK

namespace VELM_AACLIB_SDK {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Split-nibble products: c * x = lo[x & 15] ^ hi[x >> 4], sixteen bytes per two shuffles.
__attribute__((target("ssse3"))) void RsMulAddSsse3(const std::uint8_t* lo, const std::uint8_t* hi,
                                                    const std::uint8_t* src, std::uint8_t* dst,
                                                    int length) {
  const __m128i tableLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i tableHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
  const __m128i mask = _mm_set1_epi8(0x0F);
  int k = 0;
  for (; k + 16 <= length; k += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i low = _mm_and_si128(s, mask);
    // The shift works on 64-bit lanes and drags bits in from the neighbouring byte; the mask
    // removes them and leaves each byte's own high nibble.
    const __m128i high = _mm_and_si128(_mm_srli_epi64(s, 4), mask);
    const __m128i product =
        _mm_xor_si128(_mm_shuffle_epi8(tableLo, low), _mm_shuffle_epi8(tableHi, high));
    __m128i* d = reinterpret_cast<__m128i*>(dst + k);
    _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), product));
  }
  // The last bytes, fewer than sixteen, go one at a time through the same tables: a length of 20
  // is one block and four single bytes.
  for (; k < length; ++k) dst[k] ^= static_cast<std::uint8_t>(lo[src[k] & 15] ^ hi[src[k] >> 4]);
}

bool RsHasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void RsMulAdd(const RsDecoderTables& t, std::uint8_t c, const std::uint8_t* src, std::uint8_t* dst,
              int length) {
  // A zero factor adds nothing, and it must not reach the table lookups because log[0] has no
  // meaning.
  if (c == 0 || length <= 0) return;
  if (c == 1) {
    for (int k = 0; k < length; ++k) dst[k] ^= src[k];
    return;
  }
  const int logC = t.log[c];
#if defined(__x86_64__) || defined(__i386__)
  // Multiplication distributes over XOR, so 32 products cover all byte values: c * 0x53 is hi[5] ^
  // lo[3].
  if (RsHasSsse3()) {
    std::uint8_t lo[16];
    std::uint8_t hi[16];
    lo[0] = hi[0] = 0;
    for (int x = 1; x < 16; ++x) {
      lo[x] = t.exp[(logC + t.log[x]) % 255];
      hi[x] = t.exp[(logC + t.log[x << 4]) % 255];
    }
    RsMulAddSsse3(lo, hi, src, dst, length);
    return;
  }
#endif
  // Without the shuffle instruction, each product of c is worked out once and then looked up per
  // byte.
  std::uint8_t product[256];
  product[0] = 0;
  for (int x = 1; x < 256; ++x) product[x] = t.exp[(logC + t.log[x]) % 255];
  for (int k = 0; k < length; ++k) dst[k] ^= product[src[k]];
}

int RsEncodeGroup(int n, int mPrime, int length, const std::uint8_t* const* sources,
                  std::uint8_t* const* repairs) {
  if (n < 1 || n > kRsMaxSpeech || mPrime < 1 || mPrime > kRsMaxParity || length < 0 ||
      length > 2048 || sources == nullptr || repairs == nullptr) {
    return 0x800F;
  }
  RsDecoderTables t;
  RsBuildMatrix(&t, n, mPrime);
  for (int j = 0; j < mPrime; ++j) {
    // RsMulAdd adds into its output by XOR, so each repair has to start from zero.
    std::memset(repairs[j], 0, static_cast<size_t>(length));
    for (int i = 0; i < n; ++i)
      RsMulAdd(t, t.matrix[kRsMaxSpeech + j][i], sources[i], repairs[j], length);
  }
  return 0;
}

// Picks N symbols, inverts the generator rows that produced them, and multiplies the inverse by
// the symbols to get the missing sources. All failure returns come before the first write to a
// rebuilt buffer.
int RSAlgorithmDecoder::Decode(int n, int m, int length, const RsSymbol* symbols, int count,
                               std::uint8_t* const* rebuilt) {
  static constexpr const char* kSource = "libRSEngine/RSAlgorithmDecoder";
  n = std::min(n, kRsMaxSpeech);
  m = std::min(m, kRsMaxParity);
  if (n <= 0 || symbols == nullptr || count <= 0 || length <= 0) {
    SysLogPrint(VELM_LOG_INFO, kSource, __LINE__, "[ERROR] RSCDec: The RS decode failed 1.\n");
    return -1;
  }
  // The usable symbols in index order; the first N are chosen.
  RsSymbol chosen[kRsMaxSpeech];
  int taken = 0;
  // Searching by rising index puts sources ahead of repairs whatever the input order, and ignores
  // indexes outside the group. With N = 3, M = 2 and symbols 4, 3, 2, 0, the choice is 0, 2, 3.
  for (int want = 0; want < n + m && taken < n; ++want) {
    for (int s = 0; s < count && taken < n; ++s) {
      if (symbols[s].index == want && symbols[s].data != nullptr) {
        chosen[taken++] = symbols[s];
      }
    }
  }
  if (taken == 0) {
    SysLogPrint(VELM_LOG_INFO, kSource, __LINE__, "[ERROR] RSCDec: The RS decode failed 1.\n");
    return -1;
  }
  if (taken < n) {
    SysLogPrint(VELM_LOG_INFO, kSource, __LINE__, "[ERROR] RSCDec: The RS decode failed 2.\n");
    return -2;
  }
  // The choice is in rising order, so a repeated index can only sit next to its twin.
  for (int a = 1; a < n; ++a) {
    if (chosen[a].index == chosen[a - 1].index) {
      SysLogPrint(VELM_LOG_INFO, kSource, __LINE__,
                  "[ERROR] RSCDec: The RS packet is conflicted.\n");
      return -3;
    }
  }
  RsBuildMatrix(&m_tables, n, m);
  for (int r = 0; r < n; ++r) {
    // Maps a repair index to its matrix row: with N = 4, index 5 is repair 1 and uses row 11.
    const int idx = chosen[r].index;
    const std::uint8_t* row =
        idx < n ? m_tables.matrix[idx] : m_tables.matrix[kRsMaxSpeech + idx - n];
    for (int c = 0; c < n; ++c) {
      m_matrix[r][c] = row[c];
      // Starts as the identity and goes through the same row operations, so it ends as the
      // inverse.
      m_inverse[r][c] = r == c ? 1 : 0;
    }
  }
  // Gauss-Jordan over GF(2^8): the pivot is the first largest entry at or below the diagonal.
  for (int col = 0; col < n; ++col) {
    // A swap is needed when a source is missing. With rows for 0, 2 and 3, the second row is (0,
    // 0, 1), so its diagonal is zero and the repair row takes its place. The field is exact, so
    // any nonzero pivot would do.
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (m_matrix[r][col] > m_matrix[pivot][col]) pivot = r;
    }
    if (pivot != col) {
      for (int c = 0; c < n; ++c) {
        std::swap(m_matrix[pivot][c], m_matrix[col][c]);
        std::swap(m_inverse[pivot][c], m_inverse[col][c]);
      }
    }
    const std::uint8_t p = m_matrix[col][col];
    if (p == 0) {
      SysLogPrint(VELM_LOG_INFO, kSource, __LINE__, "[ERROR] RSCDec: The RS decode failed 2.\n");
      return -4;
    }
    if (p >= 2) {
      const std::uint8_t inv = RsInv(m_tables, p);
      for (int c = 0; c < n; ++c) {
        m_matrix[col][c] = RsMul(m_tables, m_matrix[col][c], inv);
        m_inverse[col][c] = RsMul(m_tables, m_inverse[col][c], inv);
      }
    }
    for (int r = 0; r < n; ++r) {
      // Copied first because the inner loop turns this very entry into zero. Subtraction in this
      // field is XOR, and rows above and below the pivot are both cleared.
      const std::uint8_t f = m_matrix[r][col];
      if (r == col || f == 0) continue;
      for (int c = 0; c < n; ++c) {
        m_matrix[r][c] ^= RsMul(m_tables, f, m_matrix[col][c]);
        m_inverse[r][c] ^= RsMul(m_tables, f, m_inverse[col][c]);
      }
    }
  }
  bool received[kRsMaxSpeech] = {};
  for (int r = 0; r < n; ++r) {
    if (chosen[r].index < n) received[chosen[r].index] = true;
  }
  // Row i of the inverse holds the factors that combine the chosen symbols into source i. Sources
  // already chosen, or without a buffer, are skipped.
  for (int i = 0; i < n; ++i) {
    if (received[i] || rebuilt == nullptr || rebuilt[i] == nullptr) continue;
    std::memset(rebuilt[i], 0, static_cast<size_t>(length));
    for (int r = 0; r < n; ++r)
      RsMulAdd(m_tables, m_inverse[i][r], chosen[r].data, rebuilt[i], length);
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
