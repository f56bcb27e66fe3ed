#pragma once
// The AV SDK's quality report as the media engines take it: the process-wide report registers
// itself under `kAVQualityReportName` (platform/ComponentRegistry.h); without one the engines get
// none.

#include <memory>

#include "MediaEngine/include/IAVReportCallback.h"

namespace morvane::av {

// The registered report, or null.
std::shared_ptr<IAVReportCallback> GetAVQualityReport();

}  // namespace morvane::av
