/*
 * Turns each request into a scripted answer and sees that its closure gets an outcome and then a
 * release. The usual path is `Answer`, which puts the closure in `pending_`, then `Arrive`, which
 * stores the answer and posts a job, then `Deliver` on the main loop. `FailHeld`,
 * `HandOverAnswers` and `RefuseUnanswered` may take the closure out earlier, and the posted job
 * then finds nothing. Threads are kept apart from this: they move from `threads_` through
 * `finished_` to a join.
 */
#include "imcore/src/tests/support/scripted_env.h"

#include <pthread.h>

#include <thread>
#include <vector>

#include "imcore/src/errors.h"
#include "platform/MainLoop.h"

namespace imcore::testing {

ScriptedEnv::ScriptedEnv() = default;

ScriptedEnv::~ScriptedEnv() {
  FailHeld(-1, "env gone");
  JoinFinishedThreads();
  std::lock_guard<std::mutex> lock(threads_mu_);
  for (auto& [n, t] : threads_) t.detach();  // still running: they touch only counters here
}

// The reply is copied for each request, not used up, so it serves the key until it is replaced.
void ScriptedEnv::SetReply(const std::string& key, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[key] = std::move(reply);
}

void ScriptedEnv::SetLookup(Lookup lookup) {
  std::lock_guard<std::mutex> lock(mu_);
  lookup_ = std::move(lookup);
}

int ScriptedEnv::requests(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

std::string ScriptedEnv::last_identifier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_identifier_;
}

void ScriptedEnv::FailHeld(int32_t code, const std::string& text) {
  for (EnvRequestClosure* c : pending_.TakeAll()) {
    c->OnFailure(code, text);
    c->Release();
    ++releases_;
  }
}

// The release comes last because a closure may delete itself in it, as `CountingClosure` does.
void ScriptedEnv::Deliver(EnvRequestClosure* closure, const PendingAnswers::Answer& answer) {
  if (answer.ok) {
    closure->OnSuccess(answer.body);
  } else {
    closure->OnFailure(answer.code, answer.text);
  }
  closure->Release();
  ++releases_;
}

void ScriptedEnv::Arrive(PendingAnswers::RequestId id, PendingAnswers::Answer answer) {
  if (!pending_.Arrive(id, std::move(answer))) return;  // refused at logout, or answered
  // The job carries the id rather than the closure, which may be taken and released before the job
  // runs.
  platform::MainLoop::instance().post([this, id] {
    if (auto arrived = pending_.TakeArrived(id)) Deliver(arrived->closure, arrived->answer);
  });
}

// Delivers on the calling thread what has arrived but not yet had its turn on the main loop. With
// two answers arrived and one request still open, it returns 2 and leaves the open one.
size_t ScriptedEnv::HandOverAnswers(const std::string& identifier) {
  std::vector<PendingAnswers::Arrived> arrived = pending_.TakeArrivedOf(identifier);
  for (const PendingAnswers::Arrived& a : arrived) Deliver(a.closure, a.answer);
  return arrived.size();
}

// Returns -1 when the table gives no list, as distinct from 0 for an empty one.
int32_t ScriptedEnv::RefuseUnanswered(const std::string& identifier, bool with_arrived) {
  auto unanswered = pending_.TakeUnansweredOf(identifier, with_arrived);
  if (!unanswered) return -1;
  for (EnvRequestClosure* c : *unanswered) {
    c->OnFailure(err::kNotLogin, err::kNotLoginText);
    c->Release();
    ++releases_;
  }
  return static_cast<int32_t>(unanswered->size());
}

void ScriptedEnv::Answer(const std::string& key, const std::string& body,
                         const std::string& identifier, EnvRequestClosure* closure) {
  std::optional<ScriptedReply> reply;
  Lookup lookup;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lookup = lookup_;
    auto it = replies_.find(key);
    if (it != replies_.end()) reply = it->second;
  }
  // Called without `mu_`, so a handler may use this environment's own methods without a deadlock.
  // Its reply wins over one from `SetReply`; if it has none, the latter stands.
  if (lookup) {
    if (auto r = lookup(key, body, identifier)) reply = r;
  }
  // A request is counted once it is held or on its way to an answer, so a test that waits for the
  // count may fail what is held straight after.
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[key];
  };
  // Without a closure there is nobody to answer, yet the lookup has already seen the request and
  // it still counts.
  if (!closure) {
    count();
    return;
  }
  if (!reply) reply = ScriptedReply{ScriptedReply::Kind::kFailure, "", -1, "no script for " + key};
  const auto answer_of = [](const ScriptedReply& r) {
    return r.kind == ScriptedReply::Kind::kFailure
               ? PendingAnswers::Answer{false, "", r.code, r.text}
               : PendingAnswers::Answer{true, r.body, 0, ""};
  };
  // The closure runs before the request call returns and never enters the table, so `FailHeld`
  // cannot reach it.
  if (reply->kind == ScriptedReply::Kind::kInsideCall) {
    count();
    Deliver(closure, answer_of(*reply));
    return;
  }
  // Every other answer waits in the table, as the SDK's environment holds its answers, and hops
  // to the main loop once it comes.
  const PendingAnswers::RequestId id = pending_.Add(closure, identifier, key);
  count();
  if (id == 0) return;  // handed over twice: one request
  switch (reply->kind) {
    case ScriptedReply::Kind::kNoAnswer:
      return;
    case ScriptedReply::Kind::kLater:
      // Without a `later` function the request simply stays open, like `kNoAnswer`.
      if (reply->later) {
        reply->later([this, id, answer_of](const ScriptedReply& r) { Arrive(id, answer_of(r)); });
      }
      return;
    default:
      Arrive(id, answer_of(*reply));
  }
}

