#pragma once
// SHA-1 and HMAC-SHA1 with the SDK's own context and entry points; the digest work is the
// foundation's (Mbed TLS through platform/Crypto.h), wrapped here without a second SHA-1.
//
// Thread safety: a context belongs to its caller; the functions keep no state.

#include <cstdint>

namespace orlet {

struct SHA1_CTX {
  uint32_t state[5];
  uint32_t count[2];  // message bits so far: low word, then high word
  unsigned char buffer[64];
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, uint32_t len);
// Pads, writes the 20-byte digest and clears the context.
void SHA1Final(unsigned char digest[20], SHA1_CTX* context);
// The compression function over one 64-byte block.
void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]);
// RFC 2104 HMAC over SHA-1: a key longer than 64 bytes is hashed first.
void HmacSha1(const unsigned char* msg, int32_t msg_len, const unsigned char* key, int32_t key_len,
              unsigned char digest[20]);

}  // namespace orlet
