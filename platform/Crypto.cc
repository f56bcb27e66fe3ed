/*
 * Computes digests, HMACs, random bytes, Base64 and hexadecimal, with Mbed TLS doing the
 * cryptography. Randomness comes in two layers: one process-wide generator behind a mutex, seeded
 * on its first draw, and per-thread pools that refill from it 4096 bytes at a time. randomBytes
 * draws straight from the generator, paddingRandomBytes from the calling thread's pool. Each layer
 * notices a fork in its own way, the generator by comparing process ids and the pool by a counter
 * bumped in the child. The decoders check the whole text before they touch the caller's output.
 */
#include "platform/Crypto.h"

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform::crypto {
namespace {

// N must be the digest size of `type` (20 for SHA-1, 32 for SHA-256): the library writes a full
// digest into `out` without being told how much room there is.
template <size_t N>
std::array<std::uint8_t, N> hmac(mbedtls_md_type_t type, const void* key, size_t keyLen,
                                 const void* data, size_t len) {
  std::array<std::uint8_t, N> out{};
  const int rc =
      mbedtls_md_hmac(mbedtls_md_info_from_type(type), static_cast<const unsigned char*>(key),
                      keyLen, static_cast<const unsigned char*>(data), len, out.data());
  if (rc != 0) std::abort();  // only a missing digest in the library build could fail here
  return out;
}

// One CTR-DRBG for the process, seeded from the OS entropy source, guarded by one lock.
// A forked child reseeds before its first draw so that parent and child never share a stream.
class Drbg {
 public:
  void fill(unsigned char* out, size_t len) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!seeded_) seed();
    const pid_t pid = getpid();
    if (pid != pid_) {
      // Reseeding pulls fresh entropy from the OS; the pid is only mixed in as additional input.
      if (mbedtls_ctr_drbg_reseed(&drbg_, reinterpret_cast<const unsigned char*>(&pid),
                                  sizeof pid) != 0) {
        fail("reseed");
      }
      pid_ = pid;
    }
    while (len > 0) {
      // The library refuses a request above its maximum, so longer ones are split. With a maximum
      // of 1024, filling a 4096-byte pool takes four rounds.
      const size_t chunk = len < MBEDTLS_CTR_DRBG_MAX_REQUEST ? len : MBEDTLS_CTR_DRBG_MAX_REQUEST;
      if (mbedtls_ctr_drbg_random(&drbg_, out, chunk) != 0) fail("draw");
      out += chunk;
      len -= chunk;
    }
  }

 private:
  void seed() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    static const char kPersonal[] = "lantrel-platform-random";
    // The generator keeps a pointer to entropy_ for later reseeds, so both contexts must stay
    // where they are for as long as it is used. The size leaves out the string's terminating zero.
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                              reinterpret_cast<const unsigned char*>(kPersonal),
                              sizeof kPersonal - 1) != 0) {
      fail("seed");
    }
    pid_ = getpid();
    seeded_ = true;
  }

  // Handing out predictable bytes as secure ones would be worse than stopping.
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "platform::crypto: secure random source failed (%s)\n", what);
    std::abort();
  }

  std::mutex mu_;
  bool seeded_ = false;  // guarded by mu_
  pid_t pid_ = 0;        // guarded by mu_
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
};

Drbg& drbg() {
  static Drbg* d = new Drbg;  // never destroyed: threads may draw during exit
  return *d;
}

// Bumped in a forked child (pthread_atfork): every per-thread pool filled under another
// generation is dropped before its next draw, so parent and child never hand out the same bytes.
std::atomic<std::uint64_t> forkGeneration{1};

