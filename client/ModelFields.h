#pragma once
// Helpers behind the records' static field tables (the by-name setters the model mapper calls).
// Internal to client/: records include it from their .cc files only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace lantrel::detail {

// One text field of record type T, named as its JSON key.
template <class T>
struct TextField {
  const char* name;
  std::string T::*member;
};

// Stores a parsed JSON value in a text field. A text is stored as it is; an integer as its
// decimal text; an absent (null) value empties the field. Any other kind leaves the field as it
// was, so a text field never holds anything but a text. Returns whether the field changed.
bool assignText(std::string& field, const platform::Value& value);

// Stores a parsed JSON value in an integer field: an integer as it is, a text when it is a
// strict decimal integer ("12", "-3"); any other kind or text leaves the field as it was.
bool assignInt(std::int64_t& field, const platform::Value& value);

template <class T, std::size_t N>
std::vector<std::string> namesOf(const TextField<T> (&table)[N]) {
  std::vector<std::string> names;
  names.reserve(N);
  for (const auto& f : table) names.emplace_back(f.name);
  return names;
}

// The same names with the one of key `key` replaced by `fieldName`: for a field whose JSON key is
// not its name (the mapper looks fields up by name, so that key is then never read for it).
template <class T, std::size_t N>
std::vector<std::string> namesOf(const TextField<T> (&table)[N], const char* key,
                                 const char* fieldName) {
  std::vector<std::string> names = namesOf(table);
  for (auto& name : names) {
    if (name == key) name = fieldName;
  }
  return names;
}

// Assigns `value` to the table's field named `key`; false when no field has that name.
template <class T, std::size_t N>
bool setTextByName(const TextField<T> (&table)[N], T& record, const std::string& key,
                   const platform::Value& value) {
  for (const auto& f : table) {
    if (key == f.name) {
      assignText(record.*(f.member), value);
      return true;
    }
  }
  return false;
}

// Writes a record's text fields into a JSON map under their keys (archive form), all but the
// one keyed `omit` (a secret that must not reach the disk).
template <class T, std::size_t N>
void writeTexts(const TextField<T> (&table)[N], const T& record, platform::ValueMap& map,
                const char* omit) {
  for (const auto& f : table) {
    if (std::string_view(f.name) != omit) map[f.name] = record.*(f.member);
  }
}

// Reads a record's text fields back from a JSON map (archive form); fields without a text
// under their key keep their value.
template <class T, std::size_t N>
void readTexts(const TextField<T> (&table)[N], T& record, const platform::ValueMap& map) {
  for (const auto& f : table) {
    auto it = map.find(f.name);
    if (it != map.end() && it->second.asString()) record.*(f.member) = *it->second.asString();
  }
}

}  // namespace lantrel::detail
