/*
 * Registers the media engine's settings record once per process and reads it back.
 */
#include "MediaEngine/MediaEngineSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace mediaengine {

void RegisterMediaEngineSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"mediaengine.h264_platform_session", "software",
         "what backs the hardware H.264 sessions: software or refuse"},
    });
  });
}

bool H264PlatformSessionRefused() {
  // Registering first lets this be called before any start-up code; values other than exactly
  // "refuse" answer false.
  RegisterMediaEngineSettings();
  return platform::Settings::getString("mediaengine.h264_platform_session") == "refuse";
}

}  // namespace mediaengine
