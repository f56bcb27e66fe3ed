#pragma once
// The short day and time texts of the class list, from a class time "yyyy-MM-dd HH:mm:ss":
// characters 0-9 hold the date, 11-15 the hour and minute. Stateless; any thread.

#include <cstdint>
#include <string>

namespace lantrel {

// "今天", "明天" or "昨天" when the date is today, tomorrow or yesterday (local time, from
// `nowWallMs`, milliseconds since the Unix epoch; tested in that order); otherwise "MM-dd";
// the empty text for a text shorter than 10 characters.
std::string dayTextWithDate(const std::string& text, std::int64_t nowWallMs);
// "HH:mm" for a text of more than 15 characters, else the empty text.
std::string timeTextWithDate(const std::string& text);

}  // namespace lantrel
