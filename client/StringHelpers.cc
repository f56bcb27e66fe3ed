/*
 * Cuts UTF-8 text by character and reads colours from hexadecimal digits. characterStarts finds
 * the character boundaries, which both the counting and the cutting use; colorWithHexString cuts
 * out three two-character parts and passes them to scanHex.
 */
#include "client/StringHelpers.h"

#include <vector>

namespace lantrel {

namespace {

// Byte offsets where each character starts, plus the text's end.
std::vector<std::size_t> characterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    starts.push_back(i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // Bytes that cannot lead a valid sequence, such as 0xC0, 0xC1 or a stray continuation byte,
    // keep length 1.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    }
    bool valid = i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    i += valid ? len : 1;
  }
  // The end offset lets the last character be cut like the others and makes the count one less
  // than the vector's size; an empty text gives {0}, so 0 characters.
  starts.push_back(n);
  return starts;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned scanHex(const std::string& part) {
  std::size_t i = 0;
  while (i < part.size() && isBlank(part[i])) ++i;
  // The prefix is skipped only when a digit follows it; a bare "0x" reads as 0, stopping at the
  // "x".
  if (i + 2 < part.size() && part[i] == '0' && (part[i + 1] == 'x' || part[i + 1] == 'X') &&
      hexDigit(part[i + 2]) >= 0) {
    i += 2;
  }
  unsigned value = 0;
  for (; i < part.size() && hexDigit(part[i]) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(hexDigit(part[i]));
  }
  return value;
}

}  // namespace

namespace String {

std::size_t characterCount(const std::string& text) { return characterStarts(text).size() - 1; }

std::string subStringWithStart(const std::string& text, std::size_t start, std::size_t length) {
  const std::vector<std::size_t> starts = characterStarts(text);
  const std::size_t count = starts.size() - 1;
  // Comparing with count - start avoids the overflow that start + length could have for huge
  // arguments.
  if (start > count || length > count - start) return std::string();
  return text.substr(starts[start], starts[start + length] - starts[start]);
}

}  // namespace String

Color colorWithHexString(const std::string& text) {
  Color color;
  // "ff" gives 255 / 255 = 1.0 and "80" gives 128 / 255, about 0.502.
  color.red = scanHex(String::subStringWithStart(text, 0, 2)) / 255.0;
  color.green = scanHex(String::subStringWithStart(text, 2, 2)) / 255.0;
  color.blue = scanHex(String::subStringWithStart(text, 4, 2)) / 255.0;
  return color;
}

}  // namespace lantrel
