#pragma once
// Conversions between configuration value trees and JSON (`platform::Value`, read by the plain
// reader for outside text: configuration from the server, the application and files).
//
// JSON → tree, tests in order: an integral number (signed, unsigned below 2^63, or a real with
// no fraction inside the signed 64-bit range) → int32 (left out, with a line, outside int32);
// another real → double; boolean; string; object → members converted recursively, null results
// skipped; a non-empty array → members "index%d" (null elements skipped); null or [] → the target
// is left untouched.
// Tree → JSON: bool, string, int32 (signed), double (real); an object's non-null members in key
// order, recursively (index-named members stay an object; an object without members is {});
// null → the target is left untouched.
// XML element → tree: with child elements, one member per child tag (a later one replaces an
// earlier one), recursively; an empty element → an empty object; otherwise the element's text:
// leading digits → int32 ("12abc" → 12; blank → 0) unless a fraction or an exponent follows
// them, then double ("1.500000" → 1.5; also "nan", "inf"), else exact "true"/"false" → bool,
// else the string.
// Tree → XML: int32 "%d", double "%lf", "true"/"false", the string as text children; an
// object's non-null members as child elements named by the member; null → nothing.
// Every conversion keeps 64 levels of nesting: a deeper container becomes an empty object (one
// line per conversion).
//
// Thread safety: reentrant.

#include <string>

class TiXmlElement;

namespace platform {
class Value;
}

namespace morvane::av {

class AVConfigValue;

// Parses JSON text from outside; false, never an exception, for text that is not plain JSON (also
// comments and trailing text), not UTF-8, or nested deeper than `platform::Value::kMaxJsonDepth`.
bool ParseConfigJson(const std::string& text, platform::Value* out);
void JsonToAVConfigValue(const platform::Value& json, AVConfigValue* value);
void AVConfigValueToJson(const AVConfigValue& value, platform::Value* json);
// The tree as the compact text peers and the configuration file read (`platform::toPlainJson`),
// with a line feed at the end.
std::string AVConfigValueToJsonText(const AVConfigValue& value);
void XmlToAVConfigValue(const TiXmlElement* element, AVConfigValue* value);
void AVConfigValueToXml(const AVConfigValue& value, TiXmlElement* element);

}  // namespace morvane::av
