#include "client/Endpoints.h"

#include "client/ClientSettings.h"
#include "platform/Settings.h"

namespace lantrel::Endpoints {

namespace {
std::string base(const char* setting) {
  registerClientSettings();
  std::string url = platform::Settings::getString(setting);
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}
}  // namespace

std::string BaseURL() { return base(kSettingApiBaseUrl); }
std::string AdminBaseURL() { return base(kSettingAdminBaseUrl); }

std::string LoginURL() { return BaseURL() + "User/Login"; }
std::string GetClassURL() { return BaseURL() + "User/GetClass"; }
std::string GetClassStudentURL() { return BaseURL() + "User/GetClassStudent"; }
std::string GetClassVideoURL() { return BaseURL() + "User/GetClassVideo"; }
std::string GetProductVersionURL() { return AdminBaseURL() + "GetProductVersion"; }
std::string UserSigURL() { return AdminBaseURL() + "GetMorvaneUserSig"; }

}  // namespace lantrel::Endpoints
