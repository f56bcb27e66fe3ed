#pragma once
// The base library's block cipher with random padding: the one padded 16-round TEA of
// platform/Tea.h (layout and refusals described there), with xp_rand as its random source; the
// simple chaining; a 16-bit variant of the block function; and a text form of encrypted integers.
//
// Text encoding: three bytes become four 6-bit values (a final one or two bytes give two or
// three values, no padding), each a character of A-Z a-z 0-9 + /; "+", "/" and the escape letter
// "X" are written as "XA", "XB" and "XC", so the text holds only letters and digits.
//
// Thread safety: reentrant; only xp_rand's state is shared.

#include <cstdint>

#include "avbase/common/xpstream.h"

namespace morvane::av {

void xptea_encrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]);
void xptea_decrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]);
std::uint32_t xptea_encrypted_length(std::uint32_t n);
// `out` needs room for xptea_encrypted_length(n) bytes; *outLen receives the length written.
void xptea_encrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                   std::uint8_t* out, std::uint32_t* outLen);
// *outLen: in, the capacity of `out`; out, the plain length. False for a bad length, a short
// capacity or a failed trailing check (wrong key, damaged text).
bool xptea_decrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                   std::uint8_t* out, std::uint32_t* outLen);
void xptea_encrypt_simple(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                          std::uint8_t* out, std::uint32_t* outLen);
bool xptea_decrypt_simple(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                          std::uint8_t* out, std::uint32_t* outLen);
// 16-bit variant (delta 0x325F, 32 rounds) on v[0], v[1] in place; answers the new v[0].
std::uint16_t xptea16_encrypt_block(std::uint16_t v[2], const std::uint16_t key[4]);
std::uint16_t xptea16_decrypt_block(std::uint16_t v[2], const std::uint16_t key[4]);
// `out` needs room for 8 characters per 3 bytes (every character may be escaped) plus one.
void xptea_encode_text(const std::uint8_t* in, std::uint32_t n, char* out, std::uint32_t* outCount);
void xptea_encrypt_int_to_text(const std::uint8_t key[16], std::uint32_t value, xp::stream* out);

// The forms the signalling channel calls.
void TeaEncrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                std::uint8_t* out, std::uint32_t* outLen);
bool TeaDecrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                std::uint8_t* out, std::uint32_t* outLen);

}  // namespace morvane::av
