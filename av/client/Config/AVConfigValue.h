#pragma once
// The typed value tree of the role configuration: null, boolean, string, int32, double or object
// (an ordered map from member name to value). Copies are deep. Reading a member of an object
// through `operator[]` creates it as null when absent, and turns a null value into an empty
// object first; `GetMember` never changes the tree. A wrong-kind read answers the kind's zero.
//
// Thread safety: a value is used by one thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace morvane::av {

enum AVConfigValueType : std::uint32_t {
  AVConfigValueType_Null = 0,
  AVConfigValueType_Boolean = 1,
  AVConfigValueType_String = 2,
  AVConfigValueType_Int32 = 3,
  AVConfigValueType_Double = 4,
  AVConfigValueType_Object = 5,
};

class AVConfigValue {
 public:
  using Members = std::map<std::string, AVConfigValue>;

  AVConfigValue() = default;
  AVConfigValue(std::int32_t v) : m_value(v) {}  // NOLINT(google-explicit-constructor)
  AVConfigValue(bool v) : m_value(v) {}          // NOLINT(google-explicit-constructor)
  AVConfigValue(double v) : m_value(v) {}        // NOLINT(google-explicit-constructor)
  AVConfigValue(const char* v) : m_value(std::string(v)) {}  // NOLINT
  AVConfigValue(std::string v) : m_value(std::move(v)) {}    // NOLINT
  // An empty object.
  static AVConfigValue Object() {
    AVConfigValue v;
    v.m_value = Members{};
    return v;
  }

  AVConfigValueType GetType() const { return static_cast<AVConfigValueType>(m_value.index()); }
  bool IsNull() const { return GetType() == AVConfigValueType_Null; }
  bool IsObject() const { return GetType() == AVConfigValueType_Object; }
  bool IsInt32() const { return GetType() == AVConfigValueType_Int32; }
  bool IsString() const { return GetType() == AVConfigValueType_String; }

  std::int32_t AsInt32() const;
  bool AsBool() const;
  double AsDouble() const;
  std::string AsString() const;

  // The member `key`, created as null when absent (a null value becomes an object first). On a
  // value of another kind: a null placeholder that is not part of the tree.
  AVConfigValue& operator[](const std::string& key);
  // A copy of the member, or null when absent or this is not an object.
  AVConfigValue GetMember(const std::string& key) const;
  bool HasMember(const std::string& key) const;
  const Members* GetMembers() const { return std::get_if<Members>(&m_value); }

 private:
  std::variant<std::monostate, bool, std::string, std::int32_t, double, Members> m_value;
};

// An int32 member of `section` other than -1, or `fallback` (absent, another kind, or -1).
std::int32_t AVConfigInt(const AVConfigValue& section, const char* key, std::int32_t fallback);

}  // namespace morvane::av