bool ScriptedEnv::HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                              const std::string& body, EnvRequestClosure* closure) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_identifier_ = identifier;
  }
  Answer(url, body, identifier, closure);
  return true;
}

int32_t ScriptedEnv::SSORequest(const std::string& identifier, const std::string& cmd,
                                const std::string& body, EnvRequestClosure* closure,
                                int32_t timeout_s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_identifier_ = identifier;
  }
  // `timeout_s` is not applied: a request without an answer stays open until it is failed or
  // refused.
  Answer(cmd, body, identifier, closure);
  return 1;
}

bool ScriptedEnv::StartThread(Closure<ThreadEntry>* closure) {
  std::unique_lock<std::mutex> lock(threads_mu_);
  if (threads_closed_) {
    lock.unlock();
    closure->Release();
    return false;
  }
  int n = threads_started_++;
  ++threads_running_;
  // Stored while `threads_mu_` is held. The new thread needs that mutex to enter `finished_`, so
  // its number is in the map by then.
  threads_[n] = std::thread([this, closure, n] {
    std::string name = "com.morvane.orlet_" + std::to_string(n);
    // Linux allows 15 characters plus the terminator and rejects a longer name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    closure->Run();
    {
      // Finished from here on, as the environment's contract says: a queue's worker acknowledges
      // its stop in the release below, and whoever stopped it may join it right after.
      std::lock_guard<std::mutex> done(threads_mu_);
      finished_.push_back(n);
    }
    closure->Release();
    ++releases_;
    --threads_running_;
    std::lock_guard<std::mutex> done(threads_mu_);
    threads_cv_.notify_all();
  });
  return true;
}

void ScriptedEnv::JoinFinishedThreads() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    for (int n : finished_) {
      auto it = threads_.find(n);
      if (it == threads_.end()) continue;
      done.push_back(std::move(it->second));
      threads_.erase(it);
    }
    finished_.clear();
  }
  // Joined outside the lock, because a thread in `finished_` still takes `threads_mu_` once more
  // before it ends.
  for (std::thread& t : done) t.join();
}

bool ScriptedEnv::EndThreads(std::chrono::milliseconds grace) {
  bool all;
  {
    std::unique_lock<std::mutex> lock(threads_mu_);
    // Set before the wait so that no new thread can join the count. Finished threads stay in both
    // containers until joined: with 3 started and 2 finished, 2 != 3 keeps waiting, and after
    // `grace` the result is false with only those two joined.
    threads_closed_ = true;
    all = threads_cv_.wait_for(lock, grace, [this] { return finished_.size() == threads_.size(); });
  }
  JoinFinishedThreads();
  return all;
}

bool ScriptedEnv::RunOnMainThread(Closure<RunClosure>* closure) {
  platform::MainLoop::instance().post([this, closure] {
    closure->Run();
    closure->Release();
    ++releases_;
  });
  return true;
}

int32_t ScriptedEnv::UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) {
  ++uploads_;
  return 0;
}

void CountingClosure::OnSuccess(const std::string& body) { ++counts_->success; }

void CountingClosure::OnFailure(int32_t code, const std::string& text) {
  ++counts_->failure;
  counts_->code = code;
  std::lock_guard<std::mutex> lock(counts_->mu);
  counts_->text = text;
}

// Deletes the closure, so it must come from `new` and not be used afterwards.
void CountingClosure::Release() {
  ++counts_->release;
  delete this;
}

}  // namespace imcore::testing
