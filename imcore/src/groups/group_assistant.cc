/*
 * Keeps a user's joined groups in memory and in the message store, and tells a listener about
 * changes. Init acts on the settings that ApplySettings left: it loads the stored records or
 * clears them, and Sync then brings them in line with the server's list. Tips and system notices
 * are turned into calls that post jobs; group jobs change GroupInfoCache, then the store, then
 * inform the listener, while member jobs touch at most the cached member count. The tasks at the
 * end do the server work and look the assistant up again by identifier when they need its cache.
 */
#include "imcore/src/groups/group_assistant.h"

#include <unordered_set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/store/fake_store.h"
#include "imcore/src/store/msg_store.h"

namespace imcore {

namespace {

// ApplySettings adds this bit to the requested group flags, so a narrower request cannot switch it
// off. GroupSyncTask depends on info_seq to tell which cached groups are out of date.
constexpr uint64_t kInfoSeqFlag = 0x8;

GroupAssistant* AssistantOf(const std::string& identifier) { return GroupAssistantOf(identifier); }

// The user's message store; a stand-by store (holding nothing) when the user has none.
std::shared_ptr<MsgStore> GroupStoreOf(const std::string& identifier) {
  std::shared_ptr<IMsgManager> mm =
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgManager();
  std::shared_ptr<MsgStore> store = mm ? mm->GetMsgStore() : nullptr;
  // Never null, so callers chain calls on the result without a check.
  return store ? store : std::make_shared<FakeMsgStore>();
}

// The map makes the keys unique and sorted, so their number can serve as a member count.
std::vector<std::string> KeysOf(const std::map<std::string, NewGroupMemberInfo>& members) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : members) keys.push_back(k);
  return keys;
}

// Takes a copy of the record, so neither the store nor the listener is called with the cache lock
// held. The store is written first, so it already has the new state when the listener runs.
void StoreAndReportFor(const std::string& owner, const GroupCacheInfo& record,
                       const std::shared_ptr<IGroupAssistantCallback>& listener) {
  GroupStoreOf(owner)->WriteGroupInfos({record});
  if (listener) listener->OnGroupUpdate(record);
}

// Reads the members' information and hands it to the listener; a failure only logs.
void FetchMembersFor(const std::string& owner, const std::string& group_id,
                     const std::vector<std::string>& members, bool join,
                     std::shared_ptr<IGroupAssistantCallback> listener) {
  // The callback object deletes itself after Done or Fail, so nothing here keeps or frees it. The
  // success path uses listener without a null check; callers must pass a non-null one.
  auto* cb = new GroupAssisMemberInfoCallback(
      [listener, group_id, join](const std::vector<MemberInfo>& records) {
        if (join) {
          listener->OnMemberJoin(group_id, records);
        } else {
          listener->OnMemberUpdate(group_id, records);
        }
      },
      [join](int32_t code, const std::string& text) {
        IMLOG(kLogError, "%s get memberinfo failed, code: %d, msg: %s",
              join ? "OnMemberJoin" : "OnMemberUpdate", code, text.c_str());
      });
  GroupManager(owner).GetGroupMembersInfo(group_id, members, cb);
}

}  // namespace

// Null when the user's assistant is missing or is of another class, so the result has to be
// checked.
GroupAssistant* GroupAssistantOf(const std::string& identifier) {
  return dynamic_cast<GroupAssistant*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetGroupAssistant());
}

GetGroupMemInfoOption MemberSettingsOf(const std::string& identifier, const std::string& group_id,
                                       const std::vector<std::string>& members) {
  if (GroupAssistant* ga = GroupAssistantOf(identifier))
    return ga->MakeMemberInfoOption(group_id, members);
  // Without an assistant, a temporary one supplies the default settings, so the caller gets a
  // usable option either way.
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
  // Replaces the whole record with a new object. A pointer handed out by Get earlier keeps the old
  // record alive and does not see the new one.
  records_[record.detail.group_id] = std::make_shared<GroupCacheInfo>(record);
}

