#pragma once
// The core's only door to the platform: HTTP and SSO requests, new threads, hops to the main
// thread and log uploads. The SDK layer installs one environment at start-up; until then the
// context answers with `GuardEnv`, which refuses everything.
//
// Work and answers cross this interface inside closures whose ownership passes to the
// environment: it calls the closure's single answer (or run) once and then `Release`, which
// deletes it. The core never touches a closure after handing it over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace imcore {

struct UploadLogFileOpts {
  std::string file_path;
  std::string tag;
  std::string log_id;
  int32_t log_size = 0;  // megabytes
  std::string relative_path;

  std::string ToString() const;
};

// Body of a new thread.
class ThreadEntry {
 public:
  virtual ~ThreadEntry() = default;
  virtual void Run() = 0;
  virtual void Release() = 0;
};

// A job for the main thread.
class RunClosure {
 public:
  virtual ~RunClosure() = default;
  virtual void Run() = 0;
  virtual void Release() = 0;
};

// The answer of an HTTP or SSO request: exactly one of OnSuccess / OnFailure, then Release.
class EnvRequestClosure {
 public:
  virtual ~EnvRequestClosure() = default;
  virtual void OnSuccess(const std::string& body) = 0;
  virtual void OnFailure(int32_t code, const std::string& text) = 0;
  virtual void Release() = 0;
};

template <typename Payload>
class Closure;

// A job behind one of the run-then-release interfaces (`ThreadEntry`, `RunClosure`).
template <typename Entry>
class JobClosure : public Entry {
 public:
  explicit JobClosure(std::function<void()> job) : job_(std::move(job)) {}
  void Run() override {
    if (job_) job_();
  }
  void Release() override { delete this; }

 private:
  std::function<void()> job_;
};

template <>
class Closure<ThreadEntry> final : public JobClosure<ThreadEntry> {
 public:
  using JobClosure::JobClosure;
};

template <>
class Closure<RunClosure> final : public JobClosure<RunClosure> {
 public:
  using JobClosure::JobClosure;
};

// Released without an answer (an environment's fault: every path of ours answers first), it
// calls the failure job with 6014 "current user not login" first, so the requester is answered
// whatever became of the request.
template <>
class Closure<EnvRequestClosure> final : public EnvRequestClosure {
 public:
  using Success = std::function<void(const std::string&)>;
  using Failure = std::function<void(int32_t, const std::string&)>;
  Closure(Success success, Failure failure)
      : success_(std::move(success)), failure_(std::move(failure)) {}
  void OnSuccess(const std::string& body) override {
    answered_ = true;
    if (success_) success_(body);
  }
  void OnFailure(int32_t code, const std::string& text) override {
    answered_ = true;
    if (failure_) failure_(code, text);
  }
  void Release() override;

 private:
  Success success_;
  Failure failure_;
  bool answered_ = false;
};

class IEnv {
 public:
  virtual ~IEnv() = default;
  // method 1 = POST with the body, anything else = GET without body.
  virtual bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                           const std::string& body, EnvRequestClosure* closure) = 0;
  // `closure` may be null: the command is sent and nothing answers. An environment that keeps
  // a user's requests for its logout (`HandOverAnswers`, `RefuseUnanswered`) has this one among
  // them by the time this returns, whatever hop its sending takes.
  virtual int32_t SSORequest(const std::string& identifier, const std::string& cmd,
                             const std::string& body, EnvRequestClosure* closure,
                             int32_t timeout_s) = 0;
  // Must run the closure on a new thread, never on the calling one, and release it there once
  // `Run` has returned. A thread the environment keeps joinable is finished, for
  // `JoinFinishedThreads`, from the moment its `Run` returned.
  virtual bool StartThread(Closure<ThreadEntry>* closure) = 0;
  // The core shut down: joins the threads started here whose `Run` has returned (waiting for
  // what is left of their release), so none is left unjoined at exit; threads still in `Run`
  // go on. The core's workers acknowledge their stop only in the release of their closure, so
  // the workers of every queue the core has stopped are joined. Never from a thread started here.
  // An environment whose threads need no join does nothing.
  virtual void JoinFinishedThreads() {}
  // The process's end, once the core has stopped every queue it runs: from now on `StartThread`
  // releases its closure unrun and answers false; waits up to `grace` for the threads started
  // here to return from `Run` and joins them. True when none is left. Never from a thread
  // started here. An environment whose threads need no join answers true.
  virtual bool EndThreads(std::chrono::milliseconds grace) {
    (void)grace;
    JoinFinishedThreads();
    return true;
  }
  virtual bool RunOnMainThread(Closure<RunClosure>* closure) = 0;
  virtual int32_t UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) = 0;

  // A user's logout, before its queues go, on the logout's thread (the main thread in the SDK):
  // the answers that came for the user's requests and still wait for their hop to the thread that
  // answers them are answered now, on the calling thread, in the order they came. Answers how
  // many. An environment that answers where an answer arrives holds none.
  virtual size_t HandOverAnswers(const std::string& identifier) {
    (void)identifier;
    return 0;
  }
  // The logout's end, on its thread: every request of the user with no answer yet is answered
  // 6014 "current user not login" now and released, and its answer, should it come, is dropped.
  // Answers how many; -1, refusing nothing, while an answer came that `HandOverAnswers` has not
  // handed over yet, unless `with_arrived` (the logout is out of time): those are refused too.
  virtual int32_t RefuseUnanswered(const std::string& identifier, bool with_arrived) {
    (void)identifier;
    (void)with_arrived;
    return 0;
  }
};

// Answers every request with 6013 and releases thread and main-thread closures unrun.
class GuardEnv final : public IEnv {
 public:
  bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                   const std::string& body, EnvRequestClosure* closure) override;
  int32_t SSORequest(const std::string& identifier, const std::string& cmd, const std::string& body,
                     EnvRequestClosure* closure, int32_t timeout_s) override;
  bool StartThread(Closure<ThreadEntry>* closure) override;
  bool RunOnMainThread(Closure<RunClosure>* closure) override;
  int32_t UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) override;
};

}  // namespace imcore
