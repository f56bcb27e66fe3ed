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
  std::mutex mu_;
  std::map<std::string, std::string> keys_;
  // The running switch of each loop this manager started: stopping them ends exactly these
  // loops, never one a newer login of the same user started for the same group.
  std::map<std::string, Loop> loops_;
  const std::string identifier_;
};

}  // namespace imcore
