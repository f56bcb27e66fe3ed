#include "orlet/Sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Crypto.h"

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
  struct {
    std::string msg, digest;
  } rows[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& row : rows) EXPECT_EQ(Sha1Of(row.msg), row.digest) << row.msg.size();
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
  struct {
    std::string key, data, mac;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& row : rows) {
    unsigned char d[20];
    HmacSha1(reinterpret_cast<const unsigned char*>(row.data.data()),
             static_cast<int32_t>(row.data.size()),
             reinterpret_cast<const unsigned char*>(row.key.data()),
             static_cast<int32_t>(row.key.size()), d);
    EXPECT_EQ(Hex(d, 20), row.mac) << row.data;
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
