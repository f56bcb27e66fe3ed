#include "orlet/Sha1.h"

#include <mbedtls/sha1.h>

#include <cstring>

#include "platform/Crypto.h"

namespace orlet {

void SHA1Init(SHA1_CTX* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->state[4] = 0xC3D2E1F0;
  context->count[0] = context->count[1] = 0;
}

void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]) {
  mbedtls_sha1_context ctx;
  mbedtls_sha1_init(&ctx);
  std::memcpy(ctx.state, state, sizeof(ctx.state));
  mbedtls_internal_sha1_process(&ctx, buffer);
  std::memcpy(state, ctx.state, sizeof(ctx.state));
  mbedtls_sha1_free(&ctx);
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, uint32_t len) {
  uint32_t j = (context->count[0] >> 3) & 63;
  if ((context->count[0] += len << 3) < (len << 3)) context->count[1]++;
  context->count[1] += len >> 29;
  uint32_t i = 0;
  if (j + len > 63) {
    i = 64 - j;
    std::memcpy(&context->buffer[j], data, i);
    SHA1Transform(context->state, context->buffer);
    for (; i + 63 < len; i += 64) SHA1Transform(context->state, &data[i]);
    j = 0;
  }
  if (len > i) std::memcpy(&context->buffer[j], &data[i], len - i);
}

void SHA1Final(unsigned char digest[20], SHA1_CTX* context) {
  unsigned char finalcount[8];
  for (int i = 0; i < 8; ++i) {
    // Bit count, big-endian, high word first.
    finalcount[i] =
        static_cast<unsigned char>((context->count[(i >= 4 ? 0 : 1)] >> ((3 - (i & 3)) * 8)) & 255);
  }
  unsigned char c = 0x80;
  SHA1Update(context, &c, 1);
  c = 0;
  while ((context->count[0] & 504) != 448) SHA1Update(context, &c, 1);
  SHA1Update(context, finalcount, 8);
  for (int i = 0; i < 20; ++i) {
    digest[i] = static_cast<unsigned char>((context->state[i >> 2] >> ((3 - (i & 3)) * 8)) & 255);
  }
  std::memset(context, 0, sizeof(*context));
}

void HmacSha1(const unsigned char* msg, int32_t msg_len, const unsigned char* key, int32_t key_len,
              unsigned char digest[20]) {
  auto mac = platform::crypto::hmacSha1(key, key_len > 0 ? static_cast<size_t>(key_len) : 0, msg,
                                        msg_len > 0 ? static_cast<size_t>(msg_len) : 0);
  std::memcpy(digest, mac.data(), mac.size());
}

}  // namespace orlet
