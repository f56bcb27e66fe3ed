// `OrletInt`'s quality reports: the report request, and the store and resend of the ones whose
// sending failed.
#include <random>

#include "orlet/AnaDeviceUtil.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletInt.h"
#include "orlet/OrletIntWire.h"
#include "orlet/QualityReportDAOImp.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixInnerPush.h"
#include "platform/Clock.h"
#include "proto/orlet/quality_report.pb.h"

namespace orlet {

namespace {

namespace qr = morvane::im::quality::report;

constexpr const char* kQualityCmd = "AVQualityReportSvc.C2S";
constexpr int32_t kResendBatch = 10;

uint32_t qualityReportSeq() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen()) + 1u;
}

void fillCommonInfo(qr::CommonInfo* info) {
  qr::DeviceInfo* device = info->mutable_device();
  const int32_t category = OMDeviceInfo::deviceCategory();
  if (category == 2) device->set_device_type(qr::DEVICE_TYPE_PHONE);
  if (category == 4) device->set_device_type(qr::DEVICE_TYPE_PAD);
  device->set_manufacturer("Apple");
  device->set_device_model(AnaDeviceUtil::getDeviceModel());
  if (auto arch = AnaDeviceUtil::getMachineArch()) device->set_machine_arch(*arch);
  qr::SystemInfo* system = info->mutable_system();
  system->set_os_type(qr::SYSTEM_TYPE_2);
  system->set_os_version(AnaDeviceUtil::getOSVersion());
  info->mutable_network();
}

}  // namespace

int32_t OrletInt::requestQualityReport(const std::optional<std::string>& data, uint32_t type,
                                       Done succ, CodeFail fail) {
  if (!data) {
    if (fail) fail(orletint_err::kDataNil, orletint_err::kDataNilText);
    return 0;
  }
  qr::ReqBody body;
  body.mutable_report_content()->set_report_type(type);
  body.mutable_report_content()->set_report_data(*data);
  body.set_sdkappid(static_cast<uint32_t>(getSdkAppId()));
  body.set_tinyid(getTinyId());
  body.set_report_time(static_cast<uint32_t>(platform::Clock::process().wallMs() / 1000));
  body.set_report_seq(qualityReportSeq());
  fillCommonInfo(body.mutable_common_info());
  std::string framed;
  if (!orletint_wire::frameMessage(body, &framed)) return -1;
  const std::string cmd = kQualityCmd;
  auto onReply = [this, cmd, succ, fail](const std::string& d) {
    VixLogf(3, "recv push %s Succ", cmd.c_str());
    qr::RspBody rsp;
    if (!orletint_wire::parseReply(d, &rsp)) {
      if (fail) fail(orletint_err::kParseFail, orletint_err::kParseFailText);
    } else if (rsp.code() != 0) {
      if (fail) fail(static_cast<int32_t>(rsp.code()), rsp.err_msg());
    } else if (succ) {
      succ();
    }
    VixInnerRunloop::instance().post([this] { uploadLocalReports(); });
  };
  auto onFail = [this, cmd, fail, framed](int32_t code, const std::string& text) {
    VixLogf(3, "recv %s Failed", cmd.c_str());
    if (fail) fail(code, text);
    VixInnerRunloop::instance().post([this, framed] { storeReport(framed); });
  };
  VixInnerRequest::avRequest(cmd, framed, reqTimeout(), std::move(onReply), std::move(onFail));
  return 0;
}

void OrletInt::storeReport(const std::string& framedBody) {
  QualityReportItem item;
  item.data = framedBody;
  if (QualityReportDAOImp::sharedInstance().addItem(item) != 0)
    VixLog(1, "store quality report failed");
}

void OrletInt::uploadLocalReports() {
  const std::vector<QualityReportItem> items =
      QualityReportDAOImp::sharedInstance().fetchBatchItems(kResendBatch);
  for (const QualityReportItem& item : items) {
    VixInnerRequest::request(
        kQualityCmd, item.data, reqTimeout(),
        [item](const std::string&) {
          VixLog(3, "resend quality report succ");
          QualityReportDAOImp::sharedInstance().deleteItem(item);
        },
        [](int32_t, const std::string&) { VixLog(3, "resend quality report failed"); });
  }
}

}  // namespace orlet
