/*
 * Keeps one user's conversations, messages and read positions in memory and has them written to
 * the local store. `Init` has to run first: until then there are no queues, so posted jobs are
 * refused. Where a method changes both sides, it updates the cache on the calling thread and
 * queues the write through `PostStoreJob`, so memory can be ahead of the store until the IO job
 * has run. Shared members are copied out under `mu_` and used after it is released, because the
 * work done with them may come back into a getter that locks it.
 */
#include "imcore/src/messages/msg_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/link/sso_proto.h"
#include "imcore/src/messages/dup_cache.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_readed_reporter.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/messages/msg_stat.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/store/fake_store.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/utils.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"

namespace imcore {
namespace {

constexpr const char* kNotLoginLog = "current user not login";
// Conversation types. They also decide how a delete is bounded in `DeleteLocalMsgs`: C2C and
// system messages by time and rand, group messages by sequence.
constexpr int32_t kMmC2C = 1;
constexpr int32_t kMmGroup = 2;
constexpr int32_t kMmSystem = 3;
// Answered by `DeleteLocalMsgs` when the store reports failure, and also for a conversation type
// its switch does not know.
constexpr int32_t kLocalDbFailed = 6019;
constexpr const char* kLocalDbFailedText = "local db operates failed";
constexpr int32_t kLoadFailed = 6005;
constexpr const char* kLoadFailedText = "load message failed.";
// Answered by `ReportC2CReceipt` when the cached receipt time is already equal to or later than
// the reported one.
constexpr int32_t kNotLatest = 6017;
constexpr const char* kNotLatestText = "timestamp is not latest";

std::shared_ptr<UserImp> MmUser(const std::string& id) {
  return IMCoreCtx::GetInstance().GetUserImp(id);
}

// What a store job writes: a copy of the message taken under its lock now. The live node goes on
// changing on the send path (status, identity, uploaded URLs) while the job waits on the "IO"
// queue; the job stores the message as it was when it was handed over, and a later change is
// stored by its own job.
std::shared_ptr<const MsgNode> StoreSnapshot(const MsgPtr& msg) {
  std::lock_guard<std::mutex> lock(msg->mutex());
  return std::make_shared<const MsgNode>(*msg);
}

}  // namespace

// The final `std::move` relies on `identifier_` being the last member declared in the class.
// Members are initialized in declaration order, not in the order written here, so moving that
// declaration above `sessions_` would hand an emptied string to the objects built after it.
MsgManager::MsgManager(std::string identifier)
    : sessions_(std::make_unique<SessionCache>(identifier)),
      group_seqs_(std::make_unique<GroupSeqCache>()),
      c2c_read_(std::make_unique<C2CReadTimeCache>()),
      c2c_receipt_(std::make_unique<C2CReceiptCache>()),
      long_polling_(std::make_unique<LongPollingMgr>(identifier)),
      stat_(std::make_unique<MsgStatManager>(identifier)),
      reporter_(std::make_unique<MsgReadedReporter>(identifier)),
      identifier_(std::move(identifier)) {}

MsgManager::~MsgManager() {
  std::shared_ptr<TaskQueue> task, io;
  {
    // The lock covers just the copying. A job still running during `Stop` may call `store()` or
    // `identifier()`, which lock `mu_`, and would wait forever if it were held here.
    std::lock_guard<std::mutex> lock(mu_);
    task = task_;
    io = io_;
  }
  // "Task" first: its jobs post to IO. Each Stop finishes the running job and drops the rest.
  if (task) task->Stop();
  if (io) io->Stop();
  // Freed only after both queues have stopped, so no queued job of this manager is still running
  // when these objects go.
  stat_.reset();
  long_polling_.reset();
  reporter_.reset();
}

// ---- members ----

std::shared_ptr<TaskQueue> MsgManager::io_queue() {
  // These getters return a shared copy, so the caller can go on using the object without the lock
  // even if `Init` replaces the member meanwhile. The result is null until `Init` has set it.
  std::lock_guard<std::mutex> lock(mu_);
  return io_;
}
std::shared_ptr<TaskQueue> MsgManager::task_queue() {
  std::lock_guard<std::mutex> lock(mu_);
  return task_;
}
std::shared_ptr<MsgStore> MsgManager::store() {
  std::lock_guard<std::mutex> lock(mu_);
  return store_;
}
std::shared_ptr<MsgDupCache> MsgManager::dup_cache() {
  std::lock_guard<std::mutex> lock(mu_);
  return dup_;
}
std::string MsgManager::identifier() {
  std::lock_guard<std::mutex> lock(mu_);
  return identifier_;
}

// Replaces only the manager's own copy. The objects made in the constructor were given the earlier
// identifier and are not told here; later calls to `Init`, `NewSession` and `GetMsgProto` read the
// new one.
void MsgManager::SetIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  identifier_ = identifier;
}

