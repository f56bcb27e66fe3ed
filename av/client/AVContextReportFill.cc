// The context's records of the statistics report: who the user and the device are, and the
// processor.
#include <thread>

#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace morvane::av {

bool AVContextImpl::FillReportBasicInfo(MainQualityReportPB* report) {
  if (report == nullptr) return false;
  // Each value takes the lowest free field of its type, in the order the service lists them.
  auto* basic = report->mutable_basic_info();
  basic->set_value2(4);  // platform
  if (m_pRoomInfo != nullptr) {
    basic->set_value4(static_cast<std::uint32_t>(m_pRoomInfo->GetEngineScene()));
    basic->set_value7(static_cast<std::uint32_t>(m_pRoomInfo->GetEngineRole()));
  }
  const AVDeviceInfo device = GetDeviceInfo();
  basic->set_value1(device.osVersion);  // the device description's second text
  basic->set_value8(static_cast<std::uint32_t>(m_param.sdk_app_id));
  basic->set_value10(GetSDKVersionNumber());
  basic->set_value3(GetSDKVersionString());
  basic->set_value12(GetSelfTinyId());
  basic->set_value5(device.hardware);  // the machine model
  basic->set_value6("AP_WIFI");
  basic->set_value9(1);  // network type
  auto* cpu = report->mutable_cpu_info();
  const std::uint32_t cores = std::thread::hardware_concurrency();
  cpu->set_value1(0);      // CPU type: none reported on this platform
  cpu->set_value2(cores);  // physical
  cpu->set_value3(cores);  // logical
  cpu->set_value4(0);      // maximum frequency: none reported
  cpu->set_value5(5000);
  return true;
}

}  // namespace morvane::av