void registerForkHandler() {
  // A function-local static runs its initialiser once even when several threads arrive together,
  // so the handler is registered a single time although each thread's first draw calls this
  // function.
  static const int registered = [] {
    return pthread_atfork(nullptr, nullptr,
                          [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
  }();
  if (registered != 0) {
    std::fprintf(stderr, "platform::crypto: no fork handler for the random pools\n");
    std::abort();
  }
}

// One thread's pool of generator output; what is left is wiped when the thread ends.
struct PaddingPool {
  static constexpr size_t kSize = 4096;
  unsigned char bytes[kSize];
  // Bytes of the pool already spent; kSize means empty, so a new pool fills itself on its first
  // draw.
  size_t used = kSize;
  // Zero never equals forkGeneration, which starts at 1, so a thread's first draw always enters
  // the branch that registers the fork handler.
  std::uint64_t generation = 0;

  // A plain memset just before the object's lifetime ends could be optimised away.
  ~PaddingPool() { explicit_bzero(bytes, sizeof bytes); }

  void draw(unsigned char* out, size_t len) {
    // Relaxed order is enough: the child starts with only the thread that forked, and that thread
    // ran the handler itself.
    const std::uint64_t current = forkGeneration.load(std::memory_order_relaxed);
    if (generation != current) {
      if (generation == 0) registerForkHandler();  // before the first fill that could be forked
      used = kSize;
      generation = current;
    }
    // A draw may span a refill: with used at 4090, a request for 16 bytes copies the last 6,
    // refills, copies 10 more and leaves used at 10.
    while (len > 0) {
      if (used == kSize) {
        drbg().fill(bytes, kSize);
        used = 0;
      }
      const size_t n = std::min(len, kSize - used);
      std::memcpy(out, bytes + used, n);
      used += n;  // handed out once only
      out += n;
      len -= n;
    }
  }
};

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::array<std::uint8_t, 16> md5(const void* data, size_t len) {
  std::array<std::uint8_t, 16> out{};
  mbedtls_md5_ret(static_cast<const unsigned char*>(data), len, out.data());
  return out;
}

std::array<std::uint8_t, 20> sha1(const void* data, size_t len) {
  std::array<std::uint8_t, 20> out{};
  mbedtls_sha1_ret(static_cast<const unsigned char*>(data), len, out.data());
  return out;
}

std::array<std::uint8_t, 32> sha256(const void* data, size_t len) {
  std::array<std::uint8_t, 32> out{};
  // The final 0 selects SHA-256; 1 would select SHA-224.
  mbedtls_sha256_ret(static_cast<const unsigned char*>(data), len, out.data(), 0);
  return out;
}

std::array<std::uint8_t, 20> hmacSha1(const void* key, size_t keyLen, const void* data,
                                      size_t len) {
  return hmac<20>(MBEDTLS_MD_SHA1, key, keyLen, data, len);
}

std::array<std::uint8_t, 32> hmacSha256(const void* key, size_t keyLen, const void* data,
                                        size_t len) {
  return hmac<32>(MBEDTLS_MD_SHA256, key, keyLen, data, len);
}

// The header holds the context as raw bytes and includes no Mbed TLS header, so the fit is checked
// here. A context larger than ctx_ would overwrite whatever follows the object.
static_assert(sizeof(mbedtls_md5_context) <= 128, "Md5::ctx_ is too small for the context");
static_assert(alignof(mbedtls_md5_context) <= 8, "Md5::ctx_ is not aligned enough");

Md5::Md5() {
  auto* ctx = new (ctx_) mbedtls_md5_context;
  mbedtls_md5_init(ctx);
  mbedtls_md5_starts_ret(ctx);
}

Md5::~Md5() {
  auto* ctx = reinterpret_cast<mbedtls_md5_context*>(ctx_);
  mbedtls_md5_free(ctx);
}

void Md5::update(const void* data, size_t len) {
  mbedtls_md5_update_ret(reinterpret_cast<mbedtls_md5_context*>(ctx_),
                         static_cast<const unsigned char*>(data), len);
}

std::array<std::uint8_t, 16> Md5::finish() {
  auto* ctx = reinterpret_cast<mbedtls_md5_context*>(ctx_);
  std::array<std::uint8_t, 16> out{};
  mbedtls_md5_finish_ret(ctx, out.data());
  mbedtls_md5_starts_ret(ctx);  // ready for the next stream
  return out;
}

void randomBytes(void* out, size_t len) {
  // Returns before the generator is locked or seeded, so an empty buffer may come with a null
  // pointer.
  if (len == 0) return;
  drbg().fill(static_cast<unsigned char*>(out), len);
}

Bytes randomBytes(size_t len) {
  Bytes out(len);
  randomBytes(out.data(), len);
  return out;
}

void paddingRandomBytes(void* out, size_t len) {
  if (len == 0) return;
  thread_local PaddingPool pool;
  pool.draw(static_cast<unsigned char*>(out), len);
}

std::uint32_t randomU32() {
  std::uint32_t v;
  randomBytes(&v, sizeof v);
  return v;
}

std::string base64Encode(const void* data, size_t len) {
  if (len == 0) return {};
  // Four characters for each started group of three bytes, plus one for the terminating zero the
  // library writes. For 5 bytes that is 4 * 2 + 1 = 9; `written` comes back as 8 and the resize
  // drops the zero.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  size_t written = 0;
  mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                        static_cast<const unsigned char*>(data), len);
  out.resize(written);
  return out;
}

bool base64Decode(std::string_view text, Bytes* out) {
  // Strict RFC 4648: whole quartets, alphabet characters, at most two "=" and only at the end.
  // (The library also skips line breaks and blanks, which the callers never send.)
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  // Once a "=" is seen, only more of them may follow: "AB=C" fails at the C.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++padding;
    } else if (!isBase64Char(c) || padding > 0) {
      return false;
    }
  }
  // "A===" gets through the loop with three and is refused here.
  if (padding > 2) return false;
  // Three bytes per quartet is the upper bound. "TQ==" reserves 3 and decodes to 1, which the
  // resize below trims.
  Bytes decoded(text.size() / 4 * 3);
  size_t written = 0;
  // Empty text skips the library and succeeds with no bytes, as `written` is still 0.
  if (!text.empty() && mbedtls_base64_decode(decoded.data(), decoded.size(), &written,
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size()) != 0) {
    return false;
  }
  decoded.resize(written);
  *out = std::move(decoded);
  return true;
}

namespace {
std::string hexWith(const char* kDigits, const void* data, size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out(len * 2, '\0');
  for (size_t i = 0; i < len; ++i) {
    // High half first: 0x3F gives digit 3, then digit 15.
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return out;
}
}  // namespace

std::string hexLower(const void* data, size_t len) { return hexWith("0123456789abcdef", data, len); }
std::string hexUpper(const void* data, size_t len) { return hexWith("0123456789ABCDEF", data, len); }

bool hexDecode(std::string_view text, std::uint8_t* out, size_t len) {
  if (text.size() != 2 * len) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checks every digit before the second loop writes, which keeps `out` unchanged on failure.
  for (size_t i = 0; i < len; ++i) {
    if (nibble(text[2 * i]) < 0 || nibble(text[2 * i + 1]) < 0) return false;
  }
  for (size_t i = 0; i < len; ++i) {
    // The shift binds tighter than the |, so "7f" becomes 112 | 15 = 127.
    out[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return true;
}

}  // namespace platform::crypto
