#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Tea.h"
#include "platform/tests/tea_vectors.h"

namespace platform::tea {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& b) { return crypto::hexLower(b.data(), b.size()); }

TEST(Tea16, BlockFunctionWith32RoundsIsPublishedTea) {
  const std::uint8_t key[16] = {};
  const std::uint8_t zero[8] = {};
  std::uint8_t out[8], back[8];
  encryptBlock(zero, out, key, 32);
  EXPECT_EQ(0, std::memcmp(out, testdata::kTea32ZeroKeyZeroBlock, 8));
  decryptBlock(out, back, key, 32);
  EXPECT_EQ(0, std::memcmp(back, zero, 8));

  // 16 rounds is a different function and also inverts.
  std::uint8_t out16[8];
  encryptBlock(zero, out16, key);
  EXPECT_NE(0, std::memcmp(out16, out, 8));
  decryptBlock(out16, back, key);
  EXPECT_EQ(0, std::memcmp(back, zero, 8));
}

TEST(Tea16, EncryptedLength) {
  const struct {
    size_t n, len;
  } rows[] = {{0, 16}, {1, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {22, 32}, {300, 312}};
  for (const auto& r : rows) EXPECT_EQ(r.len, encryptedLength(r.n)) << "n=" << r.n;
}

TEST(Tea16, CommittedVectors) {
  for (const auto& v : testdata::kTeaVectors) {
    SCOPED_TRACE("plainLen=" + std::to_string(v.plainLen));
    const Bytes plain = testdata::vectorPlain(v.plainLen);
    const Bytes cipher = encrypt(plain, testdata::kVectorKey, testdata::vectorRandom());
    EXPECT_EQ(v.cipherHex, hex(cipher));
    Bytes back;
    ASSERT_TRUE(decrypt(cipher, testdata::kVectorKey, &back));
    EXPECT_EQ(plain, back);

    // The pointer form writes exactly encryptedLength bytes.
    Bytes buf(cipher.size() + 8, 0xEE);
    encrypt(plain.data(), plain.size(), testdata::kVectorKey, buf.data(), testdata::vectorRandom());
    EXPECT_EQ(hex(cipher), hex(Bytes(buf.begin(), buf.begin() + cipher.size())));
    EXPECT_EQ(Bytes(8, 0xEE), Bytes(buf.end() - 8, buf.end()));
  }
}

TEST(Tea16, SimpleChainingVectors) {
  for (const auto& v : testdata::kTeaSimpleVectors) {
    SCOPED_TRACE("plainLen=" + std::to_string(v.plainLen));
    const Bytes plain = testdata::vectorPlain(v.plainLen);
    Bytes cipher(encryptedLength(plain.size()));
    encryptSimple(plain.data(), plain.size(), testdata::kVectorKey, cipher.data(),
                  testdata::vectorRandom());
    EXPECT_EQ(v.cipherHex, hex(cipher));
    Bytes back(plain.size() + 1);
    size_t len = back.size();
    ASSERT_TRUE(
        decryptSimple(cipher.data(), cipher.size(), testdata::kVectorKey, back.data(), &len));
    EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + static_cast<long>(len)));
    // The feedback decryption does not take simple-mode text (beyond the first block).
    if (cipher.size() > 16) {
      len = back.size();
      EXPECT_FALSE(decrypt(cipher.data(), cipher.size(), testdata::kVectorKey, back.data(), &len));
    }
  }
}

// The chain of the header's definition, block by block over the assembled stream, against the
// word-wise cipher at every alignment of data in the blocks (lengths 0..40 cover each pad twice
// and the blocks read straight from the caller's buffer). Both chainings, and back again.
TEST(Tea16, EveryLengthMatchesTheBlockwiseDefinition) {
  const std::uint8_t* key = testdata::kVectorKey;
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const Bytes plain = testdata::vectorPlain(n);
    const size_t pad = encryptedLength(n) - n - 10;
    Bytes stream;
    auto rnd = testdata::vectorRandom();
    for (size_t i = 0; i < 3 + pad; ++i) stream.push_back(rnd());
    stream[0] = static_cast<std::uint8_t>((stream[0] & 0xF8) | pad);
    stream.insert(stream.end(), plain.begin(), plain.end());
    stream.resize(stream.size() + 7, 0);
    Bytes feedback(stream.size()), simple(stream.size());
    std::uint8_t prevX[8] = {}, prevC[8] = {}, prevS[8] = {}, x[8], xs[8];
    for (size_t off = 0; off < stream.size(); off += 8) {
      for (int j = 0; j < 8; ++j) {
        x[j] = stream[off + j] ^ prevC[j];
        xs[j] = stream[off + j] ^ prevS[j];
      }
      encryptBlock(x, &feedback[off], key);
      encryptBlock(xs, &simple[off], key);
      for (int j = 0; j < 8; ++j) feedback[off + j] ^= prevX[j];
      std::memcpy(prevX, x, 8);
      std::memcpy(prevC, &feedback[off], 8);
      std::memcpy(prevS, &simple[off], 8);
    }
    EXPECT_EQ(hex(feedback), hex(encrypt(plain, key, testdata::vectorRandom())));
    Bytes simpleOut(stream.size());
    encryptSimple(plain.data(), n, key, simpleOut.data(), testdata::vectorRandom());
    EXPECT_EQ(hex(simple), hex(simpleOut));

    // Deciphered in place, as a caller may: the plain text lands at the buffer's start.
    size_t len = feedback.size();
    ASSERT_TRUE(decrypt(feedback.data(), feedback.size(), key, feedback.data(), &len));
    EXPECT_EQ(plain, Bytes(feedback.begin(), feedback.begin() + static_cast<long>(len)));
    len = simple.size();
    ASSERT_TRUE(decryptSimple(simple.data(), simple.size(), key, simple.data(), &len));
    EXPECT_EQ(plain, Bytes(simple.begin(), simple.begin() + static_cast<long>(len)));
  }
}

