#include "orlet/Sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Crypto.h"
#include "platform/tests/digest_vectors.h"

namespace orlet {
namespace {

std::string Hex(const unsigned char* d, size_t n) { return platform::crypto::hexLower(d, n); }

std::string Sha1Of(const std::string& m) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, reinterpret_cast<const unsigned char*>(m.data()),
             static_cast<uint32_t>(m.size()));
  unsigned char d[20];
  SHA1Final(d, &ctx);
  return Hex(d, 20);
}

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Sha1, Fips180Vectors) {
  for (const auto& row : platform::crypto::testdata::sha1Vectors()) {
    EXPECT_EQ(Sha1Of(row.message), row.hex) << row.message.size();
  }
}

TEST(Sha1, FinalClearsTheContext) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  SHA1Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char d[20];
  SHA1Final(d, &ctx);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(Sha1, PiecewiseFeedsEqualTheOneShotDigest) {
  std::string msg(1000, '\0');
  std::mt19937 rng(42);
  for (char& c : msg) c = static_cast<char>(rng());
  const std::string whole = Sha1Of(msg);
  std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {1, 63, 64, 65, 127, 128}};
  for (int r = 0; r < 20; ++r) {
    std::vector<size_t> s;
    for (int k = 0; k < 8; ++k) s.push_back(rng() % 200);
    splits.push_back(s);
  }
  for (const auto& split : splits) {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    size_t pos = 0, k = 0;
    while (pos < msg.size()) {
      size_t n = std::min(split[k++ % split.size()], msg.size() - pos);
      SHA1Update(&ctx, reinterpret_cast<const unsigned char*>(msg.data() + pos),
                 static_cast<uint32_t>(n));
      pos += n;
    }
    unsigned char d[20];
    SHA1Final(d, &ctx);
    EXPECT_EQ(Hex(d, 20), whole) << "split starting " << split[0];
  }
}

TEST(HmacSha1, Rfc2202Cases) {
  for (const auto& row : platform::crypto::testdata::hmacSha1Vectors()) {
    unsigned char d[20];
    HmacSha1(reinterpret_cast<const unsigned char*>(row.data.data()),
             static_cast<int32_t>(row.data.size()),
             reinterpret_cast<const unsigned char*>(row.key.data()),
             static_cast<int32_t>(row.key.size()), d);
    EXPECT_EQ(Hex(d, 20), row.hex) << row.data;
  }
}

TEST(HmacSha1, ASixtyFourByteKeyIsUsedUnhashed) {
  // With a 64-byte key the pads are the key itself XOR 0x36 / 0x5c: build them by hand.
  std::string key(64, '\0');
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(i * 7 + 1);
  const std::string msg = "sixty-four";
  std::string ipad = key, opad = key;
  for (auto& c : ipad) c ^= 0x36;
  for (auto& c : opad) c ^= 0x5c;
  std::string inner = Unhex(Sha1Of(ipad + msg));
  std::string expect = Sha1Of(opad + inner);
  unsigned char d[20];
  HmacSha1(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<int32_t>(msg.size()),
           reinterpret_cast<const unsigned char*>(key.data()), 64, d);
  EXPECT_EQ(Hex(d, 20), expect);
}

}  // namespace
}  // namespace orlet