std::string MsgManager::GetCookie() {
  std::lock_guard<std::mutex> lock(mu_);
  return cookie_;
}

void MsgManager::ClearSyncCookie() {
  {
    // The inner scope has to end before `StoreCookie`, which reads the cookie back through
    // `GetCookie` and locks `mu_` again. The mutex is not recursive, so calling it inside the
    // scope would deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    cookie_.clear();
  }
  StoreCookie();
}

// The caches live as long as the manager (each Init empties them), so a manager that has not
// run Init yet answers with its own empty caches, never with ones shared across users.
GroupSeqCache& MsgManager::GetGroupSeqCache() { return *group_seqs_; }
SessionCache& MsgManager::GetSessionCache() { return *sessions_; }
C2CReadTimeCache& MsgManager::GetC2CReadedTimeCache() { return *c2c_read_; }
C2CReceiptCache& MsgManager::GetC2CReceiptTimeCache() { return *c2c_receipt_; }

// Unlike the private `store()`, this does not return null. The fallback is made once and kept, so
// repeated calls before a store is opened get the same object.
std::shared_ptr<MsgStore> MsgManager::GetMsgStore() {
  std::lock_guard<std::mutex> lock(mu_);
  if (store_) return store_;
  if (!fallback_store_) fallback_store_ = std::make_shared<FakeMsgStore>();
  return fallback_store_;
}

std::shared_ptr<MsgProto> MsgManager::GetMsgProto() {
  std::lock_guard<std::mutex> lock(mu_);
  if (proto_) return proto_;
  // The substitute is not kept: each call without a `proto_` makes another object, so nothing set
  // on one is seen by the next caller.
  return std::make_shared<SSOMsgProto>(identifier_);
}

// True means only that the queue existed and was given the job. Without a queue the job is
// destroyed on return; one built with `UserJob::OrNotLogin` then answers its failure callback
// itself.
bool MsgManager::PostTask(UserJob job) {
  std::shared_ptr<TaskQueue> q = task_queue();
  if (!q) return false;
  // A job posted from inside a running answer counts as an answer too, so a chain of follow-up
  // jobs keeps the mark. The flag has to be read before `job` is moved into the queue.
  const bool answer = job.answer() || TaskQueue::RunningAnAnswer();
  q->Post(std::move(job), answer);
  return true;
}

bool MsgManager::PostIOTask(UserJob job) {
  std::shared_ptr<TaskQueue> q = io_queue();
  if (!q) return false;
  const bool answer = job.answer() || TaskQueue::RunningAnAnswer();
  q->Post(std::move(job), answer);
  return true;
}

// The two local shared pointers keep the queues alive for the whole wait, and `mu_` is free
// meanwhile so that the jobs being finished can use the getters.
TaskQueue::Finished MsgManager::FinishAnswers(platform::Clock::TimePoint deadline) {
  std::shared_ptr<TaskQueue> task = task_queue();
  std::shared_ptr<TaskQueue> io = io_queue();
  return FinishQueues(task.get(), io.get(), deadline);
}

TaskQueue::Finished MsgManager::FinishQueues(TaskQueue* task, TaskQueue* io,
                                             platform::Clock::TimePoint deadline) {
  return FinishQueuedAnswers(task, io, IMCoreCtx::GetInstance().clock(), deadline);
}

// ---- Init and load ----

