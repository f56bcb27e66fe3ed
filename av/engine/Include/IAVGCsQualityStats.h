#pragma once
// The process-wide quality statistics as the room network processor writes them: the interface
// server's address, the send mode, the local address (once) and the last non-zero server result.
// The statistics object registers itself under `kAVGCsQualityStatsName` as this interface
// (platform/ComponentRegistry.h); with none registered the processor logs
// "AVGQualityStatistics::GetInstance fialed" and skips the figure.
//
// Thread safety: called from the processor's network thread and the main thread; the
// implementation guards its own fields.

#include <cstdint>
#include <memory>

namespace morvane::av {

inline constexpr const char* kAVGCsQualityStatsName = "AVGQualityStatistics";

class IAVGCsQualityStats {
 public:
  virtual ~IAVGCsQualityStats() = default;
  // IPv4 as the channel takes it (network order), port in host order.
  virtual void SetServerAddr(std::uint32_t ip, std::uint16_t port) = 0;
  // 1 without a UDT sender, 3 with one.
  virtual void SetSendMode(std::uint32_t mode) = 0;
  virtual bool HasLocalAddr() = 0;
  virtual void SetLocalAddr(std::uint32_t ip, std::uint16_t port) = 0;
  virtual void SetLastResultCode(std::int32_t code) = 0;
};

// The registered statistics, or null.
std::shared_ptr<IAVGCsQualityStats> GetAVGCsQualityStats();

}  // namespace morvane::av
