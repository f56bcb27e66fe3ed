#pragma once
// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104) with the SDK's own context and entry points. The
// digest work is the foundation's: Mbed TLS's public streaming API for the context, the one
// HMAC in platform/Crypto.h; there is no second SHA-1 here.
//
// The context is opaque: it holds the streaming state of the digest (the SDK's earlier layout of
// state words, bit count and tail buffer, and the block transform on it, have no counterpart in
// the public API; nothing outside this file used them).
//
// Thread safety: a context belongs to its caller; the functions keep no state.

#include <cstdint>

namespace orlet {

struct SHA1_CTX {
  // Room for the digest library's context (checked when this file's source is compiled).
  alignas(8) unsigned char opaque[128];
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, uint32_t len);
// Pads, writes the 20-byte digest and clears the context.
void SHA1Final(unsigned char digest[20], SHA1_CTX* context);
// RFC 2104 HMAC over SHA-1: a key longer than 64 bytes is hashed first.
void HmacSha1(const unsigned char* msg, int32_t msg_len, const unsigned char* key, int32_t key_len,
              unsigned char digest[20]);

}  // namespace orlet
