#include "platform/Value.h"

#include <json/json.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "platform/Crypto.h"

namespace platform {
namespace {

constexpr const char* kBytesKey = "$bytes";

Json::Value toJsonValue(const Value& v) {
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
      return std::isfinite(d) ? Json::Value(d) : Json::Value(Json::nullValue);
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
      for (const Value& item : *v.asList()) arr.append(toJsonValue(item));
      return arr;
    }
    case Value::Kind::Map: {
      Json::Value obj(Json::objectValue);
      for (const auto& [key, item] : *v.asMap()) obj[key] = toJsonValue(item);
      return obj;
    }
  }
  return Json::Value(Json::nullValue);
}

bool fromJsonValue(const Json::Value& j, Value* out) {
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
    case Json::stringValue:
      *out = Value(j.asString());
      return true;
    case Json::arrayValue: {
      ValueList list;
      list.reserve(j.size());
      for (const Json::Value& item : j) {
        Value v;
        if (!fromJsonValue(item, &v)) return false;
        list.push_back(std::move(v));
      }
      *out = Value(std::move(list));
      return true;
    }
    case Json::objectValue: {
      // {"$bytes": "<base64>"} alone is a byte blob; bad Base64 there is malformed input.
      if (j.size() == 1 && j.isMember(kBytesKey) && j[kBytesKey].isString()) {
        Bytes b;
        if (!crypto::base64Decode(j[kBytesKey].asString(), &b)) return false;
        *out = Value(std::move(b));
        return true;
      }
      ValueMap map;
      for (auto it = j.begin(); it != j.end(); ++it) {
        Value v;
        if (!fromJsonValue(*it, &v)) return false;
        map.emplace(it.name(), std::move(v));
      }
      *out = Value(std::move(map));
      return true;
    }
  }
  return false;
}

}  // namespace

const Value& Value::operator[](const std::string& key) const {
  static const Value kNull;
  const ValueMap* m = asMap();
  if (!m) return kNull;
  auto it = m->find(key);
  return it == m->end() ? kNull : it->second;
}

std::string Value::toJson() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, toJsonValue(*this));
}

bool Value::fromJson(const std::string& text, Value* out) {
  *out = Value();
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  Value v;
  if (!fromJsonValue(root, &v)) return false;
  *out = std::move(v);
  return true;
}

}  // namespace platform