void GroupInfoCache::PutAll(const std::vector<GroupCacheInfo>& records) {
  // The lock is taken per record, so another thread may see part of the batch. When an id occurs
  // twice, the later record stays.
  for (const auto& r : records) Put(r);
}

std::shared_ptr<GroupCacheInfo> GroupInfoCache::Get(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(group_id);
  // Hands out the cached object itself, not a copy, and Update changes that object in place under
  // mu_. Use GetCopy for a value that must stay as it was read.
  return it == records_.end() ? nullptr : it->second;
}

bool GroupInfoCache::GetCopy(const std::string& group_id, GroupCacheInfo* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(group_id);
  // A missing group leaves *out untouched.
  if (it == records_.end()) return false;
  *out = *it->second;
  return true;
}

bool GroupInfoCache::Update(const std::string& group_id,
                            const std::function<void(GroupCacheInfo&)>& change,
                            GroupCacheInfo* copy) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(group_id);
  if (it == records_.end()) return false;
  // Runs with mu_ held, and std::mutex is not recursive, so change must not call back into this
  // cache. The copy is taken under the same lock and thus shows exactly the state after this
  // change.
  change(*it->second);
  if (copy) *copy = *it->second;
  return true;
}

bool GroupInfoCache::ApplyBaseInfoOption(const ModifyGroupBaseInfoOption& o, GroupCacheInfo* copy) {
  return Update(
      o.group_id,
      [&o](GroupCacheInfo& r) {
        GroupDetailInfo& d = r.detail;
        // Each flag bit guards one field: flags 0x05 sets the name and the introduction and leaves
        // the other four as they are.
        if (o.flags & 0x01) d.group_name = o.group_name;
        if (o.flags & 0x02) d.notification = o.notification;
        if (o.flags & 0x04) d.introduction = o.introduction;
        if (o.flags & 0x08) d.face_url = o.face_url;
        if (o.flags & 0x10) d.add_option = o.add_option;
        if (o.flags & 0x20) d.max_member_num = o.max_member_num;
        for (const auto& [k, v] : o.custom_info) {
          auto it = d.custom_info.find(k);
          // Custom values are only replaced for keys the record already has; a new key is ignored,
          // not added.
          if (it != d.custom_info.end()) it->second = v;
        }
      },
      copy);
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

void GroupInfoCache::RemoveAll(const std::vector<std::string>& group_ids) {
  std::lock_guard<std::mutex> lock(mu_);
  // One lock covers the whole list, and ids that are not cached are passed over.
  for (const auto& id : group_ids) records_.erase(id);
}

bool GroupInfoCache::LoadFromStore() {
  std::shared_ptr<MsgStore> store = GroupStoreOf(identifier_);
  std::map<std::string, std::shared_ptr<GroupCacheInfo>> read;
  // The store is read before mu_ is taken, so slow storage does not block other users of the
  // cache.
  const bool ok = store->ReadGroupInfosAll(read);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, r] : read) {
    // A record is filed under its own group_id, not under the store's key, so one without an id
    // has no place in the map. Dropping it does not turn the result into a failure.
    if (!r || r->detail.group_id.empty()) {
      IMLOG(kLogError, "stored group record without a group id dropped");
      continue;
    }
    // emplace keeps an entry that is already there, so a record put into the cache during the read
    // is not overwritten by the stored one.
    records_.emplace(r->detail.group_id, r);
  }
  return ok;
}

void GroupAssisMemberInfoCallback::Done(const std::vector<MemberInfo>& members) {
  if (done_) done_(members);
  // The object must come from new, and exactly one of Done and Fail may be called, once; nothing
  // may touch it afterwards.
  delete this;
}

void GroupAssisMemberInfoCallback::Fail(int32_t code, const std::string& text) {
  if (fail_) fail_(code, text);
  delete this;
}

void GroupAssisNotifyCallback::Done() {
  if (done_) done_();
  // Same ownership rule as for the member callback: created with new, answered once, then gone.
  delete this;
}

void GroupAssisNotifyCallback::Fail(int32_t code, const std::string& text) {
  if (fail_) fail_(code, text);
  delete this;
}

// ---- assistant ----

