#include "av/client/IMChannel/http/IMQualityReport.h"

#include <sys/utsname.h>

#include <random>

#include "proto/orlet/quality_report.pb.h"

namespace morvane::av {

namespace {

namespace qr = morvane::im::quality::report;

std::uint32_t ReportSequence() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen()) + 1u;
}

}  // namespace

bool BuildIMQualityReport(const std::vector<std::uint8_t>& report, std::uint32_t type,
                          std::uint32_t sdkAppId, std::uint64_t tinyId, std::uint32_t timeSeconds,
                          std::string* out) {
  if (out == nullptr) return false;
  qr::ReqBody body;
  body.set_sdkappid(sdkAppId);
  body.set_tinyid(tinyId);
  body.set_report_time(timeSeconds);
  body.set_report_seq(ReportSequence());
  qr::CommonInfo* info = body.mutable_common_info();
  struct utsname names {};
  if (uname(&names) == 0) {
    info->mutable_device()->set_machine_arch(names.machine);
    info->mutable_system()->set_os_version(std::string(names.sysname) + " " + names.release);
  }
  info->mutable_system()->set_os_type(qr::SYSTEM_TYPE_2);
  info->mutable_network()->set_network_type(qr::NETWORK_TYPE_1);
  body.mutable_report_content()->set_report_type(type);
  body.mutable_report_content()->set_report_data(std::string(report.begin(), report.end()));
  return body.SerializeToString(out);
}

}  // namespace morvane::av
