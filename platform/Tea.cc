#include "platform/Tea.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Crypto.h"

namespace platform::tea {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
// Head byte, up to 7 pad bytes and 2 salt bytes: the random part of the padded stream, which
// fits the first two blocks with room for data.
constexpr size_t kMaxRandom = 1 + 7 + 2;
static_assert(kMaxRandom < 16);

// Big-endian words through memcpy: one load (and a byte swap on little-endian machines).
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

void store32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

size_t padFor(size_t n) {
  const size_t r = (n + 10) % 8;
  return r == 0 ? 0 : 8 - r;
}

// One 8-byte block as its two big-endian words, carried in registers along the chain.
struct Block {
  std::uint32_t y = 0, z = 0;
};

Block operator^(Block a, Block b) { return {a.y ^ b.y, a.z ^ b.z}; }

Block loadBlock(const std::uint8_t* p) { return {load32(p), load32(p + 4)}; }

void storeBlock(std::uint8_t* p, Block b) {
  store32(p, b.y);
  store32(p + 4, b.z);
}

struct KeyWords {
  std::uint32_t k0, k1, k2, k3;
  explicit KeyWords(const std::uint8_t key[16])
      : k0(load32(key)), k1(load32(key + 4)), k2(load32(key + 8)), k3(load32(key + 12)) {}
};

inline Block encipher(Block b, const KeyWords& k, int rounds = 16) {
  std::uint32_t y = b.y, z = b.z, sum = 0;
  for (int i = 0; i < rounds; ++i) {
    sum += kDelta;
    y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  }
  return {y, z};
}

inline Block decipher(Block b, const KeyWords& k, int rounds = 16) {
  std::uint32_t y = b.y, z = b.z, sum = kDelta * static_cast<std::uint32_t>(rounds);
  for (int i = 0; i < rounds; ++i) {
    z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    sum -= kDelta;
  }
  return {y, z};
}

// Enciphers the padded plain stream: the random part (at most 10 bytes, already in `head`), the n
// data bytes, then zeros up to `total` (at least 16 bytes), block by block through `chain`. The
// first two blocks are completed in `head`; the blocks wholly inside the data are read straight
// from the caller's buffer in a tight loop; the rest is the data's end and zeros.
template <typename Chain>
void walkPlainStream(std::uint8_t (&head)[16], size_t randomCount, const std::uint8_t* in, size_t n,
                     size_t total, Chain&& chain) {
  const size_t headData = std::min(n, sizeof head - randomCount);
  if (headData > 0) std::memcpy(head + randomCount, in, headData);
  chain(0, loadBlock(head));
  chain(8, loadBlock(head + 8));
  const size_t dataEnd = randomCount + n;
  size_t off = 16;
  for (; off + 8 <= dataEnd; off += 8) chain(off, loadBlock(in + (off - randomCount)));
  for (; off < total; off += 8) {
    std::uint8_t b[8] = {};
    if (off < dataEnd) std::memcpy(b, in + (off - randomCount), dataEnd - off);
    chain(off, loadBlock(b));
  }
}

// Where the plain data lies in a deciphered stream, and what the rest must be.
class PlainSink {
 public:
  PlainSink(std::uint8_t* out, size_t dataBegin, size_t dataEnd)
      : out_(out), dataBegin_(dataBegin), dataEnd_(dataEnd) {}

  // Stores the data bytes of the block at `off`; false when a trailing byte is not zero.
  // Writes stay behind the next block's input, so the text may be deciphered in place.
  bool put(size_t off, Block p) {
    if (off >= dataBegin_ && off + 8 <= dataEnd_) {
      storeBlock(out_ + (off - dataBegin_), p);
      return true;
    }
    std::uint8_t b[8];
    storeBlock(b, p);
    bool ok = true;
    for (size_t j = 0; j < 8; ++j) {
      const size_t pos = off + j;
      if (pos >= dataEnd_) {
        ok = ok && b[j] == 0;
      } else if (pos >= dataBegin_) {
        out_[pos - dataBegin_] = b[j];
      }
    }
    return ok;
  }