TEST(Tea16, HeadByteCarriesPad) {
  const std::uint8_t key[16] = {};
  const struct { size_t n, pad; } rows[] = {{0, 6}, {6, 0}, {7, 7}, {13, 1}};
  for (const auto& r : rows) {
    const Bytes c = encrypt(Bytes(r.n, 0x5A), key, [] { return std::uint8_t{0xFF}; });
    std::uint8_t x1[8];
    decryptBlock(c.data(), x1, key);
    EXPECT_EQ(0xF8u | r.pad, x1[0]) << "n=" << r.n;
  }
}

TEST(Tea16, RoundTripEveryLengthUnderRandomKeys) {
  for (size_t n = 0; n <= 300; ++n) {
    std::uint8_t key[16];
    crypto::randomBytes(key, sizeof key);
    const Bytes plain = crypto::randomBytes(n);
    const Bytes cipher = encrypt(plain, key);
    ASSERT_EQ(encryptedLength(n), cipher.size());
    Bytes out(n, 0);
    size_t len = n;  // exactly the capacity needed
    ASSERT_TRUE(decrypt(cipher.data(), cipher.size(), key, out.data(), &len)) << "n=" << n;
    ASSERT_EQ(n, len);
    ASSERT_EQ(plain, out) << "n=" << n;
  }
}

TEST(Tea16, DefaultRandomSourceVariesTheCiphertext) {
  const std::uint8_t key[16] = {1};
  const Bytes plain(20, 0x33);
  EXPECT_NE(encrypt(plain, key), encrypt(plain, key));

  // The padding comes from a per-thread pool: a forked child must not repeat what its parent
  // draws next (it would if it kept the pool it inherited).
  encrypt(plain, key);  // the pool is filled before the fork
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const Bytes c = encrypt(plain, key);
    const ssize_t w = write(fds[1], c.data(), c.size());
    _exit(w == static_cast<ssize_t>(c.size()) ? 0 : 1);
  }
  close(fds[1]);
  const Bytes parent = encrypt(plain, key);
  Bytes child(parent.size());
  ASSERT_EQ(static_cast<ssize_t>(child.size()), read(fds[0], child.data(), child.size()));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(parent, child);
}

// Encrypts one block X1 as the first block of a ciphertext (C1 = E(X1)), so a test can choose
// what the receiver reads in the head byte.
Bytes withFirstBlock(const std::uint8_t x1[8], const std::uint8_t key[16], size_t totalLen) {
  Bytes c(totalLen, 0);
  encryptBlock(x1, c.data(), key);
  return c;
}

TEST(Tea16, Refusals) {
  const std::uint8_t* key = testdata::kVectorKey;
  std::uint8_t wrongKey[16];
  std::memcpy(wrongKey, key, 16);
  wrongKey[15] ^= 1;
  const Bytes plain14 = testdata::vectorPlain(14);
  const Bytes c14 = encrypt(plain14, key, testdata::vectorRandom());  // 24 bytes
  const Bytes c300 = encrypt(testdata::vectorPlain(300), key, testdata::vectorRandom());
  const std::uint8_t pad7[8] = {0x07, 1, 2, 3, 4, 5, 6, 7};

  struct Row {
    const char* what;
    Bytes cipher;
    const std::uint8_t* key;
    size_t capacity;
  };
  const Row rows[] = {
      {"8 bytes", Bytes(c14.begin(), c14.begin() + 8), key, 64},
      {"20 bytes", Bytes(c14.begin(), c14.begin() + 20), key, 64},
      {"empty", Bytes(), key, 64},
      {"wrong key", c14, wrongKey, 64},
      {"capacity one short", c14, key, 13},
      {"16-byte text whose pad leaves -1", withFirstBlock(pad7, key, 16), key, 64},
      {"truncated by a block", Bytes(c300.begin(), c300.end() - 8), key, 400},
      {"truncated to the first two blocks", Bytes(c300.begin(), c300.begin() + 16), key, 400},
      {"damaged last byte",
       [&] {
         Bytes c = c14;
         c.back() ^= 0x01;
         return c;
       }(),
       key, 64},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes out(r.capacity, 0xCC);
    size_t len = r.capacity;
    EXPECT_FALSE(decrypt(r.cipher.data(), r.cipher.size(), r.key, out.data(), &len));
    EXPECT_EQ(r.capacity, len) << "the length is only set on success";
    if (r.capacity >= 64) {  // the vector form sizes its own output
      Bytes vout{9};
      EXPECT_FALSE(decrypt(r.cipher, r.key, &vout));
      EXPECT_EQ(Bytes{9}, vout);
    }
  }

  // Exactly enough capacity passes; the refusal above was the capacity alone.
  Bytes out(14);
  size_t len = 14;
  EXPECT_TRUE(decrypt(c14.data(), c14.size(), key, out.data(), &len));
  EXPECT_EQ(plain14, out);

  // A failed check leaves no deciphered bytes behind.
  Bytes garbage(14, 0xCC);
  len = 14;
  ASSERT_FALSE(decrypt(c14.data(), c14.size(), wrongKey, garbage.data(), &len));
  for (std::uint8_t b : garbage) EXPECT_TRUE(b == 0xCC || b == 0) << int(b);
}

}  // namespace
}  // namespace platform::tea
