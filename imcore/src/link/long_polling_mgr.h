#pragma once
// The groups whose messages a user fetches by long polling, with the key the service gave for
// each (the join, creation or group-list answer). Joining keeps the first key of a group while
// it is polled; quitting forgets the group. The entry points of the message manager consult
// `HasGroup` before routing a polled message; the poll loops that run against these keys are
// started from here through `UserParts::start_long_polling` (`StartLongPolling` in the
// product) and stopped through `stop_long_polling`, each by the switch its start handed back.
//
// Thread safety: any thread; one lock guards the map and is never held over a call out.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace imcore {

class LongPollingMgr {
 public:
  explicit LongPollingMgr(std::string identifier) : identifier_(std::move(identifier)) {}
  ~LongPollingMgr();
  LongPollingMgr(const LongPollingMgr&) = delete;
  LongPollingMgr& operator=(const LongPollingMgr&) = delete;

  // Starts polling the group unless it is polled already (the first key stays).
  void JoinGroup(const std::string& group_id, const std::string& key);
  void QuitGroup(const std::string& group_id);
  bool HasGroup(const std::string& group_id);
  // The key the group is polled with; empty when not polled.
  std::string KeyOf(const std::string& group_id);

 private:
  using Loop = std::shared_ptr<std::atomic<bool>>;
  struct Polled {
    std::string key;
    std::uint64_t join = 0;  // which join this entry belongs to
    // The running switch of the loop this manager started (null while it is starting):
    // stopping it ends exactly that loop, never one a newer login of the same user started
    // for the same group.
    Loop loop;
  };
  std::mutex mu_;
  std::map<std::string, Polled> groups_;  // guarded by mu_
  std::uint64_t next_join_ = 0;           // guarded by mu_
  const std::string identifier_;
};

}  // namespace imcore
