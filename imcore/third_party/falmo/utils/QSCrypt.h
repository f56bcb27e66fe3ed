#pragma once
// The transfer engine's cipher object: the padded, chained 16-round TEA of platform/Tea.h with a
// key and two mode switches. Mode 0 enables a direction; any other value disables it (encrypt
// then writes nothing, decrypt fails). A default-built object has encrypt mode 1, decrypt mode 0
// and the zero key.
//
// Thread safety: one thread at a time per object.

#include <cstddef>
#include <cstdint>

#include "platform/Tea.h"

namespace imcore {

class QSCrypt {
 public:
  QSCrypt();
  QSCrypt(const uint8_t key[16], uint8_t encryptMode, uint8_t decryptMode);
  virtual ~QSCrypt() = default;

  // Takes the key only when `len` is exactly 16; any other length keeps the previous key.
  void setKey(const uint8_t* key, size_t len);
  void setMode(uint8_t encryptMode, uint8_t decryptMode);
  // The padding bytes' source; empty (the default) draws from the secure random source.
  void setRandomSource(platform::tea::RandomSource random) { random_ = std::move(random); }

  // Cipher length for n plain bytes (n + 10 rounded up to a multiple of 8) in encrypt modes 0
  // and 1; 0 in any other mode.
  size_t getEncryptLength(size_t n) const;
  // In encrypt mode 0 writes getEncryptLength(n) bytes to `out` and sets `*outLen`; otherwise
  // leaves both untouched.
  void encrypt(const uint8_t* in, size_t n, uint8_t* out, size_t* outLen) const;
  // In decrypt mode 0: `*outLen` is the capacity of `out` on entry, the plain length on success.
  // False for a forbidden mode, a length under 16 or not a multiple of 8, a plain text longer
  // than the capacity, or a failed trailing check (wrong key, damaged text).
  bool decrypt(const uint8_t* in, size_t n, uint8_t* out, size_t* outLen) const;

 private:
  uint8_t key_[16] = {};
  uint8_t encryptMode_ = 1;
  uint8_t decryptMode_ = 0;
  platform::tea::RandomSource random_;
};

}  // namespace imcore
