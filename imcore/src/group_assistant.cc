/*
 * Keeps the query settings for groups and members, a locked map of group records, and the tasks
 * that initialise and sync them. `ApplySettings` sets `enabled` to false, and in that state
 * `HasGroup`, `GetGroups` and `Sync` turn back before they reach the records. The option makers
 * work whatever the switch says, and `MemberSettingsOf` and `GroupSettingsOf` fall back to a
 * temporary assistant when the user has none. `GroupInitTask` suspends until `Init` answers
 * through a `GroupAssisNotifyCallback`, which resumes it.
 */
#include "imcore/src/group_assistant.h"

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

namespace {

// Or-ed into the caller's group flags by `ApplySettings`, so that narrowing the mask cannot clear
// this bit.
constexpr uint64_t kInfoSeqFlag = 0x8;

GroupAssistant* AssistantOf(const std::string& identifier) { return GroupAssistantOf(identifier); }

}  // namespace

// Null when the user has no assistant or one of another class, so callers test the result.
GroupAssistant* GroupAssistantOf(const std::string& identifier) {
  return dynamic_cast<GroupAssistant*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetGroupAssistant());
}

// Without an assistant, a temporary one supplies its default settings, which no `ApplySettings`
// call has narrowed. The option is returned by value, so nothing refers to the temporary
// afterwards.
GetGroupMemInfoOption MemberSettingsOf(const std::string& identifier, const std::string& group_id,
                                       const std::vector<std::string>& members) {
  if (GroupAssistant* ga = GroupAssistantOf(identifier))
    return ga->MakeMemberInfoOption(group_id, members);
  return GroupAssistant(identifier).MakeMemberInfoOption(group_id, members);
}

GetGroupBaseInfoOption GroupSettingsOf(const std::string& identifier,
                                       const std::vector<std::string>& group_ids) {
  if (GroupAssistant* ga = GroupAssistantOf(identifier)) return ga->MakeGroupInfoOption(group_ids);
  return GroupAssistant(identifier).MakeGroupInfoOption(group_ids);
}

// ---- cache ----

void GroupInfoCache::Put(const GroupCacheInfo& record) {
  std::lock_guard<std::mutex> lock(mu_);
  // Stores a new object and does not overwrite the old one, so a pointer from an earlier `Get`
  // keeps showing the earlier record. The key is the record's own group id; the same id again
  // replaces the entry.
  records_[record.detail.group_id] = std::make_shared<GroupCacheInfo>(record);
}

// Locks once per record through `Put`. Holding `mu_` around the loop would deadlock, and without
// that another thread may see part of the batch.
void GroupInfoCache::PutAll(const std::vector<GroupCacheInfo>& records) {
  for (const auto& r : records) Put(r);
}

// Hands out the stored object itself, not a copy. It outlives a later `Remove`, but a change made
// through it shows in the cache and is not covered by `mu_`.
std::shared_ptr<GroupCacheInfo> GroupInfoCache::Get(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(group_id);
  return it == records_.end() ? nullptr : it->second;
}

std::vector<GroupCacheInfo> GroupInfoCache::GetAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<GroupCacheInfo> out;
  for (const auto& [id, r] : records_) out.push_back(*r);
  return out;
}

void GroupInfoCache::Remove(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.erase(group_id);
}

// One lock covers the whole list, so readers see either none or all of it removed; unknown ids are
// ignored.
void GroupInfoCache::RemoveAll(const std::vector<std::string>& group_ids) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : group_ids) records_.erase(id);
}

// Deletes itself after the closure, so it must come from `new`, and neither `Done` nor `Fail` may
// be called on it again.
void GroupAssisNotifyCallback::Done() {
  if (done_) done_();
  delete this;
}

void GroupAssisNotifyCallback::Fail(int32_t code, const std::string& text) {
  if (fail_) fail_(code, text);
  delete this;
}

// ---- assistant ----

GroupAssistant::GroupAssistant(std::string identifier)
    : identifier_(std::move(identifier)), cache_(std::make_shared<GroupInfoCache>(identifier_)) {}

