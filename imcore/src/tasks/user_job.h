#pragma once
// `UserJob`: a job for one of a user's queues ("Task", "IO") together with what its caller hears
// when the job never runs. A user's queues drop the jobs they hold when the user logs out, and a
// user without queues refuses jobs at once; either way the job dies unrun, and its `dropped`
// answer runs then. So every posting states its drop answer:
//   UserJob(run, dropped)          someone waits on the job; `dropped` answers them
//   UserJob::OrNotLogin(run, fail) `fail` hears the core's "logged out" code and text
//   UserJob::Detached(run)         nobody waits (a store write, a cache refresh)
//   UserJob::Answer(run, dropped)  the resumption of a request with what its outside event
//                                  answered (the server's reply, a timer, a store read): a
//                                  logout runs it before the user's queues go (`FinishAnswers`)
//
// Copies share one state: `run` runs at most once, and when the last copy dies without having
// run, `dropped` runs on that thread, once, with no lock of the queue held. A queue that refuses
// the job (`PostTask` returns false) has released its copy before returning, so a caller that
// passed a temporary has had its answer by then and must not answer again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "imcore/src/errors.h"

namespace imcore {

class UserJob {
 public:
  using Fn = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& text)>;

  UserJob(Fn run, Fn dropped) : s_(std::make_shared<State>(std::move(run), std::move(dropped))) {}

  static UserJob Detached(Fn run) { return UserJob(std::move(run), nullptr); }
  static UserJob Answer(Fn run, Fn dropped) {
    UserJob job(std::move(run), std::move(dropped));
    job.answer_ = true;
    return job;
  }
  static UserJob OrNotLogin(Fn run, Fail fail) {
    return UserJob(std::move(run), [fail = std::move(fail)] {
      if (fail) fail(err::kNotLogin, err::kNotLoginText);
    });
  }

  // Made by `Answer`: the job carries an answer the request already had.
  bool answer() const { return answer_; }

  // Runs the job; a second call (or a call after a copy ran) does nothing.
  void operator()() const {
    if (s_->ran.exchange(true)) return;
    Fn run = std::move(s_->run);
    s_->dropped = nullptr;  // the job ran: nothing to answer on its release
    if (run) run();
  }

 private:
  struct State {
    State(Fn r, Fn d) : run(std::move(r)), dropped(std::move(d)) {}
    ~State() {
      if (!ran.load() && dropped) dropped();
    }
    Fn run;
    Fn dropped;
    std::atomic<bool> ran{false};
  };
  std::shared_ptr<State> s_;
  bool answer_ = false;
};

}  // namespace imcore
