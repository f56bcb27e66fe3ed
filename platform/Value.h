#pragma once
// A small dynamic value: null, boolean, integer, double, text, bytes, list or map. Used by the
// user-defaults store, wherever a property list or keyed archive is kept, and for JSON that
// arrives from outside (server replies, other processes).
//
// Two JSON readers, one per source:
//   fromJson       the archive form of the files the project writes itself: {"$bytes": "…"}
//                  alone in an object is a byte blob, a duplicate key is malformed.
//   fromPlainJson  JSON from outside: objects stay objects, whatever their keys; a duplicate
//                  key takes its last value; every text must be well-formed UTF-8.
// Both refuse (return false, never throw) malformed text and anything nested deeper than
// `kMaxJsonDepth` arrays and objects, so no input can exhaust the stack.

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

  // Arrays and objects nested deeper than this are refused by both readers.
  static constexpr int kMaxJsonDepth = 256;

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
  // Out of line: the recursive variant's copy, move and destruction are costly to compile, and
  // this header is included widely.
  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value();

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

  bool operator==(const Value& o) const;

  // JSON text in the archive form. Bytes are written as {"$bytes": "<base64>"} and read back as
  // bytes by `fromJson` (an object with that one key and a text value is always read as bytes).
  // Integers and doubles stay apart ("1" and "1.0"); a NaN or infinite double is written as null.
  std::string toJson() const;
  // Reads the archive form (files the project writes itself); false on malformed input (out is
  // left null): trailing text, comments, trailing commas, duplicate keys, bad Base64 in a byte
  // blob, nesting deeper than kMaxJsonDepth. Integers beyond the signed 64-bit range become
  // doubles.
  static bool fromJson(const std::string& text, Value* out);
  // Reads plain JSON from outside (the network, other processes, hand-edited settings); false
  // (out left null) on malformed text, nesting deeper than kMaxJsonDepth, or a text or key that
  // is not well-formed UTF-8. "$bytes" is an ordinary key; a duplicate key takes its last value.
  static bool fromPlainJson(const std::string& text, Value* out);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>
      v_;
};

}  // namespace platform
