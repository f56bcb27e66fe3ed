#pragma once
// The MD5 digest (RFC 1321) of files and segments, over platform::crypto::Md5.
// `digest` and `hexdigest` are empty until `finalize`; a second `finalize` changes nothing, and
// `update` after it is ignored until `init` starts a new stream.
//
// Thread safety: one thread at a time per object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::crypto {
class Md5;
}

namespace openfalmo {

class MD5 {
 public:
  MD5();
  ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  void init();
  void update(const void* data, size_t len);
  void update(const std::string& s) { update(s.data(), s.size()); }
  void finalize();
  // The 16 raw bytes, or "" before finalize.
  std::string digest() const;
  // 32 lower-case hex characters, or "" before finalize.
  std::string hexdigest() const;

  // The hex digest of a whole string.
  static std::string of(const std::string& s);
  // The 16-byte digest of a buffer in one call.
  static std::array<uint8_t, 16> ofBuffer(const void* data, size_t len);

 private:
  std::unique_ptr<platform::crypto::Md5> ctx_;
  bool finalized_ = false;
  std::array<uint8_t, 16> digest_{};
};

}  // namespace openfalmo
