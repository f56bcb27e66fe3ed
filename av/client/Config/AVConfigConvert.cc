#include "av/client/Config/AVConfigConvert.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "av/client/Config/AVConfigValue.h"

namespace morvane::av {

namespace {

// The integer of an integral JSON number, or false.
bool IntegralOf(const Json::Value& json, std::int64_t* out) {
  if (json.isInt64()) {
    *out = json.asInt64();
    return true;
  }
  if (json.isUInt64()) {
    const Json::UInt64 u = json.asUInt64();
    if (u >= (Json::UInt64{1} << 63)) return false;
    *out = static_cast<std::int64_t>(u);
    return true;
  }
  if (json.isDouble()) {
    const double d = json.asDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return false;
    }
    *out = static_cast<std::int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

void JsonToAVConfigValue(const Json::Value& json, AVConfigValue* value) {
  if (value == nullptr) return;
  std::int64_t integral = 0;
  if (json.isNumeric() && !json.isBool() && IntegralOf(json, &integral)) {
    *value = AVConfigValue(static_cast<int>(static_cast<std::uint32_t>(integral)));
  } else if (json.isDouble()) {
    *value = AVConfigValue(json.asDouble());
  } else if (json.isBool()) {
    *value = AVConfigValue(json.asBool());
  } else if (json.isString()) {
    *value = AVConfigValue(json.asString());
  } else if (json.isObject()) {
    for (const std::string& name : json.getMemberNames()) {
      if (!json.isMember(name)) continue;
      AVConfigValue member;
      JsonToAVConfigValue(json[name], &member);
      if (!member.IsNull()) (*value)[name] = member;
    }
  } else if (json.isArray() && json.size() > 0) {
    for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
      AVConfigValue element;
      JsonToAVConfigValue(json[i], &element);
      if (!element.IsNull()) (*value)[static_cast<int>(i)] = element;
    }
  }
}

void AVConfigValueToJson(const AVConfigValue& value, Json::Value* json) {
  if (json == nullptr) return;
  switch (value.GetType()) {
    case AVConfigValueType_Boolean:
      *json = Json::Value(value.AsBoolean());
      break;
    case AVConfigValueType_String:
      *json = Json::Value(value.AsString());
      break;
    case AVConfigValueType_Int32:
      *json = Json::Value(static_cast<Json::Int>(value.AsInt32()));
      break;
    case AVConfigValueType_Double:
      *json = Json::Value(value.AsDouble());
      break;
    case AVConfigValueType_Object:
      for (const std::string& name : value.GetMembers()) {
        if (!value.IsMember(name)) continue;
        AVConfigValue member = value.GetMember(name);
        if (member.IsNull()) continue;
        Json::Value out;
        AVConfigValueToJson(member, &out);
        if (!out.isNull()) (*json)[name] = out;
      }
      // An object without members is still an object.
      if (json->isNull()) *json = Json::Value(Json::objectValue);
      break;
    default:
      break;
  }
}

}  // namespace morvane::av
