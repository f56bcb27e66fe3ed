#pragma once
// The Reed-Solomon decoder's header check and tables: a systematic erasure code over GF(2^8)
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
// Thread safety: plain functions over caller-owned records.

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
// Fills the field tables, the identity rows and the Cauchy rows for this N and M (clamped to
// 10 and 20).
void RsBuildMatrix(RsDecoderTables* tables, int n, int m);

// Field helpers over built tables.
std::uint8_t RsMul(const RsDecoderTables& t, std::uint8_t a, std::uint8_t b);
std::uint8_t RsInv(const RsDecoderTables& t, std::uint8_t a);

}  // namespace VELM_AACLIB_SDK
