#pragma once
// The client's synchronous view of the logged-in user's friend cache: friends with their
// profiles, given friends' profiles, friend groups with their members' profiles, and the sync
// status. Nothing goes to the service; every call reads what the cache holds now. A read the
// cache refuses (cache off or not set up, a friend or named group it lacks) answers nothing
// (nullopt); a successful read may be empty. A read of a cache whose last sync failed also asks
// it to sync again (at most once per 50 s).
//
// An instance is bound to a user (`setUser`, or the current one by `sharedInstance`) and keeps
// nothing else. Threads: any caller thread; no lock of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixRecords.h"

namespace orlet {

class VixFriendshipProxy {
 public:
  // The shared manager's `friendshipProxy`: a new view of its current user's cache.
  static std::shared_ptr<VixFriendshipProxy> sharedInstance();

  int32_t setUser(const VixInnerUser& user) {
    user_ = user;
    return 0;
  }
  std::string getIdentifier() const { return user_.identifier; }

  std::optional<std::vector<VixUserProfile>> GetFriendList();
  // Absent identifiers answer nothing without asking the cache.
  std::optional<std::vector<VixUserProfile>> GetFriendsProfile(
      const std::optional<std::vector<std::string>>& identifiers);
  // Every group, the friends in none first (a group with an empty name).
  std::optional<std::vector<VixFriendGroupWithProfiles>> GetFriendGroupList();
  // The named groups in the order asked; an empty name asks for the friends in none.
  std::optional<std::vector<VixFriendGroupWithProfiles>> GetFriendGroup(
      const std::optional<std::vector<std::string>>& names);
  // 0 none, 1 syncing, 2 synced, 3 failed (0 without a cache).
  int64_t GetStaus();

 private:
  VixInnerUser user_;
};

}  // namespace orlet