bool MsgManager::Init(bool no_storage, std::function<void()> on_ready, Fail on_failure) {
  // Read before the block that locks `mu_`, since `identifier()` takes the same lock.
  const std::string id = identifier();
  // Caches: made with the manager, emptied by every Init, shown once Init ran.
  sessions_->Clear();
  group_seqs_->Clear();
  c2c_read_->Clear();
  c2c_receipt_->Clear();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only created under the lock, not run there. `GetMsgStore` locks `mu_`, so the duplicate
    // cache must not be asked while that lock is held. The store is looked up at each call, so
    // checks made before `store_` is set go to the fallback.
    dup_ = std::make_shared<MsgDupCache>([this](const MsgDupKey& k) {
      return GetMsgStore()->CheckMessageExist(k.type, k.sid, k.seq, k.rand, k.time, k.is_self);
    });
    proto_ = std::make_shared<SSOMsgProto>(id);
    // Queues survive a repeated `Init`, with whatever is still waiting in them, while the
    // duplicate cache and the protocol object are replaced.
    if (!io_) io_ = std::make_shared<TaskQueue>("IO", -1);
    if (!task_) task_ = std::make_shared<TaskQueue>("Task", -1);
  }
  // Raised before the store is opened and left raised if that fails. From here on methods may use
  // the caches and queue jobs; a job that then finds no store logs and does nothing.
  inited_.store(true);

  std::shared_ptr<MsgStore> opened;
  if (no_storage) {
    opened = std::make_shared<FakeMsgStore>();
  } else {
    const std::string dir = IMCoreCtx::GetInstance().GetDataPath();
    if (dir.empty()) {
      IMLOG(kLogError, "open db fail: no data folder");
    } else {
      opened = OpenUserMsgStore(dir, id);
    }
  }
  if (!opened) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Has to be set before the load is posted, because `DoLoadFromStore` fetches the store through
    // `store()` and fails without one.
    store_ = opened;
  }

  // Runs on the main thread, possibly after the manager is gone: the user logged out while
  // the login's load was answered, and the login hears it failed that way.
  std::weak_ptr<MsgManager> weak = weak_from_this();
  auto wrapped = [weak, on_ready, on_failure] {
    std::shared_ptr<MsgManager> self = weak.lock();
    if (!self) {
      if (on_failure) on_failure(err::kNotLogin, err::kNotLoginText);
      return;
    }
    if (!on_ready) return;
    self->ready_.store(true);
    on_ready();
  };
  LoadFromStore(wrapped, on_failure);
  // Posted after the load, so on the serial IO queue the preload starts once the load is done.
  // Capturing plain `this` works because the destructor stops the queue before the members go.
  PostIOTask(UserJob::Detached([this] { RunPreload(); }));
  return true;
}

// The reading runs on IO and the answer on the main thread. The answering lambda captures the
// result and the callbacks but not the manager, which may be gone by then. A refused or dropped
// job answers `err` as not logged in; a failed load answers 6005.
void MsgManager::LoadFromStore(Succ succ, Fail err) {
  PostIOTask(UserJob::OrNotLogin(
      [this, succ, err] {
        bool ok = DoLoadFromStore();
        IMCoreCtx::GetInstance().AnswerOnMainThread([ok, succ, err] {
          if (ok) {
            if (succ) succ();
          } else if (err) {
            err(kLoadFailed, kLoadFailedText);
          }
        });
      },
      err));
}

