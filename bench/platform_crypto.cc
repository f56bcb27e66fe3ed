// The padded TEA cipher against AES-128-CBC of Mbed TLS on the same sizes, and the digests of
// platform/Crypto against the Mbed TLS calls they wrap (timed in alternation with them). Both
// ciphers take their key per message, as the framing code does; TEA also draws its padding from the
// secure random source.

#include <mbedtls/aes.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

void tea_encrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = Filler(n);
  std::vector<std::uint8_t> out(platform::tea::encryptedLength(n));
  for (auto _ : state) {
    platform::tea::encrypt(plain.data(), n, kKey, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
  bench::Versus(state, "aes128cbc_encrypt");
}

void tea_decrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = Filler(n);
  const auto cipher = platform::tea::encrypt(plain, kKey);
  std::vector<std::uint8_t> out(cipher.size());
  for (auto _ : state) {
    size_t len = out.size();
    if (!platform::tea::decrypt(cipher.data(), cipher.size(), kKey, out.data(), &len)) {
      state.SkipWithError("decrypt refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
  bench::Versus(state, "aes128cbc_decrypt");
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

template <typename Digest>
void RunDigest(benchmark::State& state, Digest digest) {
  const auto in = Filler(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(digest(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A wrapper and the call it wraps differ by a few nanoseconds, less than a busy machine moves
// one case against another; so each iteration times a block of wrapper calls and a block of
// bare calls back to back (in alternating order), and the case reports both medians per call.
// An iteration is timed as one call: the number of iterations is fixed for that reason.
template <typename Wrapper, typename Bare>
void RunWrapperAgainstBare(benchmark::State& state, Wrapper wrapper, Bare bare) {
  const auto in = Filler(static_cast<size_t>(state.range(0)));
  const int calls = std::max<int>(1, static_cast<int>(16384 / in.size()));
  bench::LatencySamples samples(state);
  bench::LatencySamples bareSamples(state, false);
  auto block = [&](auto fn) {
    const std::int64_t t0 = bench::NowNs();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(fn(in));
    return (bench::NowNs() - t0) / calls;
  };
  bool wrapperFirst = true;
  for (auto _ : state) {
    std::int64_t w, b;
    if (wrapperFirst) {
      w = block(wrapper);
      b = block(bare);
    } else {
      b = block(bare);
      w = block(wrapper);
    }
    wrapperFirst = !wrapperFirst;
    samples.Add(w);
    bareSamples.Add(b);
  }
  samples.Report();
  bench::InterleavedAnchor(state, bareSamples);
  state.SetBytesProcessed(state.iterations() * state.range(0));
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
BENCHMARK(tea_encrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(aes128cbc_decrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(tea_decrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(md5_mbedtls)->Arg(64)->Arg(4096);
BENCHMARK(md5_crypto)->Arg(64)->Arg(4096)->Iterations(2000)->UseManualTime();
BENCHMARK(sha1_mbedtls)->Arg(64)->Arg(4096);
BENCHMARK(sha1_crypto)->Arg(64)->Arg(4096)->Iterations(2000)->UseManualTime();

}  // namespace
