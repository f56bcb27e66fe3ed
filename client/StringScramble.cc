/*
 * Turns bytes into letter pairs and back with a running state that both directions advance in the
 * same way. The String functions load the constants from the settings and call the str_ functions,
 * and the checked variant also tests the decoded bytes for UTF-8. Text only decodes correctly with
 * the constants it was scrambled with.
 */
#include "client/StringScramble.h"

#include <cstring>

#include "client/ClientSettings.h"
#include "platform/Settings.h"
#include "platform/Utf8.h"

namespace lantrel {

namespace {

std::uint8_t keyByte(std::uint64_t state) { return static_cast<std::uint8_t>(state >> 8); }

std::uint64_t advance(std::uint64_t state, std::uint8_t c, const ScrambleConstants& k) {
  return (c + state) * k.multiplier + k.addend;
}

}  // namespace

ScrambleConstants ScrambleConstants::fromSettings() {
  // The settings are registered before they are read below.
  registerClientSettings();
  ScrambleConstants k;
  k.seed = static_cast<std::uint64_t>(platform::Settings::getInt(kSettingScrambleSeed));
  k.multiplier = static_cast<std::uint64_t>(platform::Settings::getInt(kSettingScrambleMultiplier));
  k.addend = static_cast<std::uint64_t>(platform::Settings::getInt(kSettingScrambleAddend));
  return k;
}

std::string str_scramble(const char* text, const ScrambleConstants& k) {
  if (text == nullptr) return std::string();
  const std::size_t n = std::strlen(text);
  std::string out;
  out.reserve(2 * n);
  std::uint64_t state = k.seed;
  for (std::size_t i = 0; i < n; ++i) {
    // With a state of 0x1234 the key byte is 0x12, so "A" (0x41) becomes 0x53 = 83, written as
    // "DF" because 83 = 3 * 26 + 5.
    const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ keyByte(state));
    state = advance(state, c, k);
    out.push_back(static_cast<char>('A' + c / 26));
    out.push_back(static_cast<char>('A' + c % 26));
  }
  return out;
}

std::string str_unscramble(const char* letters, const ScrambleConstants& k) {
  if (letters == nullptr) return std::string();
  const std::size_t n = std::strlen(letters) / 2;
  std::string out;
  out.reserve(n);
  std::uint64_t state = k.seed;
  for (std::size_t i = 0; i < n; ++i) {
    // Any byte values go through the formula; unsigned arithmetic keeps it defined.
    const unsigned hi = static_cast<unsigned char>(letters[2 * i]) - unsigned{'A'};
    const unsigned lo = static_cast<unsigned char>(letters[2 * i + 1]) - unsigned{'A'};
    const auto c = static_cast<std::uint8_t>(hi * 26u + lo);
    out.push_back(static_cast<char>(c ^ keyByte(state)));
    // The state takes c, the scrambled byte, and not the decoded one; otherwise it would drift
    // from the scrambling side after the first byte.
    state = advance(state, c, k);
  }
  return out;
}

namespace String {

std::string scramble(const std::string& text) {
  if (text.empty()) return std::string();
  return str_scramble(text.c_str(), ScrambleConstants::fromSettings());
}

std::string unscramble(const std::string& text) {
  // Invalid bytes and a truly empty text look the same here; callers that must tell them apart
  // need unscrambleChecked.
  return unscrambleChecked(text).value_or(std::string());
}

std::optional<std::string> unscrambleChecked(const std::string& text) {
  if (text.empty()) return std::string();
  std::string bytes = str_unscramble(text.c_str(), ScrambleConstants::fromSettings());
  const std::size_t zero = bytes.find('\0');
  // The cut comes before the UTF-8 check, so bytes after the first zero cannot make the result
  // invalid.
  if (zero != std::string::npos) bytes.resize(zero);
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace String

}  // namespace lantrel
