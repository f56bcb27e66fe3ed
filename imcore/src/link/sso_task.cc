/*
 * Sends one SSO command for a parent task and brings the answer back to it. Each run from the
 * start registers the task under a new number and gives the environment a closure that knows only
 * that number. The answer looks the task up by it, stores the result and queues the resumption
 * that lets run() finish. Threads share the registry, so its map is touched only under its lock.
 */
#include "imcore/src/link/sso_task.h"

#include <atomic>
#include <map>
#include <mutex>

#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"

namespace imcore {
namespace {

// Outstanding sends: send number → task. Lives until the process exits.
struct Registry {
  std::mutex mu;
  std::map<uint64_t, SSOTask*> pending;
  std::atomic<uint64_t> next{0};
};

Registry& Pending() {
  // Allocated once and never deleted, so a destructor or a late answer running during process exit
  // still finds it.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

SSOTask::~SSOTask() {
  // Numbers start at 1, so 0 means this task has never sent.
  if (send_id_ == 0) return;
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  r.pending.erase(send_id_);
}

size_t SSOTask::PendingForTesting() {
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.pending.size();
}

// Finding and erasing under one lock means that of two answers for the same number only the first
// gets the task.
SSOTask* SSOTask::CheckAndErase(uint64_t send_id) {
  Registry& r = Pending();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.pending.find(send_id);
  if (it == r.pending.end()) {
    IMLOG(kLogDebug, "callback more than once!! bad guy!!");
    return nullptr;
  }
  SSOTask* task = it->second;
  r.pending.erase(it);
  return task;
}

bool SSOTask::BodyStaysOutOfLog() const {
  // Consulted for answers; run() withholds the request body for the transfer key command only.
  return command_ == kLongPollingCmd || command_ == kTransferKeyCmd;
}

int SSOTask::run() {
  switch (resume_point_) {
    case 0: {
      Registry& r = Pending();
      {
        std::lock_guard<std::mutex> lock(r.mu);
        if (send_id_ != 0) r.pending.erase(send_id_);  // an earlier send still unanswered
        // With number 5 unanswered, a rerun registers 6, and a late answer for 5 finds nothing.
        send_id_ = ++r.next;
        r.pending[send_id_] = this;
      }
      if (command_ == kTransferKeyCmd) {
        IMLOG(kLogDebug, "sso send cmd:%s|req", command_.c_str());
      } else {
        IMLOG(kLogDebug, "sso send cmd:%s|req:%s", command_.c_str(), ToHexString(request_).c_str());
      }
      const uint64_t id = send_id_;
      auto* closure = new Closure<EnvRequestClosure>(
          [id](const std::string& body) {
            if (SSOTask* task = CheckAndErase(id)) task->OnAnswer(true, body, 0, "");
          },
          [id](int32_t code, const std::string& text) {
            if (SSOTask* task = CheckAndErase(id)) task->OnAnswer(false, "", code, text);
          });
      std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
      resume_point_ = kWaitPoint;
      // The answer may come on another thread before the send returns; from here on only the
      // resumption it queues looks at this task again.
      user->SSORequest(command_, request_, closure, timeout_s_);
      return kRunSuspended;
    }
    case kWaitPoint:
      if (!done_) return kRunSuspended;
      return Finish();
    default:
      return kRunSuspended;
  }
}

void SSOTask::OnAnswer(bool ok, const std::string& body, int32_t code, const std::string& text) {
  if (ok) {
    if (BodyStaysOutOfLog()) {
      IMLOG_FN(kLogDebug, "operator()", "sso recv cmd:%s|rsp", command_.c_str());
    } else {
      IMLOG_FN(kLogDebug, "operator()", "sso recv cmd:%s|rsp:%s", command_.c_str(),
               ToHexString(body).c_str());
    }
    response_ = body;
  } else {
    IMLOG_FN(kLogError, "operator()", "sso recv error: code:%d err:%s", code, text.c_str());
    error_code_ = code;
    error_message_ = text;
  }
  // Comes last, because the resumed task may read the stored result on another thread at once.
  Task::Resume(this);
}

}  // namespace imcore
