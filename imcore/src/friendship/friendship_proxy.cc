#include "imcore/src/friendship/friendship_proxy.h"

#include <algorithm>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/elem.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/store/msg_store.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

namespace {

constexpr int32_t kFriendProxyBusy = 6015;
constexpr const char* kFriendProxyBusyText =
    "other friendproxy sync operation is in progressing...";

// The cache of `identifier`'s user, or null when the user is gone or keeps none.
FriendshipProxy* ProxyOfUser(const std::string& identifier) {
  return dynamic_cast<FriendshipProxy*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipPrxy());
}

}  // namespace

FriendshipProxy::FriendshipProxy()
    : profile_cache_(std::make_unique<FriendProfileCache>()),
      group_cache_(std::make_unique<FriendGroupCache>()),
      friend2group_cache_(std::make_unique<Friend2GroupCache>()) {}

FriendshipProxy::~FriendshipProxy() = default;

void FriendshipProxy::SetConfig(const FriendshipProxyConfig& config) {
  std::shared_ptr<IFriendshipProxyListener> released;
  {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = config.enabled;
    if (config.listener) {
      released = std::move(listener_);
      listener_ = config.listener;
    }
    profile_flags_ = config.flags;
    custom_tags_ = config.custom_tags;
    profile_option_.flags = config.flags;
    for (const auto& t : config.custom_tags) profile_option_.custom.emplace(t, std::string());
  }
  // `released` goes here, outside the lock: its destructor is the application's code.
}

void FriendshipProxy::ApplySettings(bool enable, uint64_t flags,
                                    const std::vector<std::string>& tags,
                                    std::shared_ptr<IFriendshipProxyListener> listener) {
  SetConfig(FriendshipProxyConfig{enable, flags, tags, std::move(listener)});
}

bool FriendshipProxy::IsEnabled() { return enabled_.load(); }

int32_t FriendshipProxy::GetStatus() { return status_.load(); }

uint64_t FriendshipProxy::GetProfileFlags() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_flags_;
}

std::vector<std::string> FriendshipProxy::GetCustomTags() {
  std::lock_guard<std::mutex> lock(mu_);
  return custom_tags_;
}

GetProfileOption FriendshipProxy::ProfileOption() {
  std::lock_guard<std::mutex> lock(mu_);
  return profile_option_;
}

std::shared_ptr<IFriendshipProxyListener> FriendshipProxy::GetListenerForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return listener_;
}

std::string FriendshipProxy::identifier() {
  std::lock_guard<std::mutex> lock(mu_);
  return identifier_;
}

void FriendshipProxy::SetStatus(int32_t status) { status_ = status; }

void FriendshipProxy::ChangeStatus(int32_t status) {
  if (status_.exchange(status) == status) return;
  std::shared_ptr<IFriendshipProxyListener> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listener = listener_;
  }
  if (listener) listener->OnProxyStatusChange(status);
}

void FriendshipProxy::Init(const std::string& identifier, IFriendshipCallback* cb) {
  std::vector<std::string> tags = GetCustomTags();
  for (const auto& tag : tags) {
    if (!IsCustomKey(tag)) {
      if (cb) cb->Fail(kInvalidParam, kCustomKeyText);
      return;
    }
  }
  if (status_.load() == FriendProxyStatusSyncing) {
    if (cb) cb->Fail(kFriendProxyBusy, kFriendProxyBusyText);
    return;
  }
  std::string joined;
  for (const auto& tag : tags) joined += tag + " ";
  IMLOG(kLogInfo, "Init FriendshipProxy: identifier=%s frdprxyflags=0x%x custom=%s",
        identifier.c_str(), static_cast<unsigned>(GetProfileFlags()), joined.c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    identifier_ = identifier;
    friend_list_latest_time_ = 0;
    friend_list_latest_seq_ = 0;
    friend_group_latest_seq_ = 0;
  }
  profile_cache_->Clear();
  group_cache_->Clear();
  friend2group_cache_->Clear();
  LoadFromStore(cb);
}

