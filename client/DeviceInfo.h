#pragma once
// The application's name and versions, fixed at build time (the project version and the build
// number CMake writes into the build tree). Stateless; any thread.

#include <string>

namespace lantrel {

class DeviceInfo {
 public:
  static std::string getAppName();
  // The short version ("1.2.0"), sent with the login and version requests.
  static std::string getAppVersion();
  // The build number.
  static std::string getAppBundleVersion();
};

}  // namespace lantrel
