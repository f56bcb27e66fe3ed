#include "harl/OMBRASDK/OmbraUserData.h"

#include <sys/utsname.h>

#include <algorithm>

#include "harl/base/HarlIdentity.h"
#include "harl/net/HarlInvoker.h"
#include "proto/harl/OMBRAUserData.pb.h"

namespace harl {

OmbraUserDataInputs CurrentUserDataInputs(std::int32_t networkType, const std::string& imei) {
  OmbraUserDataInputs in;
  in.appVersion = GetHostAppVersion();
  in.networkType = networkType;
  in.osVersion = HarlInvoker::GetOSVersion();
  struct utsname u {};
  if (uname(&u) == 0) in.device = u.machine;
  in.imei = imei;
  return in;
}

platform::Bytes BuildOmbraUserDataBody(const OmbraUserDataInputs& in) {
  Morvane::OMBRA::UserData::OMBRAUserData data;
  data.set_sdk_version(kOmbraSdkVersion);
  if (!in.appVersion.empty()) data.set_app_version(in.appVersion);
  data.set_app_channel("App Store");
  if (in.networkType == 1) data.set_apn("wifi");
  data.set_radio_access(in.networkType);
  data.set_os(Morvane::OMBRA::UserData::MacOS);
  data.set_os_version(in.osVersion);
  data.set_device(in.device);
  data.set_brand("Apple");
  if (!in.imei.empty()) data.set_imei(in.imei);
  return FrameOmbraBody(data.SerializeAsString());
}

platform::Bytes FrameOmbraBody(const std::string& message) {
  const std::uint32_t total = static_cast<std::uint32_t>(message.size() + 4);
  platform::Bytes out(message.size() + 4);
  out[0] = static_cast<std::uint8_t>(total >> 24);
  out[1] = static_cast<std::uint8_t>(total >> 16);
  out[2] = static_cast<std::uint8_t>(total >> 8);
  out[3] = static_cast<std::uint8_t>(total);
  std::copy(message.begin(), message.end(), out.begin() + 4);
  return out;
}

}  // namespace harl
