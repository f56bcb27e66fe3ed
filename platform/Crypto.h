#pragma once
// Digests, HMAC, secure random bytes and Base64 on Mbed TLS: the stand-in for the platform's
// digest and random facilities. Every hash or encoding the tree needs is built here once and
// wrapped thinly by the classes that carry other names.
//
// Thread safety: every function from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 16> md5(const void* data, size_t len);
std::array<std::uint8_t, 20> sha1(const void* data, size_t len);
std::array<std::uint8_t, 32> sha256(const void* data, size_t len);
std::array<std::uint8_t, 20> hmacSha1(const void* key, size_t keyLen, const void* data, size_t len);
std::array<std::uint8_t, 32> hmacSha256(const void* key, size_t keyLen, const void* data,
                                        size_t len);

inline std::array<std::uint8_t, 16> md5(std::string_view s) { return md5(s.data(), s.size()); }
inline std::array<std::uint8_t, 20> sha1(std::string_view s) { return sha1(s.data(), s.size()); }

// Incremental MD5 for streams (files).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, size_t len);
  // The digest of everything updated so far; the object then starts a new stream.
  std::array<std::uint8_t, 16> finish();

 private:
  alignas(8) unsigned char ctx_[128];
};

// Cryptographically secure random bytes (the OS source through Mbed TLS's CTR-DRBG). A forked
// child reseeds before its first draw. If the OS source fails the process aborts rather than
// hand out predictable bytes.
void randomBytes(void* out, size_t len);
Bytes randomBytes(size_t len);
std::uint32_t randomU32();

// Random bytes of the same quality for padding and salts drawn very often (the cipher's padding
// of every message): served from a per-thread pool filled from the process's generator above,
// so a draw takes no lock and no system call. A forked child drops the pool it inherited before
// its first draw. Keys and other secrets take randomBytes, whose output is never held ahead.
void paddingRandomBytes(void* out, size_t len);

// Standard Base64 (RFC 4648, "+/", "=" padding).
std::string base64Encode(const void* data, size_t len);
inline std::string base64Encode(std::string_view s) { return base64Encode(s.data(), s.size()); }
// False on characters outside the alphabet or a bad length/padding.
bool base64Decode(std::string_view text, Bytes* out);

// Lower-case hexadecimal of the bytes.
std::string hexLower(const void* data, size_t len);
// Upper-case hexadecimal of the bytes ("0123456789ABCDEF").
std::string hexUpper(const void* data, size_t len);
template <size_t N>
std::string hexLower(const std::array<std::uint8_t, N>& a) {
  return hexLower(a.data(), N);
}
// Exactly `len` bytes from 2 * `len` hexadecimal digits (either case) into `out`; false (and
// `out` unchanged) for any other length or character.
bool hexDecode(std::string_view text, std::uint8_t* out, size_t len);

}  // namespace platform::crypto
