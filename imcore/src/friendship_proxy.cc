#include "imcore/src/friendship_proxy.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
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
      released = std::move(listener_);
      listener_ = std::move(listener);
    }
    profile_flags_ = flags;
    custom_tags_ = tags;
    profile_option_.flags = flags;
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

void FriendshipProxy::ChangeStatus(int32_t status) {
  std::shared_ptr<IFriendshipProxyListener> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_ == status) return;
    status_ = status;
    listener = listener_;
  }
  if (listener) listener->OnProxyStatusChange(status);
}

void FriendshipProxy::OnFriendChangeMsg(const MsgPtr&) {
  if (!IsEnabled()) return;
}

int FriendProxyInitTask::run() {
  IFriendshipProxy* proxy = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy();
  if (!proxy || !proxy->IsEnabled()) return Finish();
  // The cache's store load comes with the switched-on cache; until then it cannot be on.
  return Finish();
}

int FriendProxySyncTask::run() {
  // The cache's server sync comes with the switched-on cache; off, there is nothing to start.
  return Finish();
}

}  // namespace imcore
