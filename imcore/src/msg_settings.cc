/*
 * Registers two named settings with their defaults once per process and reads them into a fresh
 * `MsgSettings` on each `Get`.
 */
#include "imcore/src/msg_settings.h"

#include <mutex>

#include "platform/Settings.h"

namespace imcore {

void MsgSettings::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::Settings::registerRecord({
        {"imcore.store_busy_limit_ms", "30000",
         "milliseconds in all a local message store statement waits for a busy database"},
        {"imcore.min_empty_poll_ms", "1000",
         "shortest milliseconds between two long polls of a group when the first brought nothing"},
    });
  });
}

MsgSettings MsgSettings::Get() {
  Register();
  MsgSettings s;
  int64_t busy = platform::Settings::getInt("imcore.store_busy_limit_ms");
  // A negative value leaves the member's default, so -1 still gives 30000. Zero is accepted and
  // makes the store's busy handler give up on its first call.
  if (busy >= 0) s.store_busy_limit_ms = busy;
  int64_t empty_poll = platform::Settings::getInt("imcore.min_empty_poll_ms");
  if (empty_poll >= 0) s.min_empty_poll_ms = empty_poll;
  return s;
}

}  // namespace imcore
