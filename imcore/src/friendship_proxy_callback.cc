/*
 * Carries one answer first to the user's "Task" queue, where the internal closure runs, and then
 * to the main thread, where the application's callback is called. `Done` and `Fail` of both
 * classes lead into `Complete`, which deletes the object on either path, so an object must come
 * from `new` and be answered once. If the queue refuses the job, the internal closures are skipped
 * and the application gets the not-login failure.
 */
#include "imcore/src/friendship_proxy_callback.h"

#include <utility>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

namespace {

// Shared by both callback classes; atomic because an object may be created on one thread and
// deleted on another.
std::atomic<int> g_proxy_callbacks_alive{0};

// Queues `job` on the main thread; without an environment to take it, it runs here so the
// application is still answered.
void RunOnMainOrHere(std::function<void()> job) {
  // `job` is passed without `std::move`, as it must still be callable when the main thread does
  // not take it.
  if (!IMCoreCtx::GetInstance().RunOnMainThread(job)) job();
}

// Posts `job` to the user's "Task" queue; false when the queue refused it.
bool PostToUserTask(const std::string& identifier, std::function<void()> job) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->PostTask(std::move(job));
}

}  // namespace

FriendshipProxyCallback::FriendshipProxyCallback(std::string identifier, OnDone on_done,
                                                 OnFail on_fail, IFriendshipCallback* app)
    : identifier_(std::move(identifier)),
      on_done_(std::move(on_done)),
      on_fail_(std::move(on_fail)),
      app_(app) {
  ++g_proxy_callbacks_alive;
}

FriendshipProxyCallback::~FriendshipProxyCallback() { --g_proxy_callbacks_alive; }

int FriendshipProxyCallback::LiveCountForTesting() { return g_proxy_callbacks_alive.load(); }

void FriendshipProxyCallback::Done() { Complete(true, 0, std::string()); }

void FriendshipProxyCallback::Fail(int32_t code, const std::string& text) {
  Complete(false, code, text);
}

void FriendshipProxyCallback::Complete(bool ok, int32_t code, std::string text) {
  // Copied while the object certainly exists: the refused path needs it after `delete this`.
  IFriendshipCallback* app = app_;
  const bool posted = PostToUserTask(identifier_, [this, ok, code, text] {
    // The internal closure runs before the application's answer is queued, so the core's own state
    // is up to date by the time the application hears.
    if (ok && on_done_) on_done_();
    if (!ok && on_fail_) on_fail_(code, text);
    // The inner job captures this copy and not `this`, since it may run after the `delete this`
    // below.
    IFriendshipCallback* a = app_;
    RunOnMainOrHere([a, ok, code, text] {
      if (!a) return;
      if (ok) {
        a->Done();
      } else {
        a->Fail(code, text);
      }
    });
    delete this;
  });
  // Once the job is posted it may already have run and deleted the object, so no member may be
  // touched from here on.
  if (posted) return;
  // The job never runs: this object is still ours to free.
  delete this;
  // The original outcome is dropped: even a `Done` reaches the application as `Fail` with
  // `err::kNotLogin`.
  RunOnMainOrHere([app] {
    if (app) app->Fail(err::kNotLogin, err::kNotLoginText);
  });
}

FriendshipProxyActionCallback::FriendshipProxyActionCallback(std::string identifier, OnDone on_done,
                                                             OnFail on_fail,
                                                             IFriendshipActionCallback* app)
    : identifier_(std::move(identifier)),
      on_done_(std::move(on_done)),
      on_fail_(std::move(on_fail)),
      app_(app) {
  ++g_proxy_callbacks_alive;
}

FriendshipProxyActionCallback::~FriendshipProxyActionCallback() { --g_proxy_callbacks_alive; }

void FriendshipProxyActionCallback::Done(const std::vector<FriendProfile>& profiles) {
  Complete(true, profiles, 0, std::string());
}

void FriendshipProxyActionCallback::Fail(int32_t code, const std::string& text) {
  Complete(false, {}, code, text);
}

// Follows the same path and ownership as `FriendshipProxyCallback::Complete`, with the profile
// list moved into the queued job.
void FriendshipProxyActionCallback::Complete(bool ok, std::vector<FriendProfile> profiles,
                                             int32_t code, std::string text) {
  IFriendshipActionCallback* app = app_;
  const bool posted =
      PostToUserTask(identifier_, [this, ok, profiles = std::move(profiles), code, text] {
        if (ok && on_done_) on_done_(profiles);
        if (!ok && on_fail_) on_fail_(code, text);
        IFriendshipActionCallback* a = app_;
        // Takes its own copy of `profiles`, because the list held by the outer job goes away with
        // that job.
        RunOnMainOrHere([a, ok, profiles, code, text] {
          if (!a) return;
          if (ok) {
            a->Done(profiles);
          } else {
            a->Fail(code, text);
          }
        });
        delete this;
      });
  if (posted) return;
  delete this;
  RunOnMainOrHere([app] {
    if (app) app->Fail(err::kNotLogin, err::kNotLoginText);
  });
}

}  // namespace imcore
