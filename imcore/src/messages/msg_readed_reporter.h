#pragma once
// The per-user collector of read reports. A conversation read up to a message raises the local
// read position at once (group read seq or one-to-one read time in the manager's caches) and
// waits in the prepare cache, one entry per conversation keyed by (type, sid) holding the newest
// reported message and every caller's callback. At most one batch leaves every 300 ms: a commit
// sooner than that after the last one arms the one-shot timer "<identifier>msg_readed_report" on
// the core's timer queue instead. Each committed entry becomes one job on the user's "IO" queue:
// it writes the read position, marks the stored messages read and sends the server report, then
// answers every callback of the entry once, on the main thread.
//
// A read position that another device of the user reported (`ReportLocalReaded`) goes into the
// caches and the store without a server report. A group's position is a sequence number: only
// the seq option is written; a one-to-one time also marks the stored messages read.
//
// A job the user's "IO" queue refuses (the manager is not ready or gone) answers its callbacks
// with 6014 "current user not login".
//
// Lifecycle: owned by the message manager. Its state is shared with the timer job, which holds
// it weakly, so a reporter destroyed while the job runs frees nothing from under it.
//
// Thread safety: any thread. The state's lock guards the prepare cache and the last commit time;
// the caches lock themselves and no two locks are held at once; no callback runs under the lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

class ISetReadMsg;

class MsgReadedReporter {
 public:
  static constexpr uint64_t kCommitIntervalMs = 300;
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t, const std::string&)>;

  struct PrepareEntry {
    std::string sid;
    MsgPtr msg;                     // the newest reported message of the conversation
    std::vector<ISetReadMsg*> cbs;  // in arrival order; null entries are skipped
  };
  struct State {
    std::mutex mu;
    std::map<std::pair<int32_t, std::string>, PrepareEntry> prepare;  // guarded by mu
    uint64_t last_commit_ms = 0;                                      // guarded by mu
  };

  explicit MsgReadedReporter(std::string identifier);
  // Removes the commit timer (a timer job already running finds the state gone) and answers
  // the reports still waiting with 6014.
  ~MsgReadedReporter();
  MsgReadedReporter(const MsgReadedReporter&) = delete;
  MsgReadedReporter& operator=(const MsgReadedReporter&) = delete;

  // Records the report (`cb` may be null), raises the local position and commits.
  bool AddReportMsg(const MsgPtr& msg, ISetReadMsg* cb);
  // Raises the read position of the message's conversation; false without a conversation.
  bool UpdateMsgReadedSeq(const MsgPtr& msg);
  // Sends the gathered reports now, or arms the commit timer.
  bool CommitMsgReadedReport();
  // Queues the report job of one message; false (every callback answered 6004) without a
  // conversation.
  bool ReportReaded(const MsgPtr& msg, const std::vector<ISetReadMsg*>& cbs);
  // Another device read up to `position` (group seq or one-to-one time in seconds). `succ` runs
  // on the caller's thread when the position is not newer, else on the IO thread after the
  // write; `err` (6014) only when the IO queue refuses the job. Either may be empty.
  bool ReportLocalReaded(const std::string& sid, int32_t type, uint32_t position, Succ succ,
                         Fail err);

  const std::string& timer_name() const { return timer_name_; }
  std::shared_ptr<State> StateForTesting() const { return state_; }

 private:
  // Empties the prepare cache into a batch and stamps the commit time.
  static std::vector<PrepareEntry> TakeBatchLocked(State& state);
  // One IO job per entry; a job that is refused or dropped answers its callbacks 6014.
  static void PostBatch(const std::string& identifier, const std::vector<PrepareEntry>& batch);
  static bool PostReport(const std::string& identifier, const MsgPtr& msg,
                         const std::vector<ISetReadMsg*>& cbs);
  static void Commit(const std::string& identifier, const std::shared_ptr<State>& state);

  const std::string identifier_;
  const std::string timer_name_;
  std::shared_ptr<State> state_;
};

// Answers every non-null callback with success (code 0) or the error, on the main thread.
void AnswerReadCallbacks(const std::vector<ISetReadMsg*>& cbs, int32_t code,
                         const std::string& text);

}  // namespace imcore
