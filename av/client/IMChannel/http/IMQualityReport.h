#pragma once
// The quality-report request the HTTPS channel sends as "AVQualityReportSvc.C2S": the record the
// messaging relay sends for the same service (sdk app id, tiny id, time, a random number new for
// every request, the fixed description: device type 2 with four empty texts, system type 2 with
// an empty version, network type 5; the report's type and bytes), serialised.
//
// Thread safety: reentrant.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::av {

// False when the record cannot be serialised.
bool BuildIMQualityReport(const std::vector<std::uint8_t>& report, std::uint32_t type,
                          std::uint32_t sdkAppId, std::uint64_t tinyId, std::uint32_t timeSeconds,
                          std::string* out);

// Replaces the random number source (null: the default generator).
void SetIMQualityReportRandomForTesting(std::function<std::uint32_t()> random);

}  // namespace morvane::av
