#pragma once
// The groups whose messages a user fetches by long polling, with the key the service gave for
// each (the join, creation or group-list answer). Joining keeps the first key of a group while
// it is polled; quitting forgets the group. The entry points of the message manager consult
// `HasGroup` before routing a polled message; the poll loops that run against these keys are
// started from here through `UserParts::start_long_polling` (`StartLongPolling` in the
// product) and stopped through `stop_long_polling`, each by the switch its start handed back.
//
// It also keeps, per group, what the user's first join of it in this login found (the manager
// lives as long as the login): the newest group seq of the first answer of the group's polling
// that was handed on. That is kept when the group is quit, so a later join of the same group (a
// room entered again after it was lost) tells the messages said since the first join, which are
// news, from the group's history, which it hands over again.
//
// Thread safety: any thread; one lock guards the maps and is never held over a call out.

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

  // Where the group's join history ends, for an answer of its polling about to be handed on
  // whose newest group seq is `answer_newest` (0: no message) and whose poll carried cursor 0
  // or not (`from_start`). The first answer from the start handed on for the group in this
  // login is the history as the join found it, whole, and sets `up_to` to its newest seq (0
  // when it was empty); a message of a later answer is history when its group seq is not 0 and
  // at most `up_to` (the group's history handed over again by a later join). An answer not
  // from the start that comes before that first one (of a loop quit before its first answer
  // was handed on) is history whole: nothing tells it apart.
  struct JoinHistory {
    bool whole = false;
    uint32_t up_to = 0;
    bool Holds(uint32_t group_seq) const { return whole || (group_seq != 0 && group_seq <= up_to); }
  };
  JoinHistory TakeJoinHistory(const std::string& group_id, uint32_t answer_newest, bool from_start);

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
  // The newest group seq of each group's first answer handed on; kept across quits.
  std::map<std::string, uint32_t> history_up_to_;  // guarded by mu_
  std::uint64_t next_join_ = 0;                    // guarded by mu_
  const std::string identifier_;
};

}  // namespace imcore
