#include "imcore/src/ctx.h"

#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/user_parts.h"
#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/StringFormat.h"

namespace imcore {
namespace {

const char kCoreVersion[] = "2.5.4";
const char kTag[] = "IMCore";
constexpr size_t kLogFormatMax = 13311;  // longest text a log line carries

}  // namespace

std::string SourceName(const char* path) {
  std::string name = LogFileComponent(path);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

SdkReportItem::SdkReportItem() { SetStartNow(); }
void SdkReportItem::SetStartNow() { start_ms = IMCoreCtx::GetInstance().GetTimeMs(); }
void SdkReportItem::SetEndNow() { end_ms = IMCoreCtx::GetInstance().GetTimeMs(); }

IMCore& IMCore::GetInstance() { return IMCoreCtx::GetInstance(); }

IMCoreCtx& IMCoreCtx::GetInstance() {
  // Never destroyed: every thread logs through it, also while `exit` runs the static destructors.
  // An exit without the process's end (a library's) still stops the core and closes its log,
  // where its destructor did.
  static IMCoreCtx* const ctx = [] {
    auto* made = new IMCoreCtx;
    std::atexit([] { GetInstance().StopForExit(); });
    return made;
  }();
  return *ctx;
}

IMCoreCtx::IMCoreCtx() : clock_(&platform::Clock::real()) {}

IMCoreCtx::~IMCoreCtx() { StopForExit(); }

void IMCoreCtx::StopForExit() {
  Shutdown();
  {
    std::unique_lock<std::mutex> lock(teardown_mu_);
    teardown_cv_.wait(lock, [this] { return pending_teardowns_ == 0; });
  }
  // Users go while the context still stands: their destructors reach it.
  std::map<std::string, std::shared_ptr<UserImp>> users;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    users.swap(users_);
  }
  users.clear();
  std::shared_ptr<TaskQueue> log_queue;
  {
    std::lock_guard<std::mutex> lock(queues_mu_);
    log_queue.swap(log_queue_);
  }
  log_queue.reset();  // its worker is stopped; unrun lines go with it
  log_file_.Close();
  // The tear-downs' threads and the log worker ended after the shutdown's join.
  GetEnv()->JoinFinishedThreads();
}

void IMCoreCtx::SetClockForTesting(platform::Clock* clock) {
  clock_.store(clock ? clock : &platform::Clock::real());
}

int64_t IMCoreCtx::GetTime() { return clock().wallMs() / 1000 + time_offset_s_.load(); }

uint64_t IMCoreCtx::GetTimeMs() {
  return static_cast<uint64_t>(clock().wallMs() + time_offset_s_.load() * 1000);
}

std::string IMCoreCtx::GetVersion(uint32_t build) {
  char buf[128];
  snprintf(buf, sizeof(buf), "v%s.%u", kCoreVersion, build);
  return buf;
}

bool IMCoreCtx::InitTarsk(const std::string& ctx_text, const std::string& data_path, IEnv* env,
                          const std::string& sdk_version, const std::string& build_version) {
  env_.store(env);
  ctx_text_ = ctx_text;
  IMLOG(kLogInfo, "IMCoreCtx init: version:%s-%s, build-%s...", sdk_version.c_str(),
        build_version.c_str(), kCoreBuildDate);
  {
    std::lock_guard<std::mutex> lock(app_mu_);
    data_path_ = data_path;
  }

  auto fresh_log = std::make_shared<TaskQueue>("LOG", kLogQueueBound, kLogSettle);
  std::shared_ptr<TaskQueue> old_log;
  bool need_timer = false, need_store = false;
  {
    std::lock_guard<std::mutex> lock(queues_mu_);
    old_log = std::move(log_queue_);
    log_queue_ = fresh_log;
    need_timer = !timer_queue_;
    need_store = !report_store_;
  }
  old_log.reset();  // stopped and destroyed outside the lock

  // The timer queue is in place before the report store is made: the store arms its timer.
  std::shared_ptr<TimerQueue> timer;
  if (need_timer) {
    timer = std::make_shared<TimerQueue>("ctx_timer_queue");
    std::lock_guard<std::mutex> lock(queues_mu_);
    if (!timer_queue_) timer_queue_ = std::move(timer);
  }
  timer.reset();  // one made in a race is stopped outside the lock
  std::shared_ptr<IReportStore> store;
  if (need_store) {
    UserParts parts = UserParts::Get();
    if (parts.report_store) store = parts.report_store(sdk_version, build_version);
  }
  {
    std::lock_guard<std::mutex> lock(queues_mu_);
    if (store && !report_store_) report_store_ = std::move(store);
  }
  return true;
}

std::string IMCoreCtx::GetDataPath() {
  std::lock_guard<std::mutex> lock(app_mu_);
  return data_path_;
}

std::shared_ptr<TaskQueue> IMCoreCtx::log_queue() {
  std::lock_guard<std::mutex> lock(queues_mu_);
  return log_queue_;
}

std::shared_ptr<TimerQueue> IMCoreCtx::timer_queue() {
  std::lock_guard<std::mutex> lock(queues_mu_);
  return timer_queue_;
}

std::shared_ptr<IReportStore> IMCoreCtx::report_store() {
  std::lock_guard<std::mutex> lock(queues_mu_);
  return report_store_;
}

std::shared_ptr<TaskQueue> IMCoreCtx::LogQueueForTesting() { return log_queue(); }

void IMCoreCtx::AwaitTeardownsForTesting() {
  std::unique_lock<std::mutex> lock(teardown_mu_);
  teardown_cv_.wait(lock, [this] { return pending_teardowns_ == 0; });
}
std::shared_ptr<TimerQueue> IMCoreCtx::TimerQueueForTesting() { return timer_queue(); }
IReportStore* IMCoreCtx::ReportStoreForTesting() { return report_store().get(); }

void IMCoreCtx::AddEvent(const SdkReportItem& item) {
  auto store = report_store();
  if (!store) return;
  SdkReportItem copy = item;
  if (copy.end_ms == 0) copy.end_ms = GetTimeMs();
  store->AddEvent(copy);
}

void IMCoreCtx::ReportStoreOp(const DeviceId& id) {
  if (auto store = report_store()) store->AddDeviceId(id);
}

void IMCoreCtx::AddReportRecord(const MsgStatRecords& records) {
  if (auto store = report_store()) store->AddMsgStat(records);
}

void IMCoreCtx::Report() {
  if (auto store = report_store()) store->Report();
}

void IMCoreCtx::SetAppInfo(const AppInfo& info) {
  std::lock_guard<std::mutex> lock(app_mu_);
  app_info_ = info;
  time_offset_s_.store(info.time_offset_s);
}

AppInfo IMCoreCtx::GetAppInfo() {
  std::lock_guard<std::mutex> lock(app_mu_);
  return app_info_;
}

void IMCoreCtx::ClearLog(const std::string& dir, uint64_t now_s, const std::string& prefix,
                         uint64_t age_s, int32_t max_count) {
  auto q = log_queue();
  if (!q) return;
  q->Post([this, dir, now_s, prefix, age_s, max_count] {
    RunClearLog(dir, now_s, prefix, age_s, max_count);
  });
}

void IMCoreCtx::RunClearLog(const std::string& dir, uint64_t now_s, const std::string& prefix,
                            uint64_t age_s, int32_t max_count) {
  IMLOG(kLogInfo, "ClearLog begin! this:%p", static_cast<void*>(this));
  int64_t deadline = static_cast<int64_t>(now_s - age_s);
  if (deadline < 0) {
    IMLOG(kLogError, "invalid param|now: %llu|time_before: %llu|deadline: %lld",
          static_cast<unsigned long long>(now_s), static_cast<unsigned long long>(age_s),
          static_cast<long long>(deadline));
    return;
  }
  uv_loop_t loop;
  uv_loop_init(&loop);
  uv_fs_t scan;
  int r = uv_fs_scandir(&loop, &scan, dir.c_str(), 0, nullptr);
  if (r < 0) {
    IMLOG(kLogError, "uv_fs_scandir failed: %d", r);
    uv_fs_req_cleanup(&scan);
    uv_loop_close(&loop);
    return;
  }
  int32_t count = 0;
  uv_dirent_t ent;
  while (count < max_count && uv_fs_scandir_next(&scan, &ent) != UV_EOF) {
    if (ent.type != UV_DIRENT_FILE) continue;
    std::string name = ent.name ? ent.name : "";
    if (name.empty() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string path = dir + "/" + name;
    uv_fs_t st;
    int sr = uv_fs_stat(&loop, &st, path.c_str(), nullptr);
    if (sr < 0) {
      IMLOG(kLogError, "uv_fs_stat failed: %d", sr);
      uv_fs_req_cleanup(&st);
      continue;
    }
    int64_t atime = st.statbuf.st_atim.tv_sec;
    int64_t mtime = st.statbuf.st_mtim.tv_sec;
    uv_fs_req_cleanup(&st);
    if (atime < deadline && mtime < deadline) {
      IMLOG(kLogDebug, "ClearLog: %s", path.c_str());
      std::remove(path.c_str());
      ++count;
    }
  }
  uv_fs_req_cleanup(&scan);
  uv_loop_close(&loop);
  IMLOG(kLogInfo, "ClearLog end!");
}

void IMCoreCtx::LOGGER_INIT(const std::string& base_path, const std::string& level_name,
                            bool print_console, ILogMsgCallback* callback) {
  console_.store(print_console);
  int32_t file_level = FileLevelFromName(level_name);
  // The gate sees the new levels at once; the file and the callback change on the "LOG"
  // thread, so no line in flight meets a deleted callback or a half-set file.
  log_file_.SetLevel(file_level);
  log_level_.store(FileToCoreLevel(file_level));
  has_callback_.store(callback != nullptr);
  auto holder = std::make_shared<std::unique_ptr<ILogMsgCallback>>(callback);
  time_t now = static_cast<time_t>(clock().wallMs() / 1000);
  auto apply = [this, base_path, level_name, holder, now] {
    log_file_.Init(base_path, level_name, 3600, now);
    log_callback_ = std::move(*holder);  // the old callback is deleted here
  };
  if (auto q = log_queue()) {
    q->PostUnbounded(apply);
  } else {
    apply();
  }
  IMLOG(kLogDebug, "LOGGER_INIT set loglevel: %d", log_level_.load());
}

void IMCoreCtx::LOGGER_SETLOGCBLEVEL(const std::string& level_name) {
  int32_t level = 0;
  if (level_name == "DEBUG") {
    level = 4;
  } else if (level_name == "INFO") {
    level = 3;
  } else if (level_name == "WARN") {
    level = 2;
  } else if (level_name == "ERROR") {
    level = 1;
  }
  cb_level_.store(level);
  IMLOG(kLogDebug, "LOGGER_SETLOGCBLEVEL set log callback level: %d", level);
}

namespace {
std::string FormatLogText(const char* fmt, va_list ap) {
  std::string text;
  if (!platform::stringFormatExactV(&text, kLogFormatMax, fmt, ap)) text = "(string_format error)";
  return text;
}
}  // namespace

void IMCoreCtx::Log(int32_t level, const char* file, const char* function, int32_t line,
                    const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatLogText(fmt, ap);
  va_end(ap);
  LOGGER_LOG(level, file, line, function, kTag, text);
}

void IMCoreCtx::LogToFile(int32_t level, const char* file, const char* function, int32_t line,
                          const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatLogText(fmt, ap);
  va_end(ap);
  LOGGER_LOG_TO_FILE(level, file, line, function, kTag, text);
}

void IMCoreCtx::LOGGER_LOG(int32_t level, const char* file, int32_t line, const char* function,
                           const char* tag, const std::string& text) {
  QueueLine(level, file, line, function, tag, text, true);
}

void IMCoreCtx::LOGGER_LOG_TO_FILE(int32_t level, const char* file, int32_t line,
                                   const char* function, const char* tag, const std::string& text) {
  QueueLine(level, file, line, function, tag, text, false);
}

void IMCoreCtx::QueueLine(int32_t level, const char* file, int32_t line, const char* function,
                          const char* tag, const std::string& text, bool to_callback) {
  int32_t file_level = CoreToFileLevel(level);
  to_callback = to_callback && has_callback_.load() && cb_level_.load() >= level;
  if (!log_file_.IsLevelEnabled(file_level) && !to_callback) return;
  auto q = log_queue();
  if (!q) return;
  std::string f = file ? file : "", fn = function ? function : "", t = tag ? tag : "";
  q->Post([this, level, file_level, f, line, fn, t, text, to_callback] {
    WriteLine(level, file_level, f, line, fn, t, text, to_callback);
  });
}

void IMCoreCtx::WriteLine(int32_t level, int32_t file_level, const std::string& file, int32_t line,
                          const std::string& function, const std::string& tag,
                          const std::string& text, bool to_callback) {
  time_t now = static_cast<time_t>(clock().wallMs() / 1000);
  if (to_callback && log_callback_ && cb_level_.load() >= level) {
    LogLine l(file_level, file.c_str(), line, function.c_str(), tag.c_str(), now);
    l << text;
    log_callback_->OnLogMsg(l.str(), level, tag);
  }
  if (log_file_.IsLevelEnabled(file_level)) {
    LogLine l(file_level, file.c_str(), line, function.c_str(), tag.c_str(), now);
    l << text;
    l.Flush(log_file_);
    if (console_.load()) printf("%s", l.str().c_str());
  }
}

void IMCoreCtx::WriteFileLine(int32_t file_level, const char* function, const std::string& text) {
  if (!log_file_.IsLevelEnabled(file_level)) return;
  auto q = log_queue();
  if (!q) return;
  std::string fn = function ? function : "";
  q->Post([this, file_level, fn, text] {
    if (!log_file_.IsLevelEnabled(file_level)) return;
    LogLine l(file_level, nullptr, 0, fn.c_str(), nullptr,
              static_cast<time_t>(clock().wallMs() / 1000));
    l << text;
    l.Flush(log_file_);
  });
}

bool IMCoreCtx::UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) {
  IMLOG(kLogDebug, "uploading, opts: [%s]", opts.ToString().c_str());
  IEnv* env = env_.load();
  if (!env) return false;
  env->UploadLogFile(identifier, opts);
  return true;
}

bool IMCoreCtx::InitUser(int32_t sdk_app_id, const std::string& account_type,
                         const std::string& app_id_at3rd, const std::string& identifier,
                         const std::string& tinyid, const std::string& a2, const std::string& ip,
                         const std::string& cache_dir, const UserConfig& config, IInit* init_cb) {
  std::shared_ptr<UserImp> user;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    std::shared_ptr<UserImp>& slot = users_[identifier];
    if (!slot) slot = std::make_shared<UserImp>(identifier);
    user = slot;
  }
  // Outside the users lock: the initialisation builds the user's parts, opens its store and may
  // answer `init_cb`, and every one of those may look users up.
  return user->InitUser(sdk_app_id, account_type, app_id_at3rd, identifier, tinyid, a2, ip,
                        cache_dir, config, init_cb);
}

