// Lookups of the neighbours the audio and video logics reach through the component registry.

#include <cstdint>
#include <memory>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// The report as this thread last found it in the registry, with the registry's generation of
// that lookup. While the generation stays the same the entry is the same, so the weak reference
// (or the report's absence) answers without the registry's lock and name search: the receive
// path asks with every packet. Weak, so a report taken out of the registry goes when its last
// user lets go, as without this.
template <typename I>
std::shared_ptr<I> KeptQualityReport() {
  struct Kept {
    std::uint64_t generation = ~std::uint64_t{0};  // none yet
    std::weak_ptr<I> report;
  };
  thread_local Kept kept;
  auto& registry = platform::ComponentRegistry::instance();
  // Read before the lookup: a change racing it leaves a newer generation behind, so the next
  // call looks up again.
  const std::uint64_t generation = registry.generation();
  if (kept.generation == generation) return kept.report.lock();
  std::shared_ptr<I> found = registry.get<I>(kAVQualityReportName);
  kept.report = found;
  kept.generation = generation;
  return found;
}

}  // namespace

std::shared_ptr<IAVReportCallback> GetAVQualityReport() {
  return KeptQualityReport<IAVReportCallback>();
}

std::shared_ptr<IAVRoomQualityReport> GetAVRoomQualityReport() {
  return KeptQualityReport<IAVRoomQualityReport>();
}

bool CreateMultiMediaEngine(const std::u16string& dataDir, IMultiMediaEngine** out,
                            std::uint32_t audioCategory, bool degreeFixed, bool subVideo,
                            std::int32_t bgmMode) {
  if (out == nullptr) return false;
  *out = nullptr;
  auto factory = platform::ComponentRegistry::instance().get<IMultiMediaEngineFactory>(
      kMultiMediaEngineFactoryName);
  if (!factory) return false;
  *out = factory->Create(dataDir, audioCategory, degreeFixed, subVideo, bgmMode);
  return *out != nullptr;
}

IVideoQosStrategy* CreateVideoQosStrategy(VideoQosKind kind) {
  auto factory = platform::ComponentRegistry::instance().get<IVideoQosStrategyFactory>(
      kVideoQosStrategyFactoryName);
  return factory ? factory->Create(kind) : nullptr;
}

}  // namespace morvane::av
