#pragma once
// A small thread-safe dictionary: text keys to shared values, one mutex around every single
// operation. The access layer keeps all of its tables in it; callers' threads, the main loop and
// the framework's two threads share them without locking of their own.
//
// Invariants:
//  - Values are shared, never copied: a value read by one thread stays valid after another
//    thread removed it.
//  - No caller code runs while the lock is held, so a caller may call back into the same
//    dictionary from anywhere. Sequences of operations (look up, then store) are not atomic.
//  - `allKeys`/`allValues`/`allKeysForObject` are snapshots; later changes do not affect them.
//  - A nil key (std::nullopt) or a nil value (nullptr) changes nothing, except that
//    `setValue` with a nil value removes the key.
//  - `initWithMutableDictionary` adopts the given map itself: changes made directly on it are
//    visible through the wrapper (unguarded, as with any shared map).
//
// Thread safety: every method from any thread.

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace harl {

using VoKey = std::optional<std::string>;

// JSON form of the values `writeToFile` can write; add an overload for another value type.
inline platform::Value VoValueToJson(const std::string& v) { return platform::Value(v); }

// Writes `text` to `path`, through a temporary file and a rename when `atomically`.
bool VoWriteTextFile(const std::string& path, const std::string& text, bool atomically);

template <typename T>
class VoLockDictionary {
 public:
  using Ptr = std::shared_ptr<T>;
  using Map = std::map<std::string, Ptr>;

  VoLockDictionary() : dict_(std::make_shared<Map>()) {}
  // Adopts `dict` (not a copy); an empty one when nullptr.
  explicit VoLockDictionary(std::shared_ptr<Map> dict)
      : dict_(dict ? std::move(dict) : std::make_shared<Map>()) {}
  static std::shared_ptr<VoLockDictionary> dictionaryWithMutableDictionary(
      std::shared_ptr<Map> dict) {
    return std::make_shared<VoLockDictionary>(std::move(dict));
  }

  void setDictionary(std::shared_ptr<Map> dict) {
    if (!dict) dict = std::make_shared<Map>();
    std::lock_guard<std::mutex> lock(mu_);
    dict_ = std::move(dict);
  }

  Ptr objectForKey(const VoKey& key) const {
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = dict_->find(*key);
    return it == dict_->end() ? nullptr : it->second;
  }
  Ptr valueForKey(const VoKey& key) const { return objectForKey(key); }

  void setObject(Ptr object, const VoKey& key) {
    if (!object || !key) return;
    std::lock_guard<std::mutex> lock(mu_);
    (*dict_)[*key] = std::move(object);
  }
  // Convenience for value types: stores a new shared copy.
  void setObject(const T& value, const VoKey& key) { setObject(std::make_shared<T>(value), key); }

  void setValue(Ptr value, const VoKey& key) {
    if (!key) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (value) {
      (*dict_)[*key] = std::move(value);
    } else {
      dict_->erase(*key);
    }
  }

  void removeObjectForKey(const VoKey& key) {
    if (!key) return;
    std::lock_guard<std::mutex> lock(mu_);
    dict_->erase(*key);
  }
  void removeObjectsForKeys(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& k : keys) dict_->erase(k);
  }
  void removeAllObjects() {
    std::lock_guard<std::mutex> lock(mu_);
    dict_->clear();
  }

  std::vector<std::string> allKeys() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> keys;
    keys.reserve(dict_->size());
    for (const auto& kv : *dict_) keys.push_back(kv.first);
    return keys;
  }
  std::vector<Ptr> allValues() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Ptr> values;
    values.reserve(dict_->size());
    for (const auto& kv : *dict_) values.push_back(kv.second);
    return values;
  }
  // Keys whose value is `object` itself or equal to it.
  std::vector<std::string> allKeysForObject(const T& object) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> keys;
    for (const auto& kv : *dict_) {
      if (kv.second && (kv.second.get() == &object || equalValues(*kv.second, object))) {
        keys.push_back(kv.first);
      }
    }
    return keys;
  }

  // Taken under the lock like the rest: an unguarded read of a map another thread changes is a
  // data race.
  size_t count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dict_->size();
  }

  bool writeToFile(const std::string& path, bool atomically) const {
    platform::ValueMap out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& kv : *dict_) out[kv.first] = VoValueToJson(*kv.second);
    }
    return VoWriteTextFile(path, platform::Value(std::move(out)).toJson(), atomically);
  }

 private:
  template <typename U>
  static auto equalValuesImpl(const U& a, const U& b, int) -> decltype(a == b) {
    return a == b;
  }
  template <typename U>
  static bool equalValuesImpl(const U&, const U&, long) {
    return false;
  }
  static bool equalValues(const T& a, const T& b) { return equalValuesImpl(a, b, 0); }

  mutable std::mutex mu_;
  std::shared_ptr<Map> dict_;  // guarded by mu_ (the pointer; a shared map's content is not)
};

}  // namespace harl
