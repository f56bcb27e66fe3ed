#include <gtest/gtest.h>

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
