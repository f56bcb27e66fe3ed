#include "client/Global.h"

#include "client/DeviceInfo.h"

namespace lantrel {

Global& Global::shared() {
  static Global* global = new Global();  // never destroyed: requests may still complete at exit
  return *global;
}

ApiError Global::createHttpParamWithParams(const std::vector<std::string>& values,
                                           FormParams* form) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].find(kSeparator) != std::string::npos) return ApiError::kSeparatorInValue;
    if (i > 0) joined += kSeparator;
    joined += values[i];
  }
  *form = {{kInfoField, joined}};
  return ApiError::kNone;
}

std::string Global::getAppVersion() { return DeviceInfo::getAppVersion(); }

}  // namespace lantrel
