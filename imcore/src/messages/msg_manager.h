#pragma once
// The per-user owner of everything message-related: the conversations (session cache), the
// duplicate-check cache, the position caches, the local store, the two serial queues "IO"
// (every store access, in posting order) and "Task" (tasks and push intake), the long-polled
// groups and the delivery statistics.
//
// Course of a pushed message: an entry point (`OnPushC2CNotify`, `OnPushNotify`,
// `OnPushSelfSyncNotify`, on the Task queue) resolves the tiny ids, converts the wire message
// and hands it to `ProcSyncMsgsResult` back on the Task queue; the merge checks duplicates,
// puts the message into its conversation, queues its write on IO and posts the listener call
// to the main thread (new messages in batch order, before the changed ones).
//
// Lifecycle: built per user object; `Init` creates the caches and queues, opens the store
// (`OpenUserMsgStore`, or the do-nothing store with storage off) and queues the load and the
// duplicate preload on IO; the load's completion, on the main thread, raises the ready flag
// (only when a success callback was given) and calls it. Destruction stops "Task", then "IO"
// (each finishes its running job, drops the queued ones), then frees the rest; queued jobs
// hold the manager by pointer and so never outlive it. Answers that arrive from outside
// (identifier conversion, group push parsing) hold it weakly.
//
// Thread safety: any thread. `mu_` guards the store, queue and protocol pointers and the
// cookie, and is never held over a call out; the caches lock themselves. Lock order of the
// store's read reports: the store's mutex, then the session cache's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/groups/group_change_once.h"
#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/user_parts.h"

namespace imcore {

namespace pb {
class SyncMsgsResult;
}
class MsgProto;
class MsgDupCache;
class TaskQueue;
class MsgStatManager;
class FakeMsgStore;
class MsgReadedReporter;
struct UploadLogFileOpts;

// One group of the login-time group list.
struct GroupSeqEntry {
  std::string group_id;
  uint32_t latest = 0;
  uint32_t readed = 0;
};

class MsgManager final : public IMsgManager, public std::enable_shared_from_this<MsgManager> {
 public:
  using Job = std::function<void()>;
  using Succ = std::function<void()>;
  using Page = std::function<void(const std::vector<MsgPtr>&)>;

  static constexpr uint32_t kLoadCount = 10;
  static constexpr uint32_t kPreloadWindowS = 120;

  explicit MsgManager(std::string identifier);
  ~MsgManager() override;
  MsgManager(const MsgManager&) = delete;
  MsgManager& operator=(const MsgManager&) = delete;

  // ---- lifecycle, store and queues ----
  bool Init(bool no_storage, std::function<void()> on_ready, Fail on_failure) override;
  void LoadFromStore(Succ succ, Fail err);
  bool IsStorageEnabled() override { return ready_.load(); }
  bool IsReady() { return ready_.load(); }
  bool PostTask(UserJob job) override;
  bool PostIOTask(UserJob job) override;
  TaskQueue::Finished FinishAnswers(platform::Clock::TimePoint deadline) override;
  // A logout's finish of a user's "Task" and "IO" queues, until `deadline` on the core's clock.
  static TaskQueue::Finished FinishQueues(TaskQueue* task, TaskQueue* io,
                                          platform::Clock::TimePoint deadline);
  void SetIdentifier(const std::string& identifier) override;
  void ClearSyncCookie() override;
  std::string GetCookie();

  std::vector<std::pair<std::string, int32_t>> GetSessions() override;
  SessionPtr GetSessionByIndex(uint32_t index) override;
  uint32_t GetSessionCount() override;
  SessionPtr GetSession(int32_t type, const std::string& sid) override;
  SessionPtr NewSession(int32_t type, const std::string& sid) override;
  void UpdateTimeLine();
  bool SaveSession(const SessionPtr& session) override;
  // The conversation leaves the cache and the store (and the service's recent contacts); with
  // `with_msgs` its local messages go too.
  bool DeleteSession(int32_t type, const std::string& sid, bool with_msgs) override;
  void DeleteLocalSession(int32_t type, const std::string& sid) override;
  bool DeleteLocalMsgs(int32_t type, const std::string& sid, std::function<void()> done,
                       Fail fail) override;
  // Up to `bound` (by time and rand, or seq for groups) or all without one; the callbacks run on
  // the IO thread.
  bool DeleteLocalMsgs(int32_t type, const std::string& sid, const MsgPtr& bound,
                       std::function<void()> done, Fail fail) override;
  bool DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) override;
  bool FixStorage();
  void FixReadedInStore(const SessionPtr& session, uint32_t time);
  void RemoveGrpCache(const std::string& group_id) override;
  bool UpdateGroupSeqs(const std::vector<GroupSeqEntry>& groups);
  bool GetGroupMsgSeq(const std::string& group_id, uint32_t* out);

  bool StoreMsg(const MsgPtr& msg) override;
  void StoreCookie();
  void UpdateUnreadNum(const SessionPtr& session) override;
  void StoreGroupMsgLatestSeq(const std::string& group_id, uint32_t seq) override;
  void StoreGroupMsgReadedSeq(const std::string& group_id, uint32_t seq) override;
  void StoreC2CMsgSeq(const std::string& sid, uint64_t value);

  // The manager's own caches (empty before Init).
  GroupSeqCache& GetGroupSeqCache() override;
  SessionCache& GetSessionCache() override;
  C2CReadTimeCache& GetC2CReadedTimeCache() override;
  C2CReceiptCache& GetC2CReceiptTimeCache() override;
  // The manager's store, or a do-nothing store of this manager while it has none.
  std::shared_ptr<MsgStore> GetMsgStore() override;
  // The manager's protocol object, or a fresh one for this identifier while it has none.
  std::shared_ptr<MsgProto> GetMsgProto();

