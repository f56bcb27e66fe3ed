#pragma once
// printf-style formatting into std::string, with an optional length cap.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// `maxLen` 0 means no cap (the text is formatted exactly, however long). Otherwise the result
// holds at most `maxLen` bytes, cut at the cap. A text up to 1023 bytes is formatted in one pass;
// a longer one in exactly one more, into a buffer of its exact size. A format that fails (an
// encoding error) gives "".
//
// Thread safety: any thread.
std::string stringFormat(size_t maxLen, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string stringFormatV(size_t maxLen, const char* fmt, va_list args);

// For callers that replace an over-long or unformattable text with a message of their own:
// false when the format fails (an encoding error) or the whole text is longer than `maxLen`
// (0 = no cap); `*out` is then empty. Otherwise `*out` is the whole text.
bool stringFormatExact(std::string* out, size_t maxLen, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool stringFormatExactV(std::string* out, size_t maxLen, const char* fmt, va_list args);

// ASCII letters in lower case; every other byte (UTF-8 included) unchanged. For protocol names
// (header names, schemes, hosts, setting names) that compare without regard to case.
std::string asciiLower(std::string s);

// `s` without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string asciiTrim(const std::string& s);

}  // namespace platform
