#include "libVELM/VelmSettings.h"

#include "platform/Settings.h"

namespace VELM_AACLIB_SDK {

void RegisterVelmSettings() { platform::Settings::registerRecord({}); }

}  // namespace VELM_AACLIB_SDK
