#pragma once
// The per-user friend cache and the two login-time tasks that start it.
//
// This build keeps the cache switched off: `ApplySettings` records the profile flags, custom tags,
// profile option and listener it is given, but `enabled` stays false (an asked-for switch-on is
// logged), so the init task and the sync-start task end at once and the change feed does nothing.
// Readers of the settings (`GetProfileFlags`, `GetCustomTags`) serve the friendship tasks, which
// shape their requests by them.
//
// Status values: 0 none (construction), 1 syncing, 2 synced, 3 failed. `SetStatus` stores
// silently; `ChangeStatus` stores and tells the listener when the value changes.
//
// Threads: settings are applied at login on the caller's thread before any task runs; everything
// else runs on the user's "Task" queue. The fields are guarded by `mu_` so the caller-thread
// readers see whole values; the listener is called outside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/friend_profile.h"
#include "imcore/src/task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

class IFriendshipCallback;

enum FriendProxyStatus : int32_t {
  FriendProxyStatusNone = 0,
  FriendProxyStatusSyncing = 1,
  FriendProxyStatusSynced = 2,
  FriendProxyStatusFailed = 3,
};

class FriendshipProxy final : public IFriendshipProxy {
 public:
  FriendshipProxy();
  ~FriendshipProxy() override;

  // The login settings (enabled, profile flags, custom tags, listener). A null listener keeps
  // the earlier one; custom tags join the profile option's map, earlier entries stay.
  void ApplySettings(bool enable, uint64_t flags, const std::vector<std::string>& tags,
                     std::shared_ptr<IFriendshipProxyListener> listener) override;

  bool IsEnabled() override;
  int32_t GetStatus() override;
  uint64_t GetProfileFlags() override;
  std::vector<std::string> GetCustomTags() override;
  GetProfileOption GetProfileOptionForTesting();
  std::shared_ptr<IFriendshipProxyListener> GetListenerForTesting();

  void SetStatus(int32_t status);
  void ChangeStatus(int32_t status);

  // Off, there is nothing to load: answers `Done`.
  void Init(const std::string& identifier, IFriendshipCallback* cb) override;

  // The server sync's hand-overs. The marks (friend-list time and sequence, friend-group
  // sequence) are kept; the cached friends and groups come with the switched-on cache.
  void GetFriendListMarks(uint64_t* time, uint64_t* seq);
  void OnProfileSync(const std::vector<FriendProfile>& profiles, uint64_t time, uint64_t seq,
                     bool full);
  void OnFriendGroupSync(const std::vector<FriendGroup>& groups, uint64_t seq, bool replace);
  // The sync's one notice: status 2 or 3, the listener told of a change.
  void OnSyncSucc();
  void OnSyncFail();

  // Returns at once while the cache is off.
  void OnFriendChangeMsg(const MsgPtr& msg) override;

 private:
  std::mutex mu_;
  std::string identifier_;
  bool enabled_ = false;
  std::shared_ptr<IFriendshipProxyListener> listener_;
  IFriendshipCallback* pending_init_cb_ = nullptr;  // not owned
  uint64_t friend_list_latest_time_ = 0;
  uint64_t friend_list_latest_seq_ = 0;
  uint64_t friend_group_latest_seq_ = 0;
  uint64_t profile_flags_ = 0;
  GetProfileOption profile_option_;
  std::vector<std::string> custom_tags_;
  int32_t status_ = FriendProxyStatusNone;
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

// A child of the login-time cache sync: starts the cache's own server sync when the cache is on
// and not syncing already; never waits for it.
class FriendProxySyncTask : public IMCoreTask {
 public:
  explicit FriendProxySyncTask(const std::string& identifier) : IMCoreTask(identifier) {}
  int run() override;
};

}  // namespace imcore
