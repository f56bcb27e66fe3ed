#pragma once
// The per-user friendship manager: the friend-list state the friendship tasks keep (latest time
// and sequence of the last complete list, the friend-group sequence, a stale flag and a copy of
// the friend list).
//
// Threads: the tasks write on the user's "Task" queue; clearing (at login and logout) and
// marking stale come from other threads, so the state is guarded by `mu_`.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/user_parts.h"

namespace imcore {

class IFriendshipActionCallback;
class IFriendshipCallback;
class IFriendshipGetFriendV2Callback;
class IFriendshipPendencyCallback;
class IFriendshipGetFutureCallback;
class IFriendshipActionCallbackV2;
class IFriendGroupCallback;
class FriendshipProxy;

class FriendshipManager final : public IFriendshipManager {
 public:
  explicit FriendshipManager(std::string identifier);
  ~FriendshipManager() override;

  // Empties the cached list, zeroes time and sequence, marks the list stale.
  void ClearFriendList() override;
  // Merges `profile` into the first entry with the same non-zero tiny id or the same non-empty
  // identifier (the identifier, each flagged field, the custom entries, the groups when
  // flagged); appends a copy when there is none.
  void UpdateCachedFriend(const FriendProfile& profile);
  // Removes the first entry matched as above; nothing when none matches.
  void RemoveCachedFriend(const FriendProfile& profile);
  std::vector<FriendProfile> GetCachedFriendList();
  void SetFriendListTime(uint64_t time);
  void SetFriendListSeq(uint64_t seq);
  void MarkFriendListStale();
  bool IsFriendListStale();
  // A friendship or profile push arrived: the cached list is stale.
  void SetFriendListChanged() override { MarkFriendListStale(); }
  uint64_t GetFriendListTime();
  uint64_t GetFriendListSeq();
  // Time and sequence together, in one locked read or write, so a clear on another thread never
  // pairs a new time with an old sequence.
  void GetFriendListMarks(uint64_t* time, uint64_t* seq);
  void SetFriendListMarks(uint64_t time, uint64_t seq);
  void SetFriendGroupSeq(uint64_t seq);
  uint64_t GetFriendGroupSeq();

  static bool IsProfileCustomTag(const std::string& tag);
  static bool IsSnsCustomTag(const std::string& tag);
  // The friend cache's profile flags and custom tags as a profile option.
  GetProfileOption GetProxyProfileOption();

  // Profiles of users (by the option, or by the cache's fields), of friends (with their
  // relationship fields), and the own profile's and friends' relationship fields' changes.
  bool GetProfile(const std::vector<std::string>& identifiers, const GetProfileOption& option,
                  IFriendshipActionCallback* cb);
  bool GetProfile(const std::vector<std::string>& identifiers, IFriendshipActionCallback* cb);
  bool GetFriendProfile(const std::vector<std::string>& identifiers, const GetProfileOption& option,
                        IFriendshipActionCallback* cb);
  bool SetProfile(const ProfileChange& change, IFriendshipCallback* cb);
  int SetSnsProfile(const std::vector<SNSProfileItem>& changes, IFriendshipActionCallback* cb);

  // The whole friend list from the manager's marks, merged into the manager's list, which is
  // answered. A custom key with neither custom prefix is refused here (`Fail` 6017, false).
  bool GetFriendList(const GetProfileOption& option, IFriendshipActionCallback* cb);
  bool GetFriendList(IFriendshipActionCallback* cb);

  // One page of users whose nickname matches.
  bool SearchUser(const std::string& nickname, uint64_t page_index, uint64_t page_size,
                  IFriendshipActionCallbackV2* cb);

