#pragma once
// The AV SDK's quality report as the media engines take it (`IAVReportCallback`). The report
// registers itself under `kAVQualityReportName` (platform/ComponentRegistry.h); without one the
// engines get none.

#include <memory>

namespace morvane::av {

inline constexpr const char* kAVQualityReportName = "AVQualityReport";

class IAVReportCallback {
 public:
  virtual ~IAVReportCallback() = default;
};

// The registered report, or null.
std::shared_ptr<IAVReportCallback> GetAVQualityReport();

}  // namespace morvane::av
