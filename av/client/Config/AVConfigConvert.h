#pragma once
// Conversions between configuration value trees and JsonCpp values.
//
// JSON → tree, tests in order: an integral number (signed, unsigned below 2^63, or a real with
// no fraction inside the signed 64-bit range) → int32 of its low 32 bits; another real →
// double; boolean; string; object → members converted recursively, null results skipped; a
// non-empty array → members "index%d" (null elements skipped); null or [] → the target is left
// untouched.
// Tree → JSON: bool, string, int32 (signed), double (real); an object's non-null members in key
// order, recursively (index-named members stay an object); null → the target is left untouched.
//
// Thread safety: reentrant.

namespace Json {
class Value;
}

namespace morvane::av {

class AVConfigValue;

void JsonToAVConfigValue(const Json::Value& json, AVConfigValue* value);
void AVConfigValueToJson(const AVConfigValue& value, Json::Value* json);

}  // namespace morvane::av
