/*
 * Registers the engine's three settings with their defaults and reads them back through typed
 * getters. Each getter registers first, so a read finds its record whatever the start-up order.
 */
#include "av/engine/AvengineSettings.h"

#include <cstdint>
#include <mutex>

#include "platform/Settings.h"

namespace morvane::av {

void RegisterAvengineSettings() {
  static std::once_flag once;
  // Concurrent first callers wait here until the records are in, so none reads ahead of them.
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"avengine.protobuf_mode", "true",
         "request rooms in protobuf mode (0x109 and the protobuf hello) rather than binary"},
        {"avengine.net_emulation", "false",
         "read injury_config.xml from the documents folder and impair room media as it says"},
        {"avengine.teardown_exit_wait_ms", "3000",
         "longest wait of the process's exit for the media teardowns still running, ms"},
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

long long AvengineTeardownExitWaitMs() {
  RegisterAvengineSettings();
  const std::int64_t ms = platform::Settings::getInt("avengine.teardown_exit_wait_ms");
  // Zero and negative values both answer 0: -5 gives 0, while 3000 passes unchanged.
  return ms > 0 ? static_cast<long long>(ms) : 0;
}

}  // namespace morvane::av
