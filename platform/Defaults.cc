/*
 * Keeps a key-value map in memory, filled from a JSON file at construction. The typed getters go
 * through `get`, which copies a value out under the lock, and then convert that copy. Changes
 * reach the disk only through `synchronize`.
 */
#include "platform/Defaults.h"

#include <cstdio>

#include "platform/Paths.h"

namespace platform {
namespace {

ValueMap load(const std::string& path) {
  std::string text;
  // An unreadable file gives an empty map silently; only text that fails to parse as an object is
  // reported.
  if (!Paths::readFile(path, &text)) return {};
  Value v;
  if (!Value::fromJson(text, &v) || !v.asMap()) {
    std::fprintf(stderr, "platform::Defaults: %s is not a JSON object; starting empty\n",
                 path.c_str());
    return {};
  }
  return std::move(*v.asMap());
}

}  // namespace

Defaults& Defaults::standard() {
  static Defaults* d = new Defaults(Paths::join(Paths::configDir(), "defaults.json"));
  return *d;
}

// Members initialize in declaration order, so `path_` must stay declared before `values_`, whose
// `load` reads it.
Defaults::Defaults(std::string path) : path_(std::move(path)), values_(load(path_)) {}

Value Defaults::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

std::string Defaults::getString(const std::string& key, const std::string& fallback) const {
  const Value v = get(key);
  // `s` points into the local copy `v`, so it stays valid without the lock.
  const std::string* s = v.asString();
  return s ? *s : fallback;
}

std::int64_t Defaults::getInt(const std::string& key, std::int64_t fallback) const {
  const Value v = get(key);
  if (const auto* i = v.asInt()) return *i;
  // The cast drops the fraction: 2.9 gives 2, -2.9 gives -2.
  if (const auto* d = v.asDouble()) return static_cast<std::int64_t>(*d);
  if (const auto* b = v.asBool()) return *b ? 1 : 0;
  return fallback;
}

bool Defaults::getBool(const std::string& key, bool fallback) const {
  const Value v = get(key);
  if (const auto* b = v.asBool()) return *b;
  // Any nonzero integer counts as true, so -1 does too.
  if (const auto* i = v.asInt()) return *i != 0;
  return fallback;
}

void Defaults::set(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(mu_);
  values_[key] = std::move(value);
}

void Defaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  values_.erase(key);
}

bool Defaults::synchronize() {
  // The lock is held through the write so that two synchronizing threads cannot land an older
  // snapshot after a newer one.
  std::lock_guard<std::mutex> lock(mu_);
  const std::string text = Value(values_).toJson();
  Paths::makeDirs(Paths::parentOf(path_), 0700);
  return Paths::writeFileAtomically(path_, text, 0600);
}

void Defaults::reloadForTesting() {
  // Reading before locking keeps other threads from waiting on the disk; `path_` doesn't change
  // after construction.
  ValueMap fresh = load(path_);
  std::lock_guard<std::mutex> lock(mu_);
  values_ = std::move(fresh);
}

}  // namespace platform
