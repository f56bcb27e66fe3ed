#pragma once
// The per-user friend cache and the two login-time tasks that start it.
//
// The cache keeps the logged-in user's friends' profiles, the friend groups and each friend's
// groups (three maps, friend_cache.h), loaded from the user's message store at login and kept up
// to date by the server sync. `ApplySettings` (at login) switches it on or off and records the
// profile fields, custom tags and listener; the friendship tasks shape their requests by them.
//
// Status values: 0 none (construction), 1 syncing, 2 synced, 3 failed. `SetStatus` stores
// silently; `ChangeStatus` stores and tells the listener when the value changes.
//
// Loading (`Init`, on the "Task" queue): a custom tag with neither custom prefix fails 6017, a
// running sync 6015; otherwise the caches are emptied and the store is read on the "IO" queue.
// Stored data is used only when it is consistent (a whole sync was stored) and was stored under
// the same profile flags and custom tags; otherwise the stored friend data and marks are reset.
// Either way the status becomes 3 and `Init`'s callback hears `Done`. A user without a store
// loads nothing and is answered the same way, so its login goes on.
//
// Threads: settings come on the login thread, `Init` and the sync on the "Task" queue, the load
// on the "IO" queue, readers on any thread: each map has its own lock, the other fields are
// guarded by `mu_` (or atomic); the listener is called outside every lock. Jobs the cache posts
// carry the user's identifier and find the cache again; for a user who is gone they do nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_cache.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/user_parts.h"
#include "platform/ThreadChecker.h"

namespace imcore {

class IFriendshipCallback;
class IFriendshipActionCallback;
class MsgStore;

enum FriendProxyStatus : int32_t {
  FriendProxyStatusNone = 0,
  FriendProxyStatusSyncing = 1,
  FriendProxyStatusSynced = 2,
  FriendProxyStatusFailed = 3,
};

// The cache's settings.
struct FriendshipProxyConfig {
  bool enabled = false;
  uint64_t flags = 0;
  std::vector<std::string> custom_tags;
  std::shared_ptr<IFriendshipProxyListener> listener;
};

class FriendshipProxy final : public IFriendshipProxy {
 public:
  FriendshipProxy();
  ~FriendshipProxy() override;

  // A null listener keeps the earlier one; custom tags join the profile option's map, where
  // earlier entries stay.
  void SetConfig(const FriendshipProxyConfig& config);
  void ApplySettings(bool enable, uint64_t flags, const std::vector<std::string>& tags,
                     std::shared_ptr<IFriendshipProxyListener> listener) override;

  bool IsEnabled() override;
  int32_t GetStatus() override;
  uint64_t GetProfileFlags() override;
  std::vector<std::string> GetCustomTags() override;
  GetProfileOption ProfileOption();
  GetProfileOption GetProfileOptionForTesting() { return ProfileOption(); }
  std::shared_ptr<IFriendshipProxyListener> GetListenerForTesting();
  std::string identifier();

  void SetStatus(int32_t status);
  void ChangeStatus(int32_t status);

  void Init(const std::string& identifier, IFriendshipCallback* cb) override;
  // Posts the store load to the user's "IO" queue.
  bool LoadFromStore(IFriendshipCallback* cb);

  // One `FriendGroup` per item, members in set order, count their number.
  static std::vector<FriendGroup> MakeFriendGroups(const std::vector<FriendGroupItem>& items);

  FriendProfileCache& profiles() { return *profile_cache_; }
  FriendGroupCache& groups() { return *group_cache_; }
  Friend2GroupCache& friend_groups() { return *friend2group_cache_; }

  // Starts a server sync ("Task" queue) when the cache is on, loaded, not syncing, and more
  // than 50 s of core time have passed since the last start; otherwise only logs.
  void SyncProxy();
  static constexpr int64_t kSyncIntervalS = 50;

  // The server sync's hand-overs ("Task" queue). Profiles merge into the cache (a full list
  // replaces it), groups replace the groups and memberships; each is then written to the store
  // on the "IO" queue (friend-list marks zero until the friends are written). Success writes
  // the consistency flag after both. The two hand-overs check they run on one thread (the user's
  // "Task" queue); the marks are read from any thread.
  void GetFriendListMarks(uint64_t* time, uint64_t* seq);
  void OnProfileSync(const std::vector<FriendProfile>& profiles, uint64_t time, uint64_t seq,
                     bool full);
  void OnFriendGroupSync(const std::vector<FriendGroup>& groups, uint64_t seq, bool replace);
  // The sync's one notice: status 2 or 3, the listener told of a change.
  void OnSyncSucc();
  void OnSyncFail();

  // The change feed: each friend-change element (sub type 1 added, 2 deleted, 3 requests to a
  // received message, 8 profiles changed) and each profile change (type 1) of a cached friend
  // goes to its handler. Returns at once while the cache is off.
  void OnFriendChangeMsg(const MsgPtr& msg) override;
  // Cached added friends are told at once, the others after their profiles are fetched (and
  // join the cache with their groups); a failed fetch is a failed sync (status 3).
  void OnAddFriend(const std::vector<std::string>& identifiers);
  // On the "Task" queue: the friends leave all three maps; the store keeps them until the next
  // sync.
  void OnDeleteFriend(const std::vector<std::string>& identifiers);
  void OnAddFriendReq(const std::vector<FriendReqEntry>& reqs);
  // Fetches the changed friends' profiles (never the user's own) into the cache.
  void OnFriendProfileUpdate(const std::vector<std::string>& identifiers);
  std::shared_ptr<IFriendshipProxyListener> Listener();

