/*
 * Runs the two pendency operations as tasks: GroupManager creates one per call and starts it, and
 * run ends it with kUnknown through Fail. Fail first tells the callback and then finishes the task
 * with the same code and text; a refused task reports kNotLogin instead. The callback is called
 * directly on the thread that runs Answer.
 */
#include "imcore/src/group_pendency_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/group_manager_proto.h"

namespace imcore {

struct GetGroupPendencyTask::Bodies {};

GetGroupPendencyTask::GetGroupPendencyTask(const std::string& identifier,
                                           GroupPendencyOption option,
                                           IGroupGetPendencyCallback* cb)
    : IMCoreTask(identifier),
      option_(option),
      cb_(cb),
      sso_(identifier),
      t2u_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

GetGroupPendencyTask::~GetGroupPendencyTask() = default;

void GetGroupPendencyTask::Answer(int32_t code, const std::string& text) {
  if (IGroupGetPendencyCallback* cb = cb_) {
    // cb_ is cleared before the call, so the callback hears at most one failure even if it leads
    // back into this task. A null callback is skipped.
    cb_ = nullptr;
    cb->Fail(code, text);
  }
}

int GetGroupPendencyTask::Fail(int32_t code, const std::string& text) {
  Answer(code, text);
  return FinishWithError(code, text);
}

void GetGroupPendencyTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

int GetGroupPendencyTask::run() { return Fail(err::kUnknown, err::kUnknownText); }

GroupPendencyReportTask::GroupPendencyReportTask(const std::string& identifier,
                                                 uint64_t read_time, IGroupNotifyCallback* cb)
    : IMCoreTask(identifier), read_time_(read_time), cb_(cb), sso_(identifier) {}

GroupPendencyReportTask::~GroupPendencyReportTask() = default;

void GroupPendencyReportTask::Answer(int32_t code, const std::string& text) {
  if (IGroupNotifyCallback* cb = cb_) {
    // Cleared first for the same reason as in GetGroupPendencyTask::Answer.
    cb_ = nullptr;
    cb->Fail(code, text);
  }
}

int GroupPendencyReportTask::Fail(int32_t code, const std::string& text) {
  Answer(code, text);
  return FinishWithError(code, text);
}

void GroupPendencyReportTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

int GroupPendencyReportTask::run() { return Fail(err::kUnknown, err::kUnknownText); }

// The return value says only that the task was started; the outcome comes through cb.
bool GroupManager::GetGroupPendency(const GroupPendencyOption& option,
                                    IGroupGetPendencyCallback* cb) {
  (new GetGroupPendencyTask(identifier_, option, cb))->work();
  return true;
}

bool GroupManager::PendencyReport(uint64_t read_time, IGroupNotifyCallback* cb) {
  (new GroupPendencyReportTask(identifier_, read_time, cb))->work();
  return true;
}

}  // namespace imcore