// The flag masks are combined with `&=`, so a call can clear bits but never set them, while the
// tag lists are replaced. If the group mask were 0xF, passing 0x1 would give 0xF & (0x1 | 0x8) =
// 0x9, and passing 0x6 next would leave 0x8.
void GroupAssistant::ApplySettings(bool enable, uint64_t member_flags,
                                   const std::vector<std::string>& member_tags,
                                   uint64_t group_flags,
                                   const std::vector<std::string>& group_tags) {
  if (enable) IMLOG(kLogInfo, "group assistant requested but not available: kept off");
  settings_.enabled = false;
  settings_.member_flags &= member_flags;
  settings_.group_flags &= (group_flags | kInfoSeqFlag);
  settings_.member_custom = member_tags;
  settings_.group_custom = group_tags;
}

// A null argument clears the listener, unlike `FriendshipProxy::ApplySettings`, which keeps the
// earlier one.
void GroupAssistant::SetListener(std::shared_ptr<IGroupAssistantCallback> listener) {
  listener_ = std::move(listener);
}

bool GroupAssistant::HasGroup(const std::string& group_id) {
  return settings_.enabled && cache_->Get(group_id) != nullptr;
}

void GroupAssistant::OnGroupAdd(const std::string& group_id) {
  if (!settings_.enabled) return;
  IMLOG(kLogDebug, "group %s not exist, sync from server", group_id.c_str());
}

void GroupAssistant::GroupInfoRequest(uint64_t* flags, std::vector<std::string>* custom) {
  *flags = settings_.group_flags;
  *custom = settings_.group_custom;
}

// Answers before it returns, on the caller's thread; a `GroupAssisNotifyCallback` passed in is
// already deleted when control comes back.
void GroupAssistant::Init(IGroupNotifyCallback* cb) {
  IMLOG(kLogDebug, "GroupAssistant init begin, isEnabled: %d, isInited: %d",
        settings_.enabled ? 1 : 0, is_inited_ ? 1 : 0);
  // Switched off (or done before): nothing to load or reset.
  IMLOG(kLogDebug, "GroupAssistant init end");
  if (cb) cb->Done();
}

// Switched off, this counts as success and answers `Done` in place, whereas a `GroupSyncTask` that
// finds the storage off answers `Fail`.
void GroupAssistant::Sync(IGroupNotifyCallback* cb) {
  if (!settings_.enabled) {
    if (cb) cb->Done();
    return;
  }
  IMLOG(kLogDebug, "Get group list and sync group");
  (new GroupSyncTask(identifier_, cb))->work();
}

// Returns -1 with `out` untouched while the storage is off. An empty id list means every record
// and replaces `*out`; named ids are appended to what `*out` already holds. Ids not found are
// logged and skipped, so three ids with one unknown add two records and still return 0.
int32_t GroupAssistant::GetGroups(const std::vector<std::string>& group_ids,
                                  std::vector<GroupCacheInfo>* out) {
  if (!settings_.enabled) {
    IMLOG(kLogError, "group storage not enabled");
    return -1;
  }
  if (group_ids.empty()) {
    *out = cache_->GetAll();
  } else {
    for (const auto& id : group_ids) {
      if (auto r = cache_->Get(id)) {
        out->push_back(*r);
      } else {
        IMLOG(kLogInfo, "group %s not found", id.c_str());
      }
    }
  }
  IMLOG(kLogDebug, "get from cache:%d", static_cast<int>(out->size()));
  return 0;
}

GetGroupMemInfoOption GroupAssistant::MakeMemberInfoOption(
    const std::string& group_id, const std::vector<std::string>& members) const {
  GetGroupMemInfoOption o;
  o.group_id = group_id;
  o.flags = settings_.member_flags;
  o.custom_keys = settings_.member_custom;
  o.members = members;
  return o;
}

GetGroupBaseInfoOption GroupAssistant::MakeGroupInfoOption(
    const std::vector<std::string>& group_ids) const {
  GetGroupBaseInfoOption o;
  o.flags = settings_.group_flags;
  // Tags become map keys, so a repeated tag ends up as one entry; the member option keeps its tags
  // as the list given.
  for (const auto& k : settings_.group_custom) o.custom_info[k] = "";
  o.group_ids = group_ids;
  return o;
}

