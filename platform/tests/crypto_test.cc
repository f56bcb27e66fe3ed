/*
 * Checks the digest, MAC, Base64, hex and random functions of platform::crypto. The digest and MAC
 * tests loop over rows of input and expected lower-case hex, some held here and the others in the
 * testdata tables, and compare through hexLower, so a change to hexLower shows up in them too. The
 * decoders also get malformed text and must return false with the caller's output unchanged. The
 * random tests compare draws made by several threads and on both sides of a fork.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/digest_vectors.h"

namespace platform::crypto {
namespace {

TEST(Crypto, Md5Rfc1321) {
  for (const auto& r : testdata::md5Vectors()) {
    EXPECT_EQ(r.hex, hexLower(md5(r.message))) << r.message;
    // The incremental form over uneven pieces gives the same digest.
    Md5 m;
    // Pieces of 7 bytes do not line up with MD5's 64-byte block: in the 80-byte row the piece at
    // offset 63 covers bytes 63 to 69 and so straddles two blocks. The min cuts the last piece, at
    // offset 77, to 3 bytes. The empty row makes no update at all.
    for (size_t i = 0; i < r.message.size(); i += 7)
      m.update(r.message.data() + i, std::min<size_t>(7, r.message.size() - i));
    EXPECT_EQ(r.hex, hexLower(m.finish())) << r.message;
  }
  Md5 m;
  m.update("a", 1);
  m.finish();
  m.update("abc", 3);  // finish starts a fresh stream
  // Had the first "a" survived the finish, this would be the digest of "aabc".
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hexLower(m.finish()));
}

TEST(Crypto, ShaFips180) {
  // At 56 bytes the padding marker and the 8-byte length no longer fit in the first 64-byte block,
  // so the padding spills into a second one.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  for (const auto& r : testdata::sha1Vectors()) {
    EXPECT_EQ(r.hex, hexLower(sha1(r.message))) << r.message.size();
  }
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            hexLower(sha256("abc", 3)));
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            hexLower(sha256(two.data(), two.size())));
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
            hexLower(sha256(million.data(), million.size())));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            hexLower(sha256("", 0)));
}

TEST(Crypto, HmacSha1Rfc2202) {
  for (const auto& r : testdata::hmacSha1Vectors()) {
    EXPECT_EQ(r.hex, hexLower(hmacSha1(r.key.data(), r.key.size(), r.data.data(), r.data.size())))
        << r.data;
  }
}

TEST(Crypto, HmacSha256Rfc4231) {
  // The 131-byte key is longer than SHA-256's 64-byte block, so HMAC hashes it first; the other
  // keys are shorter and are used as they are, padded with zeros.
  const struct {
    std::string key, data;
    const char* hex;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.hex, hexLower(hmacSha256(r.key.data(), r.key.size(), r.data.data(), r.data.size())))
        << r.data;
}

TEST(Crypto, Base64Rfc4648) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},
              {"fooba", "Zm9vYmE="},
              {"foobar", "Zm9vYmFy"}};
  for (const auto& r : rows) {
    EXPECT_EQ(r.out, base64Encode(r.in)) << r.in;
    // Starts filled so that a decode has to replace the old bytes: "Zg==" must leave just "f", not
    // 1, 2, 3 and then "f".
    Bytes back{1, 2, 3};
    ASSERT_TRUE(base64Decode(r.out, &back)) << r.out;
    EXPECT_EQ(std::string(r.in), std::string(back.begin(), back.end()));
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the standard
  // alphabet differs from the URL-safe one.
  const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ("+/+/", base64Encode(high, 3));

  // Covers lengths that are not a multiple of four, misplaced or excess padding, white space,
  // URL-safe characters and data after the padding.
  const char* bad[] = {"Zg",   "Zg=",  "Zm9",      "Zg===", "Z===",     "Zm9v\n", " Zm9v",
                       "Zg=a", "Zm=v", "Zm9v*A==", "=Zm9",  "Zm9v-_==", "====",   "Zg==Zg=="};
  for (const char* b : bad) {
    Bytes out{7};
    EXPECT_FALSE(base64Decode(b, &out)) << b;
    EXPECT_EQ(Bytes{7}, out) << b;
  }
}

TEST(Crypto, HexLower) {
  const std::uint8_t b[] = {0xAB, 0x01, 0x00, 0xFF};
  EXPECT_EQ("ab0100ff", hexLower(b, 4));
  EXPECT_EQ("", hexLower(nullptr, 0));
}

TEST(Crypto, RandomBytesFromManyThreads) {
  EXPECT_TRUE(randomBytes(0).empty());
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves and each thread writes only its own one
  // without a lock.
  std::vector<Bytes> draws(8);
  for (size_t i = 0; i < draws.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) draws[i] = randomBytes(32);
    });
  for (auto& t : threads) t.join();
  // Equal draws would merge in the set, so a full count means that all eight last draws differ.
  std::set<Bytes> distinct(draws.begin(), draws.end());
  EXPECT_EQ(draws.size(), distinct.size());
  // A large draw crosses the generator's per-request limit and is not all zero.
  const Bytes big = randomBytes(5000);
  EXPECT_NE(Bytes(5000, 0), big);
  EXPECT_NE(randomU32(), randomU32());
}

TEST(Crypto, ForkedChildDrawsItsOwnBytes) {
  randomBytes(16);  // the generator is seeded before the fork
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const Bytes b = randomBytes(16);
    const ssize_t w = write(fds[1], b.data(), b.size());
    // _exit keeps the child from returning into the test runner and from flushing buffers it
    // inherited from the parent.
    _exit(w == 16 ? 0 : 1);
  }
  // With the parent's write end closed, the read below sees end of file if the child dies early;
  // otherwise it would block for good.
  close(fds[1]);
  Bytes child(16);
  ASSERT_EQ(16, read(fds[0], child.data(), child.size()));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that went on with the generator state copied by fork would draw the same 16 bytes as
  // the parent does here.
  EXPECT_NE(randomBytes(16), child);
}

}  // namespace
}  // namespace platform::crypto

TEST(Crypto, HexDecodeTakesExactlyTheDigits) {
  const struct {
    const char* text;
    bool ok;
  } kRows[] = {{"00ff7Fa0", true},  {"00ff7fa", false}, {"00ff7fa0b", false},
               {"00ff7fg0", false}, {"", false},        {" 0ff7fa0", false}};
  for (const auto& row : kRows) {
    // The fill of 9 exposes partial writes: "00ff7fg0" has three good bytes before the bad digit,
    // and none of them may show in the output.
    std::uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(platform::crypto::hexDecode(row.text, out, 4), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(platform::crypto::hexLower(out, 4), "00ff7fa0");
    } else {
      EXPECT_EQ(platform::crypto::hexLower(out, 4), "09090909") << row.text;
    }
  }
}
