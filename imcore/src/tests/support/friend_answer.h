#pragma once
// What a friendship callback heard, and recording callbacks for the action, plain and
// nickname-search interfaces. Each recorder deletes itself when answered; one never answered
// stays the caller's to delete.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"

namespace imcore::testing {

struct FriendAnswer {
  std::atomic<bool> called{false};
  bool ok = false;
  int32_t code = 0;
  std::string text;
  uint64_t total = 0;
  std::vector<FriendProfile> results;
};

template <class Interface>
class FriendRecorderBase : public Interface {
 public:
  explicit FriendRecorderBase(FriendAnswer* out) : out_(out) {}
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    End(false);
  }

 protected:
  void End(bool ok) {
    out_->ok = ok;
    out_->called = true;
    delete this;
  }
  FriendAnswer* out_;
};

class FriendActionRecorder final : public FriendRecorderBase<IFriendshipActionCallback> {
 public:
  using FriendRecorderBase::FriendRecorderBase;
  void Done(const std::vector<FriendProfile>& results) override {
    out_->results = results;
    End(true);
  }
};

class FriendPlainRecorder final : public FriendRecorderBase<IFriendshipCallback> {
 public:
  using FriendRecorderBase::FriendRecorderBase;
  void Done() override { End(true); }
};

class FriendSearchRecorder final : public FriendRecorderBase<IFriendshipActionCallbackV2> {
 public:
  using FriendRecorderBase::FriendRecorderBase;
  void Done(uint64_t total, const std::vector<FriendProfile>& results) override {
    out_->total = total;
    out_->results = results;
    End(true);
  }
};

}  // namespace imcore::testing
