#pragma once
// The facade's data-report API. The facade itself sends only daily-active-user reports (id,
// code, text, SDK id 10, the facade version and the application ext info). The reports go to
// one engine entry the data-report service installs; until one is installed a report is dropped
// with a debug line in the facade log.
//
// Threads: any.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kivra {

struct KivraDAUReport {
  int32_t reportId = 0;
  int32_t errCode = 0;
  std::string errInfo;
  int32_t sdkId = 0;
  std::string sdkVersion;
  // False for the form without a dictionary (the report's "ext" is then an empty text); true
  // with `extInfo` none for a nil dictionary (the report then has no "ext").
  bool withExtInfo = false;
  std::optional<std::map<std::string, std::string>> extInfo;
};

class KivraDRApi {
 public:
  using Engine = std::function<void(const KivraDAUReport& report)>;

  static void kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                             int32_t sdkId, const std::string& sdkVersion);
  static void kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                             int32_t sdkId, const std::string& sdkVersion,
                             const std::optional<std::map<std::string, std::string>>& extInfo);

  // Installs (null removes) the engine entry the reports go to.
  static void setDAUEngine(Engine engine);
};

}  // namespace kivra
