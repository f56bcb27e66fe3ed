#pragma once
// The padded, chained TEA cipher that the SSO link, the login protocol, the SDK entry and the
// transfer engine all speak. One implementation; the named classes wrap it.
//
// Block function: 64-bit block, 128-bit key, big-endian key and block words, delta 0x9E3779B9,
// a round count (16 on the wire; 32 is textbook TEA).
//
// Padded mode (16 rounds), plain text P of length n:
//   pad = (n + 10) % 8 == 0 ? 0 : 8 - (n + 10) % 8       (so the total is a multiple of 8)
//   byte 0          (random & 0xF8) | pad
//   bytes 1..pad    random
//   2 bytes         random
//   n bytes         P
//   7 bytes         zero
// Chaining over the 8-byte blocks: X_i = P_i ^ C_{i-1}; C_i = E(X_i) ^ X_{i-1} (C_0, X_0 zero).
// Decryption (X_i = D(C_i ^ X_{i-1}), P_i = X_i ^ C_{i-1}; the pad is the low 3 bits of the
// first plain byte, the data length n - pad - 10) refuses: a length under 16 or not a multiple
// of 8, a pad that leaves a negative data length, an output capacity smaller than the data,
// non-zero trailing bytes (a wrong key, damaged or truncated text). Every random byte, and the
// head byte's upper five bits, are ignored on reading.
//
// Thread safety: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::tea {

using Key = std::uint8_t[16];

void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds = 16);
void decryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds = 16);

// Ciphertext length for a plain text of length n.
size_t encryptedLength(size_t n);

// Source of the padding bytes; defaults to the secure random source. Tests inject a fixed one.
using RandomSource = std::function<std::uint8_t()>;

// Writes exactly encryptedLength(n) bytes to `out`, which must have room for them. With a
// `random` source, it is called 3 + pad times per message: head byte, pad bytes, salt bytes.
void encrypt(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
             const RandomSource& random = {});
std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& in, const std::uint8_t key[16],
                                  const RandomSource& random = {});

// Decrypts `n` bytes into `out` of capacity `*outLen`; on success sets `*outLen` to the plain
// length and returns true. On failure `*outLen` is unchanged and whatever was deciphered into
// `out` before the trailing check failed is zeroed again. No allocation.
bool decrypt(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
             size_t* outLen);
bool decrypt(const std::vector<std::uint8_t>& in, const std::uint8_t key[16],
             std::vector<std::uint8_t>* out);

// The simple chaining of the same padded layout, without the feedback of the previous
// intermediate block: C_i = E(P_i ^ C_{i-1}); P_i = D(C_i) ^ C_{i-1} (C_0 zero). Same lengths,
// same refusals as encrypt/decrypt.
void encryptSimple(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
                   const RandomSource& random = {});
bool decryptSimple(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
                   size_t* outLen);

}  // namespace platform::tea
