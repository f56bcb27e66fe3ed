/*
 * Parses a build date once per call into version text and a packed number; the getters share one
 * date macro, so both forms agree.
 */
#include "av/client/AVSdkVersionInfo.h"

#include <cstdio>
#include <cstring>

#ifndef LANTREL_AVCLIENT_BUILD_DATE
#define LANTREL_AVCLIENT_BUILD_DATE __DATE__
#endif

namespace morvane::av {

namespace {
constexpr int kMajor = 1, kMinor = 9, kPatch = 5;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

AVSdkVersionValue SdkVersionFromBuildDate(const std::string& buildDate) {
  int build = 0;
  char month[4] = {};
  int day = 0, year = 0;
  // The year only has to parse; %d skips padding, so "Sep  4 2017" gives 904.
  if (std::sscanf(buildDate.c_str(), "%3s %d %d", month, &day, &year) == 3 && day >= 1 &&
      day <= 31) {
    for (int i = 0; i < 12; ++i) {
      if (std::strcmp(month, kMonths[i]) == 0) build = (i + 1) * 100 + day;
    }
  }
  AVSdkVersionValue v;
  char text[64];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d.%s", kMajor, kMinor, kPatch, build, "Local");
  v.text = text;
  // Minor and patch get four bits each, so neither may exceed 15; the build peaks at 1231.
  v.number = (static_cast<std::uint32_t>(kMajor) << 24) | (kMinor << 20) | (kPatch << 16) |
             static_cast<std::uint32_t>(build);
  return v;
}

std::string GetSDKVersionString() {
  return SdkVersionFromBuildDate(LANTREL_AVCLIENT_BUILD_DATE).text;
}

std::uint32_t GetSDKVersionNumber() {
  return SdkVersionFromBuildDate(LANTREL_AVCLIENT_BUILD_DATE).number;
}

std::string AVSdkVersionService::GetSDKVersionString() {
  // Qualified because the bare name would find this method and recurse.
  return morvane::av::GetSDKVersionString();
}

}  // namespace morvane::av
