#pragma once
// The video path's Reed-Solomon erasure code over GF(2^8) (polynomial 0x11d, generator 2; the
// field tables are the audio engine's). A frame of k equal-length data packets gets n parity
// packets, parity i = sum over j of M[i][j] · data j; the receiver rebuilds lost data packets
// from any k arrived packets whose rows of [I; M] are independent.
//
// Two encoding matrices, chosen alike by both ends for a frame (`SetUseNewMatrix`):
//   flag 0      Vandermonde  M[i][j] = (j + 1)^i. Not MDS: some loss patterns are not
//               recoverable even with enough parity.
//   flag != 0   Cauchy       M[i][j] = 1 / ((n + j) mod 256 XOR i), 0 where that is 0. Any
//               pattern of at most n lost data packets is recoverable while n + k <= 256.
//
// Limits: k <= 200, 1 <= n <= 200, packet length <= 2048 bytes.
//
// `Decode` takes counts, positions and parity numbers straight from packet headers, so it checks
// all of them before it writes a byte: received data positions strictly ascending and below k,
// parity numbers below n, counts 0..200, enough packets, length 0..2048, no null buffer. Any
// failure answers 0 with every data packet untouched.
//
// Thread: one coder per encoder or frame assembly, used on its thread (the first caller's,
// checked in debug builds).

#include <cstdint>
#include <memory>

#include "platform/ThreadChecker.h"

class CRsFecCoder {
 public:
  static constexpr int kMaxPackets = 200;
  static constexpr int kMaxLength = 2048;

  CRsFecCoder();
  ~CRsFecCoder();
  CRsFecCoder(const CRsFecCoder&) = delete;
  CRsFecCoder& operator=(const CRsFecCoder&) = delete;

  // Stores the flag (0 Vandermonde, else Cauchy) for the next `SetParams`; answers the previous.
  std::uint8_t SetUseNewMatrix(std::uint8_t flag);
  // 1 after building the encoding matrix for k data and n parity packets; 0 (nothing changed)
  // when k is outside 0..200 or n outside 1..200.
  int SetParams(int k, int n);
  // Fills parity[0..n-1] from data[0..k-1]; 1 on success. 0 when an array or a buffer is null,
  // SetParams never succeeded, or length is outside 0..2048 (every parity packet is then cleared
  // over `length` bytes when length is positive).
  int Encode(int length, std::uint8_t* const* data, std::uint8_t* const* parity);
  // Rebuilds every data position not listed in recvDataPos into its (zeroed) buffer in `data`,
  // from the listed data packets and the parity packets parity[recvParityNum[i]]. 1 on success
  // (also when nothing was lost), 0 on any refusal above or a singular decoding matrix.
  int Decode(int recvDataCount, const int* recvDataPos, int recvParityCount,
             const int* recvParityNum, int length, std::uint8_t* const* data,
             std::uint8_t* const* parity);

  int k() const { return k_; }
  int n() const { return n_; }
  // Row i of the encoding matrix (k bytes); valid after SetParams.
  const std::uint8_t* EncodingRowForTesting(int i) const { return enc_.get() + i * kMaxPackets; }

  // Off: every product goes through the byte tables (the reference the vector path is checked
  // against). Process-wide.
  static void UseVectorPathForTesting(bool allowed);

  // GF(2^8) product through the shared field tables.
  static std::uint8_t Mul(std::uint8_t a, std::uint8_t b);

 private:
  bool Invert(int k);

  int k_ = 0;
  int n_ = 0;
  std::uint8_t newMatrix_ = 0;
  bool ready_ = false;
  // Rows kMaxPackets bytes apart; allocated on the first successful SetParams.
  std::unique_ptr<std::uint8_t[]> enc_;
  std::unique_ptr<std::uint8_t[]> dec_;
  std::unique_ptr<std::uint8_t[]> inv_;
  platform::ThreadChecker checker_;  // bound by the first call
};