  // Result wrappers: each returns a new callback object for one request task. Its continuation
  // applies the request's outcome to the maps on the "Task" queue (only while the cache is
  // synced; a group change on a group the cache lacks fails the cache instead), then the
  // application callback (borrowed, may be null) hears the task's own outcome on the main
  // thread. The friend response also fetches the answered users' profiles first; its
  // application callback hears `Done` with the response's results even when that fetch fails.
  IFriendshipActionCallback* GetDelFriendCB(int32_t delete_type,
                                            const std::vector<FriendProfile>& friends,
                                            IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetDoResponseCB(const std::vector<FriendProfile>& responses,
                                             IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetSetSnsProfileCB(const std::vector<SNSProfileItem>& items,
                                                IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetCreateFriendGroupCB(const std::vector<std::string>& names,
                                                    const std::vector<std::string>& identifiers,
                                                    IFriendshipActionCallback* app);
  IFriendshipCallback* GetDeleteFriendGroup(const std::vector<std::string>& names,
                                            IFriendshipCallback* app);
  IFriendshipActionCallback* GetAddFriend2GroupCB(const std::string& name,
                                                  const std::vector<std::string>& identifiers,
                                                  IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetDelFriendsFromGroupCB(const std::string& name,
                                                      const std::vector<std::string>& identifiers,
                                                      IFriendshipActionCallback* app);
  // The group is filed under its new name; a group of that name cached already fails the cache.
  IFriendshipActionCallback* GetModifyFriendGroupName(const std::string& old_name,
                                                      const std::string& new_name,
                                                      IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetMove2FriendGroup(const std::string& source,
                                                 const std::string& destination,
                                                 const std::vector<std::string>& identifiers,
                                                 IFriendshipActionCallback* app);
  IFriendshipActionCallback* GetAddBlackList(const std::vector<std::string>& identifiers,
                                             IFriendshipActionCallback* app);

  // Readers, on any thread: 0 with copies in `out`; 6150 (out untouched) while the cache is off
  // or not loaded; 6153 for a friend (found copies kept) or named group (out empty) it lacks.
  // A failed cache also asks for a sync (on the "Task" queue, at most one per 50 s).
  static constexpr int32_t kNotReady = 6150;
  static constexpr int32_t kNotCached = 6153;
  int32_t GetFriendList(std::vector<FriendProfile>* out);
  int32_t GetFriendsProfile(const std::vector<std::string>& identifiers,
                            std::vector<FriendProfile>* out);
  // No names: every group, with the friends in none first (a record with an empty name); an
  // empty name among names asks for that record. Member profiles carry their groups.
  int32_t GetFriendGroup(const std::vector<std::string>& names, std::vector<FriendGroup>* out);

 private:
  void LoadOnIo(IFriendshipCallback* cb);
  // Reader frame: false when the cache cannot answer; `RequestSyncIfFailed` after an answer.
  bool ReadyToRead();
  void RequestSyncIfFailed();
  // Fetches friends' profiles with the cache's option; `done` runs on the "Task" queue with this
  // user's cache, a failure makes the cache's status failed.
  void FetchProfiles(const std::vector<std::string>& identifiers, const char* what,
                     std::function<void(FriendshipProxy&, const std::vector<FriendProfile>&)> done);
  // Runs `job` on the user's "IO" queue with this user's cache and store, if both still exist.
  static void PostStoreJob(const std::string& identifier,
                           std::function<void(FriendshipProxy&, MsgStore&)> job);

  platform::ThreadChecker sync_checker_;  // the "Task" queue: bound by the first hand-over
  std::mutex mu_;
  std::string identifier_;
  std::atomic<bool> enabled_{false};
  std::shared_ptr<IFriendshipProxyListener> listener_;
  uint64_t friend_list_latest_time_ = 0;
  uint64_t friend_list_latest_seq_ = 0;
  uint64_t friend_group_latest_seq_ = 0;
  uint64_t profile_flags_ = 0;
  GetProfileOption profile_option_;
  std::vector<std::string> custom_tags_;
  std::unique_ptr<FriendProfileCache> profile_cache_;
  std::unique_ptr<FriendGroupCache> group_cache_;
  std::unique_ptr<Friend2GroupCache> friend2group_cache_;
  std::atomic<int32_t> status_{FriendProxyStatusNone};
  int64_t last_sync_time_ = 0;
};

// A child of the login initialisation: ends at once while the cache is off. On, it asks the cache
// to load (`Init`) and waits: the cache's answer, handed to the "Task" queue, records a failure's
// code and message in the task and resumes the task tree from its root; the task then ends and
// its parent reads its error.
class FriendProxyInitTask : public IMCoreTask {
 public:
  explicit FriendProxyInitTask(const std::string& identifier) : IMCoreTask(identifier) {}
  int run() override;

 private:
  static constexpr uint16_t kInitPoint = 1;
};

// A child of the login-time cache sync: starts the cache's own server sync (`SyncProxy`) when
// the cache is on and not syncing already; never waits for it.
class FriendProxySyncTask : public IMCoreTask {
 public:
  explicit FriendProxySyncTask(const std::string& identifier) : IMCoreTask(identifier) {}
  int run() override;
};

}  // namespace imcore
