/*
 * Reads a bound user's friend cache and turns the core's records into the client's own. Each read
 * finds the cache anew through `CacheOf`, has the core fill a local vector, and converts that with
 * `ViewProfiles` or `ViewGroups`, so the answers hold the client's own records. A missing cache
 * and a nonzero core code both come out as nullopt, which keeps a refused read apart from an empty
 * one.
 */
#include "orlet/VixFriendshipProxy.h"

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/imcore_user_impl.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"

namespace orlet {

namespace {

// The bound user's cache, or null (no user, no cache): read as off and not set up.
imcore::FriendshipProxy* CacheOf(const std::string& identifier) {
  // The pointer cast gives null, not an exception, when the user's object is missing or of another
  // type, so callers test only for null.
  return dynamic_cast<imcore::FriendshipProxy*>(
      imcore::IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipPrxy());
}

std::vector<VixUserProfile> ViewProfiles(const std::vector<imcore::FriendProfile>& in) {
  std::vector<VixUserProfile> out;
  for (const auto& p : in) {
    VixUserProfile v;
    v.initWithIMCore(imcore::FriendProfile(p));
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::vector<VixFriendGroupWithProfiles>> ViewGroups(
    const std::string& identifier, const std::vector<std::string>& names) {
  imcore::FriendshipProxy* cache = CacheOf(identifier);
  std::vector<imcore::FriendGroup> groups;
  // The test for a cache must come first, since the call goes through that pointer. An empty
  // `names` is passed on as it is and asks for every group.
  if (!cache || cache->GetFriendGroup(names, &groups) != 0) return std::nullopt;
  std::vector<VixFriendGroupWithProfiles> out;
  for (const auto& g : groups) {
    VixFriendGroupWithProfiles v;
    v.name = cText(g.name);
    v.userCnt = g.count;
    v.friends = g.members;
    v.profiles = ViewProfiles(g.profiles);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::shared_ptr<VixFriendshipProxy> VixFriendshipProxy::sharedInstance() {
  return VixManager::sharedInstance().friendshipProxy();
}

std::optional<std::vector<VixUserProfile>> VixFriendshipProxy::GetFriendList() {
  imcore::FriendshipProxy* cache = CacheOf(user_.identifier);
  std::vector<imcore::FriendProfile> profiles;
  if (!cache || cache->GetFriendList(&profiles) != 0) return std::nullopt;
  return ViewProfiles(profiles);
}

std::optional<std::vector<VixUserProfile>> VixFriendshipProxy::GetFriendsProfile(
    const std::optional<std::vector<std::string>>& identifiers) {
  if (!identifiers) return std::nullopt;
  imcore::FriendshipProxy* cache = CacheOf(user_.identifier);
  std::vector<imcore::FriendProfile> profiles;
  if (!cache || cache->GetFriendsProfile(*identifiers, &profiles) != 0) return std::nullopt;
  return ViewProfiles(profiles);
}

std::optional<std::vector<VixFriendGroupWithProfiles>> VixFriendshipProxy::GetFriendGroupList() {
  return ViewGroups(user_.identifier, {});
}

std::optional<std::vector<VixFriendGroupWithProfiles>> VixFriendshipProxy::GetFriendGroup(
    const std::optional<std::vector<std::string>>& names) {
  // Absent and empty differ here: an absent list answers nullopt at once, while an empty one
  // reaches `ViewGroups` just as in `GetFriendGroupList` and answers every group.
  if (!names) return std::nullopt;
  return ViewGroups(user_.identifier, *names);
}

int64_t VixFriendshipProxy::GetStaus() {
  imcore::FriendshipProxy* cache = CacheOf(user_.identifier);
  return cache ? cache->GetStatus() : 0;
}

}  // namespace orlet
