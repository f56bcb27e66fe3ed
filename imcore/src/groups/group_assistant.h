#pragma once
// The joined-group cache of one user: its settings, the records in memory and in the message
// store, the change feed that keeps them current and the tasks that load and sync them. While
// switched off everything answers at once: `Init` and `Sync` report success touching no store,
// the sync task ends with 6161 "group storage not enabled", `GetGroups` answers -1, the change
// feed returns.
//
// Settings: member and group flags only ever lose bits (`ApplySettings` ANDs the given flags in;
// group bit 0x8, the information sequence a sync compares, is always kept).
//
// Threads: settings from the user's start-up; the rest from any thread. Every read and in-place
// change of a cached record runs under the cache's mutex (listeners get copies made under it);
// the frequency table has a mutex of its own. Group jobs run on the user's task queue, member
// jobs on the main loop; the listener is called after the job's cache and store changes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/tasks/task.h"
#include "imcore/src/user_parts.h"

namespace imcore {

struct GroupAssistantSettings {
  bool enabled = false;
  uint64_t member_flags = 0x00000000FFFFFFFFull;
  std::vector<std::string> member_custom;
  uint64_t group_flags = 0xFFFFFFFFFFFF7FFFull;
  std::vector<std::string> group_custom;
};

// The records by group id. Every operation holds the mutex for its whole duration.
class GroupInfoCache {
 public:
  explicit GroupInfoCache(std::string identifier) : identifier_(std::move(identifier)) {}
  void Put(const GroupCacheInfo& record);
  void PutAll(const std::vector<GroupCacheInfo>& records);
  std::shared_ptr<GroupCacheInfo> Get(const std::string& group_id);
  // Copies in ascending group-id order.
  std::vector<GroupCacheInfo> GetAll();
  void Remove(const std::string& group_id);
  void RemoveAll(const std::vector<std::string>& group_ids);
  // A copy of the record; false when there is none.
  bool GetCopy(const std::string& group_id, GroupCacheInfo* out);
  // Changes the record in place under the mutex and copies it out; false when there is none.
  bool Update(const std::string& group_id, const std::function<void(GroupCacheInfo&)>& change,
              GroupCacheInfo* copy);
  // Applies the option's flagged fields and the custom values of keys the record already has.
  bool ApplyBaseInfoOption(const ModifyGroupBaseInfoOption& option, GroupCacheInfo* copy);
  // Reads every stored record (kept records win; an empty group id is dropped); false when the
  // store cannot be read.
  bool LoadFromStore();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<GroupCacheInfo>> records_;  // guarded by mu_
  std::string identifier_;
};

// An IGroupMemberCallback over two closures; reports once, then deletes itself.
class GroupAssisMemberInfoCallback final : public IGroupMemberCallback {
 public:
  GroupAssisMemberInfoCallback(std::function<void(const std::vector<MemberInfo>&)> done,
                               std::function<void(int32_t, const std::string&)> fail)
      : done_(std::move(done)), fail_(std::move(fail)) {}
  void Done(const std::vector<MemberInfo>& members) override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  std::function<void(const std::vector<MemberInfo>&)> done_;
  std::function<void(int32_t, const std::string&)> fail_;
};

// An IGroupNotifyCallback over two closures; reports once, then deletes itself.
class GroupAssisNotifyCallback final : public IGroupNotifyCallback {
 public:
  GroupAssisNotifyCallback(std::function<void()> done,
                           std::function<void(int32_t, const std::string&)> fail)
      : done_(std::move(done)), fail_(std::move(fail)) {}
  void Done() override;
  void Fail(int32_t code, const std::string& text) override;

 private:
  std::function<void()> done_;
  std::function<void(int32_t, const std::string&)> fail_;
};

class GroupAssistant final : public IGroupAssistant {
 public:
  static constexpr int32_t kStorageNotEnabled = 6161;
  static constexpr const char* kStorageNotEnabledText = "group storage not enabled";
  static constexpr int32_t kLoadFailed = 6162;
  static constexpr const char* kLoadFailedText = "load groupinfo failed";
  // A group met again within this many seconds is not fetched again.
  static constexpr int64_t kSyncInterval = 15;

  explicit GroupAssistant(std::string identifier);

  void ApplySettings(bool enable, uint64_t member_flags,
                     const std::vector<std::string>& member_tags, uint64_t group_flags,
                     const std::vector<std::string>& group_tags) override;
  void SetListener(std::shared_ptr<IGroupAssistantCallback> listener) override;
  bool HasGroup(const std::string& group_id) override;
  void OnGroupAdd(const std::string& group_id) override;
  bool IsEnabled() override { return settings_.enabled; }
  void GroupInfoRequest(uint64_t* flags, std::vector<std::string>* custom) override;

  const GroupAssistantSettings& GetSettings() const { return settings_; }
  std::shared_ptr<IGroupAssistantCallback> listener() const { return listener_; }
  std::shared_ptr<GroupInfoCache> cache() const { return cache_; }

