#pragma once
// The user-defaults store: keys to values (texts, numbers, booleans, byte blobs, nested maps),
// kept in one JSON file ("defaults.json" in the config folder unless a path is given). Writes
// stay in memory until `synchronize`, which replaces the file atomically.
//
// Thread safety: any thread (one internal lock).

#include <memory>
#include <mutex>
#include <string>

#include "platform/Value.h"

namespace platform {

class Defaults {
 public:
  // The process-wide store on Paths::configDir()/defaults.json.
  static Defaults& standard();

  // Opens (loads) the store at `path`; a missing or unreadable file gives an empty store.
  explicit Defaults(std::string path);

  Value get(const std::string& key) const;
  std::string getString(const std::string& key, const std::string& fallback = "") const;
  std::int64_t getInt(const std::string& key, std::int64_t fallback = 0) const;
  bool getBool(const std::string& key, bool fallback = false) const;

  void set(const std::string& key, Value value);
  void remove(const std::string& key);

  // Writes the file; false if it could not be written (the in-memory values stay).
  bool synchronize();

  // Re-reads the file, dropping unsynchronized changes (tests).
  void reloadForTesting();
  const std::string& path() const { return path_; }

 private:
  mutable std::mutex mu_;
  std::string path_;
  ValueMap values_;
};

}  // namespace platform