bool FriendshipProxy::LoadFromStore(IFriendshipCallback* cb) {
  // The load carries the callback of its own Init: a second Init never takes the first's, and
  // a load refused or dropped at logout answers it 6014.
  const std::string id = identifier();
  auto not_login = [cb] {
    if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText);
  };
  IMCoreCtx::GetInstance().GetUserImp(id)->PostIOTask(UserJob(
      [id, cb, not_login] {
        if (FriendshipProxy* proxy = ProxyOfUser(id)) {
          proxy->LoadOnIo(cb);
        } else {
          not_login();
        }
      },
      not_login));
  return true;
}

void FriendshipProxy::LoadOnIo(IFriendshipCallback* cb) {
  const std::string id = identifier();
  std::shared_ptr<IMsgManager> mm = IMCoreCtx::GetInstance().GetUserImp(id)->GetMsgManager();
  std::shared_ptr<MsgStore> store = mm ? mm->GetMsgStore() : nullptr;
  if (store) {
    bool consistent = false;
    uint64_t time = 0, seq = 0, group_seq = 0, stored_flags = 0;
    std::set<std::string> stored_custom;
    store->ReadFriendConsistency(consistent);
    store->ReadFriendListLatestTime(time);
    store->ReadFriendListLatestSeq(seq);
    store->ReadFriendGroupLatestSeq(group_seq);
    store->ReadFriendProfileFlags(stored_flags);
    store->ReadFriendCustom(stored_custom);
    const std::vector<std::string> tags = GetCustomTags();
    const uint64_t flags = GetProfileFlags();
    bool custom_change = stored_custom.size() != tags.size();
    for (const auto& t : tags) custom_change = custom_change || !stored_custom.count(t);
    IMLOG(kLogInfo,
          "DoCacheSync local Flags: frd_time=%llu frd_seq=%llu frd_grp_seq=%llu flags=0x%x "
          "legal=%d isCustomChange=%d",
          static_cast<unsigned long long>(time), static_cast<unsigned long long>(seq),
          static_cast<unsigned long long>(group_seq), static_cast<unsigned>(stored_flags),
          consistent ? 1 : 0, custom_change ? 1 : 0);
    if (!custom_change && consistent && stored_flags == flags) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        friend_list_latest_time_ = time;
        friend_list_latest_seq_ = seq;
        friend_group_latest_seq_ = group_seq;
      }
      IMLOG(kLogDebug, "friendship proxy local data legal: update cache from store");
      std::map<std::string, FriendProfile> friends;
      store->ReadFriendList(friends);
      for (const auto& kv : friends) profile_cache_->Put(kv.second);
      IMLOG(kLogInfo, "Load friends from storage, total size: %d",
            static_cast<int>(friends.size()));
      std::map<std::string, FriendGroupItem> groups;
      store->ReadFriendGroupList(groups);
      for (const auto& [name, item] : groups) {
        group_cache_->Put(item);
        for (const auto& member : item.friends) {
          IMLOG(kLogDebug, "add friend|%s group|%s to the frd2group_cache", member.c_str(),
                name.c_str());
          friend2group_cache_->AddGroup(member, name);
        }
      }
      IMLOG(kLogInfo, "Load friendGroups from storage, total size: %d",
            static_cast<int>(groups.size()));
    } else {
      IMLOG(kLogDebug, "friendship proxy local data illegal");
      store->WriteFriendConsistency(false);
      store->WriteFriendListLatesTime(0);
      store->WriteFriendListLatestSeq(0);
      store->WriteFriendGroupLatestSeq(0);
      store->ClearFriendList();
      store->ClearFriendGroupList();
      std::lock_guard<std::mutex> lock(mu_);
      friend_list_latest_time_ = 0;
      friend_list_latest_seq_ = 0;
      friend_group_latest_seq_ = 0;
    }
  } else {
    IMLOG(kLogInfo, "friendship proxy: no store for %s, nothing loaded", id.c_str());
  }
  SetStatus(FriendProxyStatusFailed);
  if (cb) cb->Done();
}

