#pragma once
// The SDK's block cipher (`vixsdk::CCrypt`): the padded, chained 16-round TEA of
// platform/Tea.h behind the SDK's modes, and the `Tea` wrappers over byte strings. MD5 is
// platform::crypto's.
//
// Modes: encryption writes only in encrypt mode 0 (1 at construction), decryption works only in
// decrypt mode 0 (0 at construction). `GetEncryptedLength` is n + 10 rounded up to a multiple of
// 8 in encrypt modes 0 and 1, else 0. A key of another length than 16 bytes is ignored.
// Wrappers set both modes to 0; a key not of 16 bytes gives empty data, a failed decryption no
// value.
//
// Threads: a `CCrypt` belongs to its user; the wrappers are stateless.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vixsdk {

class CCrypt {
 public:
  CCrypt() = default;
  virtual ~CCrypt() = default;

  void SetMode(uint8_t encryptMode, uint8_t decryptMode);
  void SetKey(const void* key, int32_t length);
  int32_t GetEncryptedLength(int32_t plainLength) const;
  // `out` must hold GetEncryptedLength(length) bytes; `outLength` is set to that count.
  void Encrypt(const void* in, int32_t length, void* out, int32_t& outLength) const;
  // `outLength`: the capacity of `out` in, the plain length out (on success).
  bool Decrypt(const void* in, int32_t length, void* out, int32_t& outLength) const;

  void SetRandomSourceForTesting(std::function<uint8_t()> random) { random_ = std::move(random); }

 private:
  uint8_t encryptMode_ = 1;
  uint8_t decryptMode_ = 0;
  bool hasKey_ = false;
  uint8_t key_[16] = {};
  std::function<uint8_t()> random_;
};

}  // namespace vixsdk

namespace orlet {

// The `Tea` wrappers (each one cipher object, both modes 0).
std::string TeaEncryptWithParseBytes(const std::string& data, const void* key, int32_t keyLen);
std::string TeaEncryptWithParseString(const std::string& data, const std::string& key);
std::optional<std::string> TeaDecryptWithParseString(const std::string& data,
                                                     const std::string& key);
// The ciphertext as lower-case hexadecimal text.
std::string TeadBlogEncryptWithParseString(const std::string& data, const std::string& key);

// MD5 (RFC 1321) of `length` bytes.
std::array<uint8_t, 16> OMMd5(const void* data, size_t length);

}  // namespace orlet