// Only a missing store or a failed `ReadSessions` fails the load, and in the second case the
// cookie and positions read before it stay in memory. A conversation whose messages cannot be read
// is kept without them and the loop goes on.
bool MsgManager::DoLoadFromStore() {
  std::shared_ptr<MsgStore> s = store();
  if (!s) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return false;
  }
  s->FixStorage();
  std::string cookie;
  s->ReadOption("Cookie", cookie);
  {
    // The store is read into a local first, so the lock is held for the assignment alone and not
    // during database work.
    std::lock_guard<std::mutex> lock(mu_);
    cookie_ = cookie;
  }
  s->ReadAllMsgSeq(*group_seqs_, *c2c_read_, *c2c_receipt_);
  std::vector<SessionPtr> sessions;
  if (!s->ReadSessions(sessions)) return false;
  std::shared_ptr<MsgDupCache> dup = dup_cache();
  IMLOG(kLogError, "read msgs to cache begin");
  // Taken by value because the loop may swap in the node that is already cached; the messages
  // below are then read for and attached to that node.
  for (SessionPtr session : sessions) {
    // Cached first: a send or a merge on the "Task" queue may have made this conversation's
    // node meanwhile, and its stored messages then go into that one.
    if (!sessions_->AddSession(session)) {
      IMLOG(kLogError, "MsgManager add session to cache fail!");
      session = sessions_->NewSession(session->type(), session->sid());
    }
    std::vector<MsgPtr> msgs;
    if (s->ReadMsgs(session, kLoadCount, msgs, nullptr, true)) {
      for (const MsgPtr& m : msgs) {
        if (!m->session()) m->SetSession(session);
        session->CacheMsg(m);
        // The result is ignored on purpose: the call is made so that the duplicate cache knows the
        // loaded messages, marked as already stored.
        if (dup) dup->CheckDupMsg(m, true);
      }
    }
  }
  IMLOG(kLogError, "read msgs to cache end");
  // Sorted once after the loop, when every conversation has received its loaded messages.
  sessions_->SortSessions();
  return true;
}

// Feeds the duplicate cache with the keys of messages from the last 120 seconds
// (`kPreloadWindowS`), beyond the few per conversation that the load itself registers.
void MsgManager::RunPreload() {
  std::shared_ptr<MsgStore> s = store();
  std::shared_ptr<MsgDupCache> dup = dup_cache();
  if (!s || !dup) return;
  std::vector<RecentMsgKey> keys;
  s->ReadMsgsRecentTime(keys, kPreloadWindowS);
  for (const RecentMsgKey& k : keys) {
    // A key of type 1 with status 2 is added, while the same key with status 1 or 3, or any key of
    // type 2 (group), is passed over.
    if (k.type == kMmGroup || k.status == 1 || k.status == 3) continue;
    dup->AddRecent(k);
  }
}

// ---- conversations ----

std::vector<std::pair<std::string, int32_t>> MsgManager::GetSessions() {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const SessionPtr& s : GetSessionCache().GetSessions()) out.emplace_back(s->sid(), s->type());
  return out;
}

SessionPtr MsgManager::GetSessionByIndex(uint32_t index) {
  return GetSessionCache().GetSessionByIndex(index);
}

uint32_t MsgManager::GetSessionCount() { return GetSessionCache().GetSessionCount(); }

SessionPtr MsgManager::GetSession(int32_t type, const std::string& sid) {
  return GetSessionCache().GetSession(type, sid);
}

SessionPtr MsgManager::NewSession(int32_t type, const std::string& sid) {
  // Off the session cache: it keeps no messages until the cache takes it (a send does), since
  // nothing would ever empty its message cache.
  SessionPtr node = SessionNode::Make(identifier(), type, sid);
  node->msg_cache().Close();
  return node;
}

void MsgManager::UpdateTimeLine() {
  if (!inited_.load()) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return;
  }
  sessions_->SortSessions();
}

// The store is looked up when the job runs, not when it is posted, so a true return does not
// promise a write: a missing store is only logged. `no_store_text` is kept as a bare pointer until
// then and must outlive the job, as string literals do.
bool MsgManager::PostStoreJob(int32_t no_queue_level, const char* no_queue_text,
                              const char* no_store_text, std::function<void(MsgStore&)> job) {
  bool posted = PostIOTask(UserJob::Detached([this, job = std::move(job), no_store_text] {
    std::shared_ptr<MsgStore> s = store();
    if (!s) {
      IMLOG(kLogError, "%s", no_store_text);
      return;
    }
    job(*s);
  }));
  if (!posted) IMLOG(no_queue_level, "%s", no_queue_text);
  return posted;
}

bool MsgManager::SaveSession(const SessionPtr& session) {
  if (!session || !inited_.load() || !io_queue()) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return false;
  }
  // The job holds the conversation itself, not a copy, so it writes the state found when it runs.
  // Message writes differ: they take a `StoreSnapshot` when posted.
  PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog,
               [session](MsgStore& s) { s.WriteSession(session); });
  // A conversation that already has an active time is not added here, only stored; the sort runs
  // either way.
  if (session->Snapshot().active_time() == 0) sessions_->AddSession(session);
  sessions_->SortSessions();
  return true;
}

