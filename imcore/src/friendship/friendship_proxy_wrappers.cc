// The friend cache's result wrappers: each applies a request's outcome to the cache's maps on
// the user's "Task" queue (only while the cache is synced) before the application hears of it.
#include <algorithm>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/friendship/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"

namespace imcore {

namespace {

// Closures keep only the user's identifier and look the cache up when they run, so no wrapper
// holds a pointer to it between request and reply. The cast gives null when the user's proxy is
// not a FriendshipProxy; the sync status is not looked at here.
FriendshipProxy* WrappedProxy(const std::string& identifier) {
  return dynamic_cast<FriendshipProxy*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipPrxy());
}

// The cache of `identifier`'s user while it is synced; null otherwise (or when the user is gone).
FriendshipProxy* SyncedProxy(const std::string& identifier) {
  FriendshipProxy* proxy = WrappedProxy(identifier);
  if (!proxy || proxy->GetStatus() != FriendProxyStatusSynced) return nullptr;
  return proxy;
}

// A failed request leaves the maps as they were: this continuation only logs, and `Complete` then
// passes the code and text to the application. `what` is kept as a bare pointer, so it must
// outlive the callback; the names given here are string literals.
FriendshipProxyActionCallback::OnFail WrapperFailLog(const char* what) {
  return [what](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "friendshipproxy %s faild: code=%d err=%s", what, code, text.c_str());
  };
}

// Removes a friend from all three maps.
void ForgetFriend(FriendshipProxy& proxy, const std::string& identifier) {
  proxy.profiles().Erase(identifier);
  proxy.groups().RemoveMember(std::string(), identifier);
  proxy.friend_groups().Erase(identifier);
}

}  // namespace

// Works from the results in the reply, not from the requested list, so a partly successful
// deletion is applied friend by friend: with results a=0 and b=5, a leaves the maps and b stays.
IFriendshipActionCallback* FriendshipProxy::GetDelFriendCB(int32_t,
                                                           const std::vector<FriendProfile>&,
                                                           IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id](const std::vector<FriendProfile>& results) {
        // Looked up when the reply arrives, since the status may have changed after the wrapper
        // was made. Returning early skips only the cache change; `Complete` still posts `Done` to
        // the application.
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        for (const FriendProfile& r : results) {
          IMLOG(kLogInfo, "friendshipproxy delFriend succ: id=%s status=%d", r.identifier.c_str(),
                static_cast<int>(r.result_code));
          if (r.result_code == 0) ForgetFriend(*proxy, r.identifier);
        }
      },
      WrapperFailLog("delFriend"), app);
}

IFriendshipActionCallback* FriendshipProxy::GetAddBlackList(const std::vector<std::string>&,
                                                            IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy AddBlackList succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        // An accepted user leaves the cache just as a deleted friend does. For one without a
        // cached profile the group maps are not touched either.
        for (const FriendProfile& r : results)
          if (r.result_code == 0 && proxy->profiles().Contains(r.identifier))
            ForgetFriend(*proxy, r.identifier);
      },
      WrapperFailLog("AddBlackList"), app);
}

