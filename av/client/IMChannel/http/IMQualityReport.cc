#include "av/client/IMChannel/http/IMQualityReport.h"

#include <mutex>
#include <random>

#include "proto/orlet/quality_report.pb.h"

namespace morvane::av {

namespace {

namespace im_qr = morvane::im::quality::report;

std::mutex& ReportRandomLock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: reports are built on worker threads up to the exit.
std::function<std::uint32_t()>& ReportRandomSource() {
  static auto* const source = new std::function<std::uint32_t()>;
  return *source;
}

std::uint32_t ReportRandom() {
  {
    std::lock_guard<std::mutex> g(ReportRandomLock());
    if (ReportRandomSource()) return ReportRandomSource()();
  }
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

}  // namespace

void SetIMQualityReportRandomForTesting(std::function<std::uint32_t()> random) {
  std::lock_guard<std::mutex> g(ReportRandomLock());
  ReportRandomSource() = std::move(random);
}

bool BuildIMQualityReport(const std::vector<std::uint8_t>& report, std::uint32_t type,
                          std::uint32_t sdkAppId, std::uint64_t tinyId, std::uint32_t timeSeconds,
                          std::string* out) {
  if (out == nullptr) return false;
  im_qr::ReqBody body;
  body.set_sdkappid(sdkAppId);
  body.set_tinyid(tinyId);
  body.set_report_time(timeSeconds);
  body.set_report_seq(ReportRandom());
  im_qr::CommonInfo* info = body.mutable_common_info();
  im_qr::DeviceInfo* device = info->mutable_device();
  device->set_device_type(im_qr::DEVICE_TYPE_PHONE);
  device->set_manufacturer(std::string());
  device->set_device_model(std::string());
  device->set_device_extra(std::string());
  device->set_machine_arch(std::string());
  info->mutable_system()->set_os_type(im_qr::SYSTEM_TYPE_2);
  info->mutable_system()->set_os_version(std::string());
  info->mutable_network()->set_network_type(im_qr::NETWORK_TYPE_5);
  body.mutable_report_content()->set_report_type(type);
  body.mutable_report_content()->set_report_data(std::string(report.begin(), report.end()));
  return body.SerializeToString(out);
}

}  // namespace morvane::av
