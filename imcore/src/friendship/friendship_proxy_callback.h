#pragma once
// The friend cache's completion objects. Each carries an internal continuation (two closures)
// and, optionally, the application's callback. Completing one takes two hops: the continuation
// runs on the user's "Task" queue, then the application's callback on the main thread from
// copies of the outcome, so the cache always acts on a result before the application hears of
// it.
//
// Ownership: created with `new`, handed to exactly one operation as the interface type, answered
// once (`Done` or `Fail`) and deleted by the "Task"-queue job that the answer posts. Nobody else
// deletes one. The application callback is borrowed; it is called at most once.
//
// When the "Task" queue refuses the job (the user logged out), the continuation is skipped, the
// application callback gets `Fail` 6014 "current user not login" on the main thread and the
// object is deleted at once.
//
// Threads: `Done` and `Fail` may be called on any thread; they only post.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"

namespace imcore {

class FriendshipProxyCallback final : public IFriendshipCallback {
 public:
  using OnDone = std::function<void()>;
  using OnFail = std::function<void(int32_t, const std::string&)>;

  FriendshipProxyCallback(std::string identifier, OnDone on_done, OnFail on_fail,
                          IFriendshipCallback* app);
  ~FriendshipProxyCallback() override;

  void Done() override;
  void Fail(int32_t code, const std::string& text) override;

  // Objects of both proxy callback classes alive in the process.
  static int LiveCountForTesting();

 private:
  void Complete(bool ok, int32_t code, std::string text);

  std::string identifier_;
  OnDone on_done_;
  OnFail on_fail_;
  IFriendshipCallback* app_;
};

class FriendshipProxyActionCallback final : public IFriendshipActionCallback {
 public:
  using OnDone = std::function<void(const std::vector<FriendProfile>&)>;
  using OnFail = std::function<void(int32_t, const std::string&)>;

  FriendshipProxyActionCallback(std::string identifier, OnDone on_done, OnFail on_fail,
                                IFriendshipActionCallback* app);
  // For a wrapper whose continuations answer the application themselves (after further
  // requests): no application callback here, and `dropped` is that answer, on the main thread,
  // when the continuation never runs because the "Task" queue refused or dropped it.
  FriendshipProxyActionCallback(std::string identifier, OnDone on_done, OnFail on_fail,
                                std::function<void()> dropped);
  ~FriendshipProxyActionCallback() override;

  void Done(const std::vector<FriendProfile>& profiles) override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  void Complete(bool ok, std::vector<FriendProfile> profiles, int32_t code, std::string text);

  std::string identifier_;
  OnDone on_done_;
  OnFail on_fail_;
  IFriendshipActionCallback* app_;
  std::function<void()> dropped_;  // moved into the "Task"-queue job on completion
};

}  // namespace imcore
