// The padded TEA cipher against its own floor: the bare chained 16-round loop over a buffer of the
// same (padded) length, keys and blocks in registers, nothing checked, timed in alternation with
// the cipher; the encryption's floor also takes each message's random head from the secure
// generator of the library the cipher draws from, at the library's bulk rate (BareRandomHead).
// AES-128-CBC of Mbed TLS on the same sizes stays as information (a different cipher, with the
// processor's AES instructions). The digests of platform/Crypto against the Mbed TLS calls they
// wrap, also in alternation. The ciphers take their key per message, as the framing code does.

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BareTea.h"
#include "bench/BenchSupport.h"
#include "platform/Crypto.h"
#include "platform/Tea.h"

namespace {

const std::uint8_t kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::vector<std::uint8_t> Filler(size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t seed = 7;
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

void AesCbc(benchmark::State& state, int mode) {
  const size_t n = static_cast<size_t>(state.range(0));  // a multiple of 16
  const auto in = Filler(n);
  std::vector<std::uint8_t> out(n);
  for (auto _ : state) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (mode == MBEDTLS_AES_ENCRYPT) {
      mbedtls_aes_setkey_enc(&aes, kKey, 128);
    } else {
      mbedtls_aes_setkey_dec(&aes, kKey, 128);
    }
    unsigned char iv[16] = {};
    mbedtls_aes_crypt_cbc(&aes, mode, n, iv, in.data(), out.data());
    mbedtls_aes_free(&aes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void aes128cbc_encrypt(benchmark::State& state) { AesCbc(state, MBEDTLS_AES_ENCRYPT); }
void aes128cbc_decrypt(benchmark::State& state) { AesCbc(state, MBEDTLS_AES_DECRYPT); }

// The random head of each message (head byte with its pad, pad bytes, two salt bytes) from Mbed
// TLS's CTR-DRBG seeded from its entropy source, the generator the cipher's padding comes from,
// drawn in the library's largest requests: the generator's own cost per byte, which the padded
// cipher cannot do without and the bare chain over an already padded stream leaves out.
class BareRandomHead {
 public:
  explicit BareRandomHead(size_t plainLength)
      : pad_(platform::tea::encryptedLength(plainLength) - plainLength - 10) {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) != 0) {
      std::abort();
    }
  }
  ~BareRandomHead() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  BareRandomHead(const BareRandomHead&) = delete;
  BareRandomHead& operator=(const BareRandomHead&) = delete;

  // Writes the next message's head into the first 3 + pad bytes of its padded stream.
  void Into(std::uint8_t* padded) {
    const size_t n = 3 + pad_;
    if (used_ + n > sizeof bytes_) {
      for (size_t at = 0; at < sizeof bytes_; at += MBEDTLS_CTR_DRBG_MAX_REQUEST) {
        if (mbedtls_ctr_drbg_random(&drbg_, bytes_ + at, MBEDTLS_CTR_DRBG_MAX_REQUEST) != 0) {
          std::abort();
        }
      }
      used_ = 0;
    }
    std::memcpy(padded, bytes_ + used_, n);
    padded[0] = static_cast<std::uint8_t>((padded[0] & 0xF8) | pad_);
    used_ += n;
  }

 private:
  static_assert(4096 % MBEDTLS_CTR_DRBG_MAX_REQUEST == 0);
  const size_t pad_;
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  std::uint8_t bytes_[4096];
  size_t used_ = sizeof bytes_;
};

// The floor of a padded encryption: the message's random head from the generator, then the
// bare chain over the padded stream (the plain text and its zero tail already in place).
class BareEncrypt {
 public:
  explicit BareEncrypt(size_t n)
      : len_(platform::tea::encryptedLength(n)), head_(n), padded_(Filler(len_)), out_(len_) {}
  void operator()() {
    head_.Into(padded_.data());
    bench::BareTeaEncrypt(padded_.data(), len_, kKey, out_.data());
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  const size_t len_;
  BareRandomHead head_;
  std::vector<std::uint8_t> padded_, out_;
};

void tea_bare_encrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BareEncrypt bare(n);
  for (auto _ : state) bare();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void tea_bare_decrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t len = platform::tea::encryptedLength(n);
  const auto in = Filler(len);
  std::vector<std::uint8_t> out(len);
  for (auto _ : state) {
    bench::BareTeaDecrypt(in.data(), len, kKey, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The padded cipher with its padding drawn, against the bare chain over the padded length with
// its random head from the generator.
void tea_encrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t len = platform::tea::encryptedLength(n);
  const auto plain = Filler(n);
  std::vector<std::uint8_t> out(len);
  BareEncrypt bare(n);
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(n),
      [&] {
        platform::tea::encrypt(plain.data(), n, kKey, out.data());
        benchmark::DoNotOptimize(out.data());
      },
      [&] { bare(); });
  bench::Versus(state, "tea_bare_encrypt");
  bench::Goal(state, 1.1);
}

void tea_decrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = Filler(n);
  const auto cipher = platform::tea::encrypt(plain, kKey);
  std::vector<std::uint8_t> out(cipher.size()), bareOut(cipher.size());
  bool refused = false;
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(n),
      [&] {
        size_t outLen = out.size();
        refused = refused ||
                  !platform::tea::decrypt(cipher.data(), cipher.size(), kKey, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        bench::BareTeaDecrypt(cipher.data(), cipher.size(), kKey, bareOut.data());
        benchmark::DoNotOptimize(bareOut.data());
      });
  if (refused) state.SkipWithError("decrypt refused");
  bench::Versus(state, "tea_bare_decrypt");
  bench::Goal(state, 1.1);
}

template <typename Digest>
void RunDigest(benchmark::State& state, Digest digest) {
  const auto in = Filler(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(digest(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A wrapper and the call it wraps differ by a few nanoseconds, less than a busy machine moves
// one case against another; so they are timed in alternation.
template <typename Wrapper, typename Bare>
void RunWrapperAgainstBare(benchmark::State& state, Wrapper wrapper, Bare bare) {
  const auto in = Filler(static_cast<size_t>(state.range(0)));
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(in.size()), [&] { benchmark::DoNotOptimize(wrapper(in)); },
      [&] { benchmark::DoNotOptimize(bare(in)); });
  bench::Goal(state, 1.05);
}

auto Md5Wrapper = [](const std::vector<std::uint8_t>& in) {
  return platform::crypto::md5(in.data(), in.size());
};
auto Md5Bare = [](const std::vector<std::uint8_t>& in) {
  unsigned char out[16];
  mbedtls_md5_ret(in.data(), in.size(), out);
  return out[0];
};
auto Sha1Wrapper = [](const std::vector<std::uint8_t>& in) {
  return platform::crypto::sha1(in.data(), in.size());
};
auto Sha1Bare = [](const std::vector<std::uint8_t>& in) {
  unsigned char out[20];
  mbedtls_sha1_ret(in.data(), in.size(), out);
  return out[0];
};

void md5_mbedtls(benchmark::State& state) { RunDigest(state, Md5Bare); }

void md5_crypto(benchmark::State& state) {
  RunWrapperAgainstBare(state, Md5Wrapper, Md5Bare);
  bench::Versus(state, "md5_mbedtls");
}

void sha1_mbedtls(benchmark::State& state) { RunDigest(state, Sha1Bare); }

void sha1_crypto(benchmark::State& state) {
  RunWrapperAgainstBare(state, Sha1Wrapper, Sha1Bare);
  bench::Versus(state, "sha1_mbedtls");
}

BENCHMARK(aes128cbc_encrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(tea_bare_encrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(tea_encrypt)->Arg(64)->Arg(1024)->Iterations(400)->UseManualTime();
BENCHMARK(tea_encrypt)->Arg(1 << 20)->Iterations(40)->UseManualTime();
BENCHMARK(aes128cbc_decrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(tea_bare_decrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(tea_decrypt)->Arg(64)->Arg(1024)->Iterations(400)->UseManualTime();
BENCHMARK(tea_decrypt)->Arg(1 << 20)->Iterations(40)->UseManualTime();
BENCHMARK(md5_mbedtls)->Arg(64)->Arg(4096);
BENCHMARK(md5_crypto)->Arg(64)->Arg(4096)->Iterations(2000)->UseManualTime();
BENCHMARK(sha1_mbedtls)->Arg(64)->Arg(4096);
BENCHMARK(sha1_crypto)->Arg(64)->Arg(4096)->Iterations(2000)->UseManualTime();

}  // namespace
