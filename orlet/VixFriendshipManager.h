#pragma once
// The client's friendship and profile interface: own profile fields, friends' remarks and custom
// fields, profile reads, friends, the black list, friend checks, friend groups, friend requests,
// recommendations, future friends and the nickname search.
//
// Each operation checks its arguments (a refusal calls `fail` with 6017 and a fixed text before
// returning; nothing is started), wraps `succ` and `fail` in one callback adapter and starts the
// matching operation of the bound user's core friendship manager. It returns 0 at once; the
// outcome reaches one of the two callbacks later, on the main loop (a user no longer logged in
// answers 6014). Either callback may be empty.
//
// An instance is bound to a user (`setUser`, or the current one by `sharedInstance`) and keeps
// nothing else; the identifier is read again at every request.
// Threads: any caller thread; no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "orlet/VixFriendshipRecords.h"
#include "orlet/VixRecords.h"

namespace orlet {

class VixFriendshipManager {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  using ProfilesSucc = std::function<void(const std::vector<VixUserProfile>&)>;
  using ProfileSucc = std::function<void(const VixUserProfile&)>;
  using ResultsSucc = std::function<void(const std::vector<VixFriendResult>&)>;
  using CheckSucc = std::function<void(const std::vector<VixCheckFriendResult>&)>;
  using IdsSucc = std::function<void(const std::vector<std::string>&)>;
  using ListV2Succ =
      std::function<void(const VixFriendMetaInfo&, const std::vector<VixUserProfile>&)>;
  using GroupsSucc = std::function<void(const std::vector<VixFriendGroup>&)>;
  using PendencySucc =
      std::function<void(const VixFriendPendencyMeta&, const std::vector<VixFriendPendencyItem>&)>;
  using FutureSucc =
      std::function<void(const VixFriendFutureMeta&, const std::vector<VixFriendFutureItem>&)>;
  using SearchSucc = std::function<void(uint64_t total, const std::vector<VixUserProfile>&)>;

  using Texts = std::optional<std::vector<std::string>>;
  using Text = std::optional<std::string>;
  // Tag → bytes.
  using Dict = std::optional<std::map<std::string, std::string>>;
  using AddRequests = std::optional<std::vector<std::shared_ptr<VixAddFriendRequest>>>;
  using Responses = std::optional<std::vector<std::shared_ptr<VixFriendResponse>>>;

  // The shared manager's `friendshipManager`: a new instance bound to its current user.
  static std::shared_ptr<VixFriendshipManager> sharedInstance();

  int32_t setUser(const VixInnerUser& user) {
    user_ = user;
    return 0;
  }
  std::string getIdentifier() const { return user_.identifier; }

  // ---- own profile ----
  int32_t SetNickname(const Text& nick, Succ succ, Fail fail);
  int32_t SetFaceURL(const Text& url, Succ succ, Fail fail);
  int32_t SetSelfSignature(const Text& signature, Succ succ, Fail fail);  // bytes
  int32_t SetGender(int64_t gender, Succ succ, Fail fail);
  int32_t SetBirthday(uint32_t birthday, Succ succ, Fail fail);
  int32_t SetLocation(const Text& location, Succ succ, Fail fail);  // bytes
  int32_t SetLanguage(uint32_t language, Succ succ, Fail fail);
  int32_t SetCustom(const Dict& custom, Succ succ, Fail fail);
  // 0 allow any, 1 need confirmation, 2 deny any.
  int32_t SetAllowType(int64_t type, Succ succ, Fail fail);

  // ---- a friend's relationship fields (the first result decides) ----
  int32_t SetFriendRemark(const Text& identifier, const Text& remark, Succ succ, Fail fail);
  int32_t SetFriendCustom(const Text& identifier, const Dict& custom, Succ succ, Fail fail);

  // ---- profile reads ----
  int32_t GetUsersProfile(const Texts& users, ProfilesSucc succ, Fail fail);
  int32_t GetFriendsProfile(const Texts& users, ProfilesSucc succ, Fail fail);
  int32_t GetSelfProfile(ProfileSucc succ, Fail fail);
  // The fields reads ask for, from the friendship settings of the bound user's manager.
  imcore::GetProfileOption GetUserProfileOption() const;
  imcore::GetProfileOption GetFriendProfileOption() const;

  // ---- friends, black list, checks ----
  int32_t AddFriend(const AddRequests& requests, ResultsSucc succ, Fail fail);
  // 1 one-way, 2 both sides.
  int32_t DelFriend(int64_t type, const Texts& users, ResultsSucc succ, Fail fail);
  int32_t GetFriendList(ProfilesSucc succ, Fail fail);
  int32_t DoResponse(const Responses& responses, ResultsSucc succ, Fail fail);
  int32_t AddBlackList(const Texts& users, ResultsSucc succ, Fail fail);
  int32_t DelBlackList(const Texts& users, ResultsSucc succ, Fail fail);
  int32_t GetBlackList(IdsSucc succ, Fail fail);
  int32_t GetFriendListV2(int64_t flags, const Texts& custom,
                          const std::optional<VixFriendMetaInfo>& meta, ListV2Succ succ, Fail fail);
  int32_t CheckFriends(const std::optional<VixFriendCheckInfo>& info, CheckSucc succ, Fail fail);

  // ---- friend groups ----
  int32_t CreateFriendGroup(const Texts& names, const Texts& users, ResultsSucc succ, Fail fail);
  int32_t DeleteFriendGroup(const Texts& names, Succ succ, Fail fail);
  int32_t AddFriendsToFriendGroup(const Text& name, const Texts& users, ResultsSucc succ,
                                  Fail fail);
  int32_t DelFriendsFromFriendGroup(const Text& name, const Texts& users, ResultsSucc succ,
                                    Fail fail);
  int32_t RenameFriendGroup(const Text& oldName, const Text& newName, Succ succ, Fail fail);
  int32_t GetFriendGroups(const Texts& names, GroupsSucc succ, Fail fail);

  // ---- requests, recommendations, future friends, search ----
  int32_t PendencyReport(uint64_t timestamp, Succ succ, Fail fail);
  int32_t RecommendReport(uint64_t timestamp, Succ succ, Fail fail);
  // 1 incoming, 2 outgoing, 3 both.
  int32_t GetPendencyFromServer(const std::optional<VixFriendPendencyMeta>& meta, int64_t type,
                                PendencySucc succ, Fail fail);
  int32_t GetFutureFriends(int64_t flags, int64_t kinds, const Texts& custom,
                           const std::optional<VixFriendFutureMeta>& meta, FutureSucc succ,
                           Fail fail);
  int32_t DeletePendency(int64_t type, const Texts& users, ResultsSucc succ, Fail fail);
  int32_t DeleteRecommend(const Texts& users, ResultsSucc succ, Fail fail);
  int32_t DeleteDecide(const Texts& users, ResultsSucc succ, Fail fail);
  int32_t SearchUser(const Text& nickname, uint64_t pageIndex, uint64_t pageSize, SearchSucc succ,
                     Fail fail);

 private:
  int32_t setProfile(const imcore::ProfileChange& change, Succ succ, Fail fail);
  // A text field of the own profile; a missing value fails with `nilText`.
  int32_t setProfileText(const Text& value, const char* nilText, uint64_t flag,
                         std::string imcore::ProfileChange::*field, Succ succ, Fail fail);
  int32_t setSnsProfile(const imcore::SNSProfileItem& item, Succ succ, Fail fail);

  VixInnerUser user_;
};

}  // namespace orlet
