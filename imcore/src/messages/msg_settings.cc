#include "imcore/src/messages/msg_settings.h"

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
        {"imcore.download_timeout_s", "300",
         "seconds one download attempt of a message's media may take"},
        {"imcore.max_download_to_memory_bytes", "67108864",
         "largest media download kept in memory; a larger body fails that URL"},
        {"imcore.allow_plain_http_fallback", "false",
         "also try an \"http://\" copy of every \"https://\" media download URL"},
        {"imcore.black_list_max_pages", "1000",
         "most pages one black-list read asks for before it fails"},
        {"imcore.friend_list_max_pages", "1000",
         "most pages one friend-list fetch asks for, full-fetch restarts included, before it "
         "fails"},
        {"imcore.logout_answers_wait_ms", "1000",
         "longest milliseconds a logout waits for the requests whose reply has come"},
    });
  });
}

MsgSettings MsgSettings::Get() {
  Register();
  MsgSettings s;
  int64_t busy = platform::Settings::getInt("imcore.store_busy_limit_ms");
  if (busy >= 0) s.store_busy_limit_ms = busy;
  int64_t empty_poll = platform::Settings::getInt("imcore.min_empty_poll_ms");
  if (empty_poll >= 0) s.min_empty_poll_ms = empty_poll;
  int64_t download_timeout = platform::Settings::getInt("imcore.download_timeout_s");
  if (download_timeout > 0) s.download_timeout_s = download_timeout;
  int64_t memory_cap = platform::Settings::getInt("imcore.max_download_to_memory_bytes");
  if (memory_cap > 0) s.max_download_to_memory_bytes = memory_cap;
  s.allow_plain_http_fallback = platform::Settings::getBool("imcore.allow_plain_http_fallback");
  int64_t max_pages = platform::Settings::getInt("imcore.black_list_max_pages");
  if (max_pages > 0) s.black_list_max_pages = max_pages;
  int64_t friend_pages = platform::Settings::getInt("imcore.friend_list_max_pages");
  if (friend_pages > 0) s.friend_list_max_pages = friend_pages;
  int64_t logout_wait = platform::Settings::getInt("imcore.logout_answers_wait_ms");
  if (logout_wait >= 0) s.logout_answers_wait_ms = logout_wait;
  return s;
}

}  // namespace imcore
