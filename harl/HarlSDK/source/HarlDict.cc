#include "harl/HarlSDK/source/HarlDict.h"

#include <cstdlib>

namespace harl {

bool DictHas(const Dict& d, const std::string& key) { return d.find(key) != d.end(); }

std::string DictString(const Dict& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return "";
  const platform::Value& v = it->second;
  if (const auto* s = v.asString()) return *s;
  if (const auto* i = v.asInt()) return std::to_string(*i);
  if (const auto* b = v.asBytes()) return FromBytes(*b);
  if (const auto* f = v.asBool()) return *f ? "1" : "0";
  return "";
}

Bytes DictBytes(const Dict& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return {};
  if (const auto* b = it->second.asBytes()) return *b;
  if (const auto* s = it->second.asString()) return ToBytes(*s);
  return {};
}

std::int64_t DictInt(const Dict& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end()) return 0;
  const platform::Value& v = it->second;
  if (const auto* i = v.asInt()) return *i;
  if (const auto* f = v.asBool()) return *f ? 1 : 0;
  if (const auto* x = v.asDouble()) return static_cast<std::int64_t>(*x);
  if (const auto* s = v.asString()) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

}  // namespace harl