bool IMCoreCtx::UnInitUser(const std::string& identifier) {
  std::shared_ptr<UserImp> user;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    auto it = users_.find(identifier);
    if (it == users_.end()) return true;
    user = it->second;
  }
  // While the user can still be found: the replies that came (queued, or still on their way)
  // store and answer their requests as the server answered them, and what has no reply is
  // refused now.
  user->FinishAnswers();
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    auto it = users_.find(identifier);
    if (it == users_.end() || it->second != user) return true;  // another logout took it
    users_.erase(it);
  }
  // The tear-down thread is started after the lock is released: when the environment refuses
  // it, the user is destroyed right here, and that must not happen under the users lock.
  // The job owns the user through a token that also counts the tear-down as pending until
  // the user is gone, whether the job ran or the environment dropped it; the context's
  // destruction waits for it, since a user's destructor reaches the context. The token goes
  // with the closure, once its `Run` returned, so the wait ends with a thread the environment
  // can join.
  struct Teardown {
    IMCoreCtx* ctx;
    std::shared_ptr<UserImp> user;
    ~Teardown() {
      user.reset();
      std::lock_guard<std::mutex> lock(ctx->teardown_mu_);
      if (--ctx->pending_teardowns_ == 0) ctx->teardown_cv_.notify_all();
    }
  };
  {
    std::lock_guard<std::mutex> lock(teardown_mu_);
    ++pending_teardowns_;
  }
  std::shared_ptr<Teardown> token(new Teardown{this, std::move(user)});  // built once, in place
  StartThread([token] {
    token->user->CancelAllFalmoTask();
    token->user->UnInitUser();
  });
  return false;
}

