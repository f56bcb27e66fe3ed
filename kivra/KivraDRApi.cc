#include "kivra/KivraDRApi.h"

#include <mutex>

#include "kivra/KivraLogManager.h"

namespace kivra {

namespace {

std::mutex& dauEngineMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
KivraDRApi::Engine& dauEngine() {
  static auto* engine = new KivraDRApi::Engine;
  return *engine;
}

void sendDAU(const KivraDAUReport& report) {
  KivraDRApi::Engine engine;
  {
    std::lock_guard<std::mutex> lock(dauEngineMutex());
    engine = dauEngine();
  }
  if (engine) {
    engine(report);
    return;
  }
  KivraLogManager::shareInstance().printLog("DEV", 4, "KivraDRApi->kivraReportDAU:",
                                            "no report engine, report dropped",
                                            "reportId:" + std::to_string(report.reportId));
}

}  // namespace

void KivraDRApi::kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                                int32_t sdkId, const std::string& sdkVersion) {
  KivraDAUReport r;
  r.reportId = reportId;
  r.errCode = errCode;
  r.errInfo = errInfo;
  r.sdkId = sdkId;
  r.sdkVersion = sdkVersion;
  sendDAU(r);
}

void KivraDRApi::kivraReportDAU(int32_t reportId, int32_t errCode, const std::string& errInfo,
                                int32_t sdkId, const std::string& sdkVersion,
                                const std::optional<std::map<std::string, std::string>>& extInfo) {
  KivraDAUReport r;
  r.reportId = reportId;
  r.errCode = errCode;
  r.errInfo = errInfo;
  r.sdkId = sdkId;
  r.sdkVersion = sdkVersion;
  r.withExtInfo = true;
  r.extInfo = extInfo;
  sendDAU(r);
}

void KivraDRApi::setDAUEngine(Engine engine) {
  std::lock_guard<std::mutex> lock(dauEngineMutex());
  dauEngine() = std::move(engine);
}

}  // namespace kivra