GroupAssistant::GroupAssistant(std::string identifier)
    : identifier_(std::move(identifier)), cache_(std::make_shared<GroupInfoCache>(identifier_)) {}

void GroupAssistant::ApplySettings(bool enable, uint64_t member_flags,
                                   const std::vector<std::string>& member_tags,
                                   uint64_t group_flags,
                                   const std::vector<std::string>& group_tags) {
  settings_.enabled = enable;
  // The masks can only narrow: with group_flags at 0x0F, a request for 0x01 leaves 0x0F & (0x01 |
  // 0x08) = 0x09, and a later request for 0x0F still leaves 0x09. The tag lists below are replaced
  // outright.
  settings_.member_flags &= member_flags;
  settings_.group_flags &= (group_flags | kInfoSeqFlag);
  settings_.member_custom = member_tags;
  settings_.group_custom = group_tags;
}

void GroupAssistant::SetListener(std::shared_ptr<IGroupAssistantCallback> listener) {
  // Notices copy listener_ when they are posted, so jobs already queued still report to the
  // previous listener.
  listener_ = std::move(listener);
}

bool GroupAssistant::HasGroup(const std::string& group_id) {
  return cache_->Get(group_id) != nullptr;
}

void GroupAssistant::GroupInfoRequest(uint64_t* flags, std::vector<std::string>* custom) {
  *flags = settings_.group_flags;
  *custom = settings_.group_custom;
}

void GroupAssistant::Init(IGroupNotifyCallback* cb) {
  IMLOG(kLogDebug, "GroupAssistant init begin, isEnabled: %d, isInited: %d",
        settings_.enabled ? 1 : 0, is_inited_ ? 1 : 0);
  // Being disabled or already initialised counts as success, so cb gets Done and the store is not
  // touched.
  if (!settings_.enabled || is_inited_) {
    IMLOG(kLogDebug, "GroupAssistant init end");
    if (cb) cb->Done();
    return;
  }
  std::shared_ptr<MsgStore> store = GroupStoreOf(identifier_);
  // Member settings are written without comparing them to the stored ones; only a change in the
  // group settings invalidates group records.
  store->WriteMemberInfoFlags(settings_.member_flags);
  store->WriteMemberInfoCustomTags(settings_.member_custom);
  bool changed = false;
  uint64_t stored_flags = 0;
  // Different flags settle the matter at once. If they are equal, or cannot be read, the tags
  // decide.
  if (store->ReadGroupInfoFlags(stored_flags) && stored_flags != settings_.group_flags) {
    changed = true;
  } else {
    std::vector<std::string> stored_tags;
    if (store->ReadGroupInfoCustomTags(stored_tags)) {
      if (stored_tags.size() != settings_.group_custom.size()) {
        changed = true;
      } else {
        // With equal sizes it is enough that each configured tag is found, whatever the order:
        // stored a, b against configured b, a is unchanged, while a, b against a, c is a change.
        for (const auto& k : settings_.group_custom)
          if (std::find(stored_tags.begin(), stored_tags.end(), k) == stored_tags.end())
            changed = true;
      }
    }
  }
  IMLOG(kLogDebug, "GroupAssistant isSettingChanged %d", changed ? 1 : 0);
  if (!changed) {
    // On failure is_inited_ stays false, so a later Init tries the load again.
    if (!cache_->LoadFromStore()) {
      IMLOG(kLogError, "GroupAssistant init failed, code: %d, errmsg: %s", kLoadFailed,
            kLoadFailedText);
      if (cb) cb->Fail(kLoadFailed, kLoadFailedText);
      return;
    }
  } else {
    // Records saved under other settings may lack fields now asked for, so they are cleared and
    // not loaded. Groups missing from the cache are then fetched by the next Sync, whatever their
    // info_seq.
    store->ClearGroupInfoSettings();
    store->ClearGroupInfos();
    store->WriteGroupInfoFlags(settings_.group_flags);
    store->WriteGroupInfoCustomTags(settings_.group_custom);
  }
  is_inited_ = true;
  IMLOG(kLogDebug, "GroupAssistant init end");
  if (cb) cb->Done();
}

