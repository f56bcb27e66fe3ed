#include "imcore/src/link/qr_task.h"

#include <atomic>

#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/qr_proto.h"
#include "imcore/src/store/qr_store.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/utils.h"
#include "platform/Clock.h"
#include "platform/ThreadChecker.h"
#include "proto/imcore/sdk_stat.pb.h"

namespace imcore {
namespace {

constexpr const char* kReportCmd = "imopenstat.report";
constexpr const char* kReportTimerName = "report_task";

// 12 bytes: big-endian seconds (64 bits), then a big-endian random number (32 bits).
std::string MakeReportUid() {
  uint64_t seconds = static_cast<uint64_t>(IMCoreCtx::GetInstance().clock().wallMs() / 1000);
  uint32_t rnd = GetRandomU32(GetRandomDevice());
  std::string uid(12, '\0');
  for (int i = 0; i < 8; ++i) uid[i] = static_cast<char>(seconds >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) uid[8 + i] = static_cast<char>(rnd >> (24 - 8 * i));
  return uid;
}

}  // namespace

struct ReportTask::State : std::enable_shared_from_this<ReportTask::State> {
  SqliteReportStore store;
  StatBuilder builder;
  std::shared_ptr<TaskQueue> queue;
  std::atomic<int32_t> in_flight{0};
  std::atomic<bool> alive{true};
  bool enabled = false;  // queue only (and the constructor, before the first job)
  platform::ThreadChecker queue_checker;

  void Post(std::function<void()> job) {
    if (alive.load()) queue->Post(std::move(job));
  }
  void ReportItem(const std::string& bytes);
  void ReportRealTime(const std::string& bytes);
  void RunBatch();
  static void Send(const std::weak_ptr<State>& weak, const std::string& body, bool batch);
};

ReportTask::ReportTask(const std::string& version, const std::string& build)
    : s_(std::make_shared<State>()) {
  s_->queue = std::make_shared<TaskQueue>("report_timer_queue", -1);
  std::string path =
      string_format("%s/%s_v5.msgstore", IMCoreCtx::GetInstance().GetDataPath().c_str(), "report");
  s_->enabled = s_->store.Open(path);
  std::weak_ptr<State> weak = s_;
  IMCoreCtx::GetInstance().AddTimer(TimerItem(kReportTimerName, kReportIntervalMs, true, [weak] {
    auto s = weak.lock();
    if (!s || !s->alive.load()) {
      IMLOG_FN(kLogInfo, "operator()", "report timer after the task ended");
      return;
    }
    s->Post([weak] {
      if (auto st = weak.lock()) st->RunBatch();
    });
  }));
  s_->builder.InitVersion(version, build);
}

ReportTask::~ReportTask() {
  s_->alive = false;
  IMCoreCtx::GetInstance().RemoveTimer(kReportTimerName);
  s_->queue->Stop();
}

void ReportTask::AddEvent(const SdkReportItem& item) {
  IMLOG(kLogDebug, "add event: eventId=%d, code=%d, desc=%s, start=%llu, end=%llu", item.event_id,
        item.code, item.desc.c_str(), static_cast<unsigned long long>(item.start_ms),
        static_cast<unsigned long long>(item.end_ms));
  std::weak_ptr<State> weak = s_;
  s_->Post([weak, item] {
    auto s = weak.lock();
    if (!s) return;
    sdk_stat::EvtItem evt;
    s->builder.BuildLocalEvt(MakeReportUid(),
                             static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime()), item, &evt);
    s->ReportItem(evt.SerializeAsString());
  });
}

void ReportTask::AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>& stats) {
  std::weak_ptr<State> weak = s_;
  s_->Post([weak, stats] {
    auto s = weak.lock();
    if (!s) return;
    sdk_stat::EvtItem evt;
    s->builder.BuildLocalEvt(
        MakeReportUid(), static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime()), stats, &evt);
    s->ReportItem(evt.SerializeAsString());
  });
}

