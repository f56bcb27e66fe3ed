#pragma once
// Reed-Solomon group coding of the audio FEC: a systematic erasure code over GF(2^8)
// (primitive polynomial x^8 + x^4 + x^3 + x^2 + 1, 0x11d, generator 2). A group carries N speech
// packets unchanged and M parity packets whose generator rows form a Cauchy matrix, so any N of
// the N + M packets recover the group.
//
// Header of a repair packet (filled by the FEC decoder from the packet):
//   field     width   valid
//   length    uint16  1 ... 2035 payload bytes
//   groupId   uint8   0 ... 29
//   n         uint8   1 ... 10 speech packets
//   m         uint8   0 ... 20 parity packets, n + m <= 29
//   sequence  uint16  not checked here
//   type      uint8   1
//
// Repair packet (L + 12 bytes, big-endian fields):
//   0 type 1 | 1 "R" "S" | 3 length L | 5 index N + j | 6 N | 7 M' | 8 sequence of source j |
//   10 repair symbol j (L bytes) | 10 + L "C" "D"
// Source symbol i is the group's i-th talk packet zero-padded to L; repair row j, column i of
// the generator is 1 / (j XOR (M' + i)), M' = min(M, N) distinct repairs per group.
//
// Thread safety: plain functions over caller-owned records; a decoder object belongs to one
// thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

struct RsHeader {
  std::uint16_t length = 0;
  std::uint8_t groupId = 0;
  std::uint8_t n = 0;
  std::uint8_t m = 0;
  std::uint16_t sequence = 0;
  std::uint8_t type = 0;
};

constexpr int kRsMaxSpeech = 10;
constexpr int kRsMaxLength = 2035;
constexpr int kRsHeaderBytes = 10;  // before the payload; 2 more for the end mark
constexpr int kRsMaxParity = 20;
constexpr int kRsHeaderError = 0x8008;

// Field tables and generator matrix (10 columns; rows 0..N-1 identity, rows 10..10+M-1 parity).
struct RsDecoderTables {
  std::uint8_t log[256] = {};  // log[0] is not defined
  std::uint8_t exp[255] = {};
  std::uint8_t matrix[kRsMaxSpeech + kRsMaxParity][kRsMaxSpeech] = {};
};

// 0 when valid; 0x8008 after logging the first bad field (null: the header is absent).
int RsHeaderCheck(const RsHeader* header);
// The same check, its lines logged under `sourceFile` (the sender, the receive queue, the
// receive groups and the decoder each log under their own name).
int RsHeaderCheckFrom(const RsHeader* header, const char* sourceFile, int sourceLine);

// The receiver's stricter rule over the repair packet bytes: type 1, 1 <= L <= 2035, index < 20,
// 1 <= N <= 10, M <= 10 and N + M <= 20, then "R" or "S", then "C" or "D" (either byte of each
// mark suffices). The packet must hold L + 12 bytes. Fills `header` (also when refused) and
// logs the first failing check under `sourceFile`.
bool RSHeaderParse(const std::uint8_t* packet, int length, RsHeader* header,
                   const char* sourceFile = nullptr, int sourceLine = 0);
// Writes the repair packet of `header` with `payload` (header->length bytes) into `out`, which
// holds header->length + 12 bytes.
void RsWriteRepairPacket(const RsHeader& header, const std::uint8_t* payload, std::uint8_t* out);
// Fills the field tables, the identity rows and the Cauchy rows for this N and M (clamped to
// 10 and 20).
void RsBuildMatrix(RsDecoderTables* tables, int n, int m);

// Field helpers over built tables.
std::uint8_t RsMul(const RsDecoderTables& t, std::uint8_t a, std::uint8_t b);
std::uint8_t RsInv(const RsDecoderTables& t, std::uint8_t a);

// dst[k] ^= c * src[k] for k < length, through a 256-entry product table of c.
void RsMulAdd(const RsDecoderTables& t, std::uint8_t c, const std::uint8_t* src, std::uint8_t* dst,
              int length);

// Encodes one group: repairs[j] (length bytes each, j < mPrime) from sources[i] (length bytes,
// zero-padded, i < n). 0, or 0x800F when n, mPrime or length is out of range.
int RsEncodeGroup(int n, int mPrime, int length, const std::uint8_t* const* sources,
                  std::uint8_t* const* repairs);

// One received symbol of a group: index i < N is source i, N + j is repair j.
struct RsSymbol {
  int index = 0;
  const std::uint8_t* data = nullptr;  // length bytes
};

// Rebuilds the lost sources of a group from any N of its symbols (Gauss-Jordan inversion of the
// chosen generator rows). Failures leave the outputs untouched and log under
// "libRSEngine/RSAlgorithmDecoder".
class RSAlgorithmDecoder {
 public:
  // `symbols` in index order (received sources first); the first N are used. `rebuilt[i]`
  // (length bytes, i < n) receives source i when it is not among the chosen symbols; `rebuilt`
  // entries may be null for sources the caller does not want. 0, or -1 (nothing usable), -2
  // (fewer than N), -3 (an index twice), -4 (a singular choice; never for valid indexes).
  int Decode(int n, int m, int length, const RsSymbol* symbols, int count,
             std::uint8_t* const* rebuilt);

 private:
  RsDecoderTables m_tables;
  std::uint8_t m_matrix[kRsMaxSpeech][kRsMaxSpeech] = {};
  std::uint8_t m_inverse[kRsMaxSpeech][kRsMaxSpeech] = {};
};

}  // namespace VELM_AACLIB_SDK