void GroupAssistant::Sync(IGroupNotifyCallback* cb) {
  // Disabled is a success here, whereas GroupSyncTask, which checks again when it runs, answers
  // kStorageNotEnabled.
  if (!settings_.enabled) {
    if (cb) cb->Done();
    return;
  }
  IMLOG(kLogDebug, "Get group list and sync group");
  (new GroupSyncTask(identifier_, cb))->work();
}

int32_t GroupAssistant::GetGroups(const std::vector<std::string>& group_ids,
                                  std::vector<GroupCacheInfo>* out) {
  if (!settings_.enabled) {
    IMLOG(kLogError, "group storage not enabled");
    return -1;
  }
  // An empty id list means all groups and overwrites *out. Otherwise the records found are
  // appended to what *out already holds, and unknown ids are only logged: asking for A and X with
  // X unknown adds A and still returns 0.
  if (group_ids.empty()) {
    *out = cache_->GetAll();
  } else {
    for (const auto& id : group_ids) {
      GroupCacheInfo r;
      if (cache_->GetCopy(id, &r)) {
        out->push_back(std::move(r));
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
  // The configured tags become the keys of custom_info with empty values; a tag listed twice gives
  // one key.
  for (const auto& k : settings_.group_custom) o.custom_info[k] = "";
  o.group_ids = group_ids;
  return o;
}

bool GroupAssistant::SyncFreqenceCheck(const std::string& group_id) {
  const int64_t now = IMCoreCtx::GetInstance().GetTime();
  std::lock_guard<std::mutex> lock(freq_mu_);
  auto it = last_sync_time_.find(group_id);
  // The comparison is strict: with a last sync at time 100, the next is allowed only once now
  // exceeds 100 + kSyncInterval. An allowed call records its time as a side effect, while a
  // refused one does not, so repeated notices do not push the limit further out.
  if (it == last_sync_time_.end() || it->second < now - kSyncInterval) {
    last_sync_time_[group_id] = now;
    return true;
  }
  IMLOG(kLogDebug, "sync group info prevented by frequence control, groupid: %s", group_id.c_str());
  return false;
}

// ---- change feed ----

void GroupAssistant::PostGroupJob(std::function<void()> job) {
  // A change notice: nobody waits on it, so a dropped one answers nobody.
  IMCoreCtx::GetInstance().GetUserImp(identifier_)->PostTask(UserJob::Detached(std::move(job)));
}

void GroupAssistant::PostMemberJob(std::function<void()> job) {
  // Member notices for listeners: through the environment, so those given while the user
  // logs out still reach the main thread; dropped when there is none.
  IMCoreCtx::GetInstance().RunOnMainThread(std::move(job));
}

void GroupAssistant::OnGroupAdd(const std::string& group_id) {
  if (!settings_.enabled) return;
  IMLOG(kLogDebug, "group %s not exist, sync from server", group_id.c_str());
  // Repeated notices about the same group would each start a server request, so the check comes
  // before the task is created.
  if (!SyncFreqenceCheck(group_id)) return;
  (new GroupOnGroupAddTask(identifier_, group_id, listener_))->work();
}

void GroupAssistant::OnGroupDelete(const std::string& group_id) {
  if (!settings_.enabled) return;
  {
    std::lock_guard<std::mutex> lock(freq_mu_);
    // Forgetting the last sync time lets a group that is joined again soon after be fetched
    // without waiting out the interval.
    last_sync_time_.erase(group_id);
  }
  auto listener = listener_;
  auto cache = cache_;
  const std::string owner = identifier_;
  // The job captures copies and the shared cache instead of this, so it does not need the
  // assistant to be alive when it runs. The other notices follow the same pattern.
  PostGroupJob([owner, cache, listener, group_id] {
    cache->Remove(group_id);
    GroupStoreOf(owner)->DeleteGroupInfos({group_id});
    if (listener) listener->OnGroupDelete(group_id);
  });
}

void GroupAssistant::OnGroupUpdateSelfInfo(const std::string& group_id,
                                           const ModifyGroupMemberInfoOption& o) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  PostGroupJob([owner = identifier_, cache = cache_, listener, group_id, o] {
    GroupCacheInfo copy;
    // Update returns false for a group that is not cached; then nothing is stored or reported. The
    // two flag bits are independent, so a role change leaves recv_opt alone.
    if (!cache->Update(
            group_id,
            [&o](GroupCacheInfo& r) {
              if (o.flags & 0x01) r.self_info.recv_opt = o.msg_flag;
              if (o.flags & 0x02) r.self_info.role = o.role;
            },
            &copy))
      return;
    StoreAndReportFor(owner, copy, listener);
  });
}

void GroupAssistant::OnGroupUpdateOwner(const std::string& group_id, const std::string& new_owner) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  PostGroupJob([owner = identifier_, cache = cache_, listener, group_id, new_owner] {
    GroupCacheInfo copy;
    // The new owner is set under the cache lock, and the copy carries the full record on to the
    // store and the listener.
    if (!cache->Update(
            group_id, [&new_owner](GroupCacheInfo& r) { r.detail.owner = new_owner; }, &copy))
      return;
    StoreAndReportFor(owner, copy, listener);
  });
}

void GroupAssistant::OnGroupUpdate(const ModifyGroupBaseInfoOption& option) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  PostGroupJob([owner = identifier_, cache = cache_, listener, option] {
    GroupCacheInfo copy;
    // For an uncached group the option is dropped here, as there is no record to apply it to.
    if (!cache->ApplyBaseInfoOption(option, &copy)) return;
    StoreAndReportFor(owner, copy, listener);
  });
}