void ReportTask::AddDeviceId(const DeviceId& id) {
  std::weak_ptr<State> weak = s_;
  s_->Post([weak, id] {
    auto s = weak.lock();
    if (!s) return;
    sdk_stat::EvtItem evt;
    s->builder.BuildLocalEvt(MakeReportUid(),
                             static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime()), id, &evt);
    s->ReportItem(evt.SerializeAsString());
  });
}

void ReportTask::Report() {
  std::weak_ptr<State> weak = s_;
  s_->Post([weak] {
    if (auto s = weak.lock()) s->RunBatch();
  });
}

void ReportTask::State::ReportItem(const std::string& bytes) {
  LANTREL_DCHECK_ON(queue_checker);
  if (!enabled) {
    ReportRealTime(bytes);
    return;
  }
  if (!store.AddReportInfo(0, bytes)) {
    IMLOG(kLogError, "add report event error");
    enabled = false;
    ReportRealTime(bytes);
    return;
  }
  std::vector<ReportInfo> rows;
  if (store.ReadReportInfos(kBatchRows, rows) && rows.size() >= kBatchRows) RunBatch();
}

void ReportTask::State::RunBatch() {
  LANTREL_DCHECK_ON(queue_checker);
  if (!enabled) {
    IMLOG_FN(kLogError, "operator()", "db is disabled");
    return;
  }
  IMLOG_FN(kLogError, "operator()", "begin report event");
  std::vector<ReportInfo> rows;
  store.ReadReportInfos(kBatchRows, rows);
  if (rows.empty()) {
    IMLOG_FN(kLogError, "operator()", "nothing to report,return");
    return;
  }
  int32_t last = rows.back().id;
  if (last == in_flight.load()) return;  // that batch is on its way
  in_flight = last;
  sdk_stat::ReqBody req;
  builder.BuildLocalStat(rows, &req);
  std::string body = req.SerializeAsString();
  Send(weak_from_this(), body, true);
}

void ReportTask::State::ReportRealTime(const std::string& bytes) {
  sdk_stat::ReqBody req;
  req.add_evt_items(bytes);
  Send(weak_from_this(), req.SerializeAsString(), false);
}

// Sends one request through the default user. A batch's answers move the in-flight id and the
// rows; a single item's answers only log.
void ReportTask::State::Send(const std::weak_ptr<State>& weak, const std::string& body,
                             bool batch) {
  IMLOG_FN(kLogDebug, "operator()", "report send cmd:%s|req:%s", kReportCmd,
           ToHexString(body.data(), body.size()).c_str());
  auto on_success = [weak, batch](const std::string& rsp) {
    IMLOG_FN(kLogInfo, "operator()", "ApiCall(%s) done. rsp: %s", kReportCmd,
             ToHexString(rsp.data(), rsp.size()).c_str());
    if (!batch) return;
    auto s = weak.lock();
    if (!s || !s->alive.load()) {
      IMLOG_FN(kLogInfo, "operator()", "report answer after the task ended");
      return;
    }
    s->store.DeleteReportInfosBefore(static_cast<uint32_t>(s->in_flight.load()));
    s->Post([weak] {
      if (auto st = weak.lock()) st->RunBatch();
    });
  };
  auto on_failure = [weak, batch](int32_t code, const std::string& text) {
    IMLOG_FN(kLogInfo, "operator()", "ApiCall(%s) resp fail err:%s , code:%d", kReportCmd,
             text.c_str(), code);
    if (!batch) return;
    auto s = weak.lock();
    if (!s || !s->alive.load()) {
      IMLOG_FN(kLogInfo, "operator()", "report answer after the task ended");
      return;
    }
    s->in_flight = 0;
  };
  auto* closure = new Closure<EnvRequestClosure>(on_success, on_failure);
  // Every way out answers the closure (a user without login and the null user with 6014).
  IMCoreCtx::GetInstance().DefaultUser()->SSORequest(kReportCmd, body, closure, 0);
}

}  // namespace imcore
