#include "platform/StringFormat.h"

#include <cstdio>

namespace platform {
namespace {

constexpr size_t kFirstPass = 1024;

// Formats into `*out`; returns the full length the text needs, or -1 on a format error.
// `*out` holds the text cut at `maxLen` (0 = no cap).
long formatInto(std::string* out, size_t maxLen, const char* fmt, va_list args) {
  char buf[kFirstPass];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  out->clear();
  if (n < 0) return -1;
  const size_t need = static_cast<size_t>(n);
  const size_t keep = maxLen == 0 || need <= maxLen ? need : maxLen;
  if (keep < sizeof buf) {  // the first pass already holds what we keep
    out->assign(buf, keep);
    return n;
  }
  // Second pass into a buffer of exactly the kept size (plus the terminator vsnprintf writes).
  out->resize(keep + 1);
  va_copy(copy, args);
  const int m = std::vsnprintf(out->data(), keep + 1, fmt, copy);
  va_end(copy);
  if (m < 0) {
    out->clear();
    return -1;
  }
  out->resize(keep);
  return n;
}

}  // namespace

std::string stringFormatV(size_t maxLen, const char* fmt, va_list args) {
  std::string out;
  formatInto(&out, maxLen, fmt, args);
  return out;
}

std::string stringFormat(size_t maxLen, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = stringFormatV(maxLen, fmt, args);
  va_end(args);
  return out;
}

bool stringFormatExactV(std::string* out, size_t maxLen, const char* fmt, va_list args) {
  const long n = formatInto(out, maxLen, fmt, args);
  if (n < 0 || (maxLen != 0 && static_cast<size_t>(n) > maxLen)) {
    out->clear();
    return false;
  }
  return true;
}

bool stringFormatExact(std::string* out, size_t maxLen, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const bool ok = stringFormatExactV(out, maxLen, fmt, args);
  va_end(args);
  return ok;
}

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string asciiTrim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace platform
