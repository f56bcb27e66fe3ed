#pragma once
// Long polling of a large group: one `LongPollingRunLoop` per polled group keeps one
// "group_open_long_polling_svc.get_msg" request (`LongPollingTask`) open at all times and hands
// each answer's messages to the message manager's push entry points.
//
// The first good answer of the group's polling handed on in the user's login (its poll carried
// cursor 0) is the group's history as the join found it: its group messages reach the message
// manager marked as such (`join_history`), whenever that answer arrives. Later answers bring
// what was said since, also the first answer of a loop the group's next join in the same login
// starts (a room entered again after it was lost), where only the history it hands over again
// (group seqs up to that first answer's newest) is marked; see `LongPollingMgr::TakeJoinHistory`.
// An answer that is not handed on (the group quit meanwhile) takes no part in this.
//
// A good answer with messages is followed by the next poll at once; an empty one that came
// sooner than `MsgSettings::min_empty_poll_ms` waits out the rest first, so a service that
// answers at once cannot make the loop spin. A failed poll waits 5 s and polls again with the
// same key, cursor and timeout; code 10010 (the group is gone) ends the loop, deletes the
// group's conversation and forgets its caches. A loop ends at its next decision point once its
// group is quit (`StopLongPolling`) and deletes itself.
//
// Threads: bodies on the owning user's "Task" queue; `StartLongPolling`/`StopLongPolling` from
// any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

class LongPollingTask : public IMCoreTask {
 public:
  static constexpr uint32_t kFirstTimeout = 5;

  LongPollingTask(const std::string& identifier, std::string group_id, std::string key);
  int run() override;
  // Hands the last answer's messages to the message manager (none when the group was quit).
  void BuildResultMessages();

  uint32_t cursor() const { return cursor_; }
  // True when the last good answer carried no message.
  bool last_answer_empty() const { return last_empty_; }

 private:
  static constexpr uint16_t kPollPoint = 10;
  static constexpr uint16_t kResolvePoint = 20;

  int Deliver();

  std::string response_body_;
  uint32_t cursor_ = 0;
  uint32_t timeout_ = kFirstTimeout;
  std::string key_;
  std::string group_id_;
  SSOTask sso_task_;
  // Learns the senders of an answer in one request before its messages are handed on, so that
  // they reach the listener in the order of the answer.
  T2UTask t2u_task_;
  bool last_empty_ = false;
  bool from_start_ = false;  // the last good answer's poll carried cursor 0
};

class LongPollingRunLoop : public IMCoreTask {
 public:
  static constexpr uint32_t kBackOffMs = 5000;
  static constexpr int32_t kGroupNotExist = 10010;

  LongPollingRunLoop(const std::string& identifier, const std::string& group_id,
                     const std::string& key, std::shared_ptr<std::atomic<bool>> running);
  ~LongPollingRunLoop() override;
  int run() override;

 private:
  static constexpr uint16_t kPollPoint = 10;
  static constexpr uint16_t kWaitPoint = 20;

  int Poll();
  int Leave();

  LongPollingTask poll_task_;
  std::unique_ptr<SleepTask> wait_task_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::string group_id_;
  int64_t poll_started_ms_ = 0;
};

// Starts the group's loop for the user, ending the one that ran before; answers the new loop's
// running switch. Stopping ends the loop of that switch only.
std::shared_ptr<std::atomic<bool>> StartLongPolling(const std::string& identifier,
                                                    const std::string& group_id,
                                                    const std::string& key);
void StopLongPolling(const std::string& identifier, const std::string& group_id,
                     const std::shared_ptr<std::atomic<bool>>& loop);

// Registers `UserParts::start_long_polling` / `stop_long_polling` unless set.
void InstallLongPollingStarters();

}  // namespace imcore