void MsgManager::DeleteLocalSession(int32_t type, const std::string& sid) {
  if (!inited_.load() || !io_queue()) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return;
  }
  IMLOG(kLogDebug, "delete session type:%d, sid:%s", type, sid.c_str());
  // The cache entry goes at once and the stored one later on IO, so the two differ for a short
  // while.
  sessions_->DeleteSession(type, sid);
  PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog,
               [type, sid](MsgStore& s) { s.DeleteSession(type, sid); });
}

bool MsgManager::DeleteSession(int32_t type, const std::string& sid, bool with_msgs) {
  std::shared_ptr<MsgProto> proto;
  {
    std::lock_guard<std::mutex> lock(mu_);
    proto = proto_;
  }
  if (!proto) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return false;
  }
  // Fetched before `DeleteLocalSession` takes the conversation out of the cache; afterwards the
  // lookup would no longer find it and its cached messages could not be cleared.
  SessionPtr cached = inited_.load() ? sessions_->GetSession(type, sid) : nullptr;
  DeleteLocalSession(type, sid);
  if (with_msgs) {
    if (cached) cached->msg_cache().DeleteMsg(nullptr);
    DeleteLocalMsgs(type, sid, nullptr, nullptr, nullptr);
  }
  proto->DeleteRecentContact(type, sid);
  return true;
}

bool MsgManager::DeleteLocalMsgs(int32_t type, const std::string& sid, std::function<void()> done,
                                 Fail fail) {
  return DeleteLocalMsgs(type, sid, nullptr, std::move(done), std::move(fail));
}

bool MsgManager::DeleteLocalMsgs(int32_t type, const std::string& sid, const MsgPtr& bound,
                                 std::function<void()> done, Fail fail) {
  // The largest values stand for no bound. With a group `bound` of sequence 500 the job calls
  // `DeleteGroupMsgs(sid, 0, 500)`; without one the upper end is 4294967295. The values are copied
  // now, so later changes to `bound` do not move the limit.
  uint32_t to_time = UINT32_MAX, to_rand = UINT32_MAX, to_seq = UINT32_MAX;
  if (bound) {
    std::lock_guard<std::mutex> lock(bound->mutex());
    to_time = static_cast<uint32_t>(bound->MsgTime());
    to_rand = static_cast<uint32_t>(bound->record().rand());
    to_seq = static_cast<uint32_t>(bound->record().seq());
  }
  auto run = [this, type, sid, to_time, to_rand, to_seq, done, fail] {
    IMLOG(kLogInfo, "delete local msgs : type|%d sid|%s", type, sid.c_str());
    std::shared_ptr<MsgStore> s = store();
    if (!s) {
      if (fail) fail(err::kNotLogin, err::kNotLoginText);
      return;
    }
    bool ok = false;
    switch (type) {
      case kMmC2C:
        ok = s->DeleteC2CMsgs(sid, 0, 0, to_time, to_rand);
        break;
      case kMmSystem:
        ok = s->DeleteSystemMsgs(sid, 0, 0, to_time, to_rand);
        break;
      case kMmGroup:
        ok = s->DeleteGroupMsgs(sid, 0, to_seq);
        break;
      default:
        break;
    }
    if (ok) {
      if (done) done();
    } else if (fail) {
      fail(kLocalDbFailed, kLocalDbFailedText);
    }
  };
  // Refused or dropped at logout, the job answers `fail` itself.
  return PostIOTask(UserJob::OrNotLogin(std::move(run), fail));
}

// The signed limits are converted, not checked: a `to` of -1 reaches the store as 4294967295.
bool MsgManager::DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) {
  return PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog, [group_id, from, to](MsgStore& s) {
    s.DeleteGroupMsgs(group_id, static_cast<uint32_t>(from), static_cast<uint32_t>(to));
  });
}

bool MsgManager::FixStorage() {
  return PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog, [](MsgStore& s) { s.FixStorage(); });
}

// Writes on the calling thread instead of going through IO. The store's mutex is taken before the
// session cache's, so the caller must not hold the session cache's lock.
void MsgManager::FixReadedInStore(const SessionPtr& session, uint32_t time) {
  if (!session) return;
  IMLOG(kLogDebug, "FixReadedInStore|type: %d|sid: %s|last_read_time: %u", session->type(),
        session->sid().c_str(), time);
  std::shared_ptr<MsgStore> s = store();
  if (!s) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return;
  }
  s->ReportReaded(session, time);
}