std::shared_ptr<UserImp> IMCoreCtx::NullUser() {
  std::call_once(null_user_once_, [this] { null_user_ = std::make_shared<UserImpGuaid>(); });
  return null_user_;
}

std::shared_ptr<IMCoreUser> IMCoreCtx::GetUser(const std::string& identifier) {
  return GetUserImp(identifier);
}

void IMCoreCtx::SetNetType(int32_t type) {
  IMLOG(kLogInfo, "network type %d", type);
  net_type_.store(type);
  std::vector<std::shared_ptr<UserImp>> users;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    for (const auto& [id, user] : users_) users.push_back(user);
  }
  for (const auto& user : users) {
    if (std::shared_ptr<ITransferEngine> engine = user->GetFalmoMgr()) engine->SetNetType(type);
  }
}

std::shared_ptr<UserImp> IMCoreCtx::GetUserImp(const std::string& identifier) {
  try {
    std::lock_guard<std::mutex> lock(users_mu_);
    auto it = users_.find(identifier);
    if (it != users_.end()) return it->second;
  } catch (const std::system_error&) {
    return NullUser();
  }
  IMLOG(kLogError, "GetUserImpl error: id=%s\n", identifier.c_str());
  return NullUser();
}

std::shared_ptr<UserImp> IMCoreCtx::DefaultUser() {
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    if (!users_.empty()) return users_.begin()->second;
  }
  IMLOG(kLogError, "default user not exist");
  return NullUser();
}

