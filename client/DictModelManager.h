#pragma once
// The model mapper: fills one record from one parsed JSON dictionary, field by field, by the
// record type's field names. Flat: nested dictionaries and arrays are handed to the field whole.
//
// A record type T offers:
//   static constexpr const char* kModelName;              // the cache key
//   static const std::vector<std::string>& modelFieldNames();  // its fields, declaration order
//   T();                                                   // every field at its default
//   void setValue(const platform::Value& value, const std::string& key);  // by-name setter
//
// For each field name N: the value under "description" goes to a field named "desc" first
// (absent when that value is not a text); then the dictionary's value under N, matched exactly,
// is handed to setValue unless it is missing or JSON null. Keys naming no field are never read.
//
// Lives on the main thread; one manager per mapping job (not shared, no lock).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class DictModelManager {
 public:
  DictModelManager() = default;

  // A new record filled from `dictionary`; nullopt when `dictionary` is not a JSON object.
  template <class T>
  std::optional<T> objectWithDictionary(const platform::Value& dictionary) {
    const platform::ValueMap* map = dictionary.asMap();
    if (!map) return std::nullopt;
    T record;
    for (const std::string& name : fieldList(T::kModelName, &T::modelFieldNames)) {
      fillField(*map, name, [&record](const platform::Value& v, const std::string& key) {
        record.setValue(v, key);
      });
    }
    return record;
  }

  size_t modelCacheSizeForTesting() const { return modelCache_.size(); }

 private:
  template <class F>
  static void fillField(const platform::ValueMap& map, const std::string& name, F&& set) {
    if (name == "desc") {
      auto it = map.find("description");
      const bool isText = it != map.end() && it->second.asString();
      set(isText ? it->second : platform::Value(), name);
    }
    auto it = map.find(name);
    if (it == map.end() || it->second.isNull()) return;
    set(it->second, name);
  }

  const std::vector<std::string>& fieldList(const char* typeName,
                                            const std::vector<std::string>& (*names)());

  std::map<std::string, std::vector<std::string>> modelCache_;
};

}  // namespace lantrel
