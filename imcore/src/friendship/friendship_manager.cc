#include "imcore/src/friendship/friendship_manager.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_blacklist_task.h"
#include "imcore/src/friendship/friendship_delete_task.h"
#include "imcore/src/friendship/friendship_group_task.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_pendency_task.h"
#include "imcore/src/friendship/friendship_profile_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_relation_task.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

FriendshipManager::FriendshipManager(std::string identifier) : identifier_(std::move(identifier)) {}

FriendshipManager::~FriendshipManager() = default;

void FriendshipManager::ClearFriendList() {
  std::lock_guard<std::mutex> lock(mu_);
  friends_.clear();
  by_tinyid_.clear();
  by_identifier_.clear();
  friend_list_time_ = 0;
  friend_list_seq_ = 0;
  stale_ = true;
}

size_t FriendshipManager::FindLocked(const FriendProfile& p) const {
  size_t at = friends_.size();
  if (p.tinyid != 0) {
    auto it = by_tinyid_.find(p.tinyid);
    if (it != by_tinyid_.end()) at = it->second;
  }
  if (!p.identifier.empty()) {
    auto it = by_identifier_.find(p.identifier);
    if (it != by_identifier_.end() && it->second < at) at = it->second;
  }
  return at;
}

void FriendshipManager::RebuildIndexLocked() {
  by_tinyid_.clear();
  by_identifier_.clear();
  for (size_t i = 0; i < friends_.size(); ++i) {
    if (friends_[i].tinyid != 0) by_tinyid_.emplace(friends_[i].tinyid, i);
    if (!friends_[i].identifier.empty()) by_identifier_.emplace(friends_[i].identifier, i);
  }
}

void FriendshipManager::UpdateCachedFriend(const FriendProfile& p) {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t at = FindLocked(p);
  if (at == friends_.size()) {
    friends_.push_back(p);
    if (p.tinyid != 0) by_tinyid_.emplace(p.tinyid, at);  // an earlier holder keeps its place
    if (!p.identifier.empty()) by_identifier_.emplace(p.identifier, at);
    return;
  }
  FriendProfile& e = friends_[at];
  // A key the entry gains is indexed here; one it loses may hand the first place to an entry
  // further down, which a rebuild finds (rare: keys rarely change).
  bool rekeyed = false;
  if (p.tinyid != 0 && p.tinyid != e.tinyid) {
    rekeyed = rekeyed || e.tinyid != 0;
    e.tinyid = p.tinyid;
    auto [it, added] = by_tinyid_.emplace(e.tinyid, at);
    if (!added && it->second > at) it->second = at;
  }
  if (!p.identifier.empty() && p.identifier != e.identifier) {
    rekeyed = rekeyed || !e.identifier.empty();
    e.identifier = p.identifier;
    auto [it, added] = by_identifier_.emplace(e.identifier, at);
    if (!added && it->second > at) it->second = at;
  }
  if (p.flags & kProfileFlagRemark) e.remark = p.remark;
  if (p.flags & kProfileFlagNick) e.nickname = p.nickname;
  if (p.flags & kProfileFlagFaceUrl) e.face_url = p.face_url;
  if (p.flags & kProfileFlagSelfSignature) e.self_signature = p.self_signature;
  if (p.flags & kProfileFlagAllowType) e.allow_type = p.allow_type;
  if (p.flags & kProfileFlagLocation) e.location = p.location;
  if (p.flags & kProfileFlagBirthday) e.birthday = p.birthday;
  if (p.flags & kProfileFlagLanguage) e.language = p.language;
  if (p.flags & kProfileFlagGender) e.gender = p.gender;
  for (const auto& kv : p.custom_info) e.custom_info[kv.first] = kv.second;
  if (p.flags & kProfileFlagGroup) e.friend_groups = p.friend_groups;
  if (rekeyed) RebuildIndexLocked();
}

void FriendshipManager::RemoveCachedFriend(const FriendProfile& p) {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t at = FindLocked(p);
  if (at == friends_.size()) return;
  friends_.erase(friends_.begin() + static_cast<std::ptrdiff_t>(at));
  RebuildIndexLocked();  // positions behind it moved; the erase is linear already
}

