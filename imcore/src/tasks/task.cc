#include "imcore/src/tasks/task.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/utils.h"

namespace imcore {
namespace {

Task* RootOf(Task* task) {
  while (task->parent()) task = task->parent();
  return task;
}

// The roots whose bodies are running now, on whichever queue thread, with whether a run of
// their chain was refused meanwhile (an answer that arrived while the body was still inside
// its send, on this thread or another one whose post the user refused). A refused root is
// freed once its body has returned, never under its own feet, and never twice. A root that
// finishes leaves the table before it is freed, so a later task at the same address is never
// taken for it; each run removes only its own entry.
struct RunState {
  uint64_t run = 0;
  bool refused = false;
};

struct RunningRoots {
  std::mutex mu;
  std::map<Task*, RunState> roots;
  uint64_t next_run = 0;
};

RunningRoots& Running() {
  static RunningRoots* running = new RunningRoots;  // lives until the process exits
  return *running;
}

void RunRoot(Task* root) {
  RunningRoots& r = Running();
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    run = ++r.next_run;
    r.roots[root] = RunState{run, false};
  }
  root->run();
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.roots.find(root);
    if (it != r.roots.end() && it->second.run == run) {  // otherwise it finished and is gone
      refused = it->second.refused;
      r.roots.erase(it);
    }
  }
  if (refused) Task::Refuse(root);
}

void NoteRootFinished(Task* root) {
  RunningRoots& r = Running();
  std::lock_guard<std::mutex> lock(r.mu);
  r.roots.erase(root);
}

// Marks `root` refused when its body is running now, so that the body's own run frees it;
// answers false when nothing runs it and the caller must refuse it itself.
bool DeferRefusalToRunningBody(Task* root) {
  RunningRoots& r = Running();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.roots.find(root);
  if (it == r.roots.end()) return false;
  it->second.refused = true;
  return true;
}

// The jobs still queued per root. A chain whose children run side by side can have several
// resumptions queued at once; when any of them is destroyed unrun, the chain can no longer
// finish, and the last of its jobs refuses it, once (it would otherwise be freed once per job,
// or wait for a resumption that never comes).
//
// `dying` holds the roots being refused or finished, from the decision until their deletion
// has ended: a resumption built for one of them then (an answer racing the chain's end on
// another thread) is born spent and never touches the root.
struct QueuedJobs {
  struct Entry {
    int jobs = 0;
    bool dropped = false;
  };
  std::mutex mu;
  std::map<Task*, Entry> pending;
  std::set<Task*> dying;
};

QueuedJobs& Queued() {
  static QueuedJobs* queued = new QueuedJobs;  // lives until the process exits
  return *queued;
}

void MarkRootDying(Task* root) {
  QueuedJobs& q = Queued();
  std::lock_guard<std::mutex> lock(q.mu);
  q.dying.insert(root);
}

void MarkRootGone(Task* root) {
  QueuedJobs& q = Queued();
  std::lock_guard<std::mutex> lock(q.mu);
  q.dying.erase(root);
}

// Deletes a root whose chain ended, with its address marked dying meanwhile.
void DeleteRoot(Task* root) {
  MarkRootDying(root);
  delete root;
  MarkRootGone(root);  // the address only, as a key
}

// One start or resumption of a chain, owned by the job queued on the user's "Task" queue. A
// job destroyed without having run (its user refused it, or it was still queued when the
// queue went with the user's tear-down) refuses the chain, so the chain's caller is answered
// and the chain freed whatever became of the job; with other jobs of the same chain still
// queued, the last of them does.
class ChainRun {
 public:
  explicit ChainRun(Task* root) : root_(root), identifier_(root->identifier()) {
    QueuedJobs& q = Queued();
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.dying.count(root_)) {
      ran_ = true;  // the chain is ending: this resumption has nothing left to do
      spent_ = true;
      return;
    }
    ++q.pending[root_].jobs;
  }
  ~ChainRun() { Drop(); }
  ChainRun(const ChainRun&) = delete;
  ChainRun& operator=(const ChainRun&) = delete;

  // True when the chain was ending as this resumption was built: its job touches nothing.
  bool spent() const { return spent_; }

  // The job was destroyed unrun: the chain's last queued job refuses it.
  void Drop() {
    if (ran_) return;
    ran_ = true;
    IMLOG(kLogError, "task chain not run: identifier=%s", identifier_.c_str());
    if (Leave(true) == Last::kRefuse) RefuseRoot();
  }

  void Run() {
    if (ran_) return;
    ran_ = true;
    if (Leave(false) == Last::kRefuse) {
      RefuseRoot();
      return;
    }
    RunRoot(root_);
  }
  // Gives the chain back to its caller: it is neither run nor refused here.
  void Dismiss() {
    ran_ = true;
    Leave(false);
  }

 private:
  enum class Last { kNo, kRun, kRefuse };
  // Whether this was the chain's last queued job, and then whether one of them was dropped.
  Last Leave(bool dropped) {
    QueuedJobs& q = Queued();
    std::lock_guard<std::mutex> lock(q.mu);
    auto it = q.pending.find(root_);
    bool refuse = dropped;
    if (it != q.pending.end()) {
      it->second.dropped = it->second.dropped || dropped;
      if (--it->second.jobs > 0) return Last::kNo;
      refuse = it->second.dropped;
      q.pending.erase(it);
    }
    // Marked under the same lock as the decision, so no resumption registers in between.
    if (refuse) q.dying.insert(root_);
    return refuse ? Last::kRefuse : Last::kRun;
  }
  void RefuseRoot() {
    if (!DeferRefusalToRunningBody(root_)) Task::Refuse(root_);
  }

  Task* root_;
  std::string identifier_;
  bool ran_ = false;
  bool spent_ = false;
};

}  // namespace

