#pragma once
// Adapters from the core's friend-cache, joined-group-cache and group-event interfaces to the
// client's listeners.
//
// The two cache adapters hold their listener; for each event the listener does not answer they
// do nothing (no conversion), otherwise they convert on the core's thread and call the listener
// on the main loop, in the order of the core's calls. The two group-event adapters hold the
// shared user configuration, read its listener at each call and run everything on the core's
// thread (the core raises them on the main thread).

#include <memory>
#include <string>
#include <vector>

#include "imcore/src/imcore_user.h"

namespace orlet {

class VixFriendshipProxyListener;
class VixGroupAssistantListener;
class VixSharedUserConfig;

class FriendshipProxyListenerImpl final : public imcore::IFriendshipProxyListener {
 public:
  explicit FriendshipProxyListenerImpl(std::shared_ptr<VixFriendshipProxyListener> listener)
      : listener_(std::move(listener)) {}
  void OnProxyStatusChange(int32_t status) override;
  void OnAddFriends(const std::vector<imcore::FriendProfile>& profiles) override;
  void OnDelFriends(const std::vector<std::string>& identifiers) override;
  void OnFriendProfileUpdate(const std::vector<imcore::FriendProfile>& profiles) override;
  void OnAddFriendReqs(const std::vector<imcore::FriendReqEntry>& reqs) override;

 private:
  std::shared_ptr<VixFriendshipProxyListener> listener_;
};

class GroupAssistantCallback final : public imcore::IGroupAssistantCallback {
 public:
  explicit GroupAssistantCallback(std::shared_ptr<VixGroupAssistantListener> listener)
      : listener_(std::move(listener)) {}
  void OnMemberJoin(const std::string& group_id,
                    const std::vector<imcore::MemberInfo>& members) override;
  void OnMemberQuit(const std::string& group_id, const std::vector<std::string>& members) override;
  void OnMemberUpdate(const std::string& group_id,
                      const std::vector<imcore::MemberInfo>& members) override;
  void OnGroupAdd(const imcore::GroupCacheInfo& info) override;
  void OnGroupDelete(const std::string& group_id) override;
  void OnGroupUpdate(const imcore::GroupCacheInfo& info) override;

 private:
  std::shared_ptr<VixGroupAssistantListener> listener_;
};

class VixInnerGroupUpdateCallback final : public imcore::IGroupUpdateCallback {
 public:
  explicit VixInnerGroupUpdateCallback(std::shared_ptr<VixSharedUserConfig> config)
      : config_(std::move(config)) {}
  void OnMembersUpdate(const imcore::GroupTipsElem& tips) override;

 private:
  std::shared_ptr<VixSharedUserConfig> config_;
};

class VixInnerGroupTipsEventCallback final : public imcore::IGroupTipsEventCallback {
 public:
  explicit VixInnerGroupTipsEventCallback(std::shared_ptr<VixSharedUserConfig> config)
      : config_(std::move(config)) {}
  void OnGroupTipsEvent(const imcore::GroupTipsElem& tips) override;

 private:
  std::shared_ptr<VixSharedUserConfig> config_;
};

}  // namespace orlet
