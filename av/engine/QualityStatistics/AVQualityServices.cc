// Built outside the unity batches: the object API's context parts header and the engine's node
// record header both name their service "AVNodeRecord".
#include <memory>

#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

class TwoSecondReportService final : public AVTwoSecondReport {
 public:
  void SetDir(const std::string& dir) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->StartWithParam(dir);
    report->Release();
  }
  void SetReportMode(std::int32_t mode) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->SetReportLevel(mode);
    report->Release();
  }
};

class QualityStatisticsService final : public AVQualityStatistics {
 public:
  void SetReportMode(std::int32_t mode) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->SetReportLevel(mode);
    stats->Release();
  }
  void SetAppVersion(const std::string& version) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->SetAppVersion(version);
    stats->Release();
  }
};

}  // namespace

void RegisterAVQualityServices() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVTwoSecondReport>(kAVTwoSecondReportName)) {
    registry.put<AVTwoSecondReport>(kAVTwoSecondReportName,
                                    std::make_shared<TwoSecondReportService>());
  }
  if (!registry.get<AVQualityStatistics>(kAVQualityStatisticsName)) {
    registry.put<AVQualityStatistics>(kAVQualityStatisticsName,
                                      std::make_shared<QualityStatisticsService>());
  }
}

}  // namespace morvane::av