  // Friend groups. A null callback is refused (logged, false); creating or deleting no group
  // is refused silently.
  bool CreateFriendGroup(const std::vector<std::string>& names,
                         const std::vector<std::string>& identifiers,
                         IFriendshipActionCallback* cb);
  bool DeleteFriendGroup(const std::vector<std::string>& names, IFriendshipCallback* cb);
  bool GetFriendGroup(const std::vector<std::string>& names, bool need_members,
                      IFriendGroupCallback* cb);
  bool UpdateFriendGroup(const std::vector<std::string>& actions, const std::string& name,
                         const std::string& new_name, const std::vector<std::string>& identifiers,
                         IFriendshipActionCallback* cb);
  bool AddFriendsToFriendGroup(const std::string& name, const std::vector<std::string>& identifiers,
                               IFriendshipActionCallback* cb);
  bool DelFriendsFromFriendGroup(const std::string& name,
                                 const std::vector<std::string>& identifiers,
                                 IFriendshipActionCallback* cb);
  bool RenameFriendGroup(const std::string& name, const std::string& new_name,
                         IFriendshipActionCallback* cb);

  // One batch of the friend list. A custom key with neither custom prefix is refused here, on
  // the caller's thread: `Fail` 6017 and false, nothing started.
  bool GetFriendListV2(uint64_t flags, const std::vector<std::string>& custom_keys,
                       const FriendMetaInfo& meta, IFriendshipGetFriendV2Callback* cb);

  // Read reports of the friend-request and recommendation lists.
  bool PendencyReport(uint64_t timestamp, IFriendshipCallback* cb);
  bool RecommendReport(uint64_t timestamp, IFriendshipCallback* cb);
  // One page of friend requests of `type` (1 received, 2 sent, 3 both).
  bool GetPendencyFromServer(const FriendPendencyMeta& meta, int32_t type,
                             IFriendshipPendencyCallback* cb);

  // One page of future friends; the custom keys are not checked here.
  bool GetFutureFriends(uint64_t flags, uint64_t kinds, const std::vector<std::string>& custom,
                        const FriendFutureMeta& meta, IFriendshipGetFutureCallback* cb);
  // Removal of friend requests of one direction (1 received, 2 sent), recommendations and
  // decisions for the given users.
  bool DeletePendency(int32_t type, const std::vector<std::string>& identifiers,
                      IFriendshipActionCallback* cb);
  bool DeleteRecommend(const std::vector<std::string>& identifiers, IFriendshipActionCallback* cb);
  bool DeleteDecide(const std::vector<std::string>& identifiers, IFriendshipActionCallback* cb);

  // The relation to each user (check type sent as is); deleting friends (1 single, 2 both).
  bool CheckFriends(const std::vector<std::string>& identifiers, const std::string& check_type,
                    IFriendshipActionCallback* cb);
  bool DelFriend(int32_t delete_type, const std::vector<FriendProfile>& friends,
                 IFriendshipActionCallback* cb);
  // Adding friends; answering friend requests (action in each profile's result text).
  bool AddFriend(const std::vector<FriendProfile>& friends, IFriendshipActionCallback* cb);
  bool DoResponse(const std::vector<FriendProfile>& responses, IFriendshipActionCallback* cb);
  // Looks one user up by identifier.
  bool SearchUserByIdentifier(const std::string& identifier, IFriendshipActionCallback* cb);
  // The black list: add, remove, read whole.
  bool AddBlackList(const std::vector<std::string>& identifiers, IFriendshipActionCallback* cb);
  bool DelBlackList(const std::vector<std::string>& identifiers, IFriendshipActionCallback* cb);
  bool GetBlackList(IFriendshipActionCallback* cb);

  const std::string& identifier() const { return identifier_; }

 private:
  // The user's friend cache while it is on; its wrappers then stand in for callers' callbacks.
  FriendshipProxy* EnabledProxy();
  // The position of the first cached entry matching `profile` by tiny id or identifier, or the
  // list's size.
  size_t FindLocked(const FriendProfile& profile) const;
  void RebuildIndexLocked();

  std::mutex mu_;
  uint64_t friend_list_time_ = 0;
  uint64_t friend_list_seq_ = 0;
  uint64_t friend_group_seq_ = 0;
  bool stale_ = true;
  std::vector<FriendProfile> friends_;
  // The first position of each non-zero tiny id and non-empty identifier in `friends_`, so a
  // merge of a whole fetched list is not quadratic.
  std::unordered_map<uint64_t, size_t> by_tinyid_;
  std::unordered_map<std::string, size_t> by_identifier_;
  std::string identifier_;
};

}  // namespace imcore
