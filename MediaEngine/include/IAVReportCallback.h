#pragma once
// The quality report's counters as the media engine sees them (the SDK's report object
// implements it and its start-up registers it; the engine, its video sessions and encoders hold
// it, not owned). Channels and stream indexes:
// 0 main video, 1 small video, 2 sub video (3 the fourth decode channel); kinds and indices as
// the report defines them (4: the stream's on-time).
//
// Thread safety: the report takes its own lock; callers call from their media threads.

#include <cstdint>

namespace morvane::av {

// The name the process-wide report is registered under (platform/ComponentRegistry.h).
inline constexpr const char* kAVQualityReportName = "AVQualityReport";

class IAVReportCallback {
 public:
  virtual ~IAVReportCallback() = default;
  virtual void SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel,
                                    std::int32_t dataType, std::uint32_t value) = 0;
  virtual void SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel, std::int32_t dataType,
                              bool start) = 0;
  virtual void SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel,
                                   std::uint32_t resolutionClass) = 0;
  // A send stream's timer: start (on) or stop (off).
  virtual void SetEncodeTimer(std::uint32_t channel, std::uint32_t index, bool start) = 0;
  virtual void SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                                    std::uint32_t value) = 0;
  // The first picture of the sub video was shown (seconds since the epoch).
  virtual void SetFirstSubVideoTime(std::uint32_t seconds) {}
  // A receive channel's packet status (0 main, 1 small, 2 sub video); the report never lowers it.
  virtual void SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) {}
};

}  // namespace morvane::av
