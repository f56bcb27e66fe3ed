#include "client/DeviceInfo.h"

#include "client/BundleInfo.h"

namespace lantrel {

std::string DeviceInfo::getAppName() { return bundle::kName; }
std::string DeviceInfo::getAppVersion() { return bundle::kShortVersion; }
std::string DeviceInfo::getAppBundleVersion() { return bundle::kBuildVersion; }

}  // namespace lantrel
