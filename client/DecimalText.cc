#include "client/DecimalText.h"

#include <limits>

namespace lantrel {

namespace {

// Reads into a magnitude bounded by `limit` (the largest magnitude the sign allows).
std::optional<std::uint64_t> readMagnitude(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

template <class Int>
std::optional<Int> parseSigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  const std::uint64_t limit = negative ? maxPositive + 1 : maxPositive;
  const auto magnitude = readMagnitude(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<Int>(*magnitude);
  if (*magnitude == maxPositive + 1) return std::numeric_limits<Int>::min();
  return static_cast<Int>(-static_cast<Int>(*magnitude));
}

}  // namespace

std::optional<std::int32_t> parseDecimalInt32(std::string_view text) {
  return parseSigned<std::int32_t>(text);
}

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
  return parseSigned<std::int64_t>(text);
}

}  // namespace lantrel
