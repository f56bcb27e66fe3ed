#pragma once
// Small text helpers the live window controller's files share (not for other users).

#include <algorithm>
#include <cstdint>
#include <string>

namespace lantrel::live_window {

inline bool hasPrefix(const std::string& text, const char* lead) {
  return text.rfind(lead, 0) == 0;
}

inline std::string after(const std::string& text, const char* lead) {
  return text.substr(std::string(lead).size());
}

inline bool onlySpaces(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

inline bool isHexText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A facade failure whose answer changes nothing here.
inline void ignoreFailure(const std::string&, std::int32_t, const std::string&) {}

}  // namespace lantrel::live_window