  // ---- pages and merges ----
  // `join_history`: the batch is of the group's history a long-polling join handed over; its
  // new messages are marked so (`MsgNode::join_history`).
  void ProcSyncMsgsResult(const pb::SyncMsgsResult& batch, bool store, bool notify,
                          bool join_history = false);
  void ProcRambleMsgsResult(const pb::SyncMsgsResult& batch, std::vector<MsgPtr>* out,
                            bool complete);
  void GetMsgsInternal(const SessionPtr& session, uint32_t count, const MsgPtr& last, Page succ,
                       Fail err);
  int32_t SaveMsg(const MsgPtr& msg) override;
  void UpdateSeq(const MsgPtr& msg, uint64_t old_seq) override;
  int32_t DeleteOneMsg(const MsgPtr& msg) override;
  MsgPtr FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand, uint64_t time,
                     bool is_self);
  bool CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq, uint64_t rand,
                         uint64_t time, bool is_self);
  bool CheckDupMsg(const MsgPtr& msg, bool stored);
  // Answers once: `succ` on the IO thread after the write, or `err` at once (6017 not newer,
  // 6014 when the user refuses IO jobs; the cached time then stays). Always true.
  bool ReportC2CReceipt(const std::string& sid, uint32_t ts, Succ succ, Fail err) override;
  // A message with a conversation goes to the read reporter; otherwise `cb` gets 6004 at once.
  // Always true.
  bool ReportReaded(const MsgPtr& msg, ISetReadMsg* cb) override;
  // Passed to the read reporter; always true.
  bool ReportLocalReaded(const std::string& sid, int32_t type, uint32_t position, Succ succ,
                         Fail err) override;
  MsgReadedReporter& ReadedReporter() { return *reporter_; }

  // ---- push intake ----
  void OnPushSelfSyncNotify(const WireMsg& msg) override;
  void OnPushC2CNotify(const WireMsg& msg) override;
  void HandleC2CPush(const WireMsg& msg, bool need_sync);
  void OnPushNotify(const WireMsg& msg, bool join_history) override;
  void OnPushNotify(const std::string& push_body);
  void StartOnlineMsgTask(const WireMsg& msg) override;
  void StartStatusNotifyTask(const WireMsg& msg);
  void StartSyncDoResultTask();
  void JoinLongPollingGroup(const std::string& group_id, const std::string& key) override;
  void QuitLongPollingGroup(const std::string& group_id) override;
  bool IsLongPollingGroup(const std::string& group_id) override;
  LongPollingMgr::JoinHistory TakeJoinHistory(const std::string& group_id, uint32_t answer_newest,
                                              bool from_start) override;
  void AddMsgStatItem(int32_t kind, int32_t delay) override;
  bool UploadLogFile(const UploadLogFileOpts& opts);

  MsgStatManager& StatManagerForTesting() { return *stat_; }
  std::shared_ptr<MsgDupCache> DupCacheForTesting() { return dup_cache(); }

 private:
  std::shared_ptr<TaskQueue> io_queue();
  std::shared_ptr<TaskQueue> task_queue();
  std::shared_ptr<MsgStore> store();
  std::shared_ptr<MsgDupCache> dup_cache();
  std::string identifier();
  // Posts `job(store)` to IO; the texts are logged without a queue (false) or without a store.
  bool PostStoreJob(int32_t no_queue_level, const char* no_queue_text, const char* no_store_text,
                    std::function<void(MsgStore&)> job);
  bool DoLoadFromStore();
  void RunPreload();
  // Runs `job` on the Task queue if the manager is still there.
  static void OnTask(const std::weak_ptr<MsgManager>& weak, std::function<void(MsgManager&)> job);
  // The tiny ids of `msg` resolved into users, then `next` on the Task queue.
  void ResolveTinyIds(const WireMsg& msg, const char* fail_text,
                      std::function<void(MsgManager&, const std::map<uint64_t, VixUser>&)> next);
  pb::Msg BuildLocal(const WireMsg& msg, int32_t readed_position,
                     const std::map<uint64_t, VixUser>& users);
  void Notify(std::vector<MsgPtr> msgs, bool changed);

  mutable std::mutex mu_;
  std::string cookie_;                      // guarded by mu_
  std::unique_ptr<SessionCache> sessions_;  // made by the constructor, emptied by Init
  std::shared_ptr<MsgDupCache> dup_;        // guarded by mu_
  std::shared_ptr<MsgProto> proto_;         // guarded by mu_
  std::shared_ptr<TaskQueue> io_;           // guarded by mu_
  std::shared_ptr<MsgStore> store_;         // guarded by mu_
  std::unique_ptr<GroupSeqCache> group_seqs_;
  std::unique_ptr<C2CReadTimeCache> c2c_read_;
  std::unique_ptr<C2CReceiptCache> c2c_receipt_;
  std::shared_ptr<TaskQueue> task_;  // guarded by mu_
  std::unique_ptr<LongPollingMgr> long_polling_;
  std::unique_ptr<MsgStatManager> stat_;
  std::unique_ptr<MsgReadedReporter> reporter_;
  GroupChangeOnce group_changes_;  // group changes already started, whatever path brought them
  std::shared_ptr<FakeMsgStore> fallback_store_;  // guarded by mu_, made on first use
  std::atomic<bool> inited_{false};
  std::atomic<bool> ready_{false};
  std::string identifier_;  // guarded by mu_
};

// Installs `MsgManager` as the user parts' message manager when the slot is empty.
void InstallMsgManager();

}  // namespace imcore
