// Built outside the unity batches: the object API's context parts header and the engine's node
// record header both name their service "AVNodeRecord".
#include <functional>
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
  void SaveData() override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    report->SaveData();
    report->Release();
  }
  // The report keeps the record's address (this service lives as long as the process's
  // registry entry) and makes its encode buffer: dumps start from here.
  void SetAppInfo(std::uint64_t tinyId) override {
    TwoSecondReport* report = nullptr;
    if (!TwoSecondReport::GetInstance(&report)) return;
    m_tinyId = tinyId;
    report->SetAppInfo(&m_tinyId);
    report->OnAppInfoSet();
    report->Release();
  }

 private:
  std::uint64_t m_tinyId = 0;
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
  // The context's figures of a room stay (BasicInfo and ConnectInfo fields of the report).
  void InitAppInfo(const std::string& appIdAt3rd, const std::string& identifier,
                   std::uint64_t tinyId, std::uint32_t sdkAppId) override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->Reset();
    stats->Modify([&](tagQualityStatRecord& r) {
      r.basic.strAppIdAt3rd = appIdAt3rd;
      r.basic.strIdentifier = identifier;
      r.basic.ddwTinyId = tinyId;
      r.basic.dwValue14 = 7;  // business type
      r.basic.dwValue15 = 6;  // relation type
      r.basic.dwSdkAppId = sdkAppId;
      r.connect.u32[4] = 1;
    });
    stats->Release();
  }
  void SetConnectedMark(std::uint32_t mark) override {
    Write([mark](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnConnected] = mark;
    });
  }
  void SetEnterTime(std::uint32_t seconds) override {
    Write([seconds](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnEnterRoomTime] = seconds;
    });
  }
  void SetExitTime(std::uint32_t seconds) override {
    Write([seconds](tagQualityStatRecord& r) {
      r.connect.u32[tagQualityStatRecord::kConnExitRoomTime] = seconds;
    });
  }
  void SetExitDuration(std::uint32_t ms) override {
    Write(
        [ms](tagQualityStatRecord& r) { r.connect.u32[tagQualityStatRecord::kConnInRoomMs] = ms; });
  }
  void SetSdkVersion(std::uint32_t packed) override {
    Write([packed](tagQualityStatRecord& r) { r.basic.dwSdkVersion = packed; });
  }
  void Report() override {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->DoReport();
    stats->Release();
  }

 private:
  static void Write(const std::function<void(tagQualityStatRecord&)>& writer) {
    AVGQualityStatistics* stats = nullptr;
    if (!AVGQualityStatistics::GetInstance(&stats)) return;
    stats->Modify(writer);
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
