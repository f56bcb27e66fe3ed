#pragma once
// The AV node record as the room engine reaches it: milestones recorded as (path, point) pairs
// of the quality reports. The SDK's node record registers itself under `kAVNodeRecordName`
// (platform/ComponentRegistry.h); with none registered, points are not recorded.

#include <cstdint>
#include <memory>

namespace morvane::av {

inline constexpr const char* kAVNodeRecordName = "AVNodeRecord";

class IAVNodeRecord {
 public:
  virtual ~IAVNodeRecord() = default;
  // Values 0, 0: now.
  virtual void RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t value1,
                              std::uint64_t value2) = 0;
  virtual void ResetNodeInfo(std::uint32_t path) = 0;
};

// The registered node record, or null.
std::shared_ptr<IAVNodeRecord> GetAVNodeRecord();

}  // namespace morvane::av
