#pragma once
// The log tag and text conversions the HTTP client's files share.

#include <string>

#include "avbase/common/xputil.h"

namespace morvane::av::xphttp {

inline constexpr const char* kHttpLogTag = "xphttp";
using ull = unsigned long long;

inline std::string toU8(const xp::strutf16& s) { return std::string(xp::strutf8(s).c_str()); }
inline std::string toU8(const xp::strutf8& s) { return std::string(s.c_str(), s.length()); }
inline std::string toU8(const char16_t* s) {
  return s == nullptr ? std::string() : toU8(xp::strutf16(s));
}

}  // namespace morvane::av::xphttp
