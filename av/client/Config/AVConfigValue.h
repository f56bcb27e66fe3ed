#pragma once
// The typed value tree the audio/video SDK holds its configurations in: null, boolean, string,
// int32, double and object (an ordered map from member name to value); no array kind: a list is
// an object whose members are "index0", "index1", ... (the integer forms of the member
// operations name members "index%d").
//
// Invariants: a value owns its payload exclusively (copies are deep); a string payload holds
// its text up to the first NUL; members are unique and ordered by name, byte-wise (unsigned),
// a shorter name first on a tie. A wrong-kind access writes "AV_ASSERT <text>" (level 1, module
// "Client", the operation as function) through the AV log writer and carries on: the `As`
// readers of a number or flag return the payload word of a null, boolean, int32 or double value
// read as that kind (0, false, 0.0 for null) and 0 for a string or object; the others do nothing
// on a wrong kind and answer an empty result (`operator[]` then hands out a scratch value).
//
// Thread safety: none; a tree is used by one thread at a time. The six constants never change and
// are never destroyed (threads may copy them while the process exits).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  AVConfigValue() = default;
  explicit AVConfigValue(AVConfigValueType kind);
  AVConfigValue(bool value);
  AVConfigValue(int value);
  AVConfigValue(double value);
  AVConfigValue(const std::string& value);
  AVConfigValue(const char* value) : AVConfigValue(std::string(value)) {}
  AVConfigValue(const AVConfigValue& other);
  AVConfigValue& operator=(const AVConfigValue& other);
  virtual ~AVConfigValue();

  AVConfigValueType GetType() const { return m_type; }
  bool IsNull() const { return m_type == AVConfigValueType_Null; }
  bool IsObject() const { return m_type == AVConfigValueType_Object; }
  bool IsInt32() const { return m_type == AVConfigValueType_Int32; }

  bool AsBoolean() const;
  std::string AsString() const;
  std::int32_t AsInt32() const;
  double AsDouble() const;

  std::vector<std::string> GetMembers() const;
  bool IsMember(const std::string& name) const;
  bool IsMember(int index) const;
  void RemoveMember(const std::string& name);
  void RemoveMember(int index);
  void SetMember(const std::string& name, const AVConfigValue& value);
  void SetMember(int index, const AVConfigValue& value);
  // A copy of the member, or null when absent (never adds one).
  AVConfigValue GetMember(const std::string& name) const;
  AVConfigValue GetMember(int index) const;
  // The member inside the tree, added as null when absent; a null value first becomes an
  // empty object.
  AVConfigValue& operator[](const std::string& name);
  AVConfigValue& operator[](int index);

  static const AVConfigValue& s_nullValue;
  static const AVConfigValue& s_zeroInt32;
  static const AVConfigValue& s_zeroDouble;
  static const AVConfigValue& s_falseBoolean;
  static const AVConfigValue& s_emptyString;
  static const AVConfigValue& s_emptyObject;

 private:
  using Members = std::map<std::string, AVConfigValue>;
  void Free();
  void CopyFrom(const AVConfigValue& other);
  // False (with the assertion line) when the kind is not `kind`.
  bool Expect(AVConfigValueType kind, const char* op, const char* text) const;
  template <typename T>
  T PayloadAs() const;

  AVConfigValueType m_type = AVConfigValueType_Null;
  union {
    std::uint64_t raw;
    bool flag;
    char* text;
    std::int32_t i32;
    double f64;
    Members* members;
  } m_value{0};
};

// An int32 member of `section` other than -1, or `fallback` (absent, another kind, or -1).
std::int32_t AVConfigInt(const AVConfigValue& section, const char* key, std::int32_t fallback);

}  // namespace morvane::av
