// The byte, encoding and cipher helpers against their edge cases and the shared TEA vectors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "login/TesselHelpers.h"
#include "platform/tests/digest_vectors.h"
#include "platform/tests/tea_vectors.h"

namespace gant {
namespace {

using platform::tea::testdata::kTeaVectors;
using platform::tea::testdata::kVectorKey;
using platform::tea::testdata::vectorPlain;
using platform::tea::testdata::vectorRandom;

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  std::uint32_t cap = static_cast<std::uint32_t>(out.size());
  hex_to_bytes(hex.data(), hex.size(), out.data(), &cap);
  out.resize(cap);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(LoginHelpers, TeaMatchesSharedVectorsBothWays) {
  for (const auto& v : kTeaVectors) {
    SCOPED_TRACE(v.plainLen);
    std::vector<std::uint8_t> plain = vectorPlain(v.plainLen);
    std::vector<std::uint8_t> out(v.plainLen + 17);
    std::size_t n = 0;
    ASSERT_TRUE(tea_encrypt(plain.data(), plain.size(), kVectorKey, out.data(), out.size(), &n,
                            vectorRandom()));
    EXPECT_EQ(lower(bytes_to_hex(out.data(), 0, n)), v.cipherHex);

    std::vector<std::uint8_t> cipher = fromHex(v.cipherHex);
    std::vector<std::uint8_t> back(v.plainLen + 1);
    std::size_t cap = back.size();
    ASSERT_TRUE(tea_decrypt(cipher.data(), cipher.size(), kVectorKey, back.data(), &cap));
    back.resize(cap);
    EXPECT_EQ(back, plain);
  }
}

TEST(LoginHelpers, TeaPaddedLengthsAndBlocks) {
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Row {
    std::size_t plain, cipher, pad;
  } rows[] = {{0, 16, 6}, {6, 16, 0}, {7, 24, 7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.plain);
    std::vector<std::uint8_t> plain(r.plain, 0x5A), out(r.plain + 17);
    std::size_t n = 0;
    ASSERT_TRUE(tea_encrypt(plain.data(), plain.size(), key, out.data(), out.size(), &n));
    EXPECT_EQ(n, r.cipher);
    EXPECT_EQ(tea_encrypted_length(r.plain), r.cipher);
    // The first block deciphers to the head byte, whose low bits carry the pad.
    std::uint8_t head[8];
    tea_decrypt_block(out.data(), key, head);
    EXPECT_EQ(head[0] & 7, r.pad);
    std::uint8_t again[8];
    tea_encrypt_block(head, key, again);
    EXPECT_EQ(0, std::memcmp(again, out.data(), 8));
  }
}

TEST(LoginHelpers, TeaEncryptRefusesSmallOutput) {
  const std::uint8_t key[16] = {};
  std::vector<std::uint8_t> plain(7), out(23, 0xEE);
  std::size_t n = 99;
  EXPECT_FALSE(tea_encrypt(plain.data(), plain.size(), key, out.data(), out.size(), &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out, std::vector<std::uint8_t>(23, 0xEE));
}

TEST(LoginHelpers, TeaDecryptRefusals) {
  const std::uint8_t key[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::uint8_t wrong[16] = {};
  std::vector<std::uint8_t> plain(20, 0x33), cipher;
  ASSERT_TRUE(tea_encrypt(plain, key, &cipher));
  ASSERT_EQ(cipher.size(), 32u);
  struct Row {
    const char* what;
    std::size_t length;
    const std::uint8_t* key;
    std::size_t capacity;
  } rows[] = {
      {"shorter than 16", 8, key, 64},
      {"not a multiple of 8", 31, key, 64},
      {"capacity one below the plain length", 32, key, 19},
      {"wrong key (trailing bytes not zero)", 32, wrong, 64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::uint8_t> out(64);
    std::size_t cap = r.capacity;
    EXPECT_FALSE(tea_decrypt(cipher.data(), r.length, r.key, out.data(), &cap));
    EXPECT_EQ(cap, r.capacity);
  }
  std::vector<std::uint8_t> out(20);
  std::size_t cap = out.size();
  ASSERT_TRUE(tea_decrypt(cipher.data(), cipher.size(), key, out.data(), &cap));
  EXPECT_EQ(cap, 20u);
  EXPECT_EQ(out, plain);
}

TEST(LoginHelpers, CursorReadersAndWriters) {
  const std::uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  const std::uint8_t* cur = data;
  std::int32_t left = 1;
  std::uint16_t v16 = 0;
  EXPECT_EQ(get_u16(&cur, &left, &v16), -1);
  EXPECT_EQ(cur, data);
  EXPECT_EQ(left, 1);

  left = 9;
  std::uint64_t v64 = 0;
  EXPECT_EQ(get_u64(&cur, &left, &v64), 0);
  EXPECT_EQ(v64, 0x123456789ABCDEF0ull);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(get_u64(&cur, &left, &v64), -2);
  EXPECT_EQ(get_u64(nullptr, &left, &v64), -1);
  EXPECT_EQ(swap_u64(0x0102030405060708ull), 0x0807060504030201ull);

  // A length-prefixed reader whose body does not fit stops behind the prefix.
  const std::uint8_t lv[] = {0x00, 0x05, 'a', 'b', 'c'};
  cur = lv;
  left = 5;
  char text[16];
  EXPECT_EQ(get_str_lv16(&cur, &left, text, sizeof text), -2);
  EXPECT_EQ(cur, lv + 2);
  EXPECT_EQ(left, 3);
  // A text longer than the buffer is cut with a terminator and skipped whole.
  const std::uint8_t lv8[] = {0x04, 'w', 'x', 'y', 'z', 0x7F};
  cur = lv8;
  left = 6;
  std::uint32_t cap = 3;
  EXPECT_EQ(get_str_lv8_len(&cur, &left, text, &cap), 0);
  EXPECT_STREQ(text, "wx");
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(*cur, 0x7F);
  EXPECT_EQ(left, 1);

  std::vector<std::uint8_t> big(5001, 1), buf(6000);
  std::uint8_t* w = buf.data();
  EXPECT_EQ(put_bytes(&w, nullptr, big.data(), 5001), -2);
  EXPECT_EQ(w, buf.data());
  EXPECT_EQ(put_bytes(&w, nullptr, big.data(), 5000), 0);
  w = buf.data();
  left = 4;
  EXPECT_EQ(put_bytes_lv16(&w, &left, big.data(), 3), -2);
  EXPECT_EQ(w, buf.data() + 2);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(put_u32(&w, &left, 1), -1);
  EXPECT_EQ(put_u16(&w, &left, 0xBEEF), 0);
  EXPECT_EQ(buf[2], 0xBE);
  EXPECT_EQ(left, 0);
}

TEST(LoginHelpers, Base64Codes) {
  const std::uint8_t three[] = {'a', 'b', 'c'};
  char text[8];
  std::uint32_t cap = 5;
  EXPECT_EQ(base64_encode(three, 3, text, &cap), 0);
  EXPECT_EQ(cap, 4u);
  EXPECT_STREQ(text, "YWJj");
  char untouched[4] = {'x', 'x', 'x', 'x'};
  cap = 4;
  EXPECT_EQ(base64_encode(three, 3, untouched, &cap), -1);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(untouched[0], 'x');

  struct Row {
    const char* text;
    std::uint32_t capacity;
    int rc;
    std::uint32_t length;
  } rows[] = {
      {"YWJj", 3, 0, 3},  {"YWI=", 3, 0, 2},  {"YQ==", 3, 0, 1},
      {"YWJ", 16, -2, 0}, {"YWJj", 2, -1, 0}, {"YW!j", 16, -3, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::uint8_t out[16];
    std::uint32_t c = r.capacity;
    EXPECT_EQ(base64_decode(r.text, std::strlen(r.text), out, &c), r.rc);
    if (r.rc != -3) {
      EXPECT_EQ(c, r.length);
    }
  }
}

TEST(LoginHelpers, StarBase64) {
  struct Row {
    const char* plain;
    const char* star;
  } rows[] = {{"ab", "YWI_"}, {"a", "YQ__"}, {"abc", "YWJj"}, {"\xfb\xff", "*-8_"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.star);
    char text[16];
    std::uint32_t cap = sizeof text;
    ASSERT_EQ(base64_encode_star(reinterpret_cast<const std::uint8_t*>(r.plain),
                                 std::strlen(r.plain), text, &cap),
              0);
    EXPECT_STREQ(text, r.star);
    std::uint8_t out[16];
    cap = sizeof out;
    ASSERT_EQ(base64_decode_star(r.star, std::strlen(r.star), out, &cap), 0);
    EXPECT_EQ(cap, std::strlen(r.plain));
    EXPECT_EQ(0, std::memcmp(out, r.plain, cap));
  }
  std::uint8_t out[16];
  std::uint32_t cap = sizeof out;
  EXPECT_EQ(base64_decode_star("Y___", 4, out, &cap), -1);
  cap = 4;
  EXPECT_EQ(base64_decode_star("YQ__", 4, out, &cap), -1);  // capacity must exceed the text
  char small[4];
  cap = sizeof small;
  EXPECT_EQ(base64_encode_star(reinterpret_cast<const std::uint8_t*>("a"), 1, small, &cap), -1);
}

TEST(LoginHelpers, HexTextAndDump) {
  std::uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex_dump(bytes, 17),
            "0000: 00 01 02 03 - 04 05 06 07 | 08 09 0A 0B - 0C 0D 0E 0F\n0010: 10 ");
  EXPECT_EQ(bytes_to_hex(bytes, 10, 3), "0A0B0C");
  std::vector<std::uint8_t> many(5000, 0xAB);
  EXPECT_EQ(bytes_to_hex(many.data(), 0, many.size()).size(), 4094u);
  EXPECT_EQ(hex_dump(many.data(), many.size()).size(), kHexDumpLimit);

  std::uint8_t out[2];
  std::uint32_t cap = sizeof out;
  hex_to_bytes("a1B2c3", 6, out, &cap);
  EXPECT_EQ(cap, 2u);
  EXPECT_EQ(out[1], 0xB2);
}

TEST(LoginHelpers, RandomTextsAndDigest) {
  std::vector<char> text(4096);
  for (int round = 0; round < 16; ++round) {
    ASSERT_TRUE(random_alnum(text.data(), text.size()));
    for (char c : text) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
  }
  char digits[64];
  ASSERT_TRUE(random_digits(digits, sizeof digits));
  for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9');
  for (const auto& row : platform::crypto::testdata::md5Vectors()) {
    std::uint8_t digest[16];
    md5_digest(digest, reinterpret_cast<const std::uint8_t*>(row.message.data()),
               row.message.size());
    std::string upper = row.hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bytes_to_hex(digest, 0, 16), upper) << row.message;
  }
}

TEST(LoginHelpers, TextHelpers) {
  char part[8];
  const char* rest = split_at(part, sizeof part, "86-12345", "-");
  EXPECT_STREQ(part, "86");
  EXPECT_STREQ(rest, "12345");
  rest = split_at(part, 4, "abcdef", "-");
  EXPECT_STREQ(part, "abc");
  EXPECT_STREQ(rest, "");
  char spaced[] = " \t a b\r\n";
  EXPECT_STREQ(trim_space(spaced), "a b");

  const int sorted[] = {1, 3, 5, 7};
  auto cmp = [](const void* a, const void* b) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  };
  struct Row {
    int key;
    int found;
    int index;  // -1: nothing
  } rows[] = {{5, 1, 2}, {4, 0, 2}, {0, 0, 0}, {8, 0, -1}};
  for (const Row& r : rows) {
    int found = -1;
    const void* at = binary_search(&r.key, sorted, 4, sizeof(int), &found, cmp);
    EXPECT_EQ(found, r.found) << r.key;
    EXPECT_EQ(at, r.index < 0 ? nullptr : &sorted[r.index]) << r.key;
  }
}

}  // namespace
}  // namespace gant
