#include "kivra/KivraSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace kivra {

void RegisterKivraSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {kCrashComponentIdSetting, "0000000000",
         "crash-report component id handed to the messaging SDK after its initialisation"},
    });
  });
}

}  // namespace kivra