// Can take two requests: the response itself, then a profile fetch for the people responded to. On
// success the application gets the results of the first request, not the fetched profiles, and
// when there is a fetch it hears nothing until that has ended.
IFriendshipActionCallback* FriendshipProxy::GetDoResponseCB(
    const std::vector<FriendProfile>& responses, IFriendshipActionCallback* app) {
  const std::string id = identifier();
  // The application is answered from these continuations, once, after the cache changed; or,
  // when a continuation's "Task"-queue job is refused or dropped at logout, by its drop answer.
  auto answer_done = [app](const std::vector<FriendProfile>& results) {
    if (app) PostFriendshipAnswer([app, results] { app->Done(results); });
  };
  std::function<void()> not_login;
  if (app) not_login = [app] { app->Fail(err::kNotLogin, err::kNotLoginText); };
  // Passing a function rather than `app` picks the constructor that leaves `app_` null. With `app`
  // here the application would be answered twice, once by `Complete` and once by these
  // continuations.
  return new FriendshipProxyActionCallback(
      id,
      [id, responses, app, answer_done](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy doResponse succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        auto* mgr = dynamic_cast<FriendshipManager*>(
            IMCoreCtx::GetInstance().GetUserImp(id)->GetFriendShipMgr());
        // Without a synced cache there is nothing to refresh, and without a manager there is no
        // way to fetch, so the results are handed on at once and no second request is made.
        if (!proxy || !mgr) {
          answer_done(results);
          return;
        }
        std::vector<std::string> ids;
        for (const auto& r : responses) ids.push_back(r.identifier);
        // Needs a drop answer of its own, because the outer callback's job is already running and
        // its `not_login` can no longer fire. GetFriendProfile takes this callback over; the one
        // answer it gives is also what gets the object deleted.
        auto* fetch = new FriendshipProxyActionCallback(
            id,
            [id, responses, results, answer_done](const std::vector<FriendProfile>& profiles) {
              if (FriendshipProxy* p = WrappedProxy(id)) {
                p->profiles().Put(profiles);
                for (const FriendProfile& f : profiles) {
                  // The first response with the same identifier decides. With another action, or
                  // no match, the two group maps are left alone for this friend.
                  auto it = std::find_if(
                      responses.begin(), responses.end(),
                      [&](const FriendProfile& r) { return r.identifier == f.identifier; });
                  if (it == responses.end() || it->result_text != "Response_Action_AgreeAndAdd")
                    continue;
                  for (const auto& group : f.friend_groups) {
                    IMLOG(kLogInfo, "friendproxy add friend and group in response : id=%s group=%s",
                          f.identifier.c_str(), group.c_str());
                    // Membership is held twice, by friend and by group, so both sides change
                    // together: a friend fetched with groups x and y makes four updates.
                    p->friend_groups().AddGroup(f.identifier, group);
                    p->groups().AddMember(group, f.identifier);
                  }
                }
              }
              answer_done(results);
            },
            [results, answer_done](int32_t code, const std::string& text) {
              IMLOG(kLogInfo, "friendshipproxy addFriend and getFriend faild: code=%d err=%s", code,
                    text.c_str());
              answer_done(results);  // the response itself succeeded
            },
            // Dropped: the response itself succeeded, the cache is left as it was.
            app ? std::function<void()>([app, results] { app->Done(results); }) : nullptr);
        mgr->GetFriendProfile(ids, proxy->ProfileOption(), fetch);
      },
      [app](int32_t code, const std::string& text) {
        IMLOG(kLogInfo, "friendshipproxy doResponse faild: code=%d err=%s", code, text.c_str());
        // `Complete` has no application callback in this wrapper, so the failure has to be posted
        // from here.
        if (app) PostFriendshipAnswer([app, code, text] { app->Fail(code, text); });
      },
      std::move(not_login));
}

// The new values come from the request and the verdicts from the reply. Edited copies of the
// cached profiles are therefore prepared first, and only those with a result code of 0 are stored.
IFriendshipActionCallback* FriendshipProxy::GetSetSnsProfileCB(
    const std::vector<SNSProfileItem>& items, IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id, items](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy SetSnsProfile succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        std::map<std::string, FriendProfile> pending;
        for (const SNSProfileItem& item : items) {
          // Someone without a cached profile gets no copy, so a successful result for that
          // identifier finds nothing in `pending` and adds no one to the cache.
          if (!proxy->profiles().Contains(item.identifier)) continue;
          IMLOG(kLogInfo, "user is friend: %s", item.identifier.c_str());
          FriendProfile copy = proxy->profiles().Get(item.identifier);
          for (const auto& [tag, value] : item.values) {
            IMLOG(kLogInfo, "friendproxy to update sns profile: id=%s key=%s",
                  item.identifier.c_str(), tag.c_str());
            // Of the tags in `values` only the remark reaches the cached profile; the others are
            // just logged.
            if (tag == kTagSNSIMRemark) copy.remark = value;
          }
          for (const auto& [tag, value] : item.custom_values) {
            IMLOG(kLogInfo, "friendproxy to update sns profile: id=%s key=%s",
                  item.identifier.c_str(), tag.c_str());
            if (IsCustomKey(tag)) copy.custom_info[tag] = value;
          }
          pending.emplace(item.identifier, std::move(copy));  // the first item counts
        }
        std::vector<FriendProfile> changed;
        for (const FriendProfile& r : results) {
          if (r.result_code != 0) continue;
          auto it = pending.find(r.identifier);
          if (it == pending.end()) continue;
          IMLOG(kLogInfo, "friendproxy update sns id=%s", r.identifier.c_str());
          changed.push_back(it->second);
        }
        proxy->profiles().Put(changed);
      },
      WrapperFailLog("SetSnsProfile"), app);
}

