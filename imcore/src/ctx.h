#pragma once
// The messaging core's process-wide context: the platform environment, the application
// information, the logged-in users and the null user, the log settings with the "LOG" queue,
// the timer queue "ctx_timer_queue", the report store and the ignore-store sets.
//
// Thread safety: any thread may call any operation. Locks: `users_mu_` guards the users map and
// is held while a user's `InitUser` runs (nothing waits for a core thread under it);
// `queues_mu_` guards the queue and report-store pointers; `ignore_mu_` the two ignore-store
// sets; `app_mu_` the application information and the data folder. No two are held at once.
// The log callback and the log file are touched only on the "LOG" queue's thread once that
// queue exists.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "imcore/src/env.h"
#include "imcore/src/log.h"

namespace platform {
class Clock;
}

namespace imcore {

// The build date the core reports in its start-up log lines.
inline constexpr char kCoreBuildDate[] = "May 16 2017";

class IMCoreUser;
class UserImp;
class UserImpGuaid;
class TaskQueue;
class TimerQueue;
class TimerItem;
class IReportStore;
class IInit;
struct UserConfig;

struct AppInfo {
  int32_t platform = 0;
  uint32_t framework_app_id = 0;
  int64_t time_offset_s = 0;  // added to the local clock
  std::string log_path;
  std::string image_cache_dir;
  bool print_log = false;
};

struct SdkReportItem {
  SdkReportItem();
  void SetStartNow();
  void SetEndNow();

  int32_t event_id = 0;
  int32_t code = 0;
  std::string desc;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;  // 0 = not yet set
};

struct DeviceId {
  std::string id1, id2, id3, id4;  // the platform layer fills only the fourth
};

// message type → key → count
using MsgStatRecords = std::map<uint32_t, std::map<uint32_t, uint32_t>>;

class IMCore {
 public:
  static IMCore& GetInstance();

  virtual int64_t GetTime() = 0;
  virtual std::string GetVersion(uint32_t build) = 0;
  virtual bool InitTarsk(const std::string& ctx_text, const std::string& data_path, IEnv* env,
                         const std::string& sdk_version, const std::string& build_version) = 0;
  virtual void AddEvent(const SdkReportItem& item) = 0;
  virtual void ReportStoreOp(const DeviceId& id) = 0;
  virtual void SetAppInfo(const AppInfo& info) = 0;
  // A copy: the record's texts change at every login.
  virtual AppInfo GetAppInfo() = 0;
  virtual void ClearLog(const std::string& dir, uint64_t now_s, const std::string& prefix,
                        uint64_t age_s, int32_t max_count) = 0;
  virtual void LOGGER_INIT(const std::string& base_path, const std::string& level_name,
                           bool print_console, ILogMsgCallback* callback) = 0;
  virtual void LOGGER_SETLOGCBLEVEL(const std::string& level_name) = 0;
  virtual void LOGGER_LOG(int32_t level, const char* file, int32_t line, const char* function,
                          const char* tag, const std::string& text) = 0;
  virtual bool UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) = 0;
  virtual bool InitUser(int32_t sdk_app_id, const std::string& account_type,
                        const std::string& app_id_at3rd, const std::string& identifier,
                        const std::string& tinyid, const std::string& a2, const std::string& ip,
                        const std::string& cache_dir, const UserConfig& config, IInit* init_cb) = 0;
  virtual bool UnInitUser(const std::string& identifier) = 0;
  virtual std::shared_ptr<IMCoreUser> GetUser(const std::string& identifier) = 0;
  virtual void IgnoreStoreSession(int32_t session_type, const std::string& session_id) = 0;
  virtual ~IMCore() = default;
  virtual bool Shutdown() = 0;
  virtual std::shared_ptr<UserImp> GetUserImp(const std::string& identifier) = 0;
};

class IMCoreCtx final : public IMCore {
 public:
  static constexpr int32_t kLogQueueBound = 3000;
  // Log lines come in bursts (a message received is a score of lines from several threads): the
  // log worker gathers a burst this long and writes it in one wake-up. The file itself holds
  // lines until twenty are pending.
  static constexpr std::chrono::milliseconds kLogSettle{50};
  // How long the process's end waits for the users' tear-downs and for the core's threads.
  static constexpr std::chrono::seconds kEndGrace{5};

  // The process's one context, made on first use and never destroyed.
  static IMCoreCtx& GetInstance();

