#pragma once
// The paged friend-list fetch ("Sns.FriendGetAll_PB") and the friend cache's server sync.
//
// `FriendshipGetFriendListTask` checks the option's custom tags (6017 for one with neither custom
// prefix), pages `FriendshipReqFriendListTask` from start index 0 until the service's next index
// is 0, converts the friends' tiny ids and answers them (an unknown one keeps an empty
// identifier). A "GetAll_Type_YES" page drops what was fetched and starts over from time and
// sequence 0 (the full-list flag stays set); with `update_manager` it also clears the manager's
// list, and at the end merges the identified friends into it, stores the new time and sequence
// and answers the manager's whole list. A next index that does not grow within one pass (a
// full-fetch order begins a new one), or more than imcore.friend_list_max_pages pages in all,
// fails 6001 "parse rsp failed": the service would otherwise hold the task queue for good.
//
// `FriendshipProxySyncTask` (a root task the cache starts) runs the profile step, then the group
// step, and tells the cache `OnSyncSucc` or `OnSyncFail` once; a failed profile step skips the
// group step.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_group_task.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

// One page; runs only embedded in `FriendshipGetFriendListTask`, which reads its fields. The
// results and the full-list flag carry over from page to page.
class FriendshipReqFriendListTask final : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendGetAll_PB";
  explicit FriendshipReqFriendListTask(const std::string& identifier);
  ~FriendshipReqFriendListTask() override;
  int run() override;

  GetProfileOption option;
  uint64_t start_index = 0;
  uint64_t latest_time = 0;
  std::vector<FriendProfile> results;
  uint64_t latest_seq = 0;
  bool update_manager = false;
  bool more_pages = false;
  bool full_list = false;

 private:
  static constexpr uint16_t kSendPoint = 1;
  SSOTask sso_;
};

class FriendshipGetFriendListTask final : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  explicit FriendshipGetFriendListTask(const std::string& identifier);
  ~FriendshipGetFriendListTask() override;
  int run() override;

  GetProfileOption option;
  uint64_t latest_time = 0;
  uint64_t latest_seq = 0;
  bool update_manager = false;
  bool full_list = false;
  std::vector<FriendProfile> results;

 private:
  static constexpr uint16_t kPagePoint = 1;
  static constexpr uint16_t kConvertPoint = 2;
  int64_t pages_ = 0;        // pages answered in this fetch, restarts included
  int64_t max_pages_ = 0;    // imcore.friend_list_max_pages, read at the start
  uint64_t pass_start_ = 0;  // start index of the last page asked in the current pass
  FriendshipReqFriendListTask page_;
  T2UTask t2u_;
};

// Fetches the friends changed since the cache's marks, with the cache's fields, and hands them
// to the cache.
class FriendshipProxyProfileSyncTask final : public IMCoreTask {
 public:
  explicit FriendshipProxyProfileSyncTask(const std::string& identifier);
  ~FriendshipProxyProfileSyncTask() override;
  int run() override;

 private:
  static constexpr uint16_t kFetchPoint = 1;
  FriendshipGetFriendListTask list_;
};

// Fetches every friend group with its members and hands them to the cache.
class FriendshipProxyGroupSyncTask final : public IMCoreTask {
 public:
  explicit FriendshipProxyGroupSyncTask(const std::string& identifier);
  ~FriendshipProxyGroupSyncTask() override;
  int run() override;

 private:
  static constexpr uint16_t kFetchPoint = 1;
  GetFriendGroupTask groups_;
};

class FriendshipProxySyncTask final : public IMCoreTask {
 public:
  explicit FriendshipProxySyncTask(const std::string& identifier);
  ~FriendshipProxySyncTask() override;
  int run() override;

  // The embedded tasks, in declaration order, for the tests of their teardown.
  const void* ProfileStepForTesting() const { return &profile_; }
  const void* GroupStepForTesting() const { return &group_; }

 private:
  static constexpr uint16_t kProfilePoint = 1;
  static constexpr uint16_t kGroupPoint = 2;
  FriendshipProxyProfileSyncTask profile_;
  FriendshipProxyGroupSyncTask group_;
};

}  // namespace imcore