// Each accepted friend joins each named group: names x and y with accepted friends a and b give
// two groups of two members. The groups are filled in memory and stored last, so they enter the
// map complete; if no friend was accepted they are still stored, empty.
IFriendshipActionCallback* FriendshipProxy::GetCreateFriendGroupCB(
    const std::vector<std::string>& names, const std::vector<std::string>&,
    IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id, names](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy CreateFriendGroup succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        std::vector<FriendGroupItem> items;
        for (const auto& n : names) items.push_back({n, {}});
        for (const FriendProfile& r : results) {
          if (r.result_code != 0) continue;
          for (auto& item : items) {
            IMLOG(kLogInfo, "friendproxy create group add friend: id=%s group=%s",
                  r.identifier.c_str(), item.name.c_str());
            item.friends.insert(r.identifier);
            proxy->friend_groups().AddGroup(r.identifier, item.name);
          }
        }
        for (const auto& item : items) {
          IMLOG(kLogInfo, "friendproxy create group: %s", item.name.c_str());
          proxy->groups().Put(item);
        }
      },
      WrapperFailLog("CreateFriendGroup"), app);
}

// This answer carries no results per group, so success is taken to cover all of `names`.
IFriendshipCallback* FriendshipProxy::GetDeleteFriendGroup(const std::vector<std::string>& names,
                                                           IFriendshipCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyCallback(
      id,
      [id, names] {
        IMLOG(kLogInfo, "friendshpproxy DeleteFriendGroup succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        proxy->groups().Erase(names);
        for (const auto& n : names) {
          IMLOG(kLogInfo, "friendproxy del friendgroup : %s", n.c_str());
          proxy->friend_groups().RemoveGroup(std::string(), n);
        }
      },
      WrapperFailLog("DeleteFriendGroup"), app);
}

namespace {

// The cache after friends joined (`add`) or left group `name`: each accepted one changes on both
// sides of the membership; a group the cache does not know means the cache is out of date.
IFriendshipActionCallback* GroupMembersChangeCB(const std::string& id, const std::string& name,
                                                bool add, const char* op,
                                                IFriendshipActionCallback* app) {
  // One body serves both directions, told apart by `add`. `op` is captured as a bare pointer and
  // must stay valid until the reply; both callers pass literals.
  return new FriendshipProxyActionCallback(
      id,
      [id, name, add, op](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy %s succ", op);
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        if (!proxy->groups().Contains(name)) {
          // Reached before any record is applied, so neither side of the membership changes. The
          // application still gets `Done`, because the request itself succeeded.
          proxy->OnSyncFail();
          return;
        }
        for (const FriendProfile& r : results) {
          if (r.result_code != 0) continue;
          if (add) {
            IMLOG(kLogDebug, "add friend to friendgroup: id=%s groupname=%s",
                  r.identifier.c_str(), name.c_str());
            proxy->groups().AddMember(name, r.identifier);
            proxy->friend_groups().AddGroup(r.identifier, name);
          } else {
            IMLOG(kLogInfo, "friendproxy del friend from frdgrp : id=%s group=%s",
                  r.identifier.c_str(), name.c_str());
            proxy->groups().RemoveMember(name, r.identifier);
            proxy->friend_groups().RemoveGroup(r.identifier, name);
          }
        }
      },
      WrapperFailLog(op), app);
}

}  // namespace

IFriendshipActionCallback* FriendshipProxy::GetAddFriend2GroupCB(const std::string& name,
                                                                 const std::vector<std::string>&,
                                                                 IFriendshipActionCallback* app) {
  return GroupMembersChangeCB(identifier(), name, true, "AddFriend2Group", app);
}

IFriendshipActionCallback* FriendshipProxy::GetDelFriendsFromGroupCB(
    const std::string& name, const std::vector<std::string>&, IFriendshipActionCallback* app) {
  return GroupMembersChangeCB(identifier(), name, false, "DelFriendsFromGroup", app);
}

// The records in the reply are not read: success moves the whole group, with the members the cache
// has for it, to the new name.
IFriendshipActionCallback* FriendshipProxy::GetModifyFriendGroupName(
    const std::string& old_name, const std::string& new_name, IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id, old_name, new_name](const std::vector<FriendProfile>&) {
        IMLOG(kLogInfo, "friendshpproxy ModifyFriendGroupName succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        // The optional holds its own item, so the member list stays usable after the old entry is
        // erased below.
        std::optional<FriendGroupItem> group = proxy->groups().Find(old_name);
        // A missing group, or one of the new name already there: the cache is out of date.
        if (!group || (new_name != old_name && proxy->groups().Contains(new_name))) {
          proxy->OnSyncFail();
          return;
        }
        // Erasing before storing matters when both names are equal: the other order would delete
        // the entry just put back.
        proxy->groups().Erase(old_name);
        group->name = new_name;
        proxy->groups().Put(*group);
        for (const auto& member : group->friends) {
          IMLOG(kLogInfo, "friendproxy modify groupname update cache: id=%s group=%s",
                member.c_str(), new_name.c_str());
          proxy->friend_groups().AddGroup(member, new_name);
          // Renaming x to y adds y and removes x for each member. With equal names the removal
          // would take away the group the member is still in, so it is skipped.
          if (new_name != old_name) proxy->friend_groups().RemoveGroup(member, old_name);
        }
      },
      WrapperFailLog("ModifyFriendGroupName"), app);
}

