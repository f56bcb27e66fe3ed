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
    });
  });
}

bool AvengineProtobufMode() {
  RegisterAvengineSettings();
  return platform::Settings::getBool("avengine.protobuf_mode");
}

}  // namespace morvane::av
