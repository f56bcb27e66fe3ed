/*
 * Computes MD5 digests either as a stream, through init, update and finalize, or in one call, with
 * `finalized_` deciding whether input is still taken and results are given out.
 */
#include "imcore/third_party/falmo/utils/MD5.h"

#include "platform/Crypto.h"

namespace openfalmo {

MD5::MD5() : ctx_(std::make_unique<platform::crypto::Md5>()) {}
MD5::~MD5() = default;

void MD5::init() {
  // A new context replaces the old one, so unfinished input is dropped as well.
  ctx_ = std::make_unique<platform::crypto::Md5>();
  finalized_ = false;
  digest_ = {};
}

void MD5::update(const void* data, size_t len) {
  if (finalized_ || len == 0 || data == nullptr) return;
  ctx_->update(data, len);
}

void MD5::finalize() {
  if (finalized_) return;
  // Kept in a member, so both digest forms can be read repeatedly without finishing the context
  // again.
  digest_ = ctx_->finish();
  finalized_ = true;
}

std::string MD5::digest() const {
  if (!finalized_) return {};
  return std::string(reinterpret_cast<const char*>(digest_.data()), digest_.size());
}

std::string MD5::hexdigest() const {
  if (!finalized_) return {};
  return platform::crypto::hexLower(digest_);
}

std::string MD5::of(const std::string& s) {
  MD5 m;
  m.update(s);
  m.finalize();
  return m.hexdigest();
}

std::array<uint8_t, 16> MD5::ofBuffer(const void* data, size_t len) {
  return platform::crypto::md5(data, len);
}

}  // namespace openfalmo
