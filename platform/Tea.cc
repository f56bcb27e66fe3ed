#include "platform/Tea.h"

#include <cstring>

#include "platform/Crypto.h"

namespace platform::tea {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
// Head byte, up to 7 pad bytes and 2 salt bytes: the random part of the padded stream.
constexpr size_t kMaxRandom = 1 + 7 + 2;

std::uint32_t load32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

size_t padFor(size_t n) {
  const size_t r = (n + 10) % 8;
  return r == 0 ? 0 : 8 - r;
}

void xor8(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds) {
  std::uint32_t y = load32(in), z = load32(in + 4);
  const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                      k3 = load32(key + 12);
  std::uint32_t sum = 0;
  for (int i = 0; i < rounds; ++i) {
    sum += kDelta;
    y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
  }
  store32(out, y);
  store32(out + 4, z);
}

void decryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds) {
  std::uint32_t y = load32(in), z = load32(in + 4);
  const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                      k3 = load32(key + 12);
  std::uint32_t sum = kDelta * static_cast<std::uint32_t>(rounds);
  for (int i = 0; i < rounds; ++i) {
    z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    sum -= kDelta;
  }
  store32(out, y);
  store32(out + 4, z);
}

size_t encryptedLength(size_t n) { return n + 10 + padFor(n); }

void encrypt(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
             const RandomSource& random) {
  const size_t pad = padFor(n);
  const size_t randomCount = 3 + pad;
  std::uint8_t rnd[kMaxRandom];
  if (random) {
    for (size_t i = 0; i < randomCount; ++i) rnd[i] = random();
  } else {
    crypto::randomBytes(rnd, randomCount);
  }
  rnd[0] = static_cast<std::uint8_t>((rnd[0] & 0xF8) | pad);

  // The plain stream is head + pad + salt (rnd), then the n data bytes, then 7 zero bytes.
  const size_t total = n + 10 + pad;
  const size_t dataEnd = randomCount + n;
  std::uint8_t prevX[8] = {}, prevC[8] = {}, block[8], x[8];
  for (size_t off = 0; off < total; off += 8) {
    for (size_t j = 0; j < 8; ++j) {
      const size_t pos = off + j;
      block[j] = pos < randomCount ? rnd[pos] : pos < dataEnd ? in[pos - randomCount] : 0;
    }
    xor8(x, block, prevC);
    encryptBlock(x, out + off, key);
    xor8(out + off, out + off, prevX);
    std::memcpy(prevX, x, 8);
    std::memcpy(prevC, out + off, 8);
  }
}

std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& in, const std::uint8_t key[16],
                                  const RandomSource& random) {
  std::vector<std::uint8_t> out(encryptedLength(in.size()));
  encrypt(in.data(), in.size(), key, out.data(), random);
  return out;
}

bool decrypt(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
             size_t* outLen) {
  if (n < 16 || n % 8 != 0) return false;
  std::uint8_t x[8], p[8], prevC[8] = {}, tmp[8];
  decryptBlock(in, x, key);
  const size_t pad = x[0] & 7;
  if (n < pad + 10) return false;  // the pad leaves a negative plain length
  const size_t plainLen = n - pad - 10;
  if (plainLen > *outLen) return false;

  // Walk the stream block by block: X_i = D(C_i ^ X_{i-1}), P_i = X_i ^ C_{i-1}. The layout
  // fills exactly n bytes, so every position below lies inside the input.
  const size_t dataBegin = 3 + pad, dataEnd = dataBegin + plainLen;
  std::memcpy(p, x, 8);
  bool ok = true;
  for (size_t off = 0; off < n; off += 8) {
    if (off > 0) {
      xor8(tmp, in + off, x);
      decryptBlock(tmp, x, key);
      xor8(p, x, prevC);
    }
    std::memcpy(prevC, in + off, 8);
    for (size_t j = 0; j < 8; ++j) {
      const size_t pos = off + j;
      if (pos >= dataEnd) {
        if (p[j] != 0) ok = false;
      } else if (pos >= dataBegin) {
        out[pos - dataBegin] = p[j];
      }
    }
  }
  if (!ok) {
    // A wrong key or damaged text: leave nothing of the garbage behind.
    if (plainLen > 0) std::memset(out, 0, plainLen);
    return false;
  }
  *outLen = plainLen;
  return true;
}

bool decrypt(const std::vector<std::uint8_t>& in, const std::uint8_t key[16],
             std::vector<std::uint8_t>* out) {
  std::vector<std::uint8_t> plain(in.size());
  size_t len = plain.size();
  if (!decrypt(in.data(), in.size(), key, plain.data(), &len)) return false;
  plain.resize(len);
  *out = std::move(plain);
  return true;
}

void encryptSimple(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
                   const RandomSource& random) {
  const size_t pad = padFor(n);
  const size_t randomCount = 3 + pad;
  std::uint8_t rnd[kMaxRandom];
  if (random) {
    for (size_t i = 0; i < randomCount; ++i) rnd[i] = random();
  } else {
    crypto::randomBytes(rnd, randomCount);
  }
  rnd[0] = static_cast<std::uint8_t>((rnd[0] & 0xF8) | pad);
  const size_t total = n + 10 + pad;
  const size_t dataEnd = randomCount + n;
  std::uint8_t prevC[8] = {}, block[8], x[8];
  for (size_t off = 0; off < total; off += 8) {
    for (size_t j = 0; j < 8; ++j) {
      const size_t pos = off + j;
      block[j] = pos < randomCount ? rnd[pos] : pos < dataEnd ? in[pos - randomCount] : 0;
    }
    xor8(x, block, prevC);
    encryptBlock(x, out + off, key);
    std::memcpy(prevC, out + off, 8);
  }
}

bool decryptSimple(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
                   size_t* outLen) {
  if (n < 16 || n % 8 != 0) return false;
  std::uint8_t p[8], prevC[8] = {};
  decryptBlock(in, p, key);
  const size_t pad = p[0] & 7;
  if (n < pad + 10) return false;
  const size_t plainLen = n - pad - 10;
  if (plainLen > *outLen) return false;
  const size_t dataBegin = 3 + pad, dataEnd = dataBegin + plainLen;
  bool ok = true;
  for (size_t off = 0; off < n; off += 8) {
    decryptBlock(in + off, p, key);
    xor8(p, p, prevC);
    std::memcpy(prevC, in + off, 8);
    for (size_t j = 0; j < 8; ++j) {
      const size_t pos = off + j;
      if (pos >= dataEnd) {
        if (p[j] != 0) ok = false;
      } else if (pos >= dataBegin) {
        out[pos - dataBegin] = p[j];
      }
    }
  }
  if (!ok) {
    if (plainLen > 0) std::memset(out, 0, plainLen);
    return false;
  }
  *outLen = plainLen;
  return true;
}

}  // namespace platform::tea
