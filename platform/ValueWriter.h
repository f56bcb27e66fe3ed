#pragma once
// platform::Value as JSON text for peers and files that read what the JSON library writes in its
// compact form (the archive form, `Value::toJson`, is for the project's own files). Kept apart
// from Value.h, which much of the tree includes.
//
// No white space; members in key order (bytewise). Characters outside ASCII are escaped
// (\uXXXX, a pair beyond the basic plane), doubles keep 17 significant digits, a NaN is written
// as null and an infinity as 1e+9999 (-1e+9999); bytes as in the archive form. No line feed at
// the end.
//
// Thread safety: reentrant.

#include <string>

#include "platform/Value.h"

namespace platform {

std::string toPlainJson(const Value& value);

}  // namespace platform
