#pragma once
// The connection framework's symmetric cipher: a thin wrapper over the padded 16-round TEA of
// platform/Tea.h with the two mode bytes its callers set. Only mode 0 enciphers or deciphers:
//
//   encryption mode 0: EncryptedLength answers, Encrypt writes
//   encryption mode 1: EncryptedLength answers, Encrypt writes nothing (the default)
//   other:             EncryptedLength answers 0, Encrypt writes nothing
//   decryption mode 0: Decrypt works; any other value fails
//
// The key starts as 16 zero bytes; SetKey takes exactly 16 bytes and ignores other lengths.
// One object per operation, on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace harl {

class HarlCCrypt {
 public:
  HarlCCrypt();
  HarlCCrypt(const std::uint8_t* key, std::uint8_t encryptMode, std::uint8_t decryptMode);
  virtual ~HarlCCrypt();

  void SetMode(std::uint8_t encryptMode, std::uint8_t decryptMode);
  void SetKey(const void* key, size_t length);

  int EncryptedLength(int plainLength) const;
  // `out` must hold EncryptedLength(length) bytes; `outLength` ends at the ciphertext length.
  void Encrypt(const void* in, int length, void* out, int& outLength) const;
  // On entry `outLength` is the capacity of `out`; on success the plain length.
  bool Decrypt(const void* in, int length, void* out, int& outLength) const;

  // Padding bytes come from the secure random source; tests fix them to check known vectors.
  void SetRandomSourceForTesting(std::function<std::uint8_t()> random);

 private:
  std::uint8_t encryptMode_;
  std::uint8_t decryptMode_;
  std::uint8_t key_[16];
  std::function<std::uint8_t()> random_;
};

// MD5 (RFC 1321) of `length` bytes into `out`.
void Md5Digest(std::uint8_t out[16], const void* data, size_t length);

}  // namespace harl