namespace {
std::atomic<void (*)(const Task*)> g_teardown_observer{nullptr};
}  // namespace

Task::~Task() {
  if (auto* fn = g_teardown_observer.load()) fn(this);
}

void Task::SetTeardownObserverForTesting(void (*fn)(const Task*)) { g_teardown_observer = fn; }

bool Task::step() {
  if (done_) return true;
  run();
  return done_;
}

void Task::Reset() {
  resume_point_ = 0;
  done_ = false;
}

int Task::Finish() {
  done_ = true;
  resume_point_ = 0;
  if (!parent_) {
    NoteRootFinished(this);
    DeleteRoot(this);
  }
  return kRunFinished;
}

bool Task::work() {
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
  // From here on `this` may be gone: run, or refused and freed.
  auto chain = std::make_shared<ChainRun>(this);
  user->PostTask(UserJob([chain] { chain->Run(); }, [chain] { chain->Drop(); }));
  return true;
}

UserJob Task::ResumeJob(Task* leaf) {
  auto chain = std::make_shared<ChainRun>(RootOf(leaf));
  // It carries what the leaf waited for (a reply, a timer, a read): a logout lets it run.
  return UserJob::Answer(
      [leaf, chain] {
        if (chain->spent()) return;
        leaf->done_ = true;
        chain->Run();
      },
      [chain] { chain->Drop(); });
}

void Task::PostResume(const std::string& identifier, UserJob job) {
  IMCoreCtx::GetInstance().GetUserImp(identifier)->PostTask(std::move(job));
}

void Task::Resume(Task* leaf) {
  const std::string identifier = leaf->identifier_;
  PostResume(identifier, ResumeJob(leaf));
}

void Task::Refuse(Task* root) {
  MarkRootDying(root);
  root->OnRefused();
  DeleteRoot(root);
}

void IMCoreTask::Reset() {
  Task::Reset();
  error_code_ = 0;
  error_message_.clear();
}

int IMCoreTask::FinishWithError(int32_t code, const std::string& text) {
  error_code_ = code;
  error_message_ = text;
  done_ = true;
  if (!parent_) {
    NoteRootFinished(this);
    DeleteRoot(this);
  }
  return kRunSuspended;
}

int IMCoreTask::AwaitChild(IMCoreTask& child) {
  if (!child.step()) return 0;
  if (child.error_code_ != 0) {
    error_code_ = child.error_code_;
    error_message_ = child.error_message_;
    return -1;
  }
  return 1;
}

SleepTask::SleepTask(const std::string& identifier, uint32_t sleep_ms)
    : IMCoreTask(identifier),
      sleep_ms_(sleep_ms),
      timer_name_(string_format("timer-%p", static_cast<void*>(this))) {}

int SleepTask::run() {
  switch (resume_point_) {
    case 0: {
      Task* self = this;
      // The timer holds the chain: a timer dropped unfired (the timer queue went with the
      // context's shutdown) refuses it, so its caller is answered and the chain freed.
      auto pending = std::make_shared<ChainRun>(RootOf(this));
      TimerItem timer(timer_name_, sleep_ms_, false, [self, pending] {
        pending->Dismiss();
        Task::Resume(self);
      });
      // Without a timer queue nothing would ever wake the chain: fail it so its caller is
      // answered and the chain freed.
      if (!IMCoreCtx::GetInstance().AddTimer(std::move(timer))) {
        pending->Dismiss();
        IMLOG(kLogError, "sleep timer refused: %s", timer_name_.c_str());
        return FinishWithError(err::kEnvNotInit, err::kEnvNotInitText);
      }
      // Dropped on this thread only when the timer is already gone: the chain is then refused
      // once this body has returned.
      pending.reset();
      resume_point_ = 32;
      [[fallthrough]];
    }
    case 32:
      if (!done_) return kRunSuspended;
      return Finish();
    default:
      return kRunSuspended;
  }
}

}  // namespace imcore