// Clears memory only; no store job is queued here, so sequences already written for the group are
// not removed by this call.
void MsgManager::RemoveGrpCache(const std::string& group_id) {
  if (std::shared_ptr<MsgDupCache> dup = dup_cache()) dup->RemoveGrpCache(group_id);
  if (inited_.load()) group_seqs_->Erase(group_id);
}

bool MsgManager::UpdateGroupSeqs(const std::vector<GroupSeqEntry>& groups) {
  bool changed = false;
  for (const GroupSeqEntry& e : groups) {
    bool write_latest = false, write_readed = false;
    uint32_t readed = 0;
    GetGroupSeqCache().Update(e.group_id, [&](GroupSeqCache::Pair& p) {
      if (p.latest != e.latest) {
        p.latest = e.latest;
        write_latest = true;
      }
      // Compared with the latest value just set above. Cached latest 10 and read 8 with an entry
      // of 12 and 9 become 12 and 9, and both are written. With cached 10 and 10 and an entry
      // whose latest is 10, neither changes and nothing is queued.
      if (p.read < p.latest) {
        p.read = e.readed;
        readed = p.read;
        write_readed = true;
      }
    });
    // Queued after the cache's lock is released.
    if (write_latest) StoreGroupMsgLatestSeq(e.group_id, e.latest);
    if (write_readed) StoreGroupMsgReadedSeq(e.group_id, readed);
    changed = changed || write_latest || write_readed;
  }
  return changed;
}

// Takes the low 32 bits of the packed cache value: 0x0000000500000009 gives 9. A result of zero is
// still written to `out` but reported as false.
bool MsgManager::GetGroupMsgSeq(const std::string& group_id, uint32_t* out) {
  if (!out) return false;
  *out = static_cast<uint32_t>(GetGroupSeqCache().Get(group_id) & 0xffffffffu);
  return *out != 0;
}

// ---- store jobs ----

bool MsgManager::StoreMsg(const MsgPtr& msg) {
  if (!msg) return false;
  return PostStoreJob(kLogWarn, "io_task_queue is nullptr", "msg_store is null",
                      [snap = StoreSnapshot(msg)](MsgStore& s) { s.WriteMsg(*snap); });
}

void MsgManager::StoreCookie() {
  // The value is copied when the job is posted, so each queued write carries the cookie of its own
  // moment and posting order decides which one remains.
  std::string cookie = GetCookie();
  PostStoreJob(kLogWarn, "ios_task_queue is nullptr", "msg_store is null",
               [cookie](MsgStore& s) { s.WriteOption("Cookie", cookie); });
}

void MsgManager::UpdateUnreadNum(const SessionPtr& session) {
  if (!session) return;
  PostStoreJob(kLogWarn, "io_task_queue is nullptr", "msg_store is null",
               [session](MsgStore& s) { s.UpdateUnreadNum(session); });
}

void MsgManager::StoreGroupMsgLatestSeq(const std::string& group_id, uint32_t seq) {
  PostStoreJob(kLogWarn, "io_task_queue is nullptr", "msg_store is null",
               [group_id, seq](MsgStore& s) { s.WriteGroupMsgLatestSeq(group_id, seq); });
}

void MsgManager::StoreGroupMsgReadedSeq(const std::string& group_id, uint32_t seq) {
  PostStoreJob(kLogError, kNotLoginLog, "msg_store is null",
               [group_id, seq](MsgStore& s) { s.WriteGroupMsgReadedSeq(group_id, seq); });
}

void MsgManager::StoreC2CMsgSeq(const std::string& sid, uint64_t value) {
  PostStoreJob(kLogError, kNotLoginLog, "msg_store is null",
               [sid, value](MsgStore& s) { s.WriteC2CMsgSeq(sid, value); });
}

// ---- single messages ----

