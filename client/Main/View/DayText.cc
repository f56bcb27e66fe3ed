/*
 * Cuts short texts out of a class time by character position, without parsing it, and names the
 * day by comparing its date with local calendar days.
 */
#include "client/Main/View/DayText.h"

#include <time.h>

#include "client/StringHelpers.h"

namespace lantrel {

namespace {

// A failed conversion gives the empty text, which matches no date because the caller has already
// returned for an empty day.
std::string localDay(std::int64_t wallMs) {
  const time_t seconds = static_cast<time_t>(wallMs / 1000);
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return std::string();
  char text[16];
  if (strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return std::string();
  return text;
}

}  // namespace

std::string dayTextWithDate(const std::string& text, std::int64_t nowWallMs) {
  constexpr std::int64_t kDayMs = 86400 * 1000LL;
  const std::string day = String::subStringWithStart(text, 0, 10);
  if (day.empty()) return std::string();
  if (day == localDay(nowWallMs)) return "今天";
  if (day == localDay(nowWallMs + kDayMs)) return "明天";
  if (day == localDay(nowWallMs - kDayMs)) return "昨天";
  // "2024-05-09 18:30:00" gives "05-09" here and "18:30" in timeTextWithDate.
  return String::subStringWithStart(text, 5, 5);
}

std::string timeTextWithDate(const std::string& text) {
  if (String::characterCount(text) <= 15) return std::string();
  return String::subStringWithStart(text, 11, 5);
}

}  // namespace lantrel
