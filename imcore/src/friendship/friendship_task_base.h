#pragma once
// The answering half every friendship task shares: the core's task frame (`AnswerTask`), and
// answers that also leave the list in the callback's `results`.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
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

// A friendship read that names users by tiny id: one request, its reply, one lookup of the
// reply's tiny ids, then the answer. The resume points are the task's own, so a task suspended
// on either wait resumes where it stood.
template <class Callback>
class FriendshipLookupTask : public FriendshipAnswerTask<Callback> {
 public:
  int run() override {
    if (this->resume_point_ == 0) {
      std::string body;
      if (auto stop = WriteRequest(&body)) return *stop;
      sso_.Arm(cmd_, body, this);
      this->resume_point_ = send_point_;
    }
    if (this->resume_point_ == send_point_) {
      if (auto stop = this->Await(sso_)) return *stop;
      ClearIdentifierLookup(&t2u_);
      if (auto stop = ReadReply(sso_.response(), &t2u_.tinyids)) return *stop;
      t2u_.set_parent(this);
      this->resume_point_ = convert_point_;
    }
    if (this->resume_point_ == convert_point_) {
      if (auto stop = this->Await(t2u_)) return *stop;
      return Answer(t2u_);
    }
    return IMCoreTask::kRunSuspended;
  }

 protected:
  FriendshipLookupTask(const std::string& identifier, const char* cmd, uint16_t send_point,
                       uint16_t convert_point)
      : FriendshipAnswerTask<Callback>(identifier),
        cmd_(cmd),
        send_point_(send_point),
        convert_point_(convert_point),
        t2u_(identifier),
        sso_(identifier) {}

  // Writes the request's bytes; a value ends the run (the failure answered).
  virtual std::optional<int> WriteRequest(std::string* body) = 0;
  // Reads the reply and adds the tiny ids to resolve; a value ends the run (answered).
  virtual std::optional<int> ReadReply(const std::string& response,
                                       std::set<uint64_t>* tinyids) = 0;
  // Answers once `t2u` holds the identifiers it found.
  virtual int Answer(const T2UTask& t2u) = 0;

 private:
  const char* cmd_;
  uint16_t send_point_;
  uint16_t convert_point_;
  T2UTask t2u_;
  SSOTask sso_;
};

}  // namespace imcore
