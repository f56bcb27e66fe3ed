#include "av/client/Config/AVConfigConvert.h"

#include <json/json.h>
#include <tinyxml.h>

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

// "%lf" of any double (its text can be longer than a small buffer).
std::string FormatDouble(double d) {
  const int n = std::snprintf(nullptr, 0, "%lf", d);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, "%lf", d);
  return out;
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

void XmlToAVConfigValue(const TiXmlElement* element, AVConfigValue* value) {
  if (element == nullptr || value == nullptr) return;
  if (element->FirstChildElement() != nullptr) {
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      AVConfigValue member;
      XmlToAVConfigValue(child, &member);
      if (!member.IsNull()) (*value)[child->ValueStr()] = member;
    }
    return;
  }
  const TiXmlNode* first = element->FirstChild();
  const char* text = first != nullptr && first->ToText() != nullptr ? first->Value() : "";
  int integer = 0;
  double real = 0;
  if (std::sscanf(text, "%d", &integer) != 0) {
    *value = AVConfigValue(integer);
  } else if (std::sscanf(text, "%lf", &real) != 0) {
    *value = AVConfigValue(real);
  } else if (std::string(text) == "true") {
    *value = AVConfigValue(true);
  } else if (std::string(text) == "false") {
    *value = AVConfigValue(false);
  } else {
    *value = AVConfigValue(std::string(text));
  }
}

void AVConfigValueToXml(const AVConfigValue& value, TiXmlElement* element) {
  if (element == nullptr) return;
  char text[64];
  switch (value.GetType()) {
    case AVConfigValueType_Int32:
      std::snprintf(text, sizeof text, "%d", value.AsInt32());
      element->LinkEndChild(new TiXmlText(text));
      break;
    case AVConfigValueType_Double: {
      const std::string formatted = FormatDouble(value.AsDouble());
      element->LinkEndChild(new TiXmlText(formatted.c_str()));
      break;
    }
    case AVConfigValueType_Boolean:
      element->LinkEndChild(new TiXmlText(value.AsBoolean() ? "true" : "false"));
      break;
    case AVConfigValueType_String:
      element->LinkEndChild(new TiXmlText(value.AsString().c_str()));
      break;
    case AVConfigValueType_Object:
      for (const std::string& name : value.GetMembers()) {
        if (!value.IsMember(name)) continue;
        AVConfigValue member = value.GetMember(name);
        if (member.IsNull()) continue;
        auto* child = new TiXmlElement(name.c_str());
        AVConfigValueToXml(member, child);
        element->LinkEndChild(child);
      }
      break;
    default:
      break;
  }
}

}  // namespace morvane::av
