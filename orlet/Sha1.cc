#include "orlet/Sha1.h"

#include <mbedtls/sha1.h>

#include <cstring>
#include <new>

#include "platform/Crypto.h"

namespace orlet {
namespace {

static_assert(sizeof(mbedtls_sha1_context) <= sizeof(SHA1_CTX::opaque),
              "SHA1_CTX is too small for the digest library's context");
static_assert(alignof(mbedtls_sha1_context) <= 8, "SHA1_CTX is not aligned for the context");

mbedtls_sha1_context* sha1State(SHA1_CTX* context) {
  return reinterpret_cast<mbedtls_sha1_context*>(context->opaque);
}

}  // namespace

void SHA1Init(SHA1_CTX* context) {
  auto* state = new (context->opaque) mbedtls_sha1_context;
  mbedtls_sha1_init(state);
  mbedtls_sha1_starts_ret(state);
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, uint32_t len) {
  mbedtls_sha1_update_ret(sha1State(context), data, len);
}

void SHA1Final(unsigned char digest[20], SHA1_CTX* context) {
  mbedtls_sha1_finish_ret(sha1State(context), digest);
  mbedtls_sha1_free(sha1State(context));
  std::memset(context, 0, sizeof(*context));
}

void HmacSha1(const unsigned char* msg, int32_t msg_len, const unsigned char* key, int32_t key_len,
              unsigned char digest[20]) {
  auto mac = platform::crypto::hmacSha1(key, key_len > 0 ? static_cast<size_t>(key_len) : 0, msg,
                                        msg_len > 0 ? static_cast<size_t>(msg_len) : 0);
  std::memcpy(digest, mac.data(), mac.size());
}

}  // namespace orlet
