#pragma once
// The render part of the quality statistics: the remote video devices measure first frames,
// render gaps and stalls into it; the engine's quality statistics read and reset it around a
// room stay's report. The object API's device layer registers the one instance under
// `kAVDeviceQualityStatisticsName`.
//
// Thread safety: the record only under `GetLock()`; the engine's statistics are never held
// while it is.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::av {

struct AVRenderGapHistogram {
  std::uint32_t counts[8] = {};
  std::uint32_t total = 0;
  std::uint32_t bounds[7] = {40, 80, 120, 200, 300, 500, 1000};
};
struct AVRenderFirstFrame {
  std::string identifier;
  std::int64_t value = 0;  // a start time in ms until the first frame makes it the delay
  std::int32_t type = 0;
};
struct AVRenderEntry {
  std::uint64_t tinyId = 0;
  std::string identifier;
  std::int64_t lastRenderMs = 0;
  std::int32_t type = 0;
  bool counting = true;
};
struct AVRenderStatistics {
  AVRenderFirstFrame firstFrames[2];
  std::vector<AVRenderEntry> entries;
  std::int32_t memberFirstFrameDelay = 0;
  std::int32_t overallFirstFrameDelay = 0;
  AVRenderGapHistogram cameraGaps;
  AVRenderGapHistogram subGaps;
  std::int64_t cameraStallMs = 0;
  std::int64_t subStallMs = 0;
  // By stream kind (2, 3, 7): tiny id → frame value and tiny id → last render tick.
  std::map<std::int32_t, std::map<std::uint64_t, std::int32_t>> frameValues;
  std::map<std::int32_t, std::map<std::uint64_t, std::int64_t>> lastRenderTicks;
};

inline constexpr char kAVDeviceQualityStatisticsName[] = "AVGQualityStatistics";
class AVDeviceQualityStatistics {
 public:
  virtual ~AVDeviceQualityStatistics() = default;
  virtual std::mutex& GetLock() = 0;
  // Guarded by `GetLock()`.
  virtual AVRenderStatistics& Render() = 0;
  // Kinds 1 to 4 store the value; 5 and 6 count calls.
  virtual void SetFeatureState(std::int32_t kind, std::int32_t value) = 0;
  // Wall-clock milliseconds of the last local capture (0 clears).
  virtual void SetLastCaptureTime(std::int64_t ms) = 0;
};

// The registered render statistics, or null.
std::shared_ptr<AVDeviceQualityStatistics> GetAVDeviceQualityStatistics();

}  // namespace morvane::av
