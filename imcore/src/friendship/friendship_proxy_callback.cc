/*
 * Carries the outcome of a finished friend operation to the cache first and to the application
 * second. `Done` and `Fail` both fold into `Complete`, which posts a job to the user's "Task"
 * queue; that job runs the matching continuation and then posts a second job that answers the
 * application. A shared_ptr in the first job keeps the object alive, so the second job works from
 * copies alone. Beside the first job travels a drop closure, which takes over when that job never
 * runs. Both classes share one counter of live objects.
 */
#include "imcore/src/friendship/friendship_proxy_callback.h"

#include <memory>
#include <utility>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

namespace {

// Atomic because an object may be created on one thread and deleted on another.
std::atomic<int> g_proxy_callbacks_alive{0};

// Queues `job` on the main thread; without an environment to take it, it runs here so the
// application is still answered.
void RunOnMainOrHere(std::function<void()> job) {
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

// Posts `job` to the user's "Task" queue. Refused, or dropped unrun at logout, the job runs
// `dropped` on the main thread instead.
void PostToUserTask(const std::string& identifier, std::function<void()> job,
                    std::function<void()> dropped) {
  IMCoreCtx::GetInstance()
      .GetUserImp(identifier)
      ->PostTask(UserJob(std::move(job), [dropped = std::move(dropped)] {
        if (dropped) RunOnMainOrHere(dropped);
      }));
}

// The drop answer of a wrapper that answers `app` itself: 6014 "current user not login".
template <typename App>
std::function<void()> FailNotLogin(App* app) {
  // A null `app` gives an empty function, which PostToUserTask tests before it posts a drop
  // answer.
  if (!app) return nullptr;
  return [app] { app->Fail(err::kNotLogin, err::kNotLoginText); };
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

// Must run at most once per object: each call makes a new shared_ptr owner of `this`, and two
// owners would delete it twice. The local `self` also keeps `identifier_` valid while
// PostToUserTask uses it by reference, even if the job finishes first on its own thread.
void FriendshipProxyCallback::Complete(bool ok, int32_t code, std::string text) {
  // The job owns this object from here on, run or dropped.
  std::shared_ptr<FriendshipProxyCallback> self(this);
  PostToUserTask(
      identifier_,
      [self, ok, code, text] {
        if (ok && self->on_done_) self->on_done_();
        if (!ok && self->on_fail_) self->on_fail_(code, text);
        // Copied out so that the main-thread job needs no `self`; this object may already be
        // deleted when that job runs.
        IFriendshipCallback* a = self->app_;
        RunOnMainOrHere([a, ok, code, text] {
          if (!a) return;
          if (ok) {
            a->Done();
          } else {
            a->Fail(code, text);
          }
        });
      },
      FailNotLogin(app_));
}

FriendshipProxyActionCallback::FriendshipProxyActionCallback(std::string identifier, OnDone on_done,
                                                             OnFail on_fail,
                                                             IFriendshipActionCallback* app)
    : identifier_(std::move(identifier)),
      on_done_(std::move(on_done)),
      on_fail_(std::move(on_fail)),
      app_(app),
      dropped_(FailNotLogin(app)) {
  ++g_proxy_callbacks_alive;
}

// `app_` stays null, so the main-thread job in `Complete` returns without answering and the
// continuations have to do it.
FriendshipProxyActionCallback::FriendshipProxyActionCallback(std::string identifier, OnDone on_done,
                                                             OnFail on_fail,
                                                             std::function<void()> dropped)
    : identifier_(std::move(identifier)),
      on_done_(std::move(on_done)),
      on_fail_(std::move(on_fail)),
      app_(nullptr),
      dropped_(std::move(dropped)) {
  ++g_proxy_callbacks_alive;
}

FriendshipProxyActionCallback::~FriendshipProxyActionCallback() { --g_proxy_callbacks_alive; }

void FriendshipProxyActionCallback::Done(const std::vector<FriendProfile>& profiles) {
  Complete(true, profiles, 0, std::string());
}

void FriendshipProxyActionCallback::Fail(int32_t code, const std::string& text) {
  Complete(false, {}, code, text);
}

void FriendshipProxyActionCallback::Complete(bool ok, std::vector<FriendProfile> profiles,
                                             int32_t code, std::string text) {
  std::shared_ptr<FriendshipProxyActionCallback> self(this);  // the job's from here on
  // The drop answer holds no reference to `self`, so it can still run on the main thread after
  // this object is gone.
  std::function<void()> dropped = std::move(dropped_);
  PostToUserTask(
      identifier_,
      [self, ok, profiles = std::move(profiles), code, text] {
        if (ok && self->on_done_) self->on_done_(profiles);
        if (!ok && self->on_fail_) self->on_fail_(code, text);
        IFriendshipActionCallback* a = self->app_;
        RunOnMainOrHere([a, ok, profiles, code, text] {
          if (!a) return;
          if (ok) {
            a->Done(profiles);
          } else {
            a->Fail(code, text);
          }
        });
      },
      std::move(dropped));
}

}  // namespace imcore
