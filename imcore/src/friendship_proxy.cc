/*
 * Holds the settings, status and sync marks of one user's friend cache behind a single mutex,
 * while the cache itself stays off. `ApplySettings` writes false to `enabled_` whatever it is
 * asked, so `FriendProxyInitTask` finishes before it asks for a load. Sync results come in through
 * `OnProfileSync` and `OnFriendGroupSync`, which keep the marks, and the outcome goes through
 * `ChangeStatus` to the listener. Listener code, its destructor included, runs with `mu_`
 * released.
 */
#include "imcore/src/friendship_proxy.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/friendship_proxy_callback.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

FriendshipProxy::FriendshipProxy() = default;
FriendshipProxy::~FriendshipProxy() = default;

void FriendshipProxy::ApplySettings(bool enable, uint64_t flags,
                                    const std::vector<std::string>& tags,
                                    std::shared_ptr<IFriendshipProxyListener> listener) {
  std::shared_ptr<IFriendshipProxyListener> released;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (enable) IMLOG(kLogInfo, "friendship proxy requested but not available: staying off");
    enabled_ = false;
    if (listener) {
      // Moved out before the new pointer goes in: a plain assignment could drop the last reference
      // under `mu_`, and a listener destructor that called back into this object would then block
      // on the non-recursive mutex.
      released = std::move(listener_);
      listener_ = std::move(listener);
    }
    profile_flags_ = flags;
    custom_tags_ = tags;
    profile_option_.flags = flags;
    // `emplace` leaves an existing key alone, so tags add up here while `custom_tags_` is
    // replaced. After {"a"} and then {"b"}, `GetCustomTags` gives {"b"} but the option's map holds
    // both.
    for (const auto& t : tags) profile_option_.custom.emplace(t, std::string());
  }
  // `released` goes here, outside the lock: its destructor is the application's code.
}

bool FriendshipProxy::IsEnabled() {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

int32_t FriendshipProxy::GetStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

uint64_t FriendshipProxy::GetProfileFlags() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_flags_;
}

std::vector<std::string> FriendshipProxy::GetCustomTags() {
  std::lock_guard<std::mutex> lock(mu_);
  return custom_tags_;
}

GetProfileOption FriendshipProxy::GetProfileOptionForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_option_;
}

std::shared_ptr<IFriendshipProxyListener> FriendshipProxy::GetListenerForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return listener_;
}

void FriendshipProxy::SetStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

// Compares, stores and copies the listener in one locked step, so of two callers bringing the same
// new status just one notifies. A second `OnSyncSucc` in a row finds 2 already stored and returns
// silently.
void FriendshipProxy::ChangeStatus(int32_t status) {
  std::shared_ptr<IFriendshipProxyListener> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_ == status) return;
    status_ = status;
    listener = listener_;
  }
  // Called after the lock has ended so that the listener may call `GetStatus` or other locking
  // methods; the local copy keeps it alive even if `ApplySettings` swaps it meanwhile.
  if (listener) listener->OnProxyStatusChange(status);
}

void FriendshipProxy::OnFriendChangeMsg(const MsgPtr&) {
  if (!IsEnabled()) return;
}

void FriendshipProxy::Init(const std::string&, IFriendshipCallback* cb) {
  if (cb) cb->Done();
}

// Both marks are read under one lock, so they come from the same `OnProfileSync` call. Neither
// pointer may be null.
void FriendshipProxy::GetFriendListMarks(uint64_t* time, uint64_t* seq) {
  std::lock_guard<std::mutex> lock(mu_);
  *time = friend_list_latest_time_;
  *seq = friend_list_latest_seq_;
}

void FriendshipProxy::OnProfileSync(const std::vector<FriendProfile>&, uint64_t time,
                                    uint64_t seq, bool) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_list_latest_time_ = time;
  friend_list_latest_seq_ = seq;
}

void FriendshipProxy::OnFriendGroupSync(const std::vector<FriendGroup>&, uint64_t seq, bool) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_group_latest_seq_ = seq;
}

void FriendshipProxy::OnSyncSucc() { ChangeStatus(FriendProxyStatusSynced); }

void FriendshipProxy::OnSyncFail() { ChangeStatus(FriendProxyStatusFailed); }

int FriendProxyInitTask::run() {
  switch (resume_point_) {
    case 0: {
      IFriendshipProxy* proxy =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy();
      if (!proxy || !proxy->IsEnabled()) return Finish();
      // Both closures run on the "Task" queue, as this body does; the resumption marks the task
      // done and runs its tree again from the root.
      Task* self = this;
      auto* cb = new FriendshipProxyCallback(
          identifier_, [self] { Task::Resume(self); },
          [this](int32_t code, const std::string& text) {
            error_code_ = code;
            error_message_ = text;
            Task::Resume(this);
          },
          nullptr);
      // Set before `Init`, so the run that follows the answer enters at `kInitPoint` and does not
      // ask for a second load.
      resume_point_ = kInitPoint;
      proxy->Init(identifier_, cb);
      [[fallthrough]];
    }
    case kInitPoint:
      // Reached by falling through right after the request, and again on later runs of the tree;
      // until the resumption has set `done_`, the task stays suspended.
      if (!done_) return kRunSuspended;
      return Finish();
  }
  return kRunSuspended;
}

int FriendProxySyncTask::run() {
  // The cache's server sync comes with the switched-on cache; off, there is nothing to start.
  return Finish();
}

}  // namespace imcore
