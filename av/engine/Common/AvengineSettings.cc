#include "av/engine/AvengineSettings.h"

#include <mutex>

#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvengineSettings() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avengine.protobuf_mode", "true",
         "request rooms in protobuf mode (0x109 and the protobuf hello) rather than binary"},
        {"avengine.net_emulation", "false",
         "read injury_config.xml from the documents folder and impair room media as it says"},
    });
  });
}

bool AvengineProtobufMode() {
  RegisterAvengineSettings();
  return platform::Settings::getBool("avengine.protobuf_mode");
}

bool AvengineNetEmulation() {
  RegisterAvengineSettings();
  return platform::Settings::getBool("avengine.net_emulation");
}

}  // namespace morvane::av
