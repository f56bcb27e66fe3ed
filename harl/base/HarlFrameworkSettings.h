#pragma once
// Process-wide framework settings: the framework file path (the base of the data folder, set by
// the access layer) and the sixteen framework switches (all 0 unless a host sets them;
// switches 1 to 3 are 64-bit, the others 32-bit).
//
// Thread safety: any thread.

#include <cstdint>
#include <string>

namespace harl {

void SetHarlFilePath(const std::string& path);
std::string HarlFilePath();

constexpr int kFrameworkSwitchCount = 16;
// `index` 1..16; other indices are ignored (set) or read as 0.
void SetFrameworkSwitch(int index, std::int64_t value);
std::int64_t FrameworkSwitch(int index);

}  // namespace harl
