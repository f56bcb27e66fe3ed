#pragma once
// The frame every request task of the core shares: the caller's callback (borrowed, may be null)
// is answered at most once, on the main thread, from copies; a refused start or resumption (the
// user logged out) answers `Fail` 6014 "current user not login"; a task without a callback still
// records its error for its parent. Beside it, the steps of a resumable `run`: waiting for a
// child task and reading an SSO reply's result record.
//
// A step answers what `run` returns now, or nothing when `run` goes on:
//   if (auto stop = Await(sso_)) return *stop;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "imcore/src/errors.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/tasks/task.h"

namespace imcore {

// Hands an answer to the main thread through the environment (a logged-out user's null user
// runs nothing); without an environment to take it, runs it here so the caller is still
// answered.
void PostTaskAnswer(std::function<void()> job);

// Logs a refused reply of `cmd` ("ApiCall(<cmd>) resp fail code:<code> info:<text>").
void LogRefusedReply(const char* cmd, int32_t code, const std::string& text);

// Empties a tiny-id conversion for its next run.
void ClearIdentifierLookup(T2UTask* t2u);

template <class Callback>
class AnswerTask : public IMCoreTask {
 public:
  Callback* cb = nullptr;

 protected:
  explicit AnswerTask(const std::string& identifier, Callback* callback = nullptr)
      : IMCoreTask(identifier), cb(callback) {}

  // Records the error, answers `Fail` and ends the task.
  int Fail(int32_t code, const std::string& text) {
    if (Callback* c = std::exchange(cb, nullptr))
      PostTaskAnswer([c, code, text] { c->Fail(code, text); });
    return FinishWithError(code, text);
  }

  // Answers `Done` with copies of `values` and ends the task.
  template <class... Values>
  int Succeed(const Values&... values) {
    if (Callback* c = std::exchange(cb, nullptr))
      PostTaskAnswer([c, values...] { c->Done(values...); });
    return Finish();
  }

  void OnRefused() override {
    if (Callback* c = std::exchange(cb, nullptr))
      PostTaskAnswer([c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }

  // Waits for `child`: suspended while it runs, its failure answered when it failed.
  std::optional<int> Await(IMCoreTask& child) {
    const int r = AwaitChild(child);
    if (r == 0) return kRunSuspended;
    if (r < 0) return Fail(error_code_, error_message_);
    return std::nullopt;
  }

  // Parses `body` into `rsp` (a reply with a `result` record): fails 6001 "parse rsp failed"
  // when it does not parse, and with the server's code and text as they are when it refused.
  template <class Rsp>
  std::optional<int> ReadReply(const char* cmd, const std::string& body, Rsp& rsp) {
    if (!rsp.ParseFromString(body)) return Fail(err::kParseRsp, err::kParseRspText);
    if (rsp.result().code() != 0) {
      const auto code = static_cast<int32_t>(rsp.result().code());
      LogRefusedReply(cmd, code, rsp.result().error_message());
      return Fail(code, rsp.result().error_message());
    }
    return std::nullopt;
  }
};

}  // namespace imcore
