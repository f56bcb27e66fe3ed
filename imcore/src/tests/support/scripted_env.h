#pragma once
// A scripted platform environment for the core's tests: real named threads for StartThread,
// the test-driven main loop for RunOnMainThread, and SSO/HTTP answered from a per-command
// table (reply, failure, no answer, two answers, answer inside the call). The lookup is
// pluggable so a command router can answer instead of the table.
//
// Thread safety: every method from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/env.h"
#include "imcore/src/link/pending_answers.h"

namespace imcore::testing {

struct ScriptedReply {
  enum class Kind { kSuccess, kFailure, kNoAnswer, kTwoAnswers, kInsideCall, kLater };
  Kind kind = Kind::kSuccess;
  std::string body;
  int32_t code = 0;
  std::string text;
  // kLater: the request is held and `later` gets a responder that answers it once, from any
  // thread (a success or failure reply, delivered on the main loop, or handed over by a logout
  // of its user). A responder called after `FailHeld` or the logout's refusal does nothing.
  using Responder = std::function<void(const ScriptedReply&)>;
  std::function<void(Responder)> later;
};

class ScriptedEnv final : public IEnv {
 public:
  // `identifier`: the user the request is made for.
  using Lookup = std::function<std::optional<ScriptedReply>(
      const std::string& key, const std::string& body, const std::string& identifier)>;

  ScriptedEnv();
  ~ScriptedEnv() override;

  // Keys: the SSO command, or the HTTP URL.
  void SetReply(const std::string& key, ScriptedReply reply);
  void SetLookup(Lookup lookup);

  bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                   const std::string& body, EnvRequestClosure* closure) override;
  int32_t SSORequest(const std::string& identifier, const std::string& cmd, const std::string& body,
                     EnvRequestClosure* closure, int32_t timeout_s) override;
  // Each thread is kept until it is joined: by `EndThreads` at the process's end (after which
  // starts are refused, as the product's environment does), or at destruction.
  bool StartThread(Closure<ThreadEntry>* closure) override;
  void JoinFinishedThreads() override;
  bool EndThreads(std::chrono::milliseconds grace) override;
  bool RunOnMainThread(Closure<RunClosure>* closure) override;
  int32_t UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) override;
  // As the SDK's environment: a logout hands over the answers waiting for their hop to the main
  // loop and refuses the requests with none.
  size_t HandOverAnswers(const std::string& identifier) override;
  int32_t RefuseUnanswered(const std::string& identifier, bool with_arrived) override;

  int requests(const std::string& key) const;
  int threads_started() const { return threads_started_.load(); }
  int threads_running() const { return threads_running_.load(); }
  int releases() const { return releases_.load(); }
  int uploads() const { return uploads_.load(); }
  std::string last_identifier() const;
  // Every request not answered yet (held for "no answer" or "later", or on its way to the main
  // loop); answered with a failure and released by this call (or by the destructor).
  void FailHeld(int32_t code, const std::string& text);

 private:
  void Answer(const std::string& key, const std::string& body, const std::string& identifier,
              EnvRequestClosure* closure);
  void Arrive(PendingAnswers::RequestId id, PendingAnswers::Answer answer);
  void Deliver(EnvRequestClosure* closure, const PendingAnswers::Answer& answer);

  mutable std::mutex mu_;
  std::map<std::string, ScriptedReply> replies_;
  Lookup lookup_;
  std::map<std::string, int> counts_;
  std::string last_identifier_;
  PendingAnswers pending_;
  std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  std::map<int, std::thread> threads_;  // guarded by threads_mu_, by number
  std::vector<int> finished_;           // guarded by threads_mu_: only their return is left
  bool threads_closed_ = false;         // guarded by threads_mu_
  std::atomic<int> threads_started_{0};
  std::atomic<int> threads_running_{0};
  std::atomic<int> releases_{0};
  std::atomic<int> uploads_{0};
};

// An answer closure that counts its calls and its release.
class CountingClosure final : public EnvRequestClosure {
 public:
  struct Counts {
    std::atomic<int> success{0}, failure{0}, release{0};
    std::atomic<int32_t> code{0};
    std::mutex mu;
    std::string text;
  };
  explicit CountingClosure(Counts* counts) : counts_(counts) {}
  void OnSuccess(const std::string& body) override;
  void OnFailure(int32_t code, const std::string& text) override;
  void Release() override;

 private:
  Counts* counts_;
};

}  // namespace imcore::testing
