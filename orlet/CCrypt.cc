#include "orlet/CCrypt.h"

#include <cstring>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Tea.h"

namespace vixsdk {

void CCrypt::SetMode(uint8_t encryptMode, uint8_t decryptMode) {
  encryptMode_ = encryptMode;
  decryptMode_ = decryptMode;
}

void CCrypt::SetKey(const void* key, int32_t length) {
  if (key == nullptr || length != 16) return;
  std::memcpy(key_, key, 16);
  hasKey_ = true;
}

int32_t CCrypt::GetEncryptedLength(int32_t n) const {
  if (encryptMode_ > 1 || n < 0) return 0;
  return static_cast<int32_t>(platform::tea::encryptedLength(static_cast<size_t>(n)));
}

void CCrypt::Encrypt(const void* in, int32_t length, void* out, int32_t& outLength) const {
  if (encryptMode_ != 0 || length < 0 || out == nullptr || (in == nullptr && length > 0)) return;
  platform::tea::encrypt(static_cast<const uint8_t*>(in), static_cast<size_t>(length), key_,
                         static_cast<uint8_t*>(out), random_);
  outLength = GetEncryptedLength(length);
}

bool CCrypt::Decrypt(const void* in, int32_t length, void* out, int32_t& outLength) const {
  if (decryptMode_ != 0 || in == nullptr || length < 0 || outLength < 0) return false;
  size_t capacity = static_cast<size_t>(outLength);
  if (!platform::tea::decrypt(static_cast<const uint8_t*>(in), static_cast<size_t>(length), key_,
                              static_cast<uint8_t*>(out), &capacity))
    return false;
  outLength = static_cast<int32_t>(capacity);
  return true;
}

}  // namespace vixsdk

namespace orlet {

std::string TeaEncryptWithParseBytes(const std::string& data, const void* key, int32_t keyLen) {
  if (key == nullptr || keyLen != 16) return {};
  vixsdk::CCrypt c;
  c.SetMode(0, 0);
  c.SetKey(key, keyLen);
  const auto n = static_cast<int32_t>(data.size());
  std::string out(static_cast<size_t>(c.GetEncryptedLength(n)), '\0');
  int32_t outLen = 0;
  c.Encrypt(data.data(), n, out.data(), outLen);
  out.resize(static_cast<size_t>(outLen));
  return out;
}

std::string TeaEncryptWithParseString(const std::string& data, const std::string& key) {
  return TeaEncryptWithParseBytes(data, key.data(), static_cast<int32_t>(key.size()));
}

std::optional<std::string> TeaDecryptWithParseString(const std::string& data,
                                                     const std::string& key) {
  if (key.size() != 16) return std::nullopt;
  vixsdk::CCrypt c;
  c.SetMode(0, 0);
  c.SetKey(key.data(), 16);
  std::string out(data.size(), '\0');
  int32_t outLen = static_cast<int32_t>(out.size());
  if (!c.Decrypt(data.data(), static_cast<int32_t>(data.size()), out.data(), outLen))
    return std::nullopt;
  out.resize(static_cast<size_t>(outLen));
  return out;
}

std::string TeadBlogEncryptWithParseString(const std::string& data, const std::string& key) {
  const std::string c = TeaEncryptWithParseString(data, key);
  return platform::crypto::hexLower(c.data(), c.size());
}

std::array<uint8_t, 16> OMMd5(const void* data, size_t length) {
  return platform::crypto::md5(data, length);
}

}  // namespace orlet