void GroupAssistant::OnGroupUpdate(const std::string& group_id,
                                   const std::vector<GroupTipsElem::GroupChange>& changes) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  PostGroupJob([owner = identifier_, cache = cache_, listener, group_id, changes] {
    GroupCacheInfo copy;
    if (!cache->Update(
            group_id,
            [&changes](GroupCacheInfo& r) {
              // Changes are applied in order, so of two changes with the same type the last one
              // wins. Unknown types are skipped, but the record is still stored and reported.
              for (const auto& c : changes) {
                switch (c.type) {
                  case 1:
                    r.detail.group_name = c.value;
                    break;
                  case 2:
                    r.detail.introduction = c.value;
                    break;
                  case 3:
                    r.detail.notification = c.value;
                    break;
                  case 4:
                    r.detail.face_url = c.value;
                    break;
                  case 5:
                    r.detail.owner = c.value;
                    break;
                  default:
                    break;
                }
              }
            },
            &copy))
      return;
    StoreAndReportFor(owner, copy, listener);
  });
}

void GroupAssistant::OnMemberJoin(const std::string& group_id,
                                  const std::map<std::string, NewGroupMemberInfo>& members) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  const std::vector<std::string> keys = KeysOf(members);
  PostMemberJob([owner = identifier_, cache = cache_, listener, group_id, keys] {
    const auto n = static_cast<uint32_t>(keys.size());
    // Only the cached count changes; the store is not written. Two joining members take a count of
    // 5 to 7. An unknown group ends the job before any member information is fetched.
    if (!cache->Update(
            group_id, [n](GroupCacheInfo& r) { r.detail.member_num += n; }, nullptr))
      return;
    // The count is already raised at this point, so it stays correct without a listener or when
    // the fetch fails.
    if (listener) FetchMembersFor(owner, group_id, keys, true, listener);
  });
}

void GroupAssistant::OnMemberQuit(const std::string& group_id,
                                  const std::map<std::string, NewGroupMemberInfo>& members) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  const std::vector<std::string> keys = KeysOf(members);
  PostMemberJob([owner = identifier_, cache = cache_, listener, group_id, keys] {
    const auto n = static_cast<uint32_t>(keys.size());
    // More members leaving than counted leaves none rather than wrapping around.
    if (!cache->Update(
            group_id,
            [n](GroupCacheInfo& r) {
              // member_num is unsigned: with a count of 2 and 3 leaving, the subtraction would
              // wrap, so the result is 0; with 5 and 3 it is 2.
              r.detail.member_num = n > r.detail.member_num ? 0 : r.detail.member_num - n;
            },
            nullptr))
      return;
    // Members who left are reported by identifier alone, without a request for their information
    // as on joining.
    if (listener) listener->OnMemberQuit(group_id, keys);
  });
}