void IMCoreCtx::IgnoreStoreSession(int32_t session_type, const std::string& session_id) {
  std::lock_guard<std::mutex> lock(ignore_mu_);
  (session_type == 2 ? ignore_group_ : ignore_other_).insert(session_id);
}

bool IMCoreCtx::CheckIngoreStoreSession(int32_t session_type, const std::string& session_id) {
  bool found;
  {
    std::lock_guard<std::mutex> lock(ignore_mu_);
    const auto& set = session_type == 2 ? ignore_group_ : ignore_other_;
    found = set.count(session_id) != 0;
  }
  if (found) IMLOG(kLogDebug, "ignore store:%d->%s", session_type, session_id.c_str());
  return found;
}

bool IMCoreCtx::AddTimer(const TimerItem& item) {
  auto q = timer_queue();
  return q ? q->AddTimer(item) : false;
}

void IMCoreCtx::RemoveTimer(const std::string& name) {
  if (auto q = timer_queue()) q->RemoveTimer(name);
}

bool IMCoreCtx::HasTimer(const std::string& name) {
  auto q = timer_queue();
  return q ? q->HasTimer(name) : false;
}

IEnv* IMCoreCtx::GetEnv() {
  static GuardEnv* const guard = new GuardEnv;  // never destroyed: used until process exit
  IEnv* env = env_.load();
  return env ? env : guard;
}

