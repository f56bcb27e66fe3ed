#pragma once
// Strict reading of decimal integer texts, as the room record needs for room numbers and the
// camera permission: an optional "+" or "-", then one or more ASCII digits, nothing else (no
// blanks, no "0x"), and the value within the target type's range. Anything else does not read.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lantrel {

std::optional<std::int32_t> parseDecimalInt32(std::string_view text);
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);

}  // namespace lantrel