  // `cb` may be null.
  void Init(IGroupNotifyCallback* cb);
  void Sync(IGroupNotifyCallback* cb);
  // 0 with the records asked for (all for an empty list); -1 while switched off.
  int32_t GetGroups(const std::vector<std::string>& group_ids, std::vector<GroupCacheInfo>* out);

  GetGroupMemInfoOption MakeMemberInfoOption(const std::string& group_id,
                                             const std::vector<std::string>& members) const;
  GetGroupBaseInfoOption MakeGroupInfoOption(const std::vector<std::string>& group_ids) const;

  // Change feed and dispatch.
  void OnGroupDelete(const std::string& group_id);
  void OnGroupUpdateSelfInfo(const std::string& group_id, const ModifyGroupMemberInfoOption& o);
  void OnGroupUpdateOwner(const std::string& group_id, const std::string& owner);
  void OnGroupUpdate(const ModifyGroupBaseInfoOption& option);
  void OnGroupUpdate(const std::string& group_id,
                     const std::vector<GroupTipsElem::GroupChange>& changes);
  void OnMemberJoin(const std::string& group_id,
                    const std::map<std::string, NewGroupMemberInfo>& members);
  void OnMemberQuit(const std::string& group_id,
                    const std::map<std::string, NewGroupMemberInfo>& members);
  void OnMemberUpdate(const std::string& group_id,
                      const std::map<std::string, NewGroupMemberInfo>& members);
  void OnGroupTips(const std::string& group_id, const GroupTipsElem& tips) override;
  void OnGroupSystemNotice(const std::string& group_id, uint32_t type) override;

  // Passes (and records now) when the group was not fetched within `kSyncInterval` seconds.
  bool SyncFreqenceCheck(const std::string& group_id);

  bool is_inited() const { return is_inited_; }

 private:
  void PostGroupJob(std::function<void()> job);
  void PostMemberJob(std::function<void()> job);

  std::atomic<bool> is_inited_{false};
  std::mutex freq_mu_;
  std::map<std::string, int64_t> last_sync_time_;  // guarded by freq_mu_
  std::string identifier_;
  std::shared_ptr<GroupInfoCache> cache_;
  std::shared_ptr<IGroupAssistantCallback> listener_;
  GroupAssistantSettings settings_;
};

// The user's joined-group cache, or null (no user, or another implementation).
GroupAssistant* GroupAssistantOf(const std::string& identifier);
// The cache's member settings for `group_id`; the defaults when there is no cache.
GetGroupMemInfoOption MemberSettingsOf(const std::string& identifier, const std::string& group_id,
                                       const std::vector<std::string>& members);
// The cache's group settings for `group_ids`; the defaults when there is no cache.
GetGroupBaseInfoOption GroupSettingsOf(const std::string& identifier,
                                       const std::vector<std::string>& group_ids);

// Steps every task of `tasks` once (none skipped); true when all are done (an empty list too).
bool RunSubTasks(const std::vector<Task*>& tasks);

// Runs the user's cache initialisation and waits for its answer.
class GroupInitTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 1;
  explicit GroupInitTask(const std::string& identifier) : IMCoreTask(identifier) {}
  int run() override;
};

// Syncs the cache with the service: the group list, removals of groups no longer joined (one
// store delete, no listener call), the information of new or changed groups in batches of
// `kBatch` (all in flight together; a failed batch is fetched at the next sync), one store
// write. Switched off it ends with 6161.
class GroupSyncTask : public IMCoreTask {
 public:
  static constexpr size_t kBatch = 50;
  static constexpr uint16_t kListPoint = 1;
  static constexpr uint16_t kBatchPoint = 2;

  GroupSyncTask(const std::string& identifier, IGroupNotifyCallback* cb);
  ~GroupSyncTask() override;
  int run() override;

  std::vector<GroupDetailInfo> details;
  std::vector<GroupCacheInfo> cache_records;

 protected:
  void OnRefused() override;

 private:
  void Answer(int32_t code, const std::string& text);
  int Done();
  void fillinCacheInfo();

  IGroupNotifyCallback* cb_;
  GetGroupListTask list_task_;
  std::vector<std::unique_ptr<GroupGetGroupInfoTask>> sub_tasks_;
  std::vector<std::string> sync_ids_;
  std::shared_ptr<GroupInfoCache> cache_;
};

// Fetches one group the cache does not hold (its information and the own membership), caches
// and stores it and reports `OnGroupAdd`.
class GroupOnGroupAddTask : public IMCoreTask {
 public:
  static constexpr uint16_t kWaitPoint = 1;

  GroupOnGroupAddTask(const std::string& identifier, std::string group_id,
                      std::shared_ptr<IGroupAssistantCallback> listener);
  ~GroupOnGroupAddTask() override;
  int run() override;

 private:
  std::string group_id_;
  std::shared_ptr<IGroupAssistantCallback> listener_;
  std::unique_ptr<GroupGetSelfInfoTask> self_task_;
  std::unique_ptr<GroupGetGroupInfoTask> info_task_;
};

}  // namespace imcore
