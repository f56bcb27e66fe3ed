#pragma once
// printf-style formatting into std::string, with an optional length cap.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// `maxLen` 0 means no cap (the text is formatted exactly, however long). Otherwise the result
// holds at most `maxLen` bytes, cut at the cap.
std::string stringFormat(size_t maxLen, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string stringFormatV(size_t maxLen, const char* fmt, va_list args);

}  // namespace platform