int32_t MsgManager::SaveMsg(const MsgPtr& msg) {
  std::shared_ptr<MsgDupCache> dup = dup_cache();
  if (!msg || !io_queue() || !inited_.load() || !dup) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return -1;
  }
  PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog,
               [snap = StoreSnapshot(msg)](MsgStore& s) { s.WriteMsg(*snap); });
  sessions_->SortSessions();
  // Registered as stored right away, while the write may still be waiting on IO.
  dup->CheckDupMsg(msg, true);
  return 0;
}

// The snapshot already carries the message's current sequence, so the earlier one has to be passed
// beside it.
void MsgManager::UpdateSeq(const MsgPtr& msg, uint64_t old_seq) {
  if (!msg) return;
  PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog,
               [snap = StoreSnapshot(msg), old_seq](MsgStore& s) { s.UpdateSeq(*snap, old_seq); });
}

// Deletes the stored copy only; the conversation's message cache is not touched here. A null
// message or one without a conversation returns 0 with nothing queued, so 0 does not prove that
// something was deleted.
int32_t MsgManager::DeleteOneMsg(const MsgPtr& msg) {
  if (!io_queue()) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return -1;
  }
  SessionPtr session = msg ? Msg(msg).GetSession() : nullptr;
  if (!session) return 0;
  int32_t type = session->type();
  std::string sid = session->sid();
  // The stored copy goes by the key the message has when the delete is asked: the caller may
  // change it before the job runs (a resend gives it a new time and sequence, then stores it).
  auto key = std::make_shared<const MsgNode>([&] {
    std::lock_guard<std::mutex> lock(msg->mutex());
    return MsgNode(*msg);
  }());
  PostStoreJob(kLogError, kNotLoginLog, kNotLoginLog,
               [type, sid, key](MsgStore& s) { s.DeleteOneMsg(type, sid, *key); });
  return 0;
}

// Reads the store on the calling thread, so it does not wait for writes still queued on IO: a
// message just passed to `SaveMsg` may not be found yet.
MsgPtr MsgManager::FindMessage(const SessionPtr& session, uint64_t seq, uint64_t rand,
                               uint64_t time, bool is_self) {
  std::shared_ptr<MsgStore> s = store();
  if (!s) {
    IMLOG(kLogError, "sdk not login");
    return nullptr;
  }
  return s->FindMessage(session, seq, rand, time, is_self);
}

// False also covers a manager without a store, so it does not by itself mean that the message is
// absent.
bool MsgManager::CheckMessageExist(int32_t type, const std::string& sid, uint64_t seq,
                                   uint64_t rand, uint64_t time, bool is_self) {
  std::shared_ptr<MsgStore> s = store();
  if (!s) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return false;
  }
  return s->CheckMessageExist(type, sid, seq, rand, time, is_self);
}

bool MsgManager::CheckDupMsg(const MsgPtr& msg, bool stored) {
  std::shared_ptr<MsgDupCache> dup = dup_cache();
  if (!dup) {
    IMLOG(kLogError, "%s", kNotLoginLog);
    return false;
  }
  return dup->CheckDupMsg(msg, stored);
}

bool MsgManager::ReportC2CReceipt(const std::string& sid, uint32_t ts, Succ succ, Fail err) {
  C2CReceiptCache& receipts = GetC2CReceiptTimeCache();
  const uint64_t stored = receipts.Get(sid);
  // Equal times are refused too: with 100 cached, a report of 100 gets 6017 and one of 101 goes
  // on.
  if (stored >= ts) {
    if (err) err(kNotLatest, kNotLatestText);
    return true;
  }
  IMLOG(kLogDebug, "reportC2CReceipt: latestSeq=%u now=%u", static_cast<uint32_t>(stored), ts);
  // Posted through the user object rather than this manager's own `PostIOTask`, so the user can
  // refuse the job.
  bool accepted = MmUser(identifier())
                      ->PostIOTask(UserJob::OrNotLogin(
                          [this, sid, ts, succ] {
                            if (std::shared_ptr<MsgStore> s = store()) s->WriteC2CReceipt(sid, ts);
                            if (succ) succ();
                          },
                          err));
  if (!accepted) return true;  // `err` heard 6014 from the refused job
  // Reached only for an accepted job, so a refused report can be repeated later with the same
  // time. The write may run before or after this line.
  receipts.Update(sid, ts);
  return true;
}

}  // namespace imcore