// The change feed works on a switched-on cache only.
void GroupAssistant::OnGroupDelete(const std::string&) {}
void GroupAssistant::OnGroupUpdateSelfInfo(const std::string&, const ModifyGroupMemberInfoOption&) {
}
void GroupAssistant::OnGroupUpdateOwner(const std::string&, const std::string&) {}
void GroupAssistant::OnGroupUpdate(const ModifyGroupBaseInfoOption&) {}
void GroupAssistant::OnGroupUpdate(const std::string&,
                                   const std::vector<GroupTipsElem::GroupChange>&) {}
void GroupAssistant::OnMemberJoin(const std::string&,
                                  const std::map<std::string, NewGroupMemberInfo>&) {}
void GroupAssistant::OnMemberQuit(const std::string&,
                                  const std::map<std::string, NewGroupMemberInfo>&) {}
void GroupAssistant::OnMemberUpdate(const std::string&,
                                    const std::map<std::string, NewGroupMemberInfo>&) {}
void GroupAssistant::OnGroupTips(const std::string&, const GroupTipsElem&) {}
void GroupAssistant::OnGroupSystemNotice(const std::string&, uint32_t) {}

// ---- tasks ----

bool RunSubTasks(const std::vector<Task*>& tasks) {
  bool all = true;
  // `step()` stands on the left so that each task is stepped even after an earlier one was
  // unfinished; with the operands swapped, `&&` would skip the rest. An empty list counts as
  // finished.
  for (Task* t : tasks) all = t->step() && all;
  return all;
}

int GroupInitTask::run() {
  switch (resume_point_) {
    case 0: {
      // Set before `Init`, which may answer inside the call; the resumed run then goes to the wait
      // point and does not start `Init` again.
      resume_point_ = kWaitPoint;
      GroupAssistant* ga = AssistantOf(identifier_);
      if (!ga) return FinishWithError(err::kNotLogin, err::kNotLoginText);
      Task* self = this;
      ga->Init(new GroupAssisNotifyCallback([self] { Task::Resume(self); },
                                            [self](int32_t code, const std::string& text) {
                                              auto* t = static_cast<GroupInitTask*>(self);
                                              // The error is stored before the resumption, so it
                                              // is in place when the task tree runs again.
                                              t->error_code_ = code;
                                              t->error_message_ = text;
                                              Task::Resume(self);
                                            }));
      return kRunSuspended;
    }
    case kWaitPoint:
      // Resumed (done set by the resumption job) or still waiting.
      if (!done_) return kRunSuspended;
      return Finish();
  }
  return kRunSuspended;
}

// Clears `cb_` before handing over the answer, so a second call does nothing and the callback
// hears at most once. Code 0 means `Done`, any other code `Fail`.
void GroupSyncTask::Answer(int32_t code, const std::string& text) {
  if (!cb_) return;
  IGroupNotifyCallback* cb = cb_;
  cb_ = nullptr;
  // Captures the callback and copies of the values, not the task, so it does not depend on the
  // task still existing when it runs.
  auto job = [cb, code, text] {
    if (code == 0) {
      cb->Done();
    } else {
      cb->Fail(code, text);
    }
  };
  // If the main thread does not take the job, it runs here so that the callback is still answered.
  if (!IMCoreCtx::GetInstance().GetUserImp(identifier_)->RunOnMainThread(job)) job();
}

void GroupSyncTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

int GroupSyncTask::run() {
  GroupAssistant* ga = AssistantOf(identifier_);
  if (!ga || !ga->IsEnabled()) {
    IMLOG(kLogInfo, "group storage not enabled");
    // The callback gets the failure through `Answer`, and the same code and text are kept in the
    // task's own error fields, since `Answer` does not set them.
    Answer(GroupAssistant::kStorageNotEnabled, GroupAssistant::kStorageNotEnabledText);
    error_code_ = GroupAssistant::kStorageNotEnabled;
    error_message_ = GroupAssistant::kStorageNotEnabledText;
    return Finish();
  }
  // The switched-on sync (list, removals, batches) comes with the cache's reading paths.
  return Finish();
}

}  // namespace imcore