IFriendshipActionCallback* FriendshipProxy::GetMove2FriendGroup(const std::string& source,
                                                                const std::string& destination,
                                                                const std::vector<std::string>&,
                                                                IFriendshipActionCallback* app) {
  const std::string id = identifier();
  return new FriendshipProxyActionCallback(
      id,
      [id, source, destination](const std::vector<FriendProfile>& results) {
        IMLOG(kLogInfo, "friendshpproxy Move2FriendGroup succ");
        FriendshipProxy* proxy = SyncedProxy(id);
        if (!proxy) return;
        // Both groups must be known before a record is applied; otherwise a move could be entered
        // on one side and have no group on the other.
        if (!proxy->groups().Contains(source) || !proxy->groups().Contains(destination)) {
          proxy->OnSyncFail();
          return;
        }
        for (const FriendProfile& r : results) {
          if (r.result_code != 0) continue;
          // One record changes one group only, the destination for an add and the source for a
          // delete. A full move of a friend therefore takes two records; after the add alone the
          // friend is in both groups. A record with any other text changes nothing, even when its
          // code is 0.
          if (r.result_text == "Update_Type_Add") {
            IMLOG(kLogInfo, "friendproxy movefriend2group add : id=%s group=%s",
                  r.identifier.c_str(), destination.c_str());
            proxy->groups().AddMember(destination, r.identifier);
            proxy->friend_groups().AddGroup(r.identifier, destination);
          } else if (r.result_text == "Update_Type_Delete") {
            IMLOG(kLogInfo, "friendproxy movefriend2group del: id=%s group=%s",
                  r.identifier.c_str(), source.c_str());
            proxy->groups().RemoveMember(source, r.identifier);
            proxy->friend_groups().RemoveGroup(r.identifier, source);
          }
        }
      },
      WrapperFailLog("Move2FriendGroup"), app);
}

}  // namespace imcore