std::vector<FriendGroup> FriendshipProxy::MakeFriendGroups(
    const std::vector<FriendGroupItem>& items) {
  std::vector<FriendGroup> out;
  for (const auto& item : items) {
    FriendGroup g;
    g.name = item.name;
    g.members.assign(item.friends.begin(), item.friends.end());
    g.count = g.members.size();
    out.push_back(std::move(g));
  }
  return out;
}

void FriendshipProxy::GetFriendListMarks(uint64_t* time, uint64_t* seq) {
  std::lock_guard<std::mutex> lock(mu_);
  *time = friend_list_latest_time_;
  *seq = friend_list_latest_seq_;
}

void FriendshipProxy::SyncProxy() {
  const int32_t status = status_.load();
  if (!IsEnabled() || status == FriendProxyStatusNone || status == FriendProxyStatusSyncing) {
    IMLOG(kLogInfo, "Friendship Porxy exit sycing: status none or syncing");
    return;
  }
  const int64_t now = IMCoreCtx::GetInstance().GetTime();
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (now <= last_sync_time_ + kSyncIntervalS) {
      IMLOG(kLogInfo, "Friendship Proxy exit syncing: frequency limit");
      return;
    }
    last_sync_time_ = now;
    id = identifier_;
  }
  (new FriendshipProxySyncTask(id))->work();
}

void FriendshipProxy::OnProfileSync(const std::vector<FriendProfile>& profiles, uint64_t time,
                                    uint64_t seq, bool full) {
  LANTREL_DCHECK_ON(sync_checker_);
  IMLOG(kLogInfo, "OnProfileSync: get friendlist from svr latestTime=%llu latestSeq=%llu ball=%d",
        static_cast<unsigned long long>(time), static_cast<unsigned long long>(seq), full ? 1 : 0);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    friend_list_latest_time_ = time;
    friend_list_latest_seq_ = seq;
    id = identifier_;
  }
  if (full) profile_cache_->Clear();
  profile_cache_->Merge(profiles);
  PostStoreJob(id,
               [full, snapshot = profile_cache_->All()](FriendshipProxy& proxy, MsgStore& store) {
                 IMLOG(kLogInfo, "OnProfileSync: write sqlite store");
                 store.WriteFriendListLatesTime(0);
                 store.WriteFriendListLatestSeq(0);
                 store.WriteFriendProfileFlags(proxy.GetProfileFlags());
                 store.WriteFriendCustom(proxy.GetCustomTags());
                 if (full) store.ClearFriendList();
                 for (const FriendProfile& p : snapshot) {
                   IMLOG(kLogDebug, "OnProfileSync: add update identifier=%s tinyid=%llu",
                         p.identifier.c_str(), static_cast<unsigned long long>(p.tinyid));
                   store.AddFriend(p);
                 }
                 uint64_t marks_time = 0, marks_seq = 0;
                 proxy.GetFriendListMarks(&marks_time, &marks_seq);
                 store.WriteFriendListLatesTime(marks_time);
                 store.WriteFriendListLatestSeq(marks_seq);
               });
}

