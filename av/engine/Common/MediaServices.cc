// Lookups of the neighbours the audio and video logics reach through the component registry.

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::shared_ptr<IAVReportCallback> GetAVQualityReport() {
  return platform::ComponentRegistry::instance().get<IAVReportCallback>(kAVQualityReportName);
}

std::shared_ptr<IAVRoomQualityReport> GetAVRoomQualityReport() {
  return platform::ComponentRegistry::instance().get<IAVRoomQualityReport>(kAVQualityReportName);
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
