#pragma once
// The report task: turns the core's SDK events, message statistics and device ids into
// statistics items, keeps them in the report database and sends them in batches of at most 20
// as "imopenstat.report" through the default user's SSO path.
//
// Course of an item: producer (any thread) → item job on "report_timer_queue" (uid, core time,
// build, serialise) → row of the report store → when 20 rows wait, a batch. A batch: the 20
// oldest rows, unless their last id is already in flight → request → success: rows up to the
// in-flight id deleted, next batch at once; failure (6014 without a user): in-flight id back to
// 0, rows kept for the next trigger. Triggers: 20 rows waiting, the 30-minute repeating timer
// "report_task" on the core's timer queue, a batch's success.
// Without a usable database (open failed, or any insert failed: disabled for good) every item
// is sent at once, alone, without version fields, and not kept.
//
// States: enabled (true after a good open) → disabled (failed open or insert), never back.
// In-flight id: 0 → last id of the batch on its way → 0 on failure, kept on success.
//
// Thread safety: producers and `Report` from any thread; they copy and post. Every job runs on
// the queue's one worker. SSO answers arrive on whatever thread the environment uses; they
// touch only the atomic in-flight id, the store (its own lock) and the queue. The state is
// shared with the answers and the timer, so one arriving after destruction only logs.

#include <memory>
#include <string>

#include "imcore/src/user_parts.h"

namespace imcore {

class ReportTask final : public IReportStore {
 public:
  static constexpr uint32_t kBatchRows = 20;
  static constexpr uint64_t kReportIntervalMs = 1800000;  // 30 minutes

  // Opens "<data folder>/report_v5.msgstore" and arms the timer.
  ReportTask(const std::string& version, const std::string& build);
  // Removes the timer, stops the queue after its running job; pending items are dropped.
  ~ReportTask() override;
  ReportTask(const ReportTask&) = delete;
  ReportTask& operator=(const ReportTask&) = delete;

  void AddEvent(const SdkReportItem& item) override;
  void AddDeviceId(const DeviceId& id) override;
  void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>& stats) override;
  // Posts one batch job.
  void Report() override;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace imcore