void FriendshipProxy::OnFriendGroupSync(const std::vector<FriendGroup>& groups, uint64_t seq,
                                        bool full) {
  LANTREL_DCHECK_ON(sync_checker_);
  IMLOG(kLogInfo, "OnFriendGroupSync: get friendgroup from svr");
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    friend_group_latest_seq_ = seq;
    id = identifier_;
  }
  if (full) {
    friend2group_cache_->Clear();
    group_cache_->Clear();
  }
  for (const FriendGroup& g : groups) {
    FriendGroupItem item;
    item.name = g.name;
    for (const auto& member : g.members) {
      IMLOG(kLogInfo, "add friend %s to friendgroup %s", member.c_str(), g.name.c_str());
      item.friends.insert(member);
      friend2group_cache_->AddGroup(member, g.name);
    }
    group_cache_->Put(item);
  }
  PostStoreJob(id, [](FriendshipProxy& proxy, MsgStore& store) {
    IMLOG(kLogInfo, "OnFreindGroupSync: write sqlite store");
    uint64_t group_seq = 0;
    {
      std::lock_guard<std::mutex> lock(proxy.mu_);
      group_seq = proxy.friend_group_latest_seq_;
    }
    store.WriteFriendGroupLatestSeq(group_seq);
    std::vector<FriendGroupItem> items;
    for (const FriendGroupItem& g : proxy.groups().All()) {
      if (g.name.empty()) continue;
      IMLOG(kLogDebug, "add FriendGroupItem to items: group|%s id_count|%d", g.name.c_str(),
            static_cast<int>(g.friends.size()));
      items.push_back(g);
    }
    store.WriteFriendGroupList(items);
  });
}

void FriendshipProxy::OnSyncSucc() {
  IMLOG(kLogInfo, "Friendship Proxy Sync Succ!");
  ChangeStatus(FriendProxyStatusSynced);
  PostStoreJob(identifier(),
               [](FriendshipProxy&, MsgStore& store) { store.WriteFriendConsistency(true); });
}

void FriendshipProxy::OnSyncFail() {
  IMLOG(kLogInfo, "Friendship Proxy Sync Fail!");
  ChangeStatus(FriendProxyStatusFailed);
}

void FriendshipProxy::PostStoreJob(const std::string& identifier,
                                   std::function<void(FriendshipProxy&, MsgStore&)> job) {
  // A store write: nobody waits on it.
  IMCoreCtx::GetInstance().GetUserImp(identifier)->PostIOTask(UserJob::Detached([identifier, job] {
    std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier);
    auto* proxy = dynamic_cast<FriendshipProxy*>(user->GetFriendShipPrxy());
    std::shared_ptr<IMsgManager> mm = user->GetMsgManager();
    std::shared_ptr<MsgStore> store = mm ? mm->GetMsgStore() : nullptr;
    if (proxy && store) job(*proxy, *store);
  }));
}

void FriendshipProxy::OnFriendChangeMsg(const MsgPtr& msg) {
  if (!IsEnabled() || !msg) return;
  // A copy of the record, read outside the node's lock.
  pb::Msg record;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    record = msg->record();
  }
  for (const pb::Msg_Elem& elem : record.elems()) {
    if (elem.type() == kElemProfileChange) {
      const auto& change = elem.profile_change_elem();
      if (change.type() == 1 && profile_cache_->Contains(change.from_user()))
        OnFriendProfileUpdate({change.from_user()});
      continue;
    }
    if (elem.type() != kElemFriendChange) continue;
    const auto& change = elem.friend_change_elem();
    std::vector<std::string> ids;
    for (const auto& u : change.users()) ids.push_back(u.identifier());
    switch (change.type()) {
      case 1:
        OnAddFriend(ids);
        break;
      case 2:
        OnDeleteFriend(ids);
        break;
      case 3: {
        if (record.is_self()) break;
        std::vector<FriendReqEntry> reqs;
        for (const auto& u : change.users())
          reqs.push_back({u.identifier(), u.wording(), u.source(), u.nickname()});
        OnAddFriendReq(reqs);
        break;
      }
      case 8:
        OnFriendProfileUpdate(ids);
        break;
      default:
        break;
    }
  }
}

bool FriendshipProxy::ReadyToRead() { return IsEnabled() && GetStatus() != FriendProxyStatusNone; }

void FriendshipProxy::RequestSyncIfFailed() {
  if (GetStatus() != FriendProxyStatusFailed) return;
  // The sync starts on the "Task" queue, whichever thread reads.
  const std::string id = identifier();
  IMCoreCtx::GetInstance().GetUserImp(id)->PostTask(UserJob::Detached([id] {
    if (FriendshipProxy* proxy = ProxyOfUser(id)) proxy->SyncProxy();
  }));
}