  int64_t GetTime() override;
  std::string GetVersion(uint32_t build) override;
  bool InitTarsk(const std::string& ctx_text, const std::string& data_path, IEnv* env,
                 const std::string& sdk_version, const std::string& build_version) override;
  void AddEvent(const SdkReportItem& item) override;
  void ReportStoreOp(const DeviceId& id) override;
  void SetAppInfo(const AppInfo& info) override;
  AppInfo GetAppInfo() override;
  void ClearLog(const std::string& dir, uint64_t now_s, const std::string& prefix, uint64_t age_s,
                int32_t max_count) override;
  void LOGGER_INIT(const std::string& base_path, const std::string& level_name, bool print_console,
                   ILogMsgCallback* callback) override;
  void LOGGER_SETLOGCBLEVEL(const std::string& level_name) override;
  void LOGGER_LOG(int32_t level, const char* file, int32_t line, const char* function,
                  const char* tag, const std::string& text) override;
  bool UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) override;
  bool InitUser(int32_t sdk_app_id, const std::string& account_type,
                const std::string& app_id_at3rd, const std::string& identifier,
                const std::string& tinyid, const std::string& a2, const std::string& ip,
                const std::string& cache_dir, const UserConfig& config, IInit* init_cb) override;
  bool UnInitUser(const std::string& identifier) override;
  std::shared_ptr<IMCoreUser> GetUser(const std::string& identifier) override;
  void IgnoreStoreSession(int32_t session_type, const std::string& session_id) override;
  ~IMCoreCtx() override;
  bool Shutdown() override;
  std::shared_ptr<UserImp> GetUserImp(const std::string& identifier) override;
  // The access layer's network type (0 none, 1 Wi-Fi, 2 WWAN): every logged-in user's transfer
  // engine hears it now, a user logged in later at its start.
  void SetNetType(int32_t type);
  int32_t NetType() const { return net_type_.load(); }  // -1 until the access layer told one

  std::shared_ptr<UserImp> DefaultUser();
  std::shared_ptr<UserImp> NullUser();
  bool CheckIngoreStoreSession(int32_t session_type, const std::string& session_id);
  bool AddTimer(const TimerItem& item);
  void RemoveTimer(const std::string& name);
  bool HasTimer(const std::string& name);
  // (wall clock + server offset) in milliseconds.
  uint64_t GetTimeMs();
  IEnv* GetEnv();
  // The data folder `InitTarsk` was given: where the message and report databases live.
  std::string GetDataPath();
  // Starts `job` on a thread of the environment. The first start registers the core's stop
  // with the process's end (stage kMessaging) and its log's (stage kLogs); after the core's stop
  // every start is refused (false, `job` destroyed unrun).
  bool StartThread(std::function<void()> job);
  // The core's stop at the process's end: shuts down as `Shutdown` does (users uninitialised,
  // their queues stopped with what is queued dropped whole and answered through its wake, the
  // timers dropped, the log queue run to its end and the file flushed), waits for the users'
  // tear-downs, closes the environment to new threads and joins its threads. True when none is
  // left. Runs once; later calls answer the first one's result.
  bool EndForProcess();
  // The log's stop at the process's end, among the log writers': the log worker writes what it
  // gathered and ends, and the file's last batch goes to disk (nothing to do after the core's
  // stop). Any thread.
  bool EndLogForProcess();
  bool RunOnMainThread(std::function<void()> job);
  // Answers a caller on the main thread: through the environment, not through the user, so
  // an answer given after its user logged out (the null user refuses every post) still
  // arrives; run here only when the environment has no main thread to post to.
  void AnswerOnMainThread(std::function<void()> job);
  void AddReportRecord(const MsgStatRecords& records);
  void Report();

  // The gate callers test before formatting a line of core level `level`.
  bool ShouldLog(int32_t level) const {
    return log_level_.load() >= level || (has_callback_.load() && cb_level_.load() >= level);
  }
  void Log(int32_t level, const char* file, const char* function, int32_t line, const char* fmt,
           ...) __attribute__((format(printf, 6, 7)));
  // Lines of normal operation (a message seen twice, a push for a user just gone): kept in the
  // log file at their level, never handed to the application's log block, which shows what a
  // user may have to act on.
  bool ShouldLogToFile(int32_t level) const { return log_level_.load() >= level; }
  void LogToFile(int32_t level, const char* file, const char* function, int32_t line,
                 const char* fmt, ...) __attribute__((format(printf, 6, 7)));
  // `LOGGER_LOG` without the application's log block.
  void LOGGER_LOG_TO_FILE(int32_t level, const char* file, int32_t line, const char* function,
                          const char* tag, const std::string& text);
  // Queues one line straight into the log file (no callback, no console), written on the
  // "LOG" thread when the file's level is at least `file_level`; for callers whose lines carry
  // a file level and no tag.
  void WriteFileLine(int32_t file_level, const char* function, const std::string& text);
  LogFile& GetLogFile() { return log_file_; }

  // The clock behind every time of the core; tests install a manual clock before start-up.
  platform::Clock& clock() const { return *clock_.load(); }
  void SetClockForTesting(platform::Clock* clock);
  int32_t log_level() const { return log_level_.load(); }
  int32_t cb_level() const { return cb_level_.load(); }
  std::shared_ptr<TaskQueue> LogQueueForTesting();
  // Tests: returns once every user's tear-down thread is over (it may hold the timer queue,
  // whose worker reads the clock a test is about to destroy).
  void AwaitTeardownsForTesting();
  std::shared_ptr<TimerQueue> TimerQueueForTesting();
  IReportStore* ReportStoreForTesting();

 private:
  IMCoreCtx();
  // The exit's stop, for a program that ends without the process's end: the shutdown, the users'
  // tear-downs waited for, the users let go and the log closed. The callback and the stand-in
  // user stay, as threads may still reach them.
  void StopForExit();
  std::shared_ptr<TaskQueue> log_queue();
  std::shared_ptr<TimerQueue> timer_queue();
  std::shared_ptr<IReportStore> report_store();
  void RunClearLog(const std::string& dir, uint64_t now_s, const std::string& prefix,
                   uint64_t age_s, int32_t max_count);
  void QueueLine(int32_t level, const char* file, int32_t line, const char* function,
                 const char* tag, const std::string& text, bool to_callback);
  // The end's last line of the log file; only while its worker is stopped and log_close_mu_ is
  // held.
  void WriteEndLine(const char* text);
  void WriteLine(int32_t level, int32_t file_level, const std::string& file, int32_t line,
                 const std::string& function, const std::string& tag, const std::string& text,
                 bool to_callback);

  std::atomic<IEnv*> env_{nullptr};
  std::string ctx_text_;
  std::string data_path_;
  std::mutex app_mu_;
  AppInfo app_info_;
  std::atomic<int64_t> time_offset_s_{0};
  std::atomic<platform::Clock*> clock_;

  std::mutex users_mu_;
  std::map<std::string, std::shared_ptr<UserImp>> users_;
  std::atomic<int32_t> net_type_{-1};
  std::once_flag null_user_once_;
  std::shared_ptr<UserImpGuaid> null_user_;

  std::mutex queues_mu_;
  std::shared_ptr<TaskQueue> log_queue_;
  std::shared_ptr<TimerQueue> timer_queue_;
  std::shared_ptr<IReportStore> report_store_;

  std::unique_ptr<ILogMsgCallback> log_callback_;  // "LOG" thread only, once that queue exists
  std::atomic<bool> has_callback_{false};
  std::atomic<bool> console_{true};
  std::atomic<int32_t> log_level_{2};
  std::atomic<int32_t> cb_level_{2};
  LogFile log_file_;

  std::once_flag end_registered_;
  std::atomic<bool> closed_{false};  // the process's end ran the core's stop: no thread starts
  std::mutex end_mu_;                // guards end_ran_ and end_joined_; held while the stop runs
  bool end_ran_ = false;
  bool end_joined_ = false;
  // Held while the process's end closes the log file: the core's stop and the log writers' stop
  // may both come to it, on two threads when the end is cut short.
  std::mutex log_close_mu_;

  std::mutex teardown_mu_;  // guards pending_teardowns_
  std::condition_variable teardown_cv_;
  int pending_teardowns_ = 0;

  std::mutex ignore_mu_;
  std::set<std::string> ignore_group_;
  std::set<std::string> ignore_other_;
};

