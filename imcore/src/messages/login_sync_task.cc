#include "imcore/src/messages/login_sync_task.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/log.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/utils.h"
#include "proto/imcore/msg_remove.pb.h"
#include "proto/imcore/msg_subtype_0x22.pb.h"
#include "proto/imcore/msg_sync.pb.h"

namespace imcore {
namespace {

namespace sync_pb = morvane::im::im_service::msg_sync;
namespace remove_pb = morvane::im::im_service::msg_remove;

constexpr uint32_t kSyncC2C = 561;
constexpr uint32_t kSyncGroup = 564;
constexpr uint32_t kSyncGroupChange = 0x14;
constexpr uint32_t kSyncGroupNotice = 0x17;
constexpr uint32_t kSyncFriendChange = 0x20;
constexpr uint32_t kSyncProfileChange = 0x21;
constexpr uint32_t kSyncLogUpload = 0x22;
constexpr uint32_t kSyncAvInvite = 0x32;
constexpr uint32_t kSyncRichText = 6;
constexpr int32_t kSyncFlagEnd = 2;
constexpr size_t kSyncLogPathMax = 1023;
constexpr int32_t kSyncDefaultLogSize = 10;

// Which users have a pass running, and the re-run another pass asked for meanwhile: -1 none,
// else its from-push value (a login pass's 0 wins over a push's 1).
struct SyncMarks {
  std::mutex mu;
  std::map<std::string, int> rerun;  // present = running
};

SyncMarks& SyncMarksTable() {
  static SyncMarks* marks = new SyncMarks;  // passes may end up to process exit
  return *marks;
}

// True when the mark was free and is now held; otherwise a re-run is noted for the holder.
bool TakeSyncMark(const std::string& id, uint8_t from_push) {
  SyncMarks& m = SyncMarksTable();
  std::lock_guard<std::mutex> lock(m.mu);
  auto [it, inserted] = m.rerun.emplace(id, -1);
  if (!inserted && (it->second < 0 || from_push < it->second)) it->second = from_push;
  return inserted;
}

// Frees the mark; answers the re-run asked for (-1 none).
int DropSyncMark(const std::string& id) {
  SyncMarks& m = SyncMarksTable();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.rerun.find(id);
  if (it == m.rerun.end()) return -1;
  const int rerun = it->second;
  m.rerun.erase(it);
  return rerun;
}

std::shared_ptr<MsgManager> SyncManager(const std::string& id) {
  return std::dynamic_pointer_cast<MsgManager>(
      IMCoreCtx::GetInstance().GetUserImp(id)->GetMsgManager());
}

std::atomic<bool (*)(MsgManager&)> g_page_readiness{nullptr};

// Whether `mm` can take a page now: the manager's own answer unless a test put a probe in.
bool SyncPageReady(MsgManager& mm) {
  bool (*probe)(MsgManager&) = g_page_readiness.load();
  return probe ? probe(mm) : mm.IsReady();
}

std::unique_ptr<IMCoreTask> LoginMakeChild(const UserParts::TaskFactory& factory,
                                           const std::string& id, IMCoreTask* parent,
                                           IMCoreTask** slot = nullptr) {
  if (slot) *slot = nullptr;
  if (!factory) return nullptr;
  std::unique_ptr<IMCoreTask> t = factory(id);
  if (!t) return nullptr;
  t->set_parent(parent);
  if (slot) *slot = t.get();
  return t;
}

std::vector<Task*> LoginRawTasks(const std::vector<std::unique_ptr<IMCoreTask>>& tasks) {
  std::vector<Task*> out;
  for (const auto& t : tasks) out.push_back(t.get());
  return out;
}

// Answers on the main loop; without one (no environment installed) at once, so the caller is
// answered either way.
void LoginPostToMain(const std::string& id, std::function<void()> job) {
  (void)id;
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

std::string SyncHomeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

// A tag or date of a log file name: letters, digits, '_' and '-' only.
bool PlainLogName(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Whether `path` resolves (symbolic links of its existing part followed) strictly inside
// `folder`.
bool InsideLogFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const std::filesystem::path f = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  std::string ps = p.string(), fs = f.string();
  while (fs.size() > 1 && fs.back() == '/') fs.pop_back();
  const std::string prefix = fs == "/" ? fs : fs + "/";
  return ps.size() > prefix.size() && ps.compare(0, prefix.size(), prefix) == 0;
}

// The service asks for log files: one upload per date, of "<log folder><tag>_<date>.log" or of
// the given path under the home folder. Only plain names are taken, and only files inside the
// log folder leave the device; anything else is logged and skipped.
void HandleLogUploadRequest(const std::string& owner, const std::string& content) {
  morvane::im::im_service::msg_subtype_0x22::MsgBody body;
  if (!body.ParseFromString(content)) {
    IMLOG(kLogError, "0x22 ParseFromArray failed:buf_size=%d", static_cast<int>(content.size()));
    return;
  }
  if (body.rpt_uint64_legacy_ids_size() > 0) {
    IMLOG(kLogError, "0x22 old version:body=%s", ToHexString(content).c_str());
    return;
  }
  IMLOG(kLogDebug, "upload log logId=%s tag=%s", body.bytes_log_id().c_str(),
        body.str_tag().c_str());
  const std::string folder = IMCoreCtx::GetInstance().GetAppInfo().log_path;
  const std::string& rel = body.bytes_file_path();
  if (!rel.empty() && !InsideLogFolder(SyncHomeFolder() + "/" + rel, folder)) {
    IMLOG(kLogError, "0x22 upload path outside the log folder: skipped");
    return;
  }
  for (const std::string& date : body.rpt_str_days()) {
    if (!PlainLogName(body.str_tag()) || !PlainLogName(date)) {
      IMLOG(kLogError, "0x22 tag or date not a plain name: skipped");
      continue;
    }
    std::string path = folder + body.str_tag() + "_" + date + ".log";
    if (path.size() > kSyncLogPathMax) path.resize(kSyncLogPathMax);
    if (!InsideLogFolder(path, folder)) {
      IMLOG(kLogError, "0x22 log file outside the log folder: skipped");
      continue;
    }
    UploadLogFileOpts opts;
    opts.file_path = path;
    opts.tag = body.str_tag();
    opts.log_id = body.bytes_log_id();
    opts.log_size = body.uint32_size_limit_mb() == 0
                        ? kSyncDefaultLogSize
                        : static_cast<int32_t>(body.uint32_size_limit_mb());
    opts.relative_path = rel;
    IMCoreCtx::GetInstance().UploadLogFile(owner, opts);
  }
}

bool RemovedBySync(uint32_t msg_type, uint32_t sub_type) {
  switch (sub_type) {
    case kSyncGroupChange:
    case kSyncGroupNotice:
    case kSyncFriendChange:
    case kSyncProfileChange:
    case kSyncLogUpload:
    case kSyncAvInvite:
      return true;
    default:
      return msg_type == kSyncGroup && sub_type == kSyncRichText;
  }
}

}  // namespace

// ---- LoginInitTask ----

LoginInitTask::LoginInitTask(const std::string& identifier, IInit* init_cb)
    : IMCoreTask(identifier), init_cb_(init_cb) {}

LoginInitTask::~LoginInitTask() = default;

int LoginInitTask::run() {
  switch (resume_point_) {
    case 0: {
      UserParts parts = UserParts::Get();
      sub_tasks_.clear();
      if (auto t = LoginMakeChild(parts.new_friend_proxy_init_task, identifier_, this))
        sub_tasks_.push_back(std::move(t));
      if (auto t = LoginMakeChild(parts.new_group_init_task, identifier_, this))
        sub_tasks_.push_back(std::move(t));
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      if (!RunSubTasks(LoginRawTasks(sub_tasks_))) return kRunSuspended;
      if (IInit* cb = init_cb_) {
        init_cb_ = nullptr;
        LoginPostToMain(identifier_, [cb] { cb->Done(); });
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

void LoginInitTask::OnRefused() {
  if (IInit* cb = init_cb_) {
    init_cb_ = nullptr;
    LoginPostToMain(identifier_, [cb] { cb->Fail(err::kNotLogin, err::kNotLoginText); });
  }
}

// ---- CacheSyncTask ----

CacheSyncTask::CacheSyncTask(const std::string& identifier) : IMCoreTask(identifier) {}
CacheSyncTask::~CacheSyncTask() = default;

int CacheSyncTask::run() {
  switch (resume_point_) {
    case 0: {
      UserParts parts = UserParts::Get();
      sub_tasks_.clear();
      if (auto t = LoginMakeChild(parts.new_friend_proxy_sync_task, identifier_, this))
        sub_tasks_.push_back(std::move(t));
      if (auto t = LoginMakeChild(parts.new_group_sync_task, identifier_, this))
        sub_tasks_.push_back(std::move(t));
      if (auto t = LoginMakeChild(parts.new_self_profile_task, identifier_, this))
        sub_tasks_.push_back(std::move(t));
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint:
      if (!RunSubTasks(LoginRawTasks(sub_tasks_))) return kRunSuspended;
      return Finish();
  }
  return kRunSuspended;
}

// ---- MsgSyncTask: one page ----

MsgSyncTask::MsgSyncTask(const std::string& identifier)
    : IMCoreTask(identifier),
      req_(std::make_unique<sync_pb::ReqBody>()),
      rsp_(std::make_unique<sync_pb::RspBody>()),
      removal_(std::make_unique<remove_pb::ReqBody>()),
      t2u_(identifier),
      sso_(identifier) {}

MsgSyncTask::~MsgSyncTask() = default;

void MsgSyncTask::SetPageReadinessForTesting(bool (*probe)(MsgManager& mm)) {
  g_page_readiness = probe;
}

void MsgSyncTask::Prepare(const std::string& start_cookie, uint8_t push) {
  cookie = start_cookie;
  sync_flag = 0;
  from_push = push;
  end = false;
  result.Clear();
  last_read.clear();
  removal_->Clear();
}

int MsgSyncTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      sso_.Reset();
      t2u_.Reset();
      t2u_.tinyids.clear();
      t2u_.result.clear();
      req_->Clear();
      req_->set_cookie(cookie);
      req_->set_auto_report(user->auto_report() ? 1 : 0);
      req_->set_sync_flag(sync_flag);
      req_->set_from_push(from_push);
      if (sync_flag < 0 || sync_flag > kSyncFlagEnd) {
        IMLOG(kLogError, "msg sync flag error: sync_flag=%d", sync_flag);
        return FinishWithError(err::kParseRsp, "msg sync flag error");
      }
      std::string body;
      if (!req_->SerializeToString(&body)) {
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      if (sync_flag == kSyncFlagEnd) {
        IMLOG(kLogDebug, "cmd: %s|req: %s", kCmd, ToHexString(body).c_str());
        user->SSORequest(kCmd, body, nullptr, 0);
        end = true;
        IMLOG(kLogDebug, "send im_open_msg.msg_sync:SYNC_END");
        return Finish();
      }
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      rsp_->Clear();
      if (!rsp_->ParseFromString(sso_.response())) {
        IMLOG(kLogError, "ApiCall(%s) done ParseFromArray failed", kCmd);
        IMLOG(kLogDebug, "parse RspBody error!buf:%s", ToHexString(sso_.response()).c_str());
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      if (rsp_->error().uint32_err_code() != 0) {
        IMLOG(kLogError, "ApiCall(%s) failed: code=%u, err=%s", kCmd,
              rsp_->error().uint32_err_code(), rsp_->error().bytes_err_msg().c_str());
        return FinishWithError(static_cast<int32_t>(rsp_->error().uint32_err_code()),
                               rsp_->error().bytes_err_msg());
      }
      for (const auto& pair : rsp_->uin_pair_msgs()) {
        t2u_.tinyids.insert(pair.peer_tinyid());
        for (const auto& msg : pair.msgs()) CollectMsgTinyIds(identifier_, msg, &t2u_.tinyids);
      }
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      // One decision per page: a page the manager cannot take yet must not move the cookie
      // past its messages, and a page it can take is built whole with that same manager.
      std::shared_ptr<MsgManager> mm = SyncManager(identifier_);
      if (!mm || !SyncPageReady(*mm)) {
        IMLOG(kLogDebug, "build result but message manager is null or not ready");
        return FinishWithError(err::kNotLogin, err::kNotLoginText);
      }
      cookie = rsp_->cookie();
      result.set_cookie(rsp_->cookie());
      result.set_sync_flag(rsp_->result_flag());
      sync_flag = rsp_->sync_flag();
      build_result_from_pb(*this, *mm);
      return Finish();
    }
  }
  return kRunSuspended;
}

void build_result_from_pb(MsgSyncTask& task, MsgManager& mm) {
  const std::string& owner = task.identifier();
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
  const std::map<uint64_t, std::string>& converted = task.conversion().result;
  const std::map<uint64_t, VixUser> users = ConvertedUserMap(owner, converted);
  auto identifier_of = [&](uint64_t tiny) {
    auto it = converted.find(tiny);
    return it == converted.end() ? std::string() : it->second;
  };
  auto build_local = [&](const WireMsg& msg, uint32_t read_position) {
    return BuildOwnerLocalMsg(owner, msg, read_position, users);
  };

  const int system_index = task.result.session_msgs_size();
  task.result.add_session_msgs()->mutable_session()->set_type(3);
  const sync_pb::RspBody& rsp = task.response();
  if (task.from_push == 0) {
    for (const auto& pair : rsp.uin_pair_msgs()) {
      const std::string id = identifier_of(pair.peer_tinyid());
      if (!id.empty()) task.last_read[id] = pair.last_read_time();
    }
  }
  for (const auto& pair : rsp.uin_pair_msgs()) {
    const std::string sid = identifier_of(pair.peer_tinyid());
    const int c2c_index = task.result.session_msgs_size();
    auto* c2c = task.result.add_session_msgs();
    c2c->mutable_session()->set_type(1);
    c2c->mutable_session()->set_sid(sid);
    for (const auto& msg : pair.msgs()) {
      const auto& content = msg.msg_head().content_head();
      const uint32_t sub = content.uint32_sub_type();
      if (sub == kSyncGroupNotice || sub == kSyncFriendChange || sub == kSyncProfileChange) {
        *task.result.mutable_session_msgs(system_index)->add_msgs() =
            build_local(msg, pair.last_read_time());
      } else if (sub == kSyncLogUpload) {
        HandleLogUploadRequest(owner, msg.msg_body().bytes_msg_content());
      } else if (sub == kSyncAvInvite) {
        if (std::shared_ptr<IAvInviteCallBack> cb = user->GetAvInviteCallBack()) {
          cb->OnAvInvite(msg.msg_body().bytes_msg_content());
        }
      } else if (content.uint32_msg_type() == kSyncC2C) {
        C2CReadTimeCache& reads = mm.GetC2CReadedTimeCache();
        if (reads.Get(sid) < pair.last_read_time()) {
          reads.Update(sid, pair.last_read_time());
          mm.StoreC2CMsgSeq(sid, pair.last_read_time());
        }
        auto* entry = task.result.mutable_session_msgs(c2c_index);
        pb::Msg* local = entry->add_msgs();
        *local = build_local(msg, pair.last_read_time());
        if (pair.completed() == 0 && entry->msgs_size() == 1) local->set_flag(1);
      }
    }
    for (const auto& msg : pair.msgs()) {
      const auto& content = msg.msg_head().content_head();
      if (!RemovedBySync(content.uint32_msg_type(), content.uint32_sub_type())) continue;
      const auto& routine = msg.msg_head().routine_head();
      remove_pb::MsgKey* key = task.removal().add_keys();
      uint64_t from = 0, to = 0;
      if (content.uint32_msg_type() == kSyncC2C) {
        from = routine.c2c_info().uint64_from_tinyid();
        to = routine.c2c_info().uint64_to_tinyid();
      } else if (content.uint32_msg_type() == kSyncGroup) {
        from = routine.group_info().uint64_from_tinyid();
        to = routine.group_info().uint64_to_tinyid();
      }
      key->set_from_tinyid(from);
      key->set_to_tinyid(to);
      key->set_seq(content.uint32_seq());
      key->set_random(content.uint32_random());
    }
  }
}

void rebuild_last_read(MsgSyncTask& task) {
  const std::string& owner = task.identifier();
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner);
  if (task.from_push != 0 || user->auto_report() || task.error_code() != 0) return;
  std::shared_ptr<MsgManager> mm = SyncManager(owner);
  if (!mm || !mm->IsReady()) return;
  C2CReadTimeCache& cache = mm->GetC2CReadedTimeCache();
  std::map<std::string, uint64_t> before;
  for (const auto& [id, time] : task.last_read) before[id] = cache.Get(id);
  cache.Clear();
  std::set<std::string> unchanged;
  for (const auto& [id, time] : task.last_read) {
    cache.Update(id, time);
    if (before[id] == time) {
      IMLOG(kLogDebug, "old last_read: sid=%s, cachetm=%u", id.c_str(), time);
      unchanged.insert(id);
    } else {
      IMLOG(kLogDebug, "new last_read: sid=%s, cachetm=%u", id.c_str(), time);
    }
  }
  SessionCache& sessions = mm->GetSessionCache();
  const uint32_t count = sessions.GetSessionCount();
  for (uint32_t i = 0; i < count; ++i) {
    SessionPtr s = sessions.GetSessionByIndex(i);
    if (!s || s->type() != 1 || s->sid().empty()) continue;
    const std::string sid = s->sid();
    uint32_t time = static_cast<uint32_t>(cache.Get(sid));
    const uint32_t unread = s->msg_unread();
    IMLOG(kLogDebug, "start fix unread: sid=%s, cachetm=%u unread=%u", sid.c_str(), time, unread);
    if (time == 0) {
      if (unread == 0) {
        IMLOG(kLogDebug, "no need reset unread: sid=%s, cachetm=%u", sid.c_str(), time);
        continue;
      }
      time = static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime());
    }
    if (unchanged.count(sid)) continue;
    mm->FixReadedInStore(s, time);
    mm->StoreC2CMsgSeq(sid, time);
    IMLOG(kLogDebug, "real fix unread: sid=%s, unread=%u cachetm=%u", sid.c_str(), unread, time);
  }
}

// ---- MsgSyncDoResultTask: one pass ----

MsgSyncDoResultTask::MsgSyncDoResultTask(const std::string& identifier, uint8_t from_push)
    : IMCoreTask(identifier), from_push_(from_push), sync_(identifier) {}

MsgSyncDoResultTask::~MsgSyncDoResultTask() {
  if (holds_mark_) DropSyncMark(identifier_);
}

bool MsgSyncDoResultTask::RunningForTesting(const std::string& identifier) {
  SyncMarks& m = SyncMarksTable();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.rerun.count(identifier) != 0;
}

int MsgSyncDoResultTask::run() {
  switch (resume_point_) {
    case 0: {
      if (!TakeSyncMark(identifier_, from_push_)) {
        IMLOG(kLogInfo, "sync task in process, abort");
        return Finish();
      }
      holds_mark_ = true;
      std::shared_ptr<MsgManager> mm = SyncManager(identifier_);
      sync_.Prepare(mm ? mm->GetCookie() : std::string(), from_push_);
      sync_.Reset();
      sync_.set_parent(this);
      resume_point_ = kPagePoint;
      [[fallthrough]];
    }
    case kPagePoint: {
      for (;;) {
        if (!sync_.step()) return kRunSuspended;
        if (sync_.end || sync_.error_code() != 0) break;
        sync_.Reset();
        sync_.set_parent(this);
      }
      rebuild_last_read(sync_);
      std::shared_ptr<MsgManager> mm = SyncManager(identifier_);
      if (mm) {
        mm->ProcSyncMsgsResult(sync_.result, true, true);
        // One removal per pass, queued behind the merge's store writes.
        if (sync_.removal().keys_size() > 0) {
          auto req = std::make_shared<remove_pb::ReqBody>(sync_.removal());
          const std::string id = identifier_;
          mm->PostIOTask(UserJob::Detached([id, req] {
            auto* task = new MsgRemoveTask(id);
            task->request().Swap(req.get());
            task->work();
          }));
        }
      }
      holds_mark_ = false;
      const int rerun = DropSyncMark(identifier_);
      if (rerun >= 0) {
        IMLOG(kLogInfo, "sync asked for meanwhile: run again");
        (new MsgSyncDoResultTask(identifier_, static_cast<uint8_t>(rerun)))->work();
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

// ---- LoginSyncTask ----

LoginSyncTask::LoginSyncTask(const std::string& identifier)
    : IMCoreTask(identifier), recent_(identifier) {}

LoginSyncTask::~LoginSyncTask() = default;

void LoginSyncTask::PushUserOneRefreshNotify(const std::string& identifier) {
  const std::string id = identifier;
  LoginPostToMain(id, [id] {
    IMLOG(kLogInfo, "login refresh nofity");
    if (std::shared_ptr<INotify> n = IMCoreCtx::GetInstance().GetUserImp(id)->GetNotify()) {
      n->OnRefresh();
    }
  });
}

int LoginSyncTask::run() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  switch (resume_point_) {
    case 0: {
      UserParts parts = UserParts::Get();
      sub_tasks_.clear();
      auto cache = std::make_unique<CacheSyncTask>(identifier_);
      cache->set_parent(this);
      sub_tasks_.push_back(std::move(cache));
      auto pass = std::make_unique<MsgSyncDoResultTask>(identifier_, 0);
      pass->set_parent(this);
      sub_tasks_.push_back(std::move(pass));
      if (auto t = LoginMakeChild(parts.new_group_list_task, identifier_, this, &group_list_))
        sub_tasks_.push_back(std::move(t));
      resume_point_ = kSubTasksPoint;
      [[fallthrough]];
    }
    case kSubTasksPoint: {
      if (!RunSubTasks(LoginRawTasks(sub_tasks_))) return kRunSuspended;
      UserParts parts = UserParts::Get();
      std::shared_ptr<MsgManager> mm = SyncManager(identifier_);
      if (group_list_ && parts.group_list_seqs && mm) {
        std::vector<GroupSeqEntry> groups;
        parts.group_list_seqs(*group_list_, &groups);
        mm->UpdateGroupSeqs(groups);
      }
      if (!user->recent_contact()) {
        PushUserOneRefreshNotify(identifier_);
        IMCoreCtx::GetInstance().Report();
        return Finish();
      }
      recent_.Reset();
      recent_.set_parent(this);
      resume_point_ = kRecentPoint;
      [[fallthrough]];
    }
    case kRecentPoint: {
      if (!recent_.step()) return kRunSuspended;
      if (std::shared_ptr<MsgManager> mm = SyncManager(identifier_)) {
        mm->ProcSyncMsgsResult(recent_.result(), true, user->recent_contact_notify());
        PushUserOneRefreshNotify(identifier_);
      }
      IMCoreCtx::GetInstance().Report();
      return Finish();
    }
  }
  return kRunSuspended;
}

// ---- registration ----

void InstallLoginSyncStarters() {
  UserParts::Update([](UserParts& parts) {
    if (!parts.start_login_init) {
      parts.start_login_init = [](const std::string& id, IInit* init_cb) {
        (new LoginInitTask(id, init_cb))->work();
      };
    }
    if (!parts.start_login_sync) {
      parts.start_login_sync = [](const std::string& id) { (new LoginSyncTask(id))->work(); };
    }
    if (!parts.start_cache_sync) {
      parts.start_cache_sync = [](const std::string& id) { (new CacheSyncTask(id))->work(); };
    }
    if (!parts.start_msg_sync_do_result) {
      parts.start_msg_sync_do_result = [](const std::string& id) {
        (new MsgSyncDoResultTask(id, 1))->work();
      };
    }
  });
}

}  // namespace imcore
