#include "platform/Value.h"

#include <json/json.h>

#include <cmath>
#include <exception>
#include <memory>

#include "platform/Crypto.h"
#include "platform/Utf8.h"
#include "platform/ValueWriter.h"

namespace platform {
namespace {

constexpr const char* kBytesKey = "$bytes";

enum class JsonForm { kArchive, kPlain };

// False when arrays and objects in `text` nest deeper than `limit`. A flat scan, so that the
// depth is known before the recursive reader sees the text; brackets inside strings do not
// count, and a stray closer never lowers the count below zero, so the count is never less than
// the depth the reader would reach.
bool nestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// `finiteOnly`: a NaN or infinite double becomes null (the archive form); otherwise the library
// writes its own words for them.
Json::Value toJsonValue(const Value& v, bool finiteOnly = true) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return Json::Value(Json::nullValue);
    case Value::Kind::Bool:
      return Json::Value(*v.asBool());
    case Value::Kind::Int:
      return Json::Value(static_cast<Json::Int64>(*v.asInt()));
    case Value::Kind::Double: {
      const double d = *v.asDouble();
      // JSON has no NaN or infinity.
      return std::isfinite(d) || !finiteOnly ? Json::Value(d) : Json::Value(Json::nullValue);
    }
    case Value::Kind::String:
      return Json::Value(*v.asString());
    case Value::Kind::Bytes: {
      const Bytes& b = *v.asBytes();
      Json::Value obj(Json::objectValue);
      obj[kBytesKey] = crypto::base64Encode(b.data(), b.size());
      return obj;
    }
    case Value::Kind::List: {
      Json::Value arr(Json::arrayValue);
      for (const Value& item : *v.asList()) arr.append(toJsonValue(item, finiteOnly));
      return arr;
    }
    case Value::Kind::Map: {
      Json::Value obj(Json::objectValue);
      for (const auto& [key, item] : *v.asMap()) obj[key] = toJsonValue(item, finiteOnly);
      return obj;
    }
  }
  return Json::Value(Json::nullValue);
}

bool fromJsonValue(const Json::Value& j, JsonForm form, Value* out) {
  switch (j.type()) {
    case Json::nullValue:
      *out = Value();
      return true;
    case Json::booleanValue:
      *out = Value(j.asBool());
      return true;
    case Json::intValue:
      *out = Value(static_cast<std::int64_t>(j.asInt64()));
      return true;
    case Json::uintValue:
      // Above the signed 64-bit range there is no integer kind to hold it.
      if (j.isInt64()) {
        *out = Value(static_cast<std::int64_t>(j.asInt64()));
      } else {
        *out = Value(j.asDouble());
      }
      return true;
    case Json::realValue:
      *out = Value(j.asDouble());
      return true;
    case Json::stringValue: {
      std::string text = j.asString();
      if (form == JsonForm::kPlain && !isValidUtf8(text)) return false;
      *out = Value(std::move(text));
      return true;
    }
    case Json::arrayValue: {
      ValueList list;
      list.reserve(j.size());
      for (const Json::Value& item : j) {
        Value v;
        if (!fromJsonValue(item, form, &v)) return false;
        list.push_back(std::move(v));
      }
      *out = Value(std::move(list));
      return true;
    }
    case Json::objectValue: {
      // In the archive form {"$bytes": "<base64>"} alone is a byte blob; bad Base64 there is
      // malformed input.
      if (form == JsonForm::kArchive && j.size() == 1 && j.isMember(kBytesKey) &&
          j[kBytesKey].isString()) {
        Bytes b;
        if (!crypto::base64Decode(j[kBytesKey].asString(), &b)) return false;
        *out = Value(std::move(b));
        return true;
      }
      ValueMap map;
      for (auto it = j.begin(); it != j.end(); ++it) {
        std::string key = it.name();
        if (form == JsonForm::kPlain && !isValidUtf8(key)) return false;
        Value v;
        if (!fromJsonValue(*it, form, &v)) return false;
        map.emplace(std::move(key), std::move(v));
      }
      *out = Value(std::move(map));
      return true;
    }
  }
  return false;
}

bool parseJson(const std::string& text, JsonForm form, Value* out) {
  *out = Value();
  if (!nestingWithin(text, Value::kMaxJsonDepth)) return false;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = true;
  // Servers may repeat a key (the reader then keeps the last); only our own files are strict.
  builder["rejectDupKeys"] = form == JsonForm::kArchive;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  builder["stackLimit"] = Value::kMaxJsonDepth + 1;
  // The library reports some failures by throwing; none may leave this function.
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
    Value v;
    if (!fromJsonValue(root, form, &v)) return false;
    *out = std::move(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Value::Value(const Value& o) = default;
Value::Value(Value&& o) noexcept = default;
Value& Value::operator=(const Value& o) = default;
Value& Value::operator=(Value&& o) noexcept = default;
Value::~Value() = default;

bool Value::operator==(const Value& o) const { return v_ == o.v_; }

const Value& Value::operator[](const std::string& key) const {
  // Never destroyed: the HTTP worker reads answers while the process exits.
  static const Value* const kNull = new Value;
  const ValueMap* m = asMap();
  if (!m) return *kNull;
  auto it = m->find(key);
  return it == m->end() ? *kNull : it->second;
}

std::string Value::toJson() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, toJsonValue(*this));
}

bool Value::fromJson(const std::string& text, Value* out) {
  return parseJson(text, JsonForm::kArchive, out);
}

bool Value::fromPlainJson(const std::string& text, Value* out) {
  return parseJson(text, JsonForm::kPlain, out);
}

std::string toPlainJson(const Value& value) {
  // The builder's defaults but the indentation: those are the layout its readers know.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, toJsonValue(value, false));
}

}  // namespace platform