 private:
  std::uint8_t* out_;
  size_t dataBegin_, dataEnd_;
};

// Fills the random part of the stream (returns its length) with the pad in the head byte.
size_t drawRandom(size_t pad, const RandomSource& random, std::uint8_t* rnd) {
  const size_t randomCount = 3 + pad;
  if (random) {
    for (size_t i = 0; i < randomCount; ++i) rnd[i] = random();
  } else {
    crypto::paddingRandomBytes(rnd, randomCount);
  }
  rnd[0] = static_cast<std::uint8_t>((rnd[0] & 0xF8) | pad);
  return randomCount;
}

// Checks the length and the head block of a text; on success the data's bounds in the stream.
bool headOf(Block x1, size_t n, size_t capacity, size_t* dataBegin, size_t* plainLen) {
  const size_t pad = (x1.y >> 24) & 7;
  if (n < pad + 10) return false;  // the pad leaves a negative plain length
  *plainLen = n - pad - 10;
  if (*plainLen > capacity) return false;
  *dataBegin = 3 + pad;
  return true;
}

}  // namespace

void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds) {
  storeBlock(out, encipher(loadBlock(in), KeyWords(key), rounds));
}

void decryptBlock(const std::uint8_t in[8], std::uint8_t out[8], const std::uint8_t key[16],
                  int rounds) {
  storeBlock(out, decipher(loadBlock(in), KeyWords(key), rounds));
}

size_t encryptedLength(size_t n) { return n + 10 + padFor(n); }

void encrypt(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
             const RandomSource& random) {
  const size_t pad = padFor(n);
  std::uint8_t head[16] = {};
  const size_t randomCount = drawRandom(pad, random, head);
  const KeyWords k(key);
  Block prevX, prevC;
  walkPlainStream(head, randomCount, in, n, n + 10 + pad, [&](size_t off, Block p) {
    const Block x = p ^ prevC;
    prevC = encipher(x, k) ^ prevX;
    prevX = x;
    storeBlock(out + off, prevC);
  });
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
  const KeyWords k(key);
  // X_i = D(C_i ^ X_{i-1}), P_i = X_i ^ C_{i-1}; P_1 = X_1.
  Block c = loadBlock(in);
  Block x = decipher(c, k);
  size_t dataBegin = 0, plainLen = 0;
  if (!headOf(x, n, *outLen, &dataBegin, &plainLen)) return false;
  PlainSink sink(out, dataBegin, dataBegin + plainLen);
  bool ok = sink.put(0, x);
  for (size_t off = 8; off < n; off += 8) {
    const Block prevC = c;
    c = loadBlock(in + off);
    x = decipher(c ^ x, k);
    ok = sink.put(off, x ^ prevC) && ok;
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
  std::uint8_t head[16] = {};
  const size_t randomCount = drawRandom(pad, random, head);
  const KeyWords k(key);
  Block prevC;
  walkPlainStream(head, randomCount, in, n, n + 10 + pad, [&](size_t off, Block p) {
    prevC = encipher(p ^ prevC, k);
    storeBlock(out + off, prevC);
  });
}

bool decryptSimple(const std::uint8_t* in, size_t n, const std::uint8_t key[16], std::uint8_t* out,
                   size_t* outLen) {
  if (n < 16 || n % 8 != 0) return false;
  const KeyWords k(key);
  Block c = loadBlock(in);
  const Block p1 = decipher(c, k);
  size_t dataBegin = 0, plainLen = 0;
  if (!headOf(p1, n, *outLen, &dataBegin, &plainLen)) return false;
  PlainSink sink(out, dataBegin, dataBegin + plainLen);
  bool ok = sink.put(0, p1);
  for (size_t off = 8; off < n; off += 8) {
    const Block prevC = c;
    c = loadBlock(in + off);
    ok = sink.put(off, decipher(c, k) ^ prevC) && ok;
  }
  if (!ok) {
    if (plainLen > 0) std::memset(out, 0, plainLen);
    return false;
  }
  *outLen = plainLen;
  return true;
}

}  // namespace platform::tea
