// The padded block cipher: lengths, randomness, refusals, the shared vectors, the simple
// chaining, the 16-bit variant and the text form.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avbase/common/xptea.h"
#include "platform/tests/tea_vectors.h"

namespace morvane::av {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace vectors = platform::tea::testdata;

// Checks a padded block cipher by round trips, by decrypting stored ciphertexts and by inputs it
// must refuse. Decrypting takes the output buffer's capacity through the length argument and
// writes the plaintext's length back there, so the tests set it again before each call. Stored
// vectors are read from hex two digits at a time, and an odd last digit is ignored. A 16-bit block
// variant and a text form are covered as well.
Bytes fromHex(const char* hex) {
  Bytes out;
  for (std::size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

TEST(XpTea, LengthsRandomnessAndRefusals) {
  // The length is the input plus 10, rounded up to a multiple of 8: 6 gives 16 exactly, while 7
  // gives 17 and so 24.
  const struct { std::uint32_t n, len; } rows[] = {{0, 16}, {6, 16}, {7, 24}, {8, 24}};
  for (const auto& r : rows) EXPECT_EQ(xptea_encrypted_length(r.n), r.len) << r.n;

  const std::uint8_t* key = vectors::kVectorKey;
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7};
  Bytes a(24), b(24);
  std::uint32_t la = 0, lb = 0;
  xptea_encrypt(plain.data(), 7, key, a.data(), &la);
  xptea_encrypt(plain.data(), 7, key, b.data(), &lb);
  EXPECT_EQ(la, 24u);
  EXPECT_NE(a, b);  // random head, padding and salt
  for (const Bytes* c : {&a, &b}) {
    Bytes back(7);
    std::uint32_t len = 7;
    ASSERT_TRUE(xptea_decrypt(c->data(), 24, key, back.data(), &len));
    EXPECT_EQ(back, plain);
  }
  std::uint8_t otherKey[16] = {9};
  Bytes back(32);
  std::uint32_t len = 32;
  EXPECT_FALSE(xptea_decrypt(a.data(), 24, otherKey, back.data(), &len));
  // 15 is below the 16 bytes that even an empty input encrypts to, and 17 is not a multiple of 8.
  for (std::uint32_t bad : {15u, 17u}) {
    len = 32;
    EXPECT_FALSE(xptea_decrypt(a.data(), bad, key, back.data(), &len)) << bad;
  }
  len = 6;  // one byte short
  EXPECT_FALSE(xptea_decrypt(a.data(), 24, key, back.data(), &len));
}

TEST(XpTea, SharedVectorsDecryptThroughTheOneCore) {
  for (const auto& v : vectors::kTeaVectors) {
    const Bytes cipher = fromHex(v.cipherHex);
    // The spare byte keeps the buffer non-empty for an empty plaintext. It also means that the
    // resize below gives the right size only if the call wrote the real length back.
    Bytes back(v.plainLen + 1);
    std::uint32_t len = static_cast<std::uint32_t>(back.size());
    ASSERT_TRUE(xptea_decrypt(cipher.data(), static_cast<std::uint32_t>(cipher.size()),
                              vectors::kVectorKey, back.data(), &len))
        << v.plainLen;
    back.resize(len);
    EXPECT_EQ(back, vectors::vectorPlain(v.plainLen));
  }
  for (const auto& v : vectors::kTeaSimpleVectors) {
    const Bytes cipher = fromHex(v.cipherHex);
    Bytes back(v.plainLen + 1);
    std::uint32_t len = static_cast<std::uint32_t>(back.size());
    ASSERT_TRUE(xptea_decrypt_simple(cipher.data(), static_cast<std::uint32_t>(cipher.size()),
                                     vectors::kVectorKey, back.data(), &len))
        << v.plainLen;
    back.resize(len);
    EXPECT_EQ(back, vectors::vectorPlain(v.plainLen));
  }
}

TEST(XpTea, SimpleModeAndSixteenBitVariantRoundTrip) {
  const Bytes plain = vectors::vectorPlain(33);
  // 33 + 10 = 43, rounded up to 48 bytes; TeaEncrypt below writes into the same buffer.
  Bytes cipher(xptea_encrypted_length(33));
  std::uint32_t n = 0;
  xptea_encrypt_simple(plain.data(), 33, vectors::kVectorKey, cipher.data(), &n);
  Bytes back(33);
  std::uint32_t len = 33;
  ASSERT_TRUE(xptea_decrypt_simple(cipher.data(), n, vectors::kVectorKey, back.data(), &len));
  EXPECT_EQ(back, plain);
  TeaEncrypt(plain.data(), 33, vectors::kVectorKey, cipher.data(), &n);
  len = 33;
  ASSERT_TRUE(TeaDecrypt(cipher.data(), n, vectors::kVectorKey, back.data(), &len));
  EXPECT_EQ(back, plain);

  const std::uint16_t key16[4] = {0x0123, 0x4567, 0x89AB, 0xCDEF};
  std::uint16_t v[2] = {0xBEEF, 0x1234};
  xptea16_encrypt_block(v, key16);
  EXPECT_FALSE(v[0] == 0xBEEF && v[1] == 0x1234);
  // The block is decrypted in place: the call returns the first word and leaves the second in
  // v[1], so the next check depends on this call.
  EXPECT_EQ(xptea16_decrypt_block(v, key16), 0xBEEF);
  EXPECT_EQ(v[1], 0x1234);
}

TEST(XpTea, TextFormHoldsOnlyLettersAndDigits) {
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0x5F, 0x01};  // values 62 '+', 63 '/', 61, 31
  char text[64];
  std::uint32_t count = 0;
  xptea_encode_text(bytes, 3, text, &count);
  // X works as an escape: 62 becomes XA and 63 becomes XB, while 61 and 31 stay the single
  // characters 9 and f.
  EXPECT_STREQ(text, "XAXB9f");
  const std::uint8_t x = 0x5C;  // 010111 00: 'X' then 'A'
  xptea_encode_text(&x, 1, text, &count);
  // A plain X has to be escaped too, as XC, or it would read as the start of a pair. The A follows
  // with no padding signs, so one byte gives 3 characters.
  EXPECT_STREQ(text, "XCA");
  EXPECT_EQ(count, 3u);
  xptea_encode_text(bytes, 4, text, &count);
  EXPECT_EQ(count, std::strlen(text));
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_TRUE(std::isalnum(text[i])) << text;
  xp::stream out;
  xptea_encrypt_int_to_text(vectors::kVectorKey, 42, &out);
  EXPECT_GT(out.length(), 0u);
}

}  // namespace
}  // namespace morvane::av
