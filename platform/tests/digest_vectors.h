/*
 * Supplies the rows of input and expected hex that the digest and MAC tests loop over. Each table
 * is a function-local static, built on the first call and handed out by const reference, so
 * callers share one copy that lives until the process exits. Being inline, the functions can be
 * included by several test sources without clashing at link time.
 */
#pragma once
// Published known-answer vectors of the digests every folder wraps: MD5 (RFC 1321, appendix
// A.5), SHA-1 (FIPS 180-1 appendices A and B, and the empty message) and HMAC-SHA1 (RFC 2202,
// section 3). One table for every wrapper of platform/Crypto.h, so each one is checked against
// the same answers.

#include <string>
#include <vector>

namespace platform::crypto::testdata {

struct DigestVector {
  std::string message;
  const char* hex;  // lower case
};

// Appends n copies of s, and gives empty text when n is zero or less. repeated("1234567890", 8)
// makes 80 bytes, enough to need a second MD5 block.
inline std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

inline const std::vector<DigestVector>& md5Vectors() {
  static const std::vector<DigestVector> rows = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {repeated("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  return rows;
}

inline const std::vector<DigestVector>& sha1Vectors() {
  // The lengths are 0, 3, 56 and 1000000 bytes: padding alone, one block, padding that spills into
  // a second block, and a long run of blocks.
  static const std::vector<DigestVector> rows = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return rows;
}

// Key and data are strings rather than pointers because they carry their own length and may hold
// bytes that are not text.
struct MacVector {
  std::string key;
  std::string data;
  const char* hex;  // lower case
};

inline const std::vector<MacVector>& hmacSha1Vectors() {
  // The two 80-byte keys exceed SHA-1's 64-byte block and are hashed first. The 25-byte key is
  // built from a literal without a length, which works only because it holds no zero byte. The
  // truncation row still expects all 20 bytes of the MAC.
  static const std::vector<MacVector> rows = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  return rows;
}

}  // namespace platform::crypto::testdata
