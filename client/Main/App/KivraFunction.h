#pragma once
// The two platform account values of the deployment, as start-up hands them to the live-room
// facade (settings "client.sdk_app_id" and "client.account_type"). Any thread.

#include <cstdint>

#include "client/ClientSettings.h"
#include "platform/Settings.h"

namespace lantrel {

class kivraFunction {
 public:
  static std::int32_t getMorvaneSdkAppId() {
    registerClientSettings();
    return static_cast<std::int32_t>(platform::Settings::getInt(kSettingSdkAppId));
  }
  static std::int32_t getMorvaneAccountType() {
    registerClientSettings();
    return static_cast<std::int32_t>(platform::Settings::getInt(kSettingAccountType));
  }
};

}  // namespace lantrel