int32_t FriendshipProxy::GetFriendList(std::vector<FriendProfile>* out) {
  if (!ReadyToRead()) return kNotReady;
  *out = profile_cache_->All();
  for (FriendProfile& p : *out) {
    const std::set<std::string> names = friend2group_cache_->Get(p.identifier);
    p.friend_groups.assign(names.begin(), names.end());
  }
  RequestSyncIfFailed();
  return 0;
}

int32_t FriendshipProxy::GetFriendsProfile(const std::vector<std::string>& identifiers,
                                           std::vector<FriendProfile>* out) {
  if (!ReadyToRead()) return kNotReady;
  *out = profile_cache_->Get(identifiers);
  if (out->size() != identifiers.size()) return kNotCached;
  RequestSyncIfFailed();
  return 0;
}

int32_t FriendshipProxy::GetFriendGroup(const std::vector<std::string>& names,
                                        std::vector<FriendGroup>* out) {
  if (!ReadyToRead()) return kNotReady;
  out->clear();
  bool ungrouped = names.empty();
  if (names.empty()) {
    *out = MakeFriendGroups(group_cache_->All());
  } else {
    std::vector<FriendGroupItem> items;
    for (const auto& name : names) {
      if (auto item = group_cache_->Find(name)) {
        items.push_back(*item);
      } else if (name.empty()) {
        ungrouped = true;
      } else {
        return kNotCached;
      }
    }
    *out = MakeFriendGroups(items);
  }
  if (ungrouped) {
    FriendGroup none;
    for (const auto& id : profile_cache_->AllIdentifiers())
      if (friend2group_cache_->Get(id).empty()) none.members.push_back(id);
    none.count = none.members.size();
    out->insert(out->begin(), std::move(none));
  }
  for (FriendGroup& g : *out) {
    for (const auto& member : g.members) {
      FriendProfile p = profile_cache_->Get(member);
      const std::set<std::string> names_of = friend2group_cache_->Get(member);
      p.friend_groups.assign(names_of.begin(), names_of.end());
      g.profiles.push_back(std::move(p));
    }
  }
  RequestSyncIfFailed();
  return 0;
}

std::shared_ptr<IFriendshipProxyListener> FriendshipProxy::Listener() {
  std::lock_guard<std::mutex> lock(mu_);
  return listener_;
}

void FriendshipProxy::FetchProfiles(
    const std::vector<std::string>& identifiers, const char* what,
    std::function<void(FriendshipProxy&, const std::vector<FriendProfile>&)> done) {
  const std::string id = identifier();
  auto* mgr =
      dynamic_cast<FriendshipManager*>(IMCoreCtx::GetInstance().GetUserImp(id)->GetFriendShipMgr());
  if (!mgr) return;
  auto* cb = new FriendshipProxyActionCallback(
      id,
      [id, done](const std::vector<FriendProfile>& profiles) {
        if (FriendshipProxy* proxy = ProxyOfUser(id)) done(*proxy, profiles);
      },
      [id, what](int32_t code, const std::string& text) {
        IMLOG(kLogInfo, "friendshipproxy %s reqFriendProfile faild: code=%d err=%s", what, code,
              text.c_str());
        if (FriendshipProxy* proxy = ProxyOfUser(id)) proxy->OnSyncFail();
      },
      nullptr);
  mgr->GetFriendProfile(identifiers, ProfileOption(), cb);
}

