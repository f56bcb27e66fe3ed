#include "av/client/Config/AVConfigConvert.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/Config/AVConfigValue.h"
#include "platform/Value.h"
#include "platform/ValueWriter.h"

namespace morvane::av {

namespace {

// The integer of an integral JSON number, or false. (The reader gives integers beyond the signed
// 64-bit range as doubles.)
bool IntegralOf(const platform::Value& json, std::int64_t* out) {
  if (const std::int64_t* i = json.asInt()) {
    *out = *i;
    return true;
  }
  if (const double* real = json.asDouble()) {
    const double d = *real;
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

#define CONVERT_LOG(function, ...)                                              \
  do {                                                                          \
    if (LogWriter* writer_ = LogWriter::Current())                              \
      writer_->Write(1, "Client", __FILE__, __LINE__, (function), __VA_ARGS__); \
  } while (0)

// Nesting kept by every conversion: a container this deep becomes an empty object (network and
// file input must not recurse without bound).
constexpr int kMaxConvertDepth = 64;

// True (with one line per conversion) when a container at `depth` is cut.
bool CutAt(int depth, bool* logged, const char* function) {
  if (depth < kMaxConvertDepth) return false;
  if (!*logged) {
    CONVERT_LOG(function, "%s nesting deeper than %d cut", function, kMaxConvertDepth);
    *logged = true;
  }
  return true;
}

void JsonToValue(const platform::Value& json, AVConfigValue* value, int depth, bool* logged);
void ValueToJson(const AVConfigValue& value, platform::Value* json, int depth, bool* logged);
void XmlToValue(const TiXmlElement* element, AVConfigValue* value, int depth, bool* logged);
void ValueToXml(const AVConfigValue& value, TiXmlElement* element, int depth, bool* logged);

}  // namespace

bool ParseConfigJson(const std::string& text, platform::Value* out) {
  if (out == nullptr) return false;
  return platform::Value::fromPlainJson(text, out);
}

void JsonToAVConfigValue(const platform::Value& json, AVConfigValue* value) {
  bool logged = false;
  JsonToValue(json, value, 0, &logged);
}

void AVConfigValueToJson(const AVConfigValue& value, platform::Value* json) {
  bool logged = false;
  ValueToJson(value, json, 0, &logged);
}

std::string AVConfigValueToJsonText(const AVConfigValue& value) {
  platform::Value json;
  AVConfigValueToJson(value, &json);
  return platform::toPlainJson(json) + "\n";
}

void XmlToAVConfigValue(const TiXmlElement* element, AVConfigValue* value) {
  bool logged = false;
  XmlToValue(element, value, 0, &logged);
}

void AVConfigValueToXml(const AVConfigValue& value, TiXmlElement* element) {
  bool logged = false;
  ValueToXml(value, element, 0, &logged);
}

namespace {

void JsonToValue(const platform::Value& json, AVConfigValue* value, int depth, bool* logged) {
  if (value == nullptr) return;
  std::int64_t integral = 0;
  if (IntegralOf(json, &integral)) {
    // An integer outside int32 is left out rather than cut to its low 32 bits.
    if (integral < INT32_MIN || integral > INT32_MAX) {
      CONVERT_LOG("JsonToAVConfigValue", "JsonToAVConfigValue integer %lld out of range, left out",
                  static_cast<long long>(integral));
      return;
    }
    *value = AVConfigValue(static_cast<int>(integral));
  } else if (const platform::ValueMap* object = json.asMap()) {
    if (CutAt(depth, logged, "JsonToAVConfigValue")) {
      *value = AVConfigValue::s_emptyObject;
      return;
    }
    for (const auto& [name, item] : *object) {
      AVConfigValue member;
      JsonToValue(item, &member, depth + 1, logged);
      if (!member.IsNull()) (*value)[name] = member;
    }
  } else if (const platform::ValueList* array = json.asList()) {
    if (array->empty()) return;
    if (CutAt(depth, logged, "JsonToAVConfigValue")) {
      *value = AVConfigValue::s_emptyObject;
      return;
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
      AVConfigValue element;
      JsonToValue((*array)[i], &element, depth + 1, logged);
      if (!element.IsNull()) (*value)[static_cast<int>(i)] = element;
    }
  } else if (const double* real = json.asDouble()) {
    *value = AVConfigValue(*real);
  } else if (const bool* flag = json.asBool()) {
    *value = AVConfigValue(*flag);
  } else if (const std::string* text = json.asString()) {
    *value = AVConfigValue(*text);
  }
}

void ValueToJson(const AVConfigValue& value, platform::Value* json, int depth, bool* logged) {
  if (json == nullptr) return;
  switch (value.GetType()) {
    case AVConfigValueType_Boolean:
      *json = platform::Value(value.AsBoolean());
      break;
    case AVConfigValueType_String:
      *json = platform::Value(value.AsString());
      break;
    case AVConfigValueType_Int32:
      *json = platform::Value(static_cast<std::int64_t>(value.AsInt32()));
      break;
    case AVConfigValueType_Double:
      *json = platform::Value(value.AsDouble());
      break;
    case AVConfigValueType_Object: {
      // An object without members is still an object.
      platform::ValueMap members;
      if (CutAt(depth, logged, "AVConfigValueToJson")) {
        *json = platform::Value(std::move(members));
        break;
      }
      for (const std::string& name : value.GetMembers()) {
        if (!value.IsMember(name)) continue;
        AVConfigValue member = value.GetMember(name);
        if (member.IsNull()) continue;
        platform::Value out;
        ValueToJson(member, &out, depth + 1, logged);
        if (!out.isNull()) members[name] = std::move(out);
      }
      *json = platform::Value(std::move(members));
      break;
    }
    default:
      break;
  }
}

// An element's text as a number: an integer (its leading digits, "12abc" → 12) unless a
// fraction or an exponent follows them, then a double ("1.500000" → 1.5). False: no number.
bool XmlNumber(const char* text, AVConfigValue* value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '\0') {  // the input ends before any item: 0
    *value = AVConfigValue(0);
    return true;
  }
  errno = 0;
  char* intEnd = nullptr;
  const long long integer = std::strtoll(text, &intEnd, 10);
  char* realEnd = nullptr;
  const double real = std::strtod(text, &realEnd);
  const bool hasInteger = intEnd != text;
  const bool fraction =
      hasInteger && (*intEnd == '.' || *intEnd == 'e' || *intEnd == 'E') && realEnd > intEnd + 1;
  if (hasInteger && !fraction) {
    // Out of range: the integer's low 32 bits, as a 32-bit scan gave.
    *value = AVConfigValue(static_cast<int>(static_cast<std::uint32_t>(integer)));
    return true;
  }
  if (realEnd != text) {
    *value = AVConfigValue(real);
    return true;
  }
  return false;
}

void XmlToValue(const TiXmlElement* element, AVConfigValue* value, int depth, bool* logged) {
  if (element == nullptr || value == nullptr) return;
  if (element->FirstChildElement() != nullptr) {
    if (CutAt(depth, logged, "XmlToAVConfigValue")) {
      *value = AVConfigValue::s_emptyObject;
      return;
    }
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      AVConfigValue member;
      XmlToValue(child, &member, depth + 1, logged);
      if (!member.IsNull()) (*value)[child->ValueStr()] = member;
    }
    return;
  }
  const TiXmlNode* first = element->FirstChild();
  if (first == nullptr) {
    // An empty element: what an object without members is written as.
    *value = AVConfigValue::s_emptyObject;
    return;
  }
  const char* text = first->ToText() != nullptr ? first->Value() : "";
  if (XmlNumber(text, value)) {
    return;
  } else if (std::string(text) == "true") {
    *value = AVConfigValue(true);
  } else if (std::string(text) == "false") {
    *value = AVConfigValue(false);
  } else {
    *value = AVConfigValue(std::string(text));
  }
}

void ValueToXml(const AVConfigValue& value, TiXmlElement* element, int depth, bool* logged) {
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
      if (CutAt(depth, logged, "AVConfigValueToXml")) break;
      for (const std::string& name : value.GetMembers()) {
        if (!value.IsMember(name)) continue;
        AVConfigValue member = value.GetMember(name);
        if (member.IsNull()) continue;
        auto* child = new TiXmlElement(name.c_str());
        ValueToXml(member, child, depth + 1, logged);
        element->LinkEndChild(child);
      }
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace morvane::av