// "a/b/ctx.cc" → "ctx": the source name printed in log lines.
std::string SourceName(const char* path);

}  // namespace imcore

// Logs a printf-style line through the context when the gate lets the level through.
#define IMLOG(level, ...)                                                               \
  do {                                                                                  \
    ::imcore::IMCoreCtx& imlog_ctx_ = ::imcore::IMCoreCtx::GetInstance();               \
    if (imlog_ctx_.ShouldLog(level))                                                    \
      imlog_ctx_.Log(level, ::imcore::SourceName(__FILE__).c_str(), __func__, __LINE__, \
                     __VA_ARGS__);                                                      \
  } while (0)
// The same for a line that goes only to the log file (see `IMCoreCtx::LogToFile`).
#define IMLOG_TO_FILE(level, ...)                                                             \
  do {                                                                                        \
    ::imcore::IMCoreCtx& imlog_ctx_ = ::imcore::IMCoreCtx::GetInstance();                     \
    if (imlog_ctx_.ShouldLogToFile(level))                                                    \
      imlog_ctx_.LogToFile(level, ::imcore::SourceName(__FILE__).c_str(), __func__, __LINE__, \
                           __VA_ARGS__);                                                      \
  } while (0)
#define IMLOG_FN(level, fn, ...)                                                                \
  do {                                                                                          \
    ::imcore::IMCoreCtx& imlog_ctx_ = ::imcore::IMCoreCtx::GetInstance();                       \
    if (imlog_ctx_.ShouldLog(level))                                                            \
      imlog_ctx_.Log(level, ::imcore::SourceName(__FILE__).c_str(), fn, __LINE__, __VA_ARGS__); \
  } while (0)