void GroupAssistant::OnMemberUpdate(const std::string& group_id,
                                    const std::map<std::string, NewGroupMemberInfo>& members) {
  if (!settings_.enabled) return;
  auto listener = listener_;
  const std::vector<std::string> keys = KeysOf(members);
  PostMemberJob([owner = identifier_, cache = cache_, listener, group_id, keys] {
    // The cached group record holds nothing that changes here, so without a listener there is no
    // reason to ask the server.
    if (listener) FetchMembersFor(owner, group_id, keys, false, listener);
  });
}

void GroupAssistant::OnGroupTips(const std::string& group_id, const GroupTipsElem& tips) {
  std::map<std::string, NewGroupMemberInfo> members;
  // Keying by identifier removes duplicates in user_list, which keeps the member count changes
  // right.
  for (const auto& id : tips.user_list) members[id].member = id;
  switch (tips.type) {
    case 1:
      OnMemberJoin(group_id, members);
      break;
    case 2: {
      // Here the acting user is the one who leaves, so the list is built from op_user and
      // user_list is not used. Type 3 below takes the members from user_list instead.
      std::map<std::string, NewGroupMemberInfo> op;
      op[tips.op_user].member = tips.op_user;
      op[tips.op_user].role = static_cast<int32_t>(tips.op_member.role);
      op[tips.op_user].name_card = tips.op_member.name_card;
      OnMemberQuit(group_id, op);
      break;
    }
    case 3:
      OnMemberQuit(group_id, members);
      break;
    case 4:
    case 5:
    case 7:
      OnMemberUpdate(group_id, members);
      break;
    case 6:
      OnGroupUpdate(group_id, tips.group_changes);
      break;
    default:
      break;
  }
}

void GroupAssistant::OnGroupSystemNotice(const std::string& group_id, uint32_t type) {
  switch (type) {
    case 4:
    case 5:
    case 8:
    case 11:
      OnGroupDelete(group_id);
      break;
    case 2:
    case 6:
    case 7:
      OnGroupAdd(group_id);
      break;
    case 9:
    case 10: {
      ModifyGroupMemberInfoOption o;
      // Only the role bit is set, so the receive option in the cached self information is kept.
      // Type 9 yields role 300 and type 10 yields 200.
      o.flags = 0x02;
      o.role = type == 9 ? 300 : 200;
      OnGroupUpdateSelfInfo(group_id, o);
      break;
    }
    default:
      break;
  }
}

// ---- tasks ----

bool RunSubTasks(const std::vector<Task*>& tasks) {
  bool all = true;
  // step() stands before && so that each task is stepped even when an earlier one is not finished.
  // The other way round, the first pending task would keep those after it from starting.
  for (Task* t : tasks) all = t->step() && all;
  return all;
}

