#pragma once
// The SDK's version: 1.9.5 and a build number made of the build date's month and day ("Sep 14
// 2017" → 914), written "%d.%d.%d.%d.%s" with the build word "Local" ("1.9.5.914.Local") and
// packed major << 24 | minor << 20 | patch << 16 | build (0x01950392).
//
// Thread safety: any thread (constants).

#include <cstdint>
#include <string>

#include "av/client/Proxy/AVServices.h"

namespace morvane::av {

struct AVSdkVersionValue {
  std::string text;
  std::uint32_t number = 0;
};

// From a build date "Mmm dd yyyy"; an unreadable date gives build 0.
AVSdkVersionValue SdkVersionFromBuildDate(const std::string& buildDate);
// This build's.
std::string GetSDKVersionString();
std::uint32_t GetSDKVersionNumber();

// The `AVSdkVersion` service start-up registers.
class AVSdkVersionService : public AVSdkVersion {
 public:
  std::string GetSDKVersionString() override;
};

}  // namespace morvane::av
