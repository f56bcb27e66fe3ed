#pragma once
// What a friendship callback heard, and recording callbacks for the action, plain,
// nickname-search and meta-and-list interfaces. Each recorder deletes itself when answered; one
// never answered stays the caller's to delete.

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

// What a callback answered with a meta record and a list heard.
template <class Meta, class Item>
struct MetaListAnswer {
  std::atomic<bool> called{false};
  bool ok = false;
  Meta meta;
  std::vector<Item> items;
  int32_t code = 0;
  std::string text;
};

template <class Interface, class Meta, class Item>
class MetaListRecorder final : public Interface {
 public:
  explicit MetaListRecorder(MetaListAnswer<Meta, Item>* out) : out_(out) {}
  void Done(const Meta& meta, const std::vector<Item>& items) override {
    out_->ok = true;
    out_->meta = meta;
    out_->items = items;
    out_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->called = true;
    delete this;
  }

 private:
  MetaListAnswer<Meta, Item>* out_;
};

}  // namespace imcore::testing