void FriendshipProxy::OnAddFriend(const std::vector<std::string>& identifiers) {
  IMLOG(kLogInfo, "FriendshipProxy OnAddFriend");
  std::vector<std::string> missing;
  std::vector<FriendProfile> cached;
  for (const auto& id : identifiers) {
    if (auto p = profile_cache_->Find(id)) {
      cached.push_back(*p);
    } else {
      missing.push_back(id);
    }
  }
  std::shared_ptr<IFriendshipProxyListener> listener = Listener();
  if (missing.empty()) {
    IMLOG(kLogInfo, "on addfriend: friendprofile in cache");
    if (listener) listener->OnAddFriends(cached);
    return;
  }
  if (!cached.empty()) {
    IMLOG(kLogInfo, "on addfriend: notify part friend");
    if (listener) listener->OnAddFriends(cached);
  }
  FetchProfiles(missing, "OnAddFriend",
                [](FriendshipProxy& proxy, const std::vector<FriendProfile>& profiles) {
                  IMLOG(kLogInfo, "friendshpproxy OnAddFriend reqFriendProfile succ");
                  proxy.profiles().Put(profiles);
                  for (const FriendProfile& p : profiles) {
                    for (const auto& name : p.friend_groups) {
                      FriendGroupItem group = proxy.groups().Get(name);
                      group.name = name;
                      group.friends.insert(p.identifier);
                      proxy.groups().Put(group);
                      proxy.friend_groups().AddGroup(p.identifier, name);
                    }
                  }
                  if (auto l = proxy.Listener()) l->OnAddFriends(profiles);
                });
}

void FriendshipProxy::OnDeleteFriend(const std::vector<std::string>& identifiers) {
  IMLOG(kLogInfo, "FriendshipProxy OnDeleteFriend");
  const std::string id = identifier();
  IMCoreCtx::GetInstance().GetUserImp(id)->PostTask(UserJob::Detached([id, identifiers] {
    FriendshipProxy* proxy = ProxyOfUser(id);
    if (!proxy) return;
    for (const auto& friend_id : identifiers) {
      proxy->profiles().Erase(friend_id);
      proxy->groups().RemoveMember(std::string(), friend_id);
      proxy->friend_groups().Erase(friend_id);
    }
    if (auto l = proxy->Listener()) l->OnDelFriends(identifiers);
  }));
}

void FriendshipProxy::OnAddFriendReq(const std::vector<FriendReqEntry>& reqs) {
  IMLOG(kLogInfo, "FriendshipProxy OnAddFriendReqs");
  if (auto l = Listener()) l->OnAddFriendReqs(reqs);
}

void FriendshipProxy::OnFriendProfileUpdate(const std::vector<std::string>& identifiers) {
  IMLOG(kLogInfo, "FriendshipProxy OnFriendProfileUpdate");
  std::vector<std::string> rest = identifiers;
  auto self = std::find(rest.begin(), rest.end(), identifier());
  if (self != rest.end()) rest.erase(self);
  FetchProfiles(rest, "OnFriendProfileUpdate",
                [](FriendshipProxy& proxy, const std::vector<FriendProfile>& profiles) {
                  IMLOG(kLogInfo, "friendshpproxy OnFriendProfileUpdate reqFriendProfile succ");
                  proxy.profiles().Put(profiles);
                  if (auto l = proxy.Listener()) l->OnFriendProfileUpdate(profiles);
                });
}

int FriendProxyInitTask::run() {
  switch (resume_point_) {
    case 0: {
      IFriendshipProxy* proxy =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy();
      if (!proxy || !proxy->IsEnabled()) return Finish();
      // Both closures run on the "Task" queue, as this body does; the resumption marks the task
      // done and runs its tree again from the root.
      Task* self = this;
      auto* cb = new FriendshipProxyCallback(
          identifier_, [self] { Task::Resume(self); },
          [this](int32_t code, const std::string& text) {
            error_code_ = code;
            error_message_ = text;
            Task::Resume(this);
          },
          nullptr);
      resume_point_ = kInitPoint;
      proxy->Init(identifier_, cb);
      [[fallthrough]];
    }
    case kInitPoint:
      if (!done_) return kRunSuspended;
      return Finish();
  }
  return kRunSuspended;
}

int FriendProxySyncTask::run() {
  IFriendshipProxy* proxy = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipPrxy();
  if (auto* cache = dynamic_cast<FriendshipProxy*>(proxy)) {
    if (cache->IsEnabled() && cache->GetStatus() != FriendProxyStatusSyncing) cache->SyncProxy();
  }
  return Finish();
}

}  // namespace imcore
