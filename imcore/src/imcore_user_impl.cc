#include "imcore/src/imcore_user_impl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/status_manager.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/tasks/timer_queue.h"
#include "platform/ProcessEnd.h"

namespace imcore {
namespace {

std::atomic<void (*)(const std::string&)> g_ask_wait_hook{nullptr};

void RefuseClosure(EnvRequestClosure* closure) {
  if (!closure) return;
  closure->OnFailure(err::kNotLogin, err::kNotLoginText);
  closure->Release();
}

}  // namespace

UserImp::UserImp(const std::string& identifier)
    : identifier_(identifier),
      timer_name_(identifier + "_UpdatePicAddrAndKey"),
      idcvt_(std::make_unique<IdCvt>(identifier)),
      status_manager_(std::make_unique<StatusManager>(identifier)) {
  UserParts parts = UserParts::Get();
  if (parts.msg_manager) msg_manager_ = parts.msg_manager(identifier);
  if (parts.file_transfer) file_transfer_ = parts.file_transfer(identifier);
  if (parts.transfer_engine) transfer_engine_ = parts.transfer_engine();
  if (parts.friendship_manager) friendship_manager_ = parts.friendship_manager(identifier);
  if (parts.friendship_proxy) friendship_proxy_ = parts.friendship_proxy();
  if (parts.group_manager) group_manager_ = parts.group_manager(identifier);
  if (parts.group_assistant) group_assistant_ = parts.group_assistant(identifier);
  if (parts.msg_builder) msg_builder_ = parts.msg_builder(identifier);
}

UserImp::~UserImp() { UnInitUser(); }

std::shared_ptr<IMsgManager> UserImp::GetMsgManager() {
  std::lock_guard<std::mutex> lock(mu_);
  return msg_manager_;
}

std::shared_ptr<IMsgManager> UserImp::ReadyMsgManager() {
  std::shared_ptr<IMsgManager> mm = GetMsgManager();
  if (mm && mm->IsStorageEnabled()) return mm;
  return nullptr;
}

std::string UserImp::LoginIdentifier() {
  std::lock_guard<std::mutex> lock(mu_);
  return user_.identifier;
}

std::vector<std::pair<std::string, int32_t>> UserImp::GetSessions() {
  auto mm = ReadyMsgManager();
  return mm ? mm->GetSessions() : std::vector<std::pair<std::string, int32_t>>();
}

SessionPtr UserImp::GetSession(uint32_t index) {
  auto mm = ReadyMsgManager();
  return mm ? mm->GetSessionByIndex(index) : nullptr;
}

uint32_t UserImp::GetSessionCount() {
  auto mm = ReadyMsgManager();
  return mm ? mm->GetSessionCount() : 0;
}

SessionPtr UserImp::GetSession(int32_t type, const std::string& sid) {
  auto mm = ReadyMsgManager();
  return mm ? mm->GetSession(type, sid) : nullptr;
}

SessionPtr UserImp::NewSession(int32_t type, const std::string& sid) {
  auto mm = ReadyMsgManager();
  return mm ? mm->NewSession(type, sid) : nullptr;
}

bool UserImp::DeleteSession(int32_t type, const std::string& sid) {
  auto mm = ReadyMsgManager();
  return mm ? mm->DeleteSession(type, sid, false) : false;
}

bool UserImp::DeleteSessionAndMsgs(int32_t type, const std::string& sid) {
  auto mm = ReadyMsgManager();
  if (!mm || !mm->DeleteSession(type, sid, false)) return false;
  return mm->DeleteLocalMsgs(
      type, sid, [] {}, [](int32_t, const std::string&) {});
}

bool UserImp::DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) {
  auto mm = ReadyMsgManager();
  return mm ? mm->DeleteGroupMsgs(group_id, from, to) : false;
}

void UserImp::ClearSyncCookie() {
  if (auto mm = GetMsgManager()) mm->ClearSyncCookie();
}

void UserImp::LoginSyncMsg() {
  if (!ReadyMsgManager()) return;
  UserParts parts = UserParts::Get();
  if (parts.start_login_sync) parts.start_login_sync(identifier_);
}

void UserImp::CacheSync() {
  UserParts parts = UserParts::Get();
  if (parts.start_cache_sync) parts.start_cache_sync(identifier_);
}

