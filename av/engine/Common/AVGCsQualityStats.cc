#include "av/engine/Include/IAVGCsQualityStats.h"

#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::shared_ptr<IAVGCsQualityStats> GetAVGCsQualityStats() {
  return platform::ComponentRegistry::instance().get<IAVGCsQualityStats>(kAVGCsQualityStatsName);
}

}  // namespace morvane::av
