/*
 * Puts a stored 16-byte key and one mode switch per direction in front of the TEA routines; a call
 * in a disabled direction returns before it touches the cipher or the output.
 */
#include "imcore/third_party/falmo/utils/QSCrypt.h"

#include <cstring>

namespace imcore {

QSCrypt::QSCrypt() = default;

QSCrypt::QSCrypt(const uint8_t key[16], uint8_t encryptMode, uint8_t decryptMode)
    : encryptMode_(encryptMode), decryptMode_(decryptMode) {
  std::memcpy(key_, key, sizeof key_);
}

void QSCrypt::setKey(const uint8_t* key, size_t len) {
  if (key == nullptr || len != sizeof key_) return;
  std::memcpy(key_, key, sizeof key_);
}

void QSCrypt::setMode(uint8_t encryptMode, uint8_t decryptMode) {
  encryptMode_ = encryptMode;
  decryptMode_ = decryptMode;
}

// For n = 5 the sum 15 rounds up to 16. Mode 1 still gets a length although `encrypt` writes only
// in mode 0, so a non-zero length does not promise output.
size_t QSCrypt::getEncryptLength(size_t n) const {
  if (encryptMode_ > 1) return 0;
  return platform::tea::encryptedLength(n);
}

void QSCrypt::encrypt(const uint8_t* in, size_t n, uint8_t* out, size_t* outLen) const {
  if (encryptMode_ != 0 || out == nullptr || outLen == nullptr || (in == nullptr && n > 0)) return;
  static const uint8_t kEmpty = 0;
  platform::tea::encrypt(in ? in : &kEmpty, n, key_, out, random_);
  *outLen = platform::tea::encryptedLength(n);
}

bool QSCrypt::decrypt(const uint8_t* in, size_t n, uint8_t* out, size_t* outLen) const {
  if (decryptMode_ != 0 || in == nullptr || out == nullptr || outLen == nullptr) return false;
  return platform::tea::decrypt(in, n, key_, out, outLen);
}

}  // namespace imcore
