#pragma once
// A small dynamic value: null, boolean, integer, double, text, bytes, list or map. Used by the
// user-defaults store and wherever a property list or keyed archive is kept.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Value;
using ValueMap = std::map<std::string, Value>;
using ValueList = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Bytes, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(ValueList l) : v_(std::move(l)) {}
  Value(ValueMap m) : v_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Typed reads; nullptr when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&v_); }
  const ValueList* asList() const { return std::get_if<ValueList>(&v_); }
  const ValueMap* asMap() const { return std::get_if<ValueMap>(&v_); }
  ValueMap* asMap() { return std::get_if<ValueMap>(&v_); }
  ValueList* asList() { return std::get_if<ValueList>(&v_); }

  // Map lookup; a null value when this is not a map or the key is absent.
  const Value& operator[](const std::string& key) const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

  // JSON text. Bytes are written as {"$bytes": "<base64>"} and read back as bytes (an object
  // with that one key and a text value is always read as bytes). Integers and doubles stay
  // apart ("1" and "1.0"); a NaN or infinite double is written as null.
  std::string toJson() const;
  // Parses JSON text; false on malformed input (out is left null): trailing text, comments,
  // trailing commas, duplicate keys, bad Base64 in a byte blob. Integers beyond the signed 64-bit
  // range become doubles.
  static bool fromJson(const std::string& text, Value* out);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>
      v_;
};

}  // namespace platform
