#include "harl/base/HarlCCrypt.h"

#include <cstring>

#include "platform/Crypto.h"
#include "platform/Tea.h"

namespace harl {

HarlCCrypt::HarlCCrypt() : encryptMode_(1), decryptMode_(0) { std::memset(key_, 0, 16); }

HarlCCrypt::HarlCCrypt(const std::uint8_t* key, std::uint8_t encryptMode, std::uint8_t decryptMode)
    : encryptMode_(encryptMode), decryptMode_(decryptMode) {
  std::memset(key_, 0, 16);
  if (key) std::memcpy(key_, key, 16);
}

HarlCCrypt::~HarlCCrypt() = default;

void HarlCCrypt::SetMode(std::uint8_t encryptMode, std::uint8_t decryptMode) {
  encryptMode_ = encryptMode;
  decryptMode_ = decryptMode;
}

void HarlCCrypt::SetKey(const void* key, size_t length) {
  if (key == nullptr || length != 16) return;
  std::memcpy(key_, key, 16);
}

int HarlCCrypt::EncryptedLength(int plainLength) const {
  if (encryptMode_ > 1 || plainLength < 0) return 0;
  return static_cast<int>(platform::tea::encryptedLength(static_cast<size_t>(plainLength)));
}

void HarlCCrypt::Encrypt(const void* in, int length, void* out, int& outLength) const {
  if (encryptMode_ != 0 || length < 0 || out == nullptr) return;
  if (in == nullptr && length > 0) return;
  platform::tea::encrypt(static_cast<const std::uint8_t*>(in), static_cast<size_t>(length), key_,
                         static_cast<std::uint8_t*>(out), random_);
  outLength = static_cast<int>(platform::tea::encryptedLength(static_cast<size_t>(length)));
}

bool HarlCCrypt::Decrypt(const void* in, int length, void* out, int& outLength) const {
  if (decryptMode_ != 0 || in == nullptr || length < 0 || outLength < 0) return false;
  size_t capacity = static_cast<size_t>(outLength);
  if (!platform::tea::decrypt(static_cast<const std::uint8_t*>(in), static_cast<size_t>(length),
                              key_, static_cast<std::uint8_t*>(out), &capacity)) {
    return false;
  }
  outLength = static_cast<int>(capacity);
  return true;
}

void HarlCCrypt::SetRandomSourceForTesting(std::function<std::uint8_t()> random) {
  random_ = std::move(random);
}

void Md5Digest(std::uint8_t out[16], const void* data, size_t length) {
  auto digest = platform::crypto::md5(data, length);
  std::memcpy(out, digest.data(), 16);
}

}  // namespace harl
