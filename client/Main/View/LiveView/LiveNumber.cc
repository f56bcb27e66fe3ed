/*
 * Reads, writes and splits the numbers and fields of live command texts, with the same result in
 * any system locale.
 */
#include "client/Main/View/LiveView/LiveNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>

namespace lantrel {

namespace {

locale_t cLocale() {
  // Created once and kept for the life of the process; it makes "." the decimal point whatever
  // locale the program has set.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::optional<float> readLiveNumber(std::string_view field) {
  if (field.empty()) return std::nullopt;
  for (unsigned char c : field) {
    // `strtof_l` would skip leading blanks, so they are refused here.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  const std::string text(field);
  char* end = nullptr;
  const float value = strtof_l(text.c_str(), &end, cLocale());
  // The first test refuses trailing text such as "12px", the second "inf", "nan" and overflow such
  // as "1e39".
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string writeLiveNumber(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, result.ptr);
  // Whole numbers gain a decimal part, so 5 is written "5.0"; "1e+20", "inf" and "nan" are left
  // alone.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// For a size of 800 this accepts -800 to 1600, ends included; NaN fails.
bool withinBoardBound(double value, double size) { return value >= -size && value <= 2 * size; }

std::vector<std::string> splitLiveText(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  // Empty text gives no pieces, but "a||" gives three, the last two empty.
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

}  // namespace lantrel