bool IMCoreCtx::StartThread(std::function<void()> job) {
  std::call_once(end_registered_, [this] {
    if (!platform::ProcessEnd::process().add(platform::EndStage::kMessaging, "messaging core",
                                             [this] { return EndForProcess(); }) ||
        !platform::ProcessEnd::process().add(platform::EndStage::kLogs, "messaging core log",
                                             [this] { return EndLogForProcess(); })) {
      closed_.store(true);
    }
  });
  if (closed_.load()) return false;
  return GetEnv()->StartThread(new Closure<ThreadEntry>(std::move(job)));
}

bool IMCoreCtx::EndForProcess() {
  std::lock_guard<std::mutex> once(end_mu_);
  if (end_ran_) return end_joined_;
  end_ran_ = true;
  closed_.store(true);
  IMLOG(kLogInfo, "the process ends: the core stops");
  Shutdown();
  // Queues a user no longer reaches (a manager someone else still holds) stop too.
  TaskQueue::StopAllForProcessEnd();
  bool torn_down;
  {
    std::unique_lock<std::mutex> lock(teardown_mu_);
    torn_down = teardown_cv_.wait_for(lock, kEndGrace, [this] { return pending_teardowns_ == 0; });
  }
  // The log worker has written what it held; the file's own buffer goes to disk now, while the
  // worker is stopped and nothing else writes it.
  if (log_queue()) {
    std::lock_guard<std::mutex> closing(log_close_mu_);
    WriteEndLine("the process ends: the core stopped; its log closes");
    log_file_.Close();
  }
  const bool joined = GetEnv()->EndThreads(kEndGrace);
  if (!torn_down || !joined) {
    std::fprintf(stderr, "messaging core: %s still running at the process's end\n",
                 torn_down ? "a worker thread is" : "a user's tear-down is");
  }
  end_joined_ = torn_down && joined;
  return end_joined_;
}