void UserImp::SendMsgToMultiUsers(const std::vector<std::string>& users, const MsgPtr& msg,
                                  IBatchOprCallback* cb) {
  UserParts parts = UserParts::Get();
  if (parts.start_send_batch_c2c) {
    parts.start_send_batch_c2c(identifier_, users, msg, cb);
    return;
  }
  IMLOG(kLogError, "batch send not available");
  if (cb) cb->Fail(err::kUnknown, err::kUnknownText, BatchOprDetail());
}

int32_t UserImp::CancelAllFalmoTask() {
  std::shared_ptr<ITransferEngine> engine = GetFalmoMgr();
  return engine ? engine->CancelAllTasks() : -1;
}

void UserImp::CancelUploadTask(int32_t task_id) {
  if (!ReadyMsgManager()) return;
  if (std::shared_ptr<ITransferEngine> engine = GetFalmoMgr()) engine->CancelTask(task_id);
}

int32_t UserImp::GetUploadProgress(int32_t task_id) {
  if (!ReadyMsgManager()) return 0;
  std::shared_ptr<ITransferEngine> engine = GetFalmoMgr();
  return engine ? engine->Progress(task_id) : 0;
}

int32_t UserImp::CompressPic(const std::string& src, const std::string& dst, int32_t level) {
  if (!ReadyMsgManager()) return 1;
  std::shared_ptr<ITransferEngine> engine = GetFalmoMgr();
  return engine ? engine->CompressPic(src, dst, level) : 1;
}

bool UserImp::RunOnMainThread(Job job) {
  return IMCoreCtx::GetInstance().RunOnMainThread(std::move(job));
}

bool UserImp::PostTask(UserJob job) {
  auto mm = ReadyMsgManager();
  return mm ? mm->PostTask(std::move(job)) : false;
}

bool UserImp::PostIOTask(UserJob job) {
  auto mm = ReadyMsgManager();
  return mm ? mm->PostIOTask(std::move(job)) : false;
}

namespace {

// Installs `cb` in `slot`, guarded by `mu`; the callback it replaces is released after the lock.
template <typename T>
void ReplaceCallback(std::mutex& mu, std::shared_ptr<T>& slot, T* cb) {
  std::shared_ptr<T> old;
  std::lock_guard<std::mutex> lock(mu);
  old = std::move(slot);
  slot.reset(cb);
}

}  // namespace

void UserImp::SetAvInviteCallBack(IAvInviteCallBack* cb) {
  ReplaceCallback(mu_, av_invite_cb_, cb);
}

std::shared_ptr<IAvInviteCallBack> UserImp::GetAvInviteCallBack() {
  std::lock_guard<std::mutex> lock(mu_);
  return av_invite_cb_;
}

void UserImp::SetGroupUpdateCallback(IGroupUpdateCallback* cb) {
  ReplaceCallback(mu_, group_update_cb_, cb);
}

std::shared_ptr<IGroupUpdateCallback> UserImp::GetGroupUpdateCallback() {
  std::lock_guard<std::mutex> lock(mu_);
  return group_update_cb_;
}

void UserImp::SetGroupTipsEventCallback(IGroupTipsEventCallback* cb) {
  ReplaceCallback(mu_, group_tips_cb_, cb);
}

std::shared_ptr<IGroupTipsEventCallback> UserImp::GetGroupTipsEventCallback() {
  std::lock_guard<std::mutex> lock(mu_);
  return group_tips_cb_;
}

void UserImp::SetVideoCachePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  video_cache_path_ = path;
}

std::string UserImp::GetVideoCachePath() {
  std::lock_guard<std::mutex> lock(mu_);
  return video_cache_path_;
}

int32_t UserImp::sdk_app_id() {
  std::lock_guard<std::mutex> lock(mu_);
  return sdk_app_id_;
}
void UserImp::set_sdk_app_id(int32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  sdk_app_id_ = id;
}
std::string UserImp::ip() {
  std::lock_guard<std::mutex> lock(mu_);
  return ip_;
}
void UserImp::set_ip(const std::string& ip) {
  std::lock_guard<std::mutex> lock(mu_);
  ip_ = ip;
}
std::string UserImp::a2() {
  std::lock_guard<std::mutex> lock(mu_);
  return a2_;
}
void UserImp::set_a2(const std::string& a2) {
  std::lock_guard<std::mutex> lock(mu_);
  a2_ = a2;
}

