#pragma once
// The answering half every friendship task shares: the core's task frame (`AnswerTask`), and
// answers that also leave the list in the callback's `results`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "imcore/src/tasks/answer_task.h"

namespace imcore {

template <class Rsp>
bool ReadFriendshipReply(const char* cmd, const std::string& body, Rsp* rsp, int32_t* code,
                         std::string* text);

inline void PostFriendshipAnswer(std::function<void()> job) { PostTaskAnswer(std::move(job)); }

template <class Callback>
class FriendshipAnswerTask : public AnswerTask<Callback> {
 protected:
  explicit FriendshipAnswerTask(const std::string& identifier) : AnswerTask<Callback>(identifier) {}

  // Reads a friendship reply (`ReadFriendshipReply`): nothing when `run` goes on, else the
  // failure answered.
  template <class Rsp>
  std::optional<int> ReadSnsReply(const char* cmd, const std::string& body, Rsp& rsp) {
    int32_t code = 0;
    std::string text;
    if (!ReadFriendshipReply(cmd, body, &rsp, &code, &text)) return this->Fail(code, text);
    return std::nullopt;
  }

  // Answers `Done` with a copy of `list`, also left in the callback's `results`, and ends the
  // task.
  template <class List>
  int SucceedWithResults(const List& list) {
    if (Callback* c = std::exchange(this->cb, nullptr)) {
      c->results = list;
      PostTaskAnswer([c, list] { c->Done(list); });
    }
    return this->Finish();
  }
};

}  // namespace imcore