bool IMCoreCtx::EndLogForProcess() {
  // After the core's own stop this finds the file closed. When the end was cut before it (a
  // thread left running, or a second quit signal), the log worker still holds the lines it
  // gathered and the file its last batch: the worker writes what it holds and leaves, then the
  // batch goes to disk. Lines logged after that are dropped.
  if (auto q = log_queue()) {
    q->Stop();
    // The worker has returned: collected here, as nobody else will now.
    GetEnv()->JoinFinishedThreads();
    std::lock_guard<std::mutex> closing(log_close_mu_);
    if (log_file_.IsOpen()) {
      WriteEndLine("the process ends before the core stopped; its log closes");
    }
    log_file_.Close();
  }
  return true;
}

void IMCoreCtx::WriteEndLine(const char* text) {
  // Straight into the file: the log worker is stopped, and nothing else writes the file now.
  constexpr int32_t kInfo = 6;
  if (!log_file_.IsLevelEnabled(kInfo)) return;
  LogLine l(kInfo, "ctx", 0, nullptr, kTag, static_cast<time_t>(clock().wallMs() / 1000));
  l << text;
  l.Flush(log_file_);
}

bool IMCoreCtx::RunOnMainThread(std::function<void()> job) {
  return GetEnv()->RunOnMainThread(new Closure<RunClosure>(std::move(job)));
}

void IMCoreCtx::AnswerOnMainThread(std::function<void()> job) {
  if (!RunOnMainThread(job)) job();
}

bool IMCoreCtx::Shutdown() {
  // Users are uninitialised and queues stopped outside every lock: their threads may be
  // looking users up at this moment.
  std::vector<std::shared_ptr<UserImp>> users;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    for (auto& entry : users_) users.push_back(entry.second);
  }
  for (auto& u : users) u->FinishAnswers();
  for (auto& u : users) u->UnInitUser();
  users.clear();
  if (auto q = log_queue()) q->Stop();
  std::shared_ptr<TimerQueue> timer;
  std::shared_ptr<IReportStore> store;
  {
    std::lock_guard<std::mutex> lock(queues_mu_);
    timer.swap(timer_queue_);
    store.swap(report_store_);
  }
  store.reset();  // removes its timer while the timer queue still runs
  timer.reset();
  GetEnv()->JoinFinishedThreads();
  return true;
}

}  // namespace imcore
