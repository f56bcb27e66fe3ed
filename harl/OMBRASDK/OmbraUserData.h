#pragma once
// The user-data report ("ombra.userdata"): the user's platform, sent once per process before
// the first request other than a status registration.

#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace harl {

struct OmbraUserDataInputs {
  std::string appVersion;         // omitted when empty
  std::int32_t networkType = -1;  // 0 none, 1 Wi-Fi, 2 other, -1 unknown
  std::string osVersion;
  std::string device;
  std::string imei;  // omitted when empty
};

// The platform's values: the build's short version, /etc/os-release VERSION_ID, uname machine.
OmbraUserDataInputs CurrentUserDataInputs(std::int32_t networkType, const std::string& imei);

// A body framed with its 4-byte big-endian total length (message + 4), as every ombra body is.
platform::Bytes FrameOmbraBody(const std::string& message);

// The serialised record, framed.
platform::Bytes BuildOmbraUserDataBody(const OmbraUserDataInputs& in);

inline constexpr char kOmbraSdkVersion[] = "1.4.2";
inline constexpr int kOmbraSdkBuild = 106373;

}  // namespace harl