int GroupInitTask::run() {
  switch (resume_point_) {
    case 0: {
      // Set before Init is called, because Init answers its callback before it returns, and the
      // resumption must find the task at the wait point.
      resume_point_ = kWaitPoint;
      GroupAssistant* ga = AssistantOf(identifier_);
      if (!ga) return FinishWithError(err::kNotLogin, err::kNotLoginText);
      Task* self = this;
      ga->Init(new GroupAssisNotifyCallback([self] { Task::Resume(self); },
                                            [self](int32_t code, const std::string& text) {
                                              auto* t = static_cast<GroupInitTask*>(self);
                                              // The error is stored before Resume, so it is in
                                              // place when the task goes on.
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

GroupSyncTask::GroupSyncTask(const std::string& identifier, IGroupNotifyCallback* cb)
    : IMCoreTask(identifier), cb_(cb), list_task_(identifier, false) {}

GroupSyncTask::~GroupSyncTask() = default;

void GroupSyncTask::Answer(int32_t code, const std::string& text) {
  if (!cb_) return;
  IGroupNotifyCallback* cb = cb_;
  // Cleared before the job is passed on, so later calls find no callback and the caller gets a
  // single answer.
  cb_ = nullptr;
  auto job = [cb, code, text] {
    if (code == 0) {
      cb->Done();
    } else {
      cb->Fail(code, text);
    }
  };
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

void GroupSyncTask::OnRefused() { Answer(err::kNotLogin, err::kNotLoginText); }

void GroupSyncTask::fillinCacheInfo() {
  IMLOG(kLogError, "group sync final size: %d", static_cast<int>(details.size()));
  for (const auto& d : details) {
    // Pairs each fetched detail with the listed group of the same id, since the detail comes from
    // the batches and self_info from the list. A detail without a listed group is dropped. The
    // cost is details times groups: 100 details and 500 groups make 50,000 comparisons.
    for (const auto& g : list_task_.groups) {
      if (g.group_id != d.group_id) continue;
      GroupCacheInfo r;
      r.detail = d;
      r.self_info = g.self_info;
      cache_records.push_back(std::move(r));
    }
  }
}

int GroupSyncTask::Done() {
  fillinCacheInfo();
  // Cache and store are filled before Answer, so a caller that reads groups from its callback
  // finds the synced records.
  cache_->PutAll(cache_records);
  GroupStoreOf(identifier_)->WriteGroupInfos(cache_records);
  IMLOG(kLogDebug, "group sync end...");
  Answer(0, "");
  return Finish();
}

int GroupSyncTask::run() {
  switch (resume_point_) {
    case 0: {
      GroupAssistant* ga = AssistantOf(identifier_);
      if (!ga || !ga->IsEnabled()) {
        IMLOG(kLogInfo, "group storage not enabled");
        Answer(GroupAssistant::kStorageNotEnabled, GroupAssistant::kStorageNotEnabledText);
        error_code_ = GroupAssistant::kStorageNotEnabled;
        error_message_ = GroupAssistant::kStorageNotEnabledText;
        return Finish();
      }
      list_task_.seq_only = false;
      list_task_.set_parent(this);
      resume_point_ = kListPoint;
      [[fallthrough]];
    }
    case kListPoint: {
      const int r = AwaitChild(list_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) {
        // Copied first, so the values passed on do not refer to the task's own error fields while
        // the task is being finished.
        const int32_t code = error_code_;
        const std::string text = error_message_;
        Answer(code, text);
        return FinishWithError(code, text);
      }
      IMLOG(kLogDebug, "group sync begin...");
      GroupAssistant* ga = AssistantOf(identifier_);
      // Looked up after the wait, as the user's assistant may have changed in the meantime. The
      // shared pointer then keeps this cache alive through the batches until Done.
      cache_ = ga ? ga->cache() : nullptr;
      if (!cache_) {
        Answer(-1, "group cache not exist");
        return FinishWithError(-1, "group cache not exist");
      }
      // Cached groups that the server no longer lists are removed: with A, B, C cached and B, C, D
      // listed, A is deleted from the store and the cache. An empty list that was fetched
      // successfully removes them all.
      std::unordered_set<std::string> listed;
      for (const auto& g : list_task_.groups) listed.insert(g.group_id);
      std::vector<std::string> removed;
      for (const auto& r : cache_->GetAll())
        if (!listed.count(r.detail.group_id)) removed.push_back(r.detail.group_id);
      if (!removed.empty()) {
        GroupStoreOf(identifier_)->DeleteGroupInfos(removed);
        cache_->RemoveAll(removed);
      }
      sync_ids_.clear();
      for (const auto& g : list_task_.groups) {
        GroupCacheInfo cached;
        // Only missing or older groups are fetched: cached info_seq 4 against listed 6 is fetched,
        // 6 against 6 is not, and a group that is not cached always is.
        if (!cache_->GetCopy(g.group_id, &cached) || cached.detail.info_seq < g.info_seq)
          sync_ids_.push_back(g.group_id);
      }
      IMLOG(kLogDebug, "group sync, need to sync groups count: %d",
            static_cast<int>(sync_ids_.size()));
      if (sync_ids_.empty()) return Done();
      for (size_t i = 0; i < sync_ids_.size(); i += kBatch) {
        // min shortens the last batch: if kBatch were 50, then 120 ids would give batches of 50,
        // 50 and 20.
        const size_t end = std::min(sync_ids_.size(), i + kBatch);
        auto t = std::make_unique<GroupGetGroupInfoTask>(
            identifier_, std::vector<std::string>(sync_ids_.begin() + i, sync_ids_.begin() + end));
        t->collect_results = true;
        // All batches collect into the one details list, which must outlive them; both belong to
        // this task.
        t->result_list = &details;
        t->set_parent(this);
        sub_tasks_.push_back(std::move(t));
      }
      // Set only after the batches exist, so a resumed run steps the same ones and does not build
      // them again.
      resume_point_ = kBatchPoint;
      [[fallthrough]];
    }
    case kBatchPoint: {
      std::vector<Task*> tasks;
      for (auto& t : sub_tasks_) tasks.push_back(t.get());
      if (!RunSubTasks(tasks)) return kRunSuspended;
      // A failed batch does not fail the sync. Its groups are missing from details, so their
      // cached info_seq stays behind, or they stay uncached, and the next sync picks them again.
      for (auto& t : sub_tasks_)
        if (t->error_code() != 0)
          IMLOG(kLogInfo, "group sync batch failed, fetched next time: %d", t->error_code());
      return Done();
    }
  }
  return kRunSuspended;
}

GroupOnGroupAddTask::GroupOnGroupAddTask(const std::string& identifier, std::string group_id,
                                         std::shared_ptr<IGroupAssistantCallback> listener)
    : IMCoreTask(identifier), group_id_(std::move(group_id)), listener_(std::move(listener)) {}

GroupOnGroupAddTask::~GroupOnGroupAddTask() = default;

int GroupOnGroupAddTask::run() {
  switch (resume_point_) {
    case 0: {
      IMLOG(kLogDebug, "begin sync group %s from server", group_id_.c_str());
      // Self information and group information come from separate requests, both created before
      // waiting, so that they can be under way at the same time.
      self_task_ = std::make_unique<GroupGetSelfInfoTask>(identifier_, group_id_, nullptr);
      self_task_->use_settings = false;
      self_task_->set_parent(this);
      info_task_ =
          std::make_unique<GroupGetGroupInfoTask>(identifier_, std::vector<std::string>{group_id_});
      info_task_->set_parent(this);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint: {
      if (!RunSubTasks({self_task_.get(), info_task_.get()})) return kRunSuspended;
      // A record needs both halves. If either is empty, the task finishes without caching, storing
      // or reporting anything.
      if (self_task_->results.empty() || info_task_->results.empty()) {
        IMLOG(kLogError, "get groupinfo(%d) or get selfinfo(%d) from server failed",
              static_cast<int>(info_task_->results.size()),
              static_cast<int>(self_task_->results.size()));
        return Finish();
      }
      GroupCacheInfo record;
      const MemberInfo& self = self_task_->results.front();
      record.self_info.join_time = self.join_time;
      record.self_info.role = self.role;
      record.self_info.recv_opt = self.msg_flag;
      // A newly added group starts with no unread messages; the self reply is not consulted for
      // this.
      record.self_info.unread_msg_num = 0;
      record.detail = info_task_->results.front();
      GroupAssistant* ga = AssistantOf(identifier_);
      std::shared_ptr<GroupInfoCache> cache = ga ? ga->cache() : nullptr;
      // The assistant may be gone after the wait; then there is no cache to fill, and the store
      // and the listener are left alone too.
      if (!cache) return Finish();
      // Cache and store come before the listener, so a listener that looks the group up again
      // finds it.
      cache->PutAll({record});
      GroupStoreOf(identifier_)->WriteGroupInfos({record});
      if (listener_) listener_->OnGroupAdd(record);
      IMLOG(kLogDebug, "end sync group %s from server", group_id_.c_str());
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
