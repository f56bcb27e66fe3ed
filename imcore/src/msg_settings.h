#pragma once
// The messaging core's implementer-chosen values, one settings record under "imcore.".
//
//   imcore.store_busy_limit_ms  how long in all a statement of the local message store waits,
//                               in 100 ms steps, while another connection holds the database
//                               before it fails (default 30000)
//   imcore.min_empty_poll_ms    the shortest pace of a group's long polls that bring nothing
//                               (default 1000)
//
// Thread safety: any thread.

#include <cstdint>

namespace imcore {

struct MsgSettings {
  int64_t store_busy_limit_ms = 30000;
  int64_t min_empty_poll_ms = 1000;

  // Registers the record once; `Get` calls it.
  static void Register();
  // The current values (read again on every call).
  static MsgSettings Get();
};

}  // namespace imcore
