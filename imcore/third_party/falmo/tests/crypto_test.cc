// The transfer engine's cipher object, MD5 and byte-stream routines.

#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "imcore/third_party/falmo/utils/ByteStream.h"
#include "imcore/third_party/falmo/utils/MD5.h"
#include "imcore/third_party/falmo/utils/QSCrypt.h"
#include "platform/tests/digest_vectors.h"
#include "platform/tests/tea_vectors.h"

namespace openfalmo {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the cipher against shared vectors and random round trips, MD5 against known digests, and
// the byte-stream helpers at their limits. The cipher cases get a ready object from keyedCrypt,
// which enables both modes before setting the key, and pass it to encryptWith for the cipher text.
// Output buffers are often filled with a marker value, and lengths go in as capacity and come back
// as size, so a refused call can be told from one that wrote something.
imcore::QSCrypt keyedCrypt(const uint8_t key[16]) {
  imcore::QSCrypt c;
  c.setMode(0, 0);
  c.setKey(key, 16);
  return c;
}

// The buffer is 8 bytes longer than needed and is cut to the length that encrypt reports. As
// outLen starts at 0, a call that writes nothing yields an empty result.
Bytes encryptWith(imcore::QSCrypt& c, const Bytes& plain) {
  Bytes out(c.getEncryptLength(plain.size()) + 8, 0xEE);
  size_t outLen = 0;
  c.encrypt(plain.data(), plain.size(), out.data(), &outLen);
  out.resize(outLen);
  return out;
}

TEST(FalmoCryptTest, MatchesTheSharedTeaVectorsByteForByte) {
  for (const auto& v : platform::tea::testdata::kTeaVectors) {
    imcore::QSCrypt c = keyedCrypt(platform::tea::testdata::kVectorKey);
    // Encryption mixes in random bytes, so the vectors can be matched only with the random source
    // they were made with.
    c.setRandomSource(platform::tea::testdata::vectorRandom());
    const Bytes cipher = encryptWith(c, platform::tea::testdata::vectorPlain(v.plainLen));
    EXPECT_EQ(platform::crypto::hexLower(cipher.data(), cipher.size()), v.cipherHex)
        << "plain length " << v.plainLen;
  }
}

TEST(FalmoCryptTest, EdgeCasesOfLengthsModesAndKeys) {
  imcore::QSCrypt c;
  // The sizes fit 10 bytes of overhead rounded up to a multiple of 8: 6 + 10 = 16 stays at 16, 7 +
  // 10 = 17 becomes 24, and 14 + 10 = 24 fits exactly.
  for (auto [n, expected] : {std::pair<size_t, size_t>{0, 16}, {6, 16}, {7, 24}, {14, 24}}) {
    EXPECT_EQ(c.getEncryptLength(n), expected) << n;
  }
  c.setMode(2, 0);
  EXPECT_EQ(c.getEncryptLength(5), 0u) << "a disabled mode has no cipher length";

  // A default-built object writes nothing until encrypt mode 0 is set.
  imcore::QSCrypt fresh;
  Bytes out(32, 0xEE);
  // 99 and the 0xEE fill are markers. If both survive, the call touched neither the length nor the
  // buffer.
  size_t outLen = 99;
  const Bytes plain = {1, 2, 3};
  fresh.encrypt(plain.data(), plain.size(), out.data(), &outLen);
  EXPECT_EQ(outLen, 99u);
  EXPECT_EQ(out, Bytes(32, 0xEE));
  fresh.setMode(0, 0);
  fresh.encrypt(plain.data(), plain.size(), out.data(), &outLen);
  EXPECT_EQ(outLen, 16u);

  // 8 and 20 bytes never decrypt, and a disabled decrypt mode refuses a good text.
  imcore::QSCrypt d = keyedCrypt(platform::tea::testdata::kVectorKey);
  Bytes cipher = encryptWith(d, plain);
  // 8 is below the shortest cipher text of 16 bytes, and 20 is not a multiple of the 8-byte block.
  for (size_t n : {size_t{8}, size_t{20}}) {
    Bytes buf(n, 0), plainOut(64);
    size_t len = plainOut.size();
    EXPECT_FALSE(d.decrypt(buf.data(), n, plainOut.data(), &len)) << n;
  }
  // The second argument controls decryption. The cipher text is the good one made above, so only
  // the mode can cause the refusal.
  d.setMode(0, 1);
  Bytes plainOut(64);
  size_t len = plainOut.size();
  EXPECT_FALSE(d.decrypt(cipher.data(), cipher.size(), plainOut.data(), &len));

  // setKey with 15 or 17 bytes keeps the previous key.
  for (size_t n : {size_t{15}, size_t{17}}) {
    imcore::QSCrypt k = keyedCrypt(platform::tea::testdata::kVectorKey);
    // The array has 17 bytes, so even the longer of the two lengths stays inside it.
    const uint8_t other[17] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    k.setKey(other, n);
    // decrypt overwrites len with the plain length, so the capacity has to be set again in each
    // round.
    len = plainOut.size();
    ASSERT_TRUE(k.decrypt(cipher.data(), cipher.size(), plainOut.data(), &len)) << n;
    EXPECT_EQ(Bytes(plainOut.begin(), plainOut.begin() + len), plain);
  }
}

TEST(FalmoCryptTest, RoundTripsEveryLengthAndRefusesCorruptionInBounds) {
  // A fixed seed gives the same keys and texts on each run, so a failing length can be reproduced.
  std::mt19937 rng(92);
  for (size_t n = 0; n <= 300; ++n) {
    uint8_t key[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    imcore::QSCrypt c = keyedCrypt(key);
    Bytes plain(n);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    const Bytes cipher = encryptWith(c, plain);
    ASSERT_EQ(cipher.size(), c.getEncryptLength(n));

    // The output buffer is exactly as long as the plain text could be: any overrun shows up
    // under AddressSanitizer.
    std::vector<uint8_t> out(cipher.size());
    size_t len = out.size();
    ASSERT_TRUE(c.decrypt(cipher.data(), cipher.size(), out.data(), &len)) << n;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain) << n;

    Bytes bad = cipher;
    // The mask is 1 + (0 to 254), so it is never 0 and the chosen byte really changes.
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    len = out.size();
    // A flipped byte garbles its block and every later one through the chaining, so the
    // trailing zeros never survive.
    EXPECT_FALSE(c.decrypt(bad.data(), bad.size(), out.data(), &len)) << n;
    len = 3;  // a capacity under the plain length is refused
    // Lengths up to 3 are left out because a capacity of 3 is enough for them.
    if (n > 3) EXPECT_FALSE(c.decrypt(cipher.data(), cipher.size(), out.data(), &len)) << n;
  }
}

TEST(FalmoMd5Test, Rfc1321VectorsPiecewiseAndFinalization) {
  for (const auto& v : platform::crypto::testdata::md5Vectors()) {
    EXPECT_EQ(MD5::of(v.message), v.hex) << v.message;
    MD5 pieces;
    // 7 doesn't divide MD5's 64-byte block, so in a longer message the piece covering bytes 63 to
    // 69 straddles a block boundary. An empty message gets no update at all and goes straight to
    // finalize.
    for (size_t i = 0; i < v.message.size(); i += 7) {
      pieces.update(v.message.data() + i, std::min<size_t>(7, v.message.size() - i));
    }
    EXPECT_EQ(pieces.hexdigest(), "") << "no digest before finalize";
    pieces.finalize();
    EXPECT_EQ(pieces.hexdigest(), v.hex);
    // Data added after finalize must not reach the digest; the check below compares with the hex
    // of the original message.
    pieces.update("more", 4);
    pieces.finalize();
    EXPECT_EQ(pieces.hexdigest(), v.hex) << "a second finalize changes nothing";
    EXPECT_EQ(pieces.digest().size(), 16u);
    const auto oneShot = MD5::ofBuffer(v.message.data(), v.message.size());
    // digest() holds 16 raw bytes, not hex text, so it is compared with the one-shot result byte
    // by byte.
    EXPECT_EQ(pieces.digest(), std::string(reinterpret_cast<const char*>(oneShot.data()), 16));
  }
}

// Three-way result as in qsort. It compares instead of subtracting, since x - y can overflow for
// distant values.
int compareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(FalmoByteStreamTest, ReadersWritersAndTextRoutines) {
  using namespace bytes;
  // Readers always check what is left.
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};
  {
    const uint8_t* p = data;
    size_t left = 3;
    uint32_t v = 0;
    EXPECT_EQ(readU32(p, left, &v), -1) << "a short counter";
    // A refused read leaves the pointer where it was, so the full read below can start from the
    // same place.
    EXPECT_EQ(p, data);
    left = sizeof data;
    EXPECT_EQ(readU32(p, left, &v), 0);
    EXPECT_EQ(v, 0x12345678u);
    char buf[4];
    // The failing read works on copies of the position and the count, which leaves p and left
    // untouched for the successful one.
    const uint8_t* q = p;
    size_t shortLeft = 5;  // the prefix fits, the five-byte run does not
    EXPECT_EQ(readString16(q, shortLeft, buf, sizeof buf), -2) << "an overlong run";
    uint16_t run = 0;
    // left is 7 here: a 2-byte prefix plus 5 bytes of text. The 4-byte buffer takes three
    // characters and the NUL, while run reports the stored length of 5.
    EXPECT_EQ(readString16(p, left, buf, sizeof buf, &run), 0);
    EXPECT_STREQ(buf, "hel") << "bounded copy with a NUL";
    EXPECT_EQ(run, 5);
    EXPECT_EQ(left, 0u) << "the whole run is skipped";
    const uint8_t* r = data + 4;
    size_t rl = 7;
    const uint8_t* view = nullptr;
    uint16_t vlen = 0;
    EXPECT_EQ(readView16(r, rl, &view, &vlen), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), vlen), "hello");
  }
  // Writers: a 5,001-byte run without a counter is refused, 5,000 passes; counters are checked.
  {
    std::vector<uint8_t> big(6000), src(5001, 7);
    uint8_t* p = big.data();
    EXPECT_EQ(writeBytes(p, nullptr, src.data(), 5001), -2);
    EXPECT_EQ(p, big.data());
    EXPECT_EQ(writeBytes(p, nullptr, src.data(), 5000), 0);
    size_t left = 3;
    uint8_t* w = big.data();
    EXPECT_EQ(writeU32(w, &left, 1), -1);
    EXPECT_EQ(writeBytes16(w, &left, src.data(), 2), -2) << "prefix fits, the run does not";
    // The two refused writes above must not have moved w, because the bytes checked below are
    // expected from the very start of the buffer.
    left = 6;
    EXPECT_EQ(writeU8(w, &left, 0x28), 0);
    EXPECT_EQ(writeU32(w, &left, 0x01020304), 0);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 5), (Bytes{0x28, 1, 2, 3, 4}));
    EXPECT_EQ(writeBytes8(w, nullptr, src.data(), 256), -2) << "longer than an 8-bit prefix";
  }
  // Hex: odd and invalid input, both cases.
  uint8_t out[4] = {};
  // Pairs are read from the left: "4a" gives 0x4A, "Fz" gives 0xF0, and the single "1" has no
  // partner, so two bytes are written.
  EXPECT_EQ(hexDecode("4aFz1", 5, out), 2u);
  EXPECT_EQ(out[0], 0x4A);
  EXPECT_EQ(out[1], 0xF0) << "an invalid digit counts as 0, the odd last one is ignored";
  EXPECT_EQ(hexUpper(std::string("\x01\xab", 2)), "01AB");
  char hex[5];
  // Two bytes need four digits and a NUL, five characters in all, so a capacity of 3 is refused.
  EXPECT_EQ(hexLowerInto("\x01\xab", 2, hex, 3), -1);
  EXPECT_EQ(hexLowerInto("\x01\xab", 2, hex, sizeof hex), 0);
  EXPECT_STREQ(hex, "01ab");
  EXPECT_EQ(byteHex(0xC3), "c3");
  // Trim, split, suffix.
  std::string t = " \t\r\n";
  trimInPlace(t);
  EXPECT_EQ(t, "");
  t = "\t a b \n";
  trimInPlace(t);
  EXPECT_EQ(t, "a b");
  char head[4];
  // The return value counts the consumed input including the separator: 3 + 1 = 4. Without a
  // separator it is the whole length, 6, even though the copy is cut to three characters.
  EXPECT_EQ(splitFirst("key=value", "=", head, sizeof head), 4u);
  EXPECT_STREQ(head, "key");
  EXPECT_EQ(splitFirst("abcdef", "=", head, sizeof head), 6u);
  EXPECT_STREQ(head, "abc");
  EXPECT_TRUE(endsWith("a.jpg", ".jpg"));
  EXPECT_FALSE(endsWith("jpg", ".jpg"));
  // Binary search: found, the first greater, none.
  const int sorted[] = {1, 3, 5, 7};
  bool found = false;
  int key = 5;
  EXPECT_EQ(binarySearch(&key, sorted, 4, sizeof(int), compareInts, &found), &sorted[2]);
  EXPECT_TRUE(found);
  // 4 is not in the array, so the result points to 5, the first greater element. found is still
  // true from the search before, so the routine has to clear it itself.
  key = 4;
  EXPECT_EQ(binarySearch(&key, sorted, 4, sizeof(int), compareInts, &found), &sorted[2]);
  EXPECT_FALSE(found);
  key = 8;
  EXPECT_EQ(binarySearch(&key, sorted, 4, sizeof(int), compareInts, &found), nullptr);
  // Absolute values without overflow.
  EXPECT_EQ(absValue(INT32_MIN), 2147483648u);
  EXPECT_EQ(negAbsValue(INT32_MIN), INT32_MIN);
  EXPECT_EQ(negAbsValue(7), -7);
  EXPECT_EQ(negAbsValue(-7), -7);
}

}  // namespace
}  // namespace openfalmo
