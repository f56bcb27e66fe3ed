#pragma once
// The messaging core's platform environment: HTTP through the SDK's HTTPS trust policy
// (`VixInnerHttpsDelegate`: certificate checked, extra CA from its setting), SSO commands over
// the SDK's inner request class and the access layer, one thread per core worker (owned here and
// joined once finished: by the next start once its closure is released, and all of them when the
// core shuts down), hops to the main loop, and log uploads through the SDK manager.
//
// Requests start on the serial bridge queue "IMCoreImpl" in call order. SSO bodies leave framed:
//   offset 0, 4 bytes: big-endian length of the whole frame (content + 4)
//   offset 4:          the core's body
// and answers arrive with the same prefix, which is dropped (an answer shorter than 4 bytes
// fails with 6001 "parse rsp failed").
//
// Pending closures: an SSO closure is in the pending table (`imcore::PendingAnswers`) from the
// moment it is asked, on the asking thread, to its first answer or drop, so it is answered at
// most once, and a logout's refusal finds it whether or not its hop to the bridge queue has run
// (the bridge then sends only a request still in the table). It is known there, in the link's
// callbacks and in every hop, by its own number, so an answer that comes after its refusal is
// dropped whatever has been allocated since and whoever has signed in since. An answer is taken
// in on the access layer's thread as it arrives and hops to the main loop, where the closure is
// answered (6014 "current user not login" when the core has no user of its identifier); a logout
// on the main loop (`HandOverAnswers`) answers on its own thread the answers of its user that
// have come and still wait for that hop, then refuses what has none (`RefuseUnanswered`: 6014
// "current user not login"; the answer, should it come, is dropped). A closure is taken out of
// the table under its lock and answered and released after, so an answer may send the next
// request.
//
// The process's end (stage kMessaging, registered when the bridge queue is made): the core
// stops first (`IMCoreCtx::EndForProcess`, which also ends this environment's threads); then
// the bridge queue runs what it holds to its end and is joined, and every SSO closure still
// pending is answered 6014 "sdk not initialized or not logged in" and released on the stopping
// thread. From the start of that stop on, hops to the main loop run on the calling thread (the
// main loop runs no more) and a request handed over later is answered so at once.
//
// Thread safety: every operation from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/env.h"
#include "imcore/src/link/pending_answers.h"
#include "orlet/OrletErrors.h"

namespace platform {
class SerialQueue;
}  // namespace platform

namespace orlet {

class IOSEnv final : public imcore::IEnv {
 public:
  static constexpr int32_t kHttpFail = err::kHttpFail;
  static constexpr int32_t kNoNetwork = err::kTimeout;
  static constexpr const char* kNoNetworkText = err::kNoNetworkText;
  static constexpr const char* kThreadLabelPrefix = "com.morvane.orlet_";

  // The process-wide environment (made on first use).
  static IOSEnv& instance();

  bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                   const std::string& body, imcore::EnvRequestClosure* closure) override;
  int32_t SSORequest(const std::string& identifier, const std::string& cmd, const std::string& body,
                     imcore::EnvRequestClosure* closure, int32_t timeout_s) override;
  bool StartThread(imcore::Closure<imcore::ThreadEntry>* closure) override;
  // Joins every worker whose closure's `Run` returned (the caller's own thread excepted).
  void JoinFinishedThreads() override;
  bool EndThreads(std::chrono::milliseconds grace) override;
  bool RunOnMainThread(imcore::Closure<imcore::RunClosure>* closure) override;
  int32_t UploadLogFile(const std::string& identifier,
                        const imcore::UploadLogFileOpts& opts) override;
  size_t HandOverAnswers(const std::string& identifier) override;
  int32_t RefuseUnanswered(const std::string& identifier, bool with_arrived) override;

  // The full label of the calling worker thread ("" on threads this environment did not start).
  static const std::string& currentThreadLabel();

  // The bridge queue "IMCoreImpl".
  static platform::SerialQueue& bridgeQueue();

  // Joins the worker threads whose closure has returned and been released; how many. Done at
  // each start: such a thread has only its return left, so the start never waits on what a
  // release does.
  size_t joinReleasedThreads();

  size_t pendingCountForTesting();
  // Whether worker `number` (the digits of its label) is still held, running or unjoined.
  bool holdsThreadForTesting(uint32_t number);
  // Waits until every request started so far has left the bridge queue.
  void flushForTesting();

  // The bridge's stop at the process's end (see the header comment); true when its worker and
  // the core's threads have ended. Runs once.
  bool endForProcess();

 private:
  // Takes the released workers out of the table, for joining outside the lock (threadsMu_ held).
  std::vector<std::thread> takeReleasedThreadsLocked();
  IOSEnv() = default;
  ~IOSEnv() override = default;

  using RequestId = imcore::PendingAnswers::RequestId;

  // On the bridge queue: request `id`, if still in the table, goes to the link.
  void sendSSO(RequestId id, const std::string& identifier, const std::string& cmd,
               const std::string& body, int32_t timeout_s);
  // An answer taken in (any thread): kept in the table, then its hop to the main loop.
  void arrive(RequestId id, imcore::PendingAnswers::Answer answer);
  // Answers and releases a closure taken out of the table with its answer, on this thread.
  void deliver(imcore::PendingAnswers::Arrived arrived);
  // Posts `job` to the bridge queue; once the queue is shut down, runs `refused` instead.
  void toBridge(std::function<void()> job, std::function<void()> refused);
  // Runs `job` on the main loop, or here once the process's end has begun.
  void toMain(std::function<void()> job);

  imcore::PendingAnswers pending_;
  std::atomic<uint32_t> threadCounter_{0};

  struct Worker {
    std::thread thread;
    bool returned = false;  // its closure's `Run` returned
  };
  std::atomic<bool> ending_{false};  // the bridge's stop has begun: no main-loop hop any more
  std::mutex endMu_;                 // held while the bridge's stop runs; guards ended*_
  bool endRan_ = false;
  bool endJoined_ = false;

  std::mutex threadsMu_;
  std::condition_variable threadsCv_;      // a worker was released
  std::map<uint32_t, Worker> threads_;     // guarded by threadsMu_, by thread number
  std::vector<uint32_t> releasedThreads_;  // guarded by threadsMu_
  bool threadsClosed_ = false;             // guarded by threadsMu_: EndThreads ran
};

}  // namespace orlet