bool UserImp::HttpRequest(int32_t method, const std::string& url, const std::string& body,
                          EnvRequestClosure* closure) {
  if (leaving_.load()) {
    IMLOG_FN(kLogInfo, "HttpRequest", "user logging out, not sent");
    RefuseClosure(closure);
    return false;
  }
  std::string id = LoginIdentifier();
  if (id.empty()) {
    IMLOG_FN(kLogError, "HttpRequest", "identifier empty");
    RefuseClosure(closure);
    return false;
  }
  return IMCoreCtx::GetInstance().GetEnv()->HttpRequest(id, method, url, body, closure);
}

bool UserImp::SSORequest(const std::string& cmd, const std::string& body,
                         EnvRequestClosure* closure, int32_t timeout_s) {
  // A request sent now would be answered after the user's queues went: the server could take
  // it while its caller hears "not logged in". One that passes this check counts as asking until
  // the environment has it in its table, and the logout's refusal waits for it.
  bool leaving;
  {
    std::lock_guard<std::mutex> lock(asks_mu_);
    leaving = leaving_.load();
    if (!leaving) asking_.push_back(std::this_thread::get_id());
  }
  if (leaving) {
    IMLOG_FN(kLogInfo, "SSORequest", "user logging out, not sent: %s", cmd.c_str());
    RefuseClosure(closure);
    return false;
  }
  std::string id = LoginIdentifier();
  bool sent = false;
  if (id.empty()) {
    IMLOG_FN(kLogError, "SSORequest", "identifier empty");
    RefuseClosure(closure);
  } else {
    sent = IMCoreCtx::GetInstance().GetEnv()->SSORequest(id, cmd, body, closure, timeout_s) != 0;
  }
  {
    std::lock_guard<std::mutex> lock(asks_mu_);
    asking_.erase(std::find(asking_.begin(), asking_.end(), std::this_thread::get_id()));
  }
  asks_cv_.notify_all();
  return sent;
}

bool UserImp::AwaitAsks(platform::Clock& clock, platform::Clock::TimePoint deadline) {
  std::unique_lock<std::mutex> lock(asks_mu_);
  // An ask this thread is making itself (its answer, given inside the call, logs out) has no
  // table entry to wait for: only the other threads' asks are awaited.
  const std::thread::id self = std::this_thread::get_id();
  const auto none = [&] {
    return std::all_of(asking_.begin(), asking_.end(),
                       [&](std::thread::id t) { return t == self; });
  };
  if (none()) return true;
  if (auto* hook = g_ask_wait_hook.load()) {
    lock.unlock();
    hook(identifier_);
    lock.lock();
  }
  return clock.waitUntil(asks_cv_, lock, deadline, none);
}

void UserImp::SetAskWaitHookForTesting(void (*hook)(const std::string& identifier)) {
  g_ask_wait_hook = hook;
}

// A manager that could not be built (no factory registered) is reported and answered as null.
#define IMCORE_GETTER(Type, Name, member)                              \
  Type* UserImp::Name() {                                              \
    std::lock_guard<std::mutex> lock(mu_);                             \
    if (!member) IMLOG_FN(kLogError, #Name, "current user not login"); \
    return member.get();                                               \
  }
IMCORE_GETTER(IFriendshipManager, GetFriendShipMgr, friendship_manager_)
IMCORE_GETTER(IGroupManager, GetGroupMgr, group_manager_)
IMCORE_GETTER(IGroupAssistant, GetGroupAssistant, group_assistant_)
IMCORE_GETTER(StatusManager, GetStatusMgr, status_manager_)
IMCORE_GETTER(IFriendshipProxy, GetFriendShipPrxy, friendship_proxy_)
IMCORE_GETTER(IMsgBuilder, GetMsgBuilder, msg_builder_)
#undef IMCORE_GETTER

void UserImp::SaveSelfProfile(std::shared_ptr<FriendProfile> profile) {
  std::lock_guard<std::mutex> lock(mu_);
  self_profile_ = std::move(profile);
}

std::shared_ptr<ITransferEngine> UserImp::GetFalmoMgr() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!transfer_engine_) IMLOG_FN(kLogError, "GetFalmoMgr", "current user not login");
  return transfer_engine_;
}

std::shared_ptr<FriendProfile> UserImp::GetSelfProfile() {
  std::lock_guard<std::mutex> lock(mu_);
  return self_profile_;
}

std::shared_ptr<IFileTransfer>* UserImp::GetFileTranserPtr() { return &file_transfer_; }

