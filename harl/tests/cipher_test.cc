#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harl/base/HarlCCrypt.h"
#include "platform/Crypto.h"
#include "platform/tests/digest_vectors.h"
#include "platform/tests/tea_vectors.h"

namespace harl {
namespace {

namespace td = platform::tea::testdata;

std::string Hex(const std::uint8_t* p, size_t n) { return platform::crypto::hexLower(p, n); }

TEST(HarlCCryptTest, DefaultModesAnswerLengthButEncryptTouchesNothing) {
  HarlCCrypt crypt;  // built (1, 0)
  EXPECT_EQ(crypt.EncryptedLength(7), 24);
  std::uint8_t out[32];
  std::memset(out, 0xEE, sizeof out);
  int outLength = 12345;
  crypt.Encrypt("abcdefg", 7, out, outLength);
  EXPECT_EQ(outLength, 12345);
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

TEST(HarlCCryptTest, ModeTable) {
  HarlCCrypt crypt;
  crypt.SetMode(2, 0);
  EXPECT_EQ(crypt.EncryptedLength(7), 0);
  std::uint8_t out[32] = {0};
  int outLength = 99;
  crypt.Encrypt("abc", 3, out, outLength);
  EXPECT_EQ(outLength, 99);

  // A good ciphertext refused by every decryption mode but 0.
  HarlCCrypt enc;
  enc.SetMode(0, 0);
  std::uint8_t cipher[32];
  int cipherLength = 0;
  enc.Encrypt("abc", 3, cipher, cipherLength);
  ASSERT_EQ(cipherLength, 16);
  for (std::uint8_t mode : {1, 2, 255}) {
    HarlCCrypt dec;
    dec.SetMode(0, mode);
    std::uint8_t plain[32];
    int plainLength = sizeof plain;
    EXPECT_FALSE(dec.Decrypt(cipher, cipherLength, plain, plainLength)) << int(mode);
  }
  HarlCCrypt dec;
  dec.SetMode(0, 0);
  std::uint8_t plain[32];
  int plainLength = sizeof plain;
  ASSERT_TRUE(dec.Decrypt(cipher, cipherLength, plain, plainLength));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), "abc");
}

TEST(HarlCCryptTest, EncryptedLengths) {
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  const int cases[][2] = {{0, 16}, {1, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}};
  for (const auto& c : cases) EXPECT_EQ(crypt.EncryptedLength(c[0]), c[1]) << c[0];
}

TEST(HarlCCryptTest, MatchesCommittedVectors) {
  for (const auto& v : td::kTeaVectors) {
    HarlCCrypt crypt;
    crypt.SetMode(0, 0);
    crypt.SetKey(td::kVectorKey, 16);
    crypt.SetRandomSourceForTesting(td::vectorRandom());
    std::vector<std::uint8_t> plain = td::vectorPlain(v.plainLen);
    int n = crypt.EncryptedLength(static_cast<int>(v.plainLen));
    std::vector<std::uint8_t> out(static_cast<size_t>(n) + 1, 0);
    int outLength = 0;
    crypt.Encrypt(plain.data(), static_cast<int>(plain.size()), out.data(), outLength);
    ASSERT_EQ(outLength, n) << v.plainLen;
    EXPECT_EQ(Hex(out.data(), outLength), v.cipherHex) << "length " << v.plainLen;

    std::vector<std::uint8_t> back(static_cast<size_t>(outLength));
    int backLength = outLength;
    ASSERT_TRUE(crypt.Decrypt(out.data(), outLength, back.data(), backLength));
    back.resize(static_cast<size_t>(backLength));
    EXPECT_EQ(back, plain);
  }
}

TEST(HarlCCryptTest, SetKeyKeepsKeyOnWrongLength) {
  // Before any key: 16 zero bytes.
  const std::uint8_t zero[16] = {0};
  const std::uint8_t other[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  auto encryptWith = [](HarlCCrypt& c) {
    c.SetRandomSourceForTesting(td::vectorRandom());
    std::uint8_t out[16];
    int n = 0;
    c.Encrypt("", 0, out, n);
    return Hex(out, 16);
  };
  HarlCCrypt reference;
  reference.SetMode(0, 0);
  reference.SetKey(zero, 16);
  std::string zeroKeyCipher = encryptWith(reference);

  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  EXPECT_EQ(encryptWith(crypt), zeroKeyCipher);
  crypt.SetKey(other, 15);
  EXPECT_EQ(encryptWith(crypt), zeroKeyCipher);
  crypt.SetKey(other, 17);
  EXPECT_EQ(encryptWith(crypt), zeroKeyCipher);

  crypt.SetKey(td::kVectorKey, 16);
  std::string vectorCipher = encryptWith(crypt);
  EXPECT_EQ(vectorCipher, td::kTeaVectors[0].cipherHex);
  crypt.SetKey(other, 15);
  EXPECT_EQ(encryptWith(crypt), vectorCipher);
}

TEST(HarlCCryptTest, DecryptRefusals) {
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(td::kVectorKey, 16);
  std::vector<std::uint8_t> plain = td::vectorPlain(7);
  std::uint8_t cipher[24];
  int cipherLength = 0;
  crypt.Encrypt(plain.data(), 7, cipher, cipherLength);
  ASSERT_EQ(cipherLength, 24);

  std::uint8_t out[64];
  int outLength = sizeof out;
  EXPECT_FALSE(crypt.Decrypt(cipher, 8, out, outLength));
  outLength = sizeof out;
  EXPECT_FALSE(crypt.Decrypt(cipher, 20, out, outLength));
  outLength = 6;  // one short
  EXPECT_FALSE(crypt.Decrypt(cipher, cipherLength, out, outLength));
  outLength = 7;
  EXPECT_TRUE(crypt.Decrypt(cipher, cipherLength, out, outLength));
  EXPECT_EQ(outLength, 7);

  HarlCCrypt wrong;
  wrong.SetMode(0, 0);
  std::uint8_t otherKey[16] = {9};
  wrong.SetKey(otherKey, 16);
  outLength = sizeof out;
  EXPECT_FALSE(wrong.Decrypt(cipher, cipherLength, out, outLength));
}

TEST(Md5DigestTest, Rfc1321Suite) {
  for (const auto& row : platform::crypto::testdata::md5Vectors()) {
    std::uint8_t digest[16];
    Md5Digest(digest, row.message.data(), row.message.size());
    EXPECT_EQ(Hex(digest, 16), row.hex) << row.message;
  }
}

}  // namespace
}  // namespace harl
