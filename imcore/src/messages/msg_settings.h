#pragma once
// The messaging core's implementer-chosen values, one settings record under "imcore.".
//
//   imcore.store_busy_limit_ms  how long in all a statement of the local message store waits,
//                               in 100 ms steps, while another connection holds the database
//                               before it fails (default 30000)
//   imcore.min_empty_poll_ms    the shortest pace of a group's long polls that bring nothing
//                               (default 1000)
//   imcore.download_timeout_s   time-out of one download attempt of a message's media, in
//                               seconds (default 300)
//   imcore.max_download_to_memory_bytes  the largest media download kept in memory; a larger
//                               body fails that URL (default 67108864, 64 MiB)
//   imcore.allow_plain_http_fallback  whether an "https://" download URL also gets an
//                               "http://" copy tried after the list (default false)
//   imcore.black_list_max_pages  the most pages one black-list read asks for; a list still not
//                               at its end after them fails 6001 (default 1000)
//   imcore.friend_list_max_pages  the most pages one friend-list fetch asks for in all, pages
//                               of full-fetch restarts included; more fail 6001 (default 1000)
//   imcore.logout_answers_wait_ms  the longest a logout waits for the requests whose reply has
//                               come and the store jobs they leave, within what is left of the
//                               process end's deadline; what is left then is dropped, its
//                               callers answered 6014 (default 1000)
//
// Thread safety: any thread.

#include <cstdint>

namespace imcore {

struct MsgSettings {
  int64_t store_busy_limit_ms = 30000;
  int64_t min_empty_poll_ms = 1000;
  int64_t download_timeout_s = 300;
  int64_t max_download_to_memory_bytes = 64LL * 1024 * 1024;
  bool allow_plain_http_fallback = false;
  int64_t black_list_max_pages = 1000;
  int64_t friend_list_max_pages = 1000;
  int64_t logout_answers_wait_ms = 1000;

  // Registers the record once; `Get` calls it.
  static void Register();
  // The current values (read again on every call).
  static MsgSettings Get();
};

}  // namespace imcore
