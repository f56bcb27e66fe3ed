#pragma once
// The answering half every friendship task shares: the caller's callback (borrowed, may be
// null), answered at most once on the main thread from copies; a refused start or resumption
// answers `Fail` 6014 "current user not login". A task without a callback still records its
// error for its parent.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "imcore/src/errors.h"
#include "imcore/src/task.h"

namespace imcore {

// Hands an answer to the main thread through the environment (a logged-out user's null user
// runs nothing); without an environment to take it, runs it here so the caller is still
// answered.
void PostFriendshipAnswer(std::function<void()> job);

template <class Callback>
class FriendshipAnswerTask : public IMCoreTask {
 public:
  Callback* cb = nullptr;

 protected:
  explicit FriendshipAnswerTask(const std::string& identifier) : IMCoreTask(identifier) {}

  // Records the error, answers `Fail` and ends the task.
  int Fail(int32_t code, const std::string& text) {
    if (Callback* c = std::exchange(cb, nullptr))
      PostFriendshipAnswer([c, code, text] { c->Fail(code, text); });
    return FinishWithError(code, text);
  }

  // Answers `Done` with copies of `values` and ends the task.
  template <class... Values>
  int Succeed(const Values&... values) {
    if (Callback* c = std::exchange(cb, nullptr))
      PostFriendshipAnswer([c, values...] { c->Done(values...); });
    return Finish();
  }

  // Answers `Done` with a copy of `list`, also left in the callback's `results`, and ends the
  // task.
  template <class List>
  int SucceedWithResults(const List& list) {
    if (Callback* c = std::exchange(cb, nullptr)) {
      c->results = list;
      PostFriendshipAnswer([c, list] { c->Done(list); });
    }
    return Finish();
  }

  void OnRefused() override {
    if (Callback* c = std::exchange(cb, nullptr))
      PostFriendshipAnswer([c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }
};

}  // namespace imcore