std::vector<FriendProfile> FriendshipManager::GetCachedFriendList() {
  std::lock_guard<std::mutex> lock(mu_);
  return friends_;
}

void FriendshipManager::SetFriendListTime(uint64_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_list_time_ = time;
}

void FriendshipManager::SetFriendListSeq(uint64_t seq) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_list_seq_ = seq;
}

void FriendshipManager::MarkFriendListStale() {
  std::lock_guard<std::mutex> lock(mu_);
  stale_ = true;
}

bool FriendshipManager::IsFriendListStale() {
  std::lock_guard<std::mutex> lock(mu_);
  return stale_;
}

uint64_t FriendshipManager::GetFriendListTime() {
  std::lock_guard<std::mutex> lock(mu_);
  return friend_list_time_;
}

uint64_t FriendshipManager::GetFriendListSeq() {
  std::lock_guard<std::mutex> lock(mu_);
  return friend_list_seq_;
}

void FriendshipManager::GetFriendListMarks(uint64_t* time, uint64_t* seq) {
  std::lock_guard<std::mutex> lock(mu_);
  *time = friend_list_time_;
  *seq = friend_list_seq_;
}

void FriendshipManager::SetFriendListMarks(uint64_t time, uint64_t seq) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_list_time_ = time;
  friend_list_seq_ = seq;
}

void FriendshipManager::SetFriendGroupSeq(uint64_t seq) {
  std::lock_guard<std::mutex> lock(mu_);
  friend_group_seq_ = seq;
}

uint64_t FriendshipManager::GetFriendGroupSeq() {
  std::lock_guard<std::mutex> lock(mu_);
  return friend_group_seq_;
}

FriendshipProxy* FriendshipManager::EnabledProxy() {
  auto* proxy = dynamic_cast<FriendshipProxy*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy());
  return proxy && proxy->IsEnabled() ? proxy : nullptr;
}

bool FriendshipManager::IsProfileCustomTag(const std::string& tag) {
  return HasTagPrefix(tag, kTagProfileCustom);
}

bool FriendshipManager::IsSnsCustomTag(const std::string& tag) {
  return HasTagPrefix(tag, kTagSNSCustom);
}

GetProfileOption FriendshipManager::GetProxyProfileOption() {
  GetProfileOption option;
  if (IFriendshipProxy* proxy =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy()) {
    option.flags = proxy->GetProfileFlags();
    for (const auto& tag : proxy->GetCustomTags()) option.custom.emplace(tag, std::string());
  }
  return option;
}