bool UserImp::IsGuard() { return false; }

bool UserImp::InitUser(int32_t sdk_app_id, const std::string& account_type,
                       const std::string& app_id_at3rd, const std::string& identifier,
                       const std::string& tinyid, const std::string& a2, const std::string& ip,
                       const std::string& cache_dir, const UserConfig& config, IInit* init_cb) {
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  UserParts parts = UserParts::Get();
  std::shared_ptr<IMsgManager> mm;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!msg_manager_ && parts.msg_manager) msg_manager_ = parts.msg_manager(identifier_);
    mm = msg_manager_;
  }
  IMLOG(kLogInfo, "IMCoreCtx init: build-%s...", kCoreBuildDate);

  const uint64_t tiny = std::strtoull(tinyid.c_str(), nullptr, 10);
  bool repeated = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    repeated = tiny != 0 && tiny == user_.tinyid;
    if (repeated) {
      notify_ = config.notify;
      ip_ = ip;
      a2_ = a2;
    } else {
      storage_ = config.storage;
      auto_report_ = config.auto_report;
      recent_contact_ = config.recent_contact;
      read_receipt_ = config.read_receipt;
      recent_contact_notify_ = config.recent_contact_notify;
      notify_ = config.notify;
      sdk_app_id_ = sdk_app_id;
      ip_ = ip;
      a2_ = a2;
      user_.account_type = account_type;
      user_.app_id_at3rd = app_id_at3rd;
      user_.identifier = identifier;
      user_.tinyid = tiny;
      char buf[32];
      snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(tiny));
      user_.tinyid_text = buf;
      if (!group_assistant_ && parts.group_assistant)
        group_assistant_ = parts.group_assistant(identifier_);
    }
    // Gone since an earlier UnInitUser, also for a repeated login of the same account.
    if (!transfer_engine_ && parts.transfer_engine) transfer_engine_ = parts.transfer_engine();
  }
  if (repeated) {
    IMLOG(kLogInfo, "user already logined: id=%s", identifier.c_str());
    if (init_cb) ctx.AnswerOnMainThread([init_cb] { init_cb->Done(); });
    return true;
  }

  VixUser user = GetLoginUser();
  if (friendship_manager_) friendship_manager_->ClearFriendList();
  idcvt_->Put(user, user.tinyid);
  if (std::shared_ptr<ITransferEngine> engine = GetFalmoMgr()) {
    IMLOG(kLogDebug, "init pic_up_mgr : tinyid=%s sdkappid=%d", user.tinyid_text.c_str(),
          sdk_app_id);
    engine->SetUser(user.tinyid_text, sdk_app_id);
    engine->SetImageCacheDir(ctx.GetAppInfo().image_cache_dir);
    if (const int32_t net_type = ctx.NetType(); net_type >= 0) engine->SetNetType(net_type);
  }
  std::string id = identifier_;
  ctx.AddTimer(TimerItem(timer_name_, kUpdatePicAddrIntervalMs, true, [id] {
    std::shared_ptr<UserImp> u = IMCoreCtx::GetInstance().GetUserImp(id);
    if (u->IsGuard()) return;
    UserParts p = UserParts::Get();
    if (p.start_update_pic_addr_and_key) p.start_update_pic_addr_and_key(id);
  }));
  if (mm) mm->SetIdentifier(user.identifier);
  if (friendship_proxy_) {
    friendship_proxy_->ApplySettings(config.friend_enable, config.friend_flags,
                                     config.friend_custom_tags, config.friend_listener);
  }
  if (IGroupAssistant* ga = GetGroupAssistant()) {
    ga->ApplySettings(config.group_enable, config.member_flags, config.member_custom_tags,
                      config.group_flags, config.group_custom_tags);
    ga->SetListener(config.group_listener);
  }
  auto on_ready = [id, init_cb] {
    IMLOG(kLogInfo, "IMCoreCtx init done");
    UserParts p = UserParts::Get();
    if (p.start_login_init) {
      p.start_login_init(id, init_cb);
    } else if (init_cb) {
      IMCoreCtx::GetInstance().AnswerOnMainThread([init_cb] { init_cb->Done(); });
    }
    if (p.start_update_pic_addr_and_key) p.start_update_pic_addr_and_key(id);
  };
  auto on_failure = [init_cb](int32_t code, const std::string& text) {
    if (init_cb) init_cb->Fail(code, text);
    IMLOG(kLogError, "InitTarsk error: MsgManager::Init failed!");
  };
  if (!mm || !mm->Init(!config.storage, on_ready, on_failure)) {
    IMLOG(kLogError, "InitTarsk error open db failed!");
    return false;
  }
  return true;
}

