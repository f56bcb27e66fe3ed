#pragma once
// Generic-password items (service, account) → bytes, the stand-in for the system keychain.
// Kept in one file of mode 0600 ("keychain.json" in the data folder unless a path is given),
// replaced atomically on every change. Values are never logged. This is not an encrypted
// store: its protection is the file mode of a per-user folder.
//
// Every call reads the file afresh, so several objects or processes on one path see each other's
// items; changes take an exclusive lock on "<path>.lock" for their read-modify-write. A file that
// exists but cannot be read or parsed is never overwritten: every call answers kIoError.
//
// Thread safety: any thread (one internal lock).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Keychain {
 public:
  // Status codes as the callers expect them.
  static constexpr int kOk = 0;
  static constexpr int kItemNotFound = -25300;
  static constexpr int kIoError = -36;

  static Keychain& standard();
  explicit Keychain(std::string path);

  // Adds or replaces the item. kOk, or kIoError when the file cannot be read or written.
  int set(const std::string& service, const std::string& account,
          const std::vector<std::uint8_t>& value);
  // kOk with the value, kItemNotFound (value untouched), or kIoError.
  int get(const std::string& service, const std::string& account,
          std::vector<std::uint8_t>* value) const;
  // kOk, kItemNotFound when there was no such item, or kIoError.
  int remove(const std::string& service, const std::string& account);

  const std::string& path() const { return path_; }

 private:
  mutable std::mutex mu_;
  std::string path_;
};

}  // namespace platform