bool FriendshipManager::GetProfile(const std::vector<std::string>& identifiers,
                                   const GetProfileOption& option, IFriendshipActionCallback* cb) {
  auto* task = new GetProfileTask(identifier_);
  task->identifiers = identifiers;
  task->option = option;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::GetProfile(const std::vector<std::string>& identifiers,
                                   IFriendshipActionCallback* cb) {
  return GetProfile(identifiers, GetProxyProfileOption(), cb);
}

bool FriendshipManager::GetFriendProfile(const std::vector<std::string>& identifiers,
                                         const GetProfileOption& option,
                                         IFriendshipActionCallback* cb) {
  auto* task = new GetFriendProfileTask(identifier_);
  task->identifiers = identifiers;
  task->option = option;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::SetProfile(const ProfileChange& change, IFriendshipCallback* cb) {
  auto* task = new SetProfileTask(identifier_);
  task->change = change;
  task->cb = cb;
  return task->work();
}

int FriendshipManager::SetSnsProfile(const std::vector<SNSProfileItem>& changes,
                                     IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy()) cb = proxy->GetSetSnsProfileCB(changes, cb);
  auto* task = new SetSnsProfileTask(identifier_);
  task->changes = changes;
  task->cb = cb;
  task->work();
  return 0;
}

bool FriendshipManager::GetFriendList(const GetProfileOption& option,
                                      IFriendshipActionCallback* cb) {
  for (const auto& kv : option.custom) {
    if (!IsCustomKey(kv.first)) {
      if (cb) cb->Fail(kInvalidParam, kCustomKeyText);
      return false;
    }
  }
  auto* task = new FriendshipGetFriendListTask(identifier_);
  task->option = option;
  task->cb = cb;
  GetFriendListMarks(&task->latest_time, &task->latest_seq);
  task->update_manager = true;
  return task->work();
}

bool FriendshipManager::GetFriendList(IFriendshipActionCallback* cb) {
  return GetFriendList(GetProxyProfileOption(), cb);
}

bool FriendshipManager::SearchUser(const std::string& nickname, uint64_t page_index,
                                   uint64_t page_size, IFriendshipActionCallbackV2* cb) {
  auto* task = new GetProfileByNickTask(identifier_);
  task->nickname = nickname;
  task->page_index = page_index;
  task->page_size = page_size;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::CreateFriendGroup(const std::vector<std::string>& names,
                                          const std::vector<std::string>& identifiers,
                                          IFriendshipActionCallback* cb) {
  if (!cb) {
    IMLOG(kLogError, "CreateFriendGroup: callback is null !!!");
    return false;
  }
  if (names.empty()) return false;
  // Wrapped once nothing can refuse it any more, so a wrapper is always answered.
  if (FriendshipProxy* proxy = EnabledProxy())
    cb = proxy->GetCreateFriendGroupCB(names, identifiers, cb);
  auto* task = new CreateFriendGroupTask(identifier_);
  task->names = names;
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DeleteFriendGroup(const std::vector<std::string>& names,
                                          IFriendshipCallback* cb) {
  if (!cb) {
    IMLOG(kLogError, "DeleteFriendGroup: callback is null !!!");
    return false;
  }
  if (names.empty()) return false;
  // Wrapped once nothing can refuse it any more, so a wrapper is always answered.
  if (FriendshipProxy* proxy = EnabledProxy()) cb = proxy->GetDeleteFriendGroup(names, cb);
  auto* task = new DeleteFriendGroupTask(identifier_);
  task->names = names;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::GetFriendGroup(const std::vector<std::string>& names, bool need_members,
                                       IFriendGroupCallback* cb) {
  if (!cb) {
    IMLOG(kLogError, "GetFriendGroup: callback is null !!!");
    return false;
  }
  auto* task = new GetFriendGroupTask(identifier_);
  task->names = names;
  task->need_friend =
      need_members ? GetFriendGroupTask::kNeedFriendYes : GetFriendGroupTask::kNeedFriendNo;
  task->seq = GetFriendGroupSeq();
  task->send_seq = false;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::UpdateFriendGroup(const std::vector<std::string>& actions,
                                          const std::string& name, const std::string& new_name,
                                          const std::vector<std::string>& identifiers,
                                          IFriendshipActionCallback* cb) {
  if (!cb) {
    IMLOG(kLogError, "UpdateFriendGroup: callback is null !!!");
    return false;
  }
  auto* task = new UpdateFriendGroupTask(identifier_);
  task->actions = actions;
  task->name = name;
  task->new_name = new_name;
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::AddFriendsToFriendGroup(const std::string& name,
                                                const std::vector<std::string>& identifiers,
                                                IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy())
    cb = proxy->GetAddFriend2GroupCB(name, identifiers, cb);
  return UpdateFriendGroup({"Update_Type_Add"}, name, std::string(), identifiers, cb);
}

bool FriendshipManager::DelFriendsFromFriendGroup(const std::string& name,
                                                  const std::vector<std::string>& identifiers,
                                                  IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy())
    cb = proxy->GetDelFriendsFromGroupCB(name, identifiers, cb);
  return UpdateFriendGroup({"Update_Type_Delete"}, name, std::string(), identifiers, cb);
}

bool FriendshipManager::RenameFriendGroup(const std::string& name, const std::string& new_name,
                                          IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy())
    cb = proxy->GetModifyFriendGroupName(name, new_name, cb);
  return UpdateFriendGroup({}, name, new_name, {}, cb);
}

bool FriendshipManager::GetFriendListV2(uint64_t flags, const std::vector<std::string>& keys,
                                        const FriendMetaInfo& meta,
                                        IFriendshipGetFriendV2Callback* cb) {
  for (const auto& key : keys) {
    if (!IsCustomKey(key)) {
      if (cb) cb->Fail(kInvalidParam, kCustomKeyText);
      return false;
    }
  }
  auto* task = new GetFriendlistV2Task(identifier_);
  task->flags = flags & 0xffffffffu;
  task->custom_tags = keys;
  task->meta = meta;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::PendencyReport(uint64_t timestamp, IFriendshipCallback* cb) {
  auto* task = new FriendPendencyReportTask(identifier_);
  task->report_timestamp = timestamp;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::RecommendReport(uint64_t timestamp, IFriendshipCallback* cb) {
  auto* task = new FriendRecommendReport(identifier_);
  task->report_timestamp = timestamp;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::GetPendencyFromServer(const FriendPendencyMeta& meta, int32_t type,
                                              IFriendshipPendencyCallback* cb) {
  auto* task = new FriendGetPendencyFromServerTask(identifier_);
  task->meta = meta;
  task->pendency_type = type;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DeletePendency(int32_t type, const std::vector<std::string>& identifiers,
                                       IFriendshipActionCallback* cb) {
  auto* task = new FriendDeletePendencyTask(identifier_);
  task->pendency_type = type;
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DeleteRecommend(const std::vector<std::string>& identifiers,
                                        IFriendshipActionCallback* cb) {
  auto* task = new FriendDeleteRecommendTask(identifier_);
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DeleteDecide(const std::vector<std::string>& identifiers,
                                     IFriendshipActionCallback* cb) {
  auto* task = new FriendDeleteDecideTask(identifier_);
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::GetFutureFriends(uint64_t flags, uint64_t kinds,
                                         const std::vector<std::string>& custom,
                                         const FriendFutureMeta& meta,
                                         IFriendshipGetFutureCallback* cb) {
  auto* task = new GetFutureFriendsTask(identifier_);
  task->flags = flags;
  task->kinds = kinds;
  task->custom_tags = custom;
  task->meta = meta;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::AddBlackList(const std::vector<std::string>& identifiers,
                                     IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy()) cb = proxy->GetAddBlackList(identifiers, cb);
  auto* task = new AddBlacklistTask(identifier_);
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DelBlackList(const std::vector<std::string>& identifiers,
                                     IFriendshipActionCallback* cb) {
  auto* task = new DelBlacklistTask(identifier_);
  task->identifiers = identifiers;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::GetBlackList(IFriendshipActionCallback* cb) {
  auto* task = new GetBlacklistTask(identifier_);
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::CheckFriends(const std::vector<std::string>& identifiers,
                                     const std::string& check_type, IFriendshipActionCallback* cb) {
  auto* task = new CheckFriendTask(identifier_);
  task->identifiers = identifiers;
  task->check_type = check_type;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DelFriend(int32_t delete_type, const std::vector<FriendProfile>& friends,
                                  IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy()) cb = proxy->GetDelFriendCB(delete_type, friends, cb);
  auto* task = new DelFriendTask(identifier_);
  for (const auto& f : friends) task->identifiers.push_back(f.identifier);
  task->delete_type = delete_type;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::AddFriend(const std::vector<FriendProfile>& friends,
                                  IFriendshipActionCallback* cb) {
  auto* task = new AddFriendTask(identifier_);
  for (const auto& f : friends) task->identifiers.push_back(f.identifier);
  task->friends = friends;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::DoResponse(const std::vector<FriendProfile>& responses,
                                   IFriendshipActionCallback* cb) {
  if (FriendshipProxy* proxy = EnabledProxy()) cb = proxy->GetDoResponseCB(responses, cb);
  auto* task = new DoResponseTask(identifier_);
  for (const auto& f : responses) task->identifiers.push_back(f.identifier);
  task->friends = responses;
  task->cb = cb;
  return task->work();
}

bool FriendshipManager::SearchUserByIdentifier(const std::string& identifier,
                                               IFriendshipActionCallback* cb) {
  auto* task = new SearchUserByIdentifierTask(identifier_);
  task->identifiers = {identifier};
  task->cb = cb;
  return task->work();
}

}  // namespace imcore