void UserImp::FinishAnswers() {
  {
    std::lock_guard<std::mutex> lock(asks_mu_);
    if (leaving_.exchange(true)) return;  // finished once already (the end after a shutdown)
  }
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  std::shared_ptr<IMsgManager> mm;
  {
    std::lock_guard<std::mutex> lock(mu_);
    mm = msg_manager_;
  }
  IEnv* env = ctx.GetEnv();
  platform::Clock& clock = ctx.clock();
  // Inside the end's one deadline when the process is ending.
  std::chrono::milliseconds bound(std::max<int64_t>(0, MsgSettings::Get().logout_answers_wait_ms));
  if (const auto left = platform::ProcessEnd::process().sharedWaitLeft()) {
    bound = std::min(bound, *left);
  }
  const platform::Clock::TimePoint deadline = clock.now() + bound;
  const auto finish = [&]() -> TaskQueue::Finished {
    if (!mm) return {};
    return mm->FinishAnswers(deadline);
  };
  // Rounds until nothing more comes: the answers that came are handed over, then they and what
  // they post run, however long the chain, until the deadline at most. Once a round finds
  // nothing, the asks other threads are making reach the table, and what has no answer is
  // refused; those refusals run their requests' failure paths (a send's stored row says it
  // failed) before the queues go.
  size_t answers = 0;  // answer jobs run for what came, before the refusal
  size_t handed = 0;   // replies that came during the logout
  size_t dropped = 0;  // answer jobs left queued at the deadline
  int32_t refused = -1;
  bool in_time = true;
  while (refused < 0) {
    if (clock.now() >= deadline) {
      in_time = false;
      break;
    }
    const size_t came = env->HandOverAnswers(identifier_);
    handed += came;
    const TaskQueue::Finished round = finish();
    answers += round.answers;
    if (!round.in_time) {
      in_time = false;
      dropped = round.dropped;
      break;
    }
    if (came > 0 || round.answers > 0) continue;
    if (!AwaitAsks(clock, deadline)) {
      in_time = false;
      break;
    }
    refused = env->RefuseUnanswered(identifier_, false);  // -1: an answer came just now
  }
  if (!in_time) {
    // Out of time: what is still out, answered or not, is refused here; the answers left queued
    // go with the queues, each caller answered 6014 once by its dropped job.
    refused = std::max(0, refused) + env->RefuseUnanswered(identifier_, true);
    IMLOG(kLogWarn,
          "logout of %s: %zu answers finished first (%zu replies came during the logout), %zu "
          "left queued and dropped, %d requests refused: the logout's bound passed",
          identifier_.c_str(), answers, handed, dropped, refused);
    return;
  }
  // The refused requests' own failure paths: part of their refusal, not counted as answers.
  finish();
  IMLOG(kLogInfo,
        "logout of %s: %zu answers finished first (%zu replies came during the logout), %d "
        "requests with no answer refused",
        identifier_.c_str(), answers, handed, refused);
}

void UserImp::UnInitUser() {
  IMCoreCtx::GetInstance().RemoveTimer(timer_name_);
  std::shared_ptr<IMsgManager> mm;
  std::shared_ptr<ITransferEngine> engine;
  {
    std::lock_guard<std::mutex> lock(mu_);
    mm.swap(msg_manager_);
    engine.swap(transfer_engine_);
  }
  // The engine's thread is joined here, outside the lock (its callbacks look the user up), and
  // its pending transfers answered as dropped at logout; a login builds a new engine.
  if (engine) engine->Stop();
  // `mm` and `engine` go here unless a running job still holds its own reference.
}

std::shared_ptr<INotify> UserImp::GetNotify() {
  std::lock_guard<std::mutex> lock(mu_);
  return notify_;
}

IdCvt* UserImp::GetIdCvt() { return idcvt_.get(); }

VixUser UserImp::GetLoginUser() {
  std::lock_guard<std::mutex> lock(mu_);
  return user_;
}

std::shared_ptr<IFileTransfer> UserImp::GetFileTranser() {
  std::lock_guard<std::mutex> lock(mu_);
  return file_transfer_;
}

}  // namespace imcore
