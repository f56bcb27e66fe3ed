/*
 * Sends one user's group requests (join, quit, destroy, message sequences, member lists, group
 * information, search) and turns the replies into cache updates and callbacks. A request is a
 * protobuf body wrapped in a GroupCall and handed to SendGroupRequest with closures for success
 * and failure; SearchGroup starts a task instead. Results arrive through the callback, as the
 * return value is true whatever the outcome. Reply closures copy the user's identifier rather than
 * `this` and look the user's parts up again. Where a reply names users by tiny id, IdCvt converts
 * them before the records go out. Member listings carry their state from page to page in one
 * shared MemberListing.
 */
#include "imcore/src/groups/group_manager.h"

#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/groups/group_info_cmd.h"
#include "imcore/src/groups/group_manager_task.h"
#include "imcore/src/groups/group_public_info.h"
#include "imcore/src/groups/group_request.h"
#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/utils.h"
#include "proto/imcore/apply_join_group.pb.h"
#include "proto/imcore/destroy_group.pb.h"
#include "proto/imcore/get_group_info.pb.h"
#include "proto/imcore/quit_group.pb.h"

namespace imcore {

namespace {

namespace join_pb = morvane::im::im_service::apply_join_group;
namespace quit_pb = morvane::im::im_service::quit_group;
namespace destroy_pb = morvane::im::im_service::destroy_group;
namespace info_pb = morvane::im::im_service::get_group_info;

using Fail = std::function<void(int32_t, const std::string&)>;

// The result may be null, which callers check. They ask for it when the reply arrives and hold the
// shared pointer while they work, so the manager stays alive throughout the update.
std::shared_ptr<IMsgManager> MsgManagerOf(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgManager();
}

}  // namespace

void CustomInfoFromPb(const GroupCustomData& in, std::map<std::string, std::string>* out) {
  // Values already in `out` stay too, so a caller that wants the reply's values alone passes an
  // empty map.
  for (const auto& d : in) out->emplace(d.key(), d.value());  // the first value of a key stays
}

void CustomInfoToPb(const std::map<std::string, std::string>& in, GroupCustomData* out) {
  // Pairs are appended in key order; entries `out` already holds are kept.
  for (const auto& [k, v] : in) {
    auto* d = out->Add();
    d->set_key(k);
    d->set_value(v);
  }
}

// A parsed reply ends in one of three ways: a missing body or a non-zero status needs no further
// work, a long-polling key starts polling, and otherwise GetMsgSeq first fetches the group's
// sequences. All three report Done; Fail comes only from the request itself.
bool GroupManager::ApplyJoinGroup(const std::string& group_id, const std::string& msg,
                                  IGroupNotifyCallback* cb) {
  join_pb::ReqBody req;
  req.set_subcmd(1);
  req.mutable_subcmd_0x1()->set_group_id(group_id);
  req.mutable_subcmd_0x1()->set_apply_msg(msg);
  GroupCall call;
  call.cmd = kApplyJoinCmd;
  call.body = req.SerializeAsString();
  IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
  call.on_reply_log = [group_id, cmd = call.cmd](const std::string& reply) {
    IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(reply).c_str());
    IMLOG(kLogInfo, "JoinGroup|2-Send|Succ|group id=%s", group_id.c_str());
  };
  call.on_transport_log = [group_id](int32_t code, const std::string& text) {
    IMLOG(kLogError, "JoinGroup|2-Send|Fail|group id=%s, code=%d, msg=%s", group_id.c_str(), code,
          text.c_str());
  };
  const std::string owner = identifier_;
  auto on_ok = [owner, group_id, cb](const join_pb::RspBody& rsp) {
    std::shared_ptr<IMsgManager> mm = MsgManagerOf(owner);
    // Without a message manager the call below goes to the object from EmptyGroupSeqCache(), so it
    // needs no branch of its own.
    GroupSeqCache& seqs = mm ? mm->GetGroupSeqCache() : EmptyGroupSeqCache();
    // Cached sequences must go before new ones are fetched: GetMsgSeq only ever raises the read
    // sequence, so a cached 50 would survive a reply of 20.
    seqs.Remove(group_id);
    if (!rsp.has_subcmd_0x1() || rsp.subcmd_0x1().apply_status() != 0) {
      if (cb) cb->Done();
      return;
    }
    IMLOG(kLogInfo, "applyJoin group succ");
    const std::string& key = rsp.subcmd_0x1().long_polling_key();
    if (!key.empty()) {
      IMLOG(kLogInfo, "join long polling group : group=%s", group_id.c_str());
      if (mm) mm->JoinLongPollingGroup(group_id, key);
      if (cb) cb->Done();
      return;
    }
    // This temporary may be gone before the reply; GetMsgSeq's closures hold their own copies of
    // what they need.
    GroupManager(owner).GetMsgSeq(
        group_id,
        [cb] {
          IMLOG(kLogInfo, "applyJoin group, GetMsgSeq succ");
          if (cb) cb->Done();
        },
        [cb](int32_t code, const std::string& text) {
          // The join itself has gone through by now, so failing to read the sequences is logged
          // and still reported as Done.
          IMLOG(kLogError, "applyJoin group, GetMsgSeq failed code: %d|desc: %s", code,
                text.c_str());
          if (cb) cb->Done();
        });
  };
  SendGroupRequest<join_pb::RspBody>(identifier_, call, on_ok, NotifyFailOf(cb));
  return true;
}

// The session, the cached group and the long polling are removed only once the service has
// answered with success, and before `cb` hears of it. A failed request leaves them as they were.
bool GroupManager::QuitGroup(const std::string& group_id, IGroupNotifyCallback* cb) {
  quit_pb::ReqBody req;
  req.set_group_id(group_id);
  GroupCall call;
  call.cmd = kQuitCmd;
  call.body = req.SerializeAsString();
  IMLOG(kLogInfo, "quit_group|groupid: %s", group_id.c_str());
  call.on_reply_log = [group_id](const std::string&) {
    IMLOG(kLogInfo, "quit_group done|groupid: %s", group_id.c_str());
  };
  const std::string owner = identifier_;
  auto on_ok = [owner, group_id, cb](const quit_pb::RspBody&) {
    if (std::shared_ptr<IMsgManager> mm = MsgManagerOf(owner)) {
      mm->DeleteSession(kGroupSessionType, group_id, true);
      mm->RemoveGrpCache(group_id);
      // A group left keeps no long polling running.
      mm->QuitLongPollingGroup(group_id);
    }
    if (cb) cb->Done();
  };
  SendGroupRequest<quit_pb::RspBody>(identifier_, call, on_ok, NotifyFailOf(cb));
  return true;
}

// Cleans up after the reply as QuitGroup does, but makes no DeleteSession call.
bool GroupManager::DeleteGroup(const std::string& group_id, IGroupNotifyCallback* cb) {
  destroy_pb::ReqBody req;
  req.set_group_id(group_id);
  GroupCall call;
  call.cmd = kDestroyCmd;
  call.body = req.SerializeAsString();
  const std::string owner = identifier_;
  auto on_ok = [owner, group_id, cb](const destroy_pb::RspBody&) {
    if (std::shared_ptr<IMsgManager> mm = MsgManagerOf(owner)) {
      mm->QuitLongPollingGroup(group_id);
      mm->RemoveGrpCache(group_id);
    }
    if (cb) cb->Done();
  };
  SendGroupRequest<destroy_pb::RspBody>(identifier_, call, on_ok, NotifyFailOf(cb));
  return true;
}

// Reads the group's latest sequence and the user's own read sequence in one round trip, then
// brings the sequence cache and the stored values in line before `on_success` runs. A reply
// without a group counts as a failure and changes neither.
bool GroupManager::GetMsgSeq(const std::string& group_id, OnSuccess on_success,
                             OnFailure on_failure) {
  info_pb::ReqBody req;
  // Subcommand 9 goes with two bodies, 0x1 for the group and 0x8 for the user's own membership;
  // the reply is read from the same two.
  req.set_subcmd(9);
  req.mutable_subcmd_0x1()->add_group_ids(group_id);
  req.mutable_subcmd_0x1()->mutable_base_info_filter()->set_latest_msg_seq(0);
  req.mutable_subcmd_0x8()->set_group_id(group_id);
  req.mutable_subcmd_0x8()->mutable_member_info_filter()->set_read_msg_seq(0);
  GroupCall call;
  call.cmd = kGetInfoCmd;
  call.body = req.SerializeAsString();
  call.parse_text = err::kParseFromArrayText;
  call.translate = false;
  const std::string owner = identifier_;
  auto on_ok = [owner, group_id, on_success, on_failure,
                cmd = call.cmd](const info_pb::RspBody& rsp) {
    IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(rsp.SerializeAsString()).c_str());
    if (rsp.subcmd_0x1().group_infos_size() == 0) {
      // Nothing to read the latest sequence from.
      if (on_failure) on_failure(err::kNoSuccResult, err::kNoSuccResultText);
      return;
    }
    const uint32_t next = rsp.subcmd_0x1().group_infos(0).latest_msg_seq();
    const uint32_t read = rsp.subcmd_0x8().self_info().read_msg_seq();
    std::shared_ptr<IMsgManager> mm = MsgManagerOf(owner);
    GroupSeqCache& seqs = mm ? mm->GetGroupSeqCache() : EmptyGroupSeqCache();
    bool storeLatest = false;
    bool storeRead = false;
    uint32_t latest = 0;
    uint32_t readSeq = 0;
    // The closure only adjusts the pair and notes what changed. The store is written afterwards
    // from the copies `latest` and `readSeq`, which keeps store calls out of the cache's update.
    seqs.Update(group_id, [&](GroupSeqCache::Pair& p) {
      // A group without messages reports 0: there is no latest sequence to store.
      if (next != 0 && next != p.latest + 1) {
        // `next` is one past the latest sequence. With 40 cached, a `next` of 42 makes the latest
        // 41 and has it stored, while 41 equals 40 + 1 and changes nothing. This value may also go
        // down: a `next` of 10 makes it 9.
        p.latest = next - 1;
        storeLatest = true;
      }
      // The read position only moves forward: a reply of 20 against a cached 25 is ignored, so an
      // outdated answer cannot move it back.
      if (p.read < read) {
        p.read = read;
        storeRead = true;
      }
      latest = p.latest;
      readSeq = p.read;
    });
    if (mm && storeLatest) mm->StoreGroupMsgLatestSeq(group_id, latest);
    if (mm && storeRead) mm->StoreGroupMsgReadedSeq(group_id, readSeq);
    IMLOG(kLogDebug, "update group seq: %s|svrseq: %u|readseq: %u", group_id.c_str(),
          next == 0 ? 0u : next - 1, read);
    if (on_success) on_success();
  };
  SendGroupRequest<info_pb::RspBody>(identifier_, call, on_ok, on_failure);
  return true;
}

// ---- member lists ----

namespace {

// These masks cap what a listing asks for. The default member flags 0xFFFFFFFF cut with this one
// leave 0x39: join time, role, silent time and name card. The page mask, 0x3D, adds the read
// sequence. Neither lets 0x2, the message flag, through.
constexpr uint64_t kListMemberBits = 0x1 | 0x8 | 0x10 | 0x20;
constexpr uint64_t kPageMemberBits = 0x1 | 0x4 | 0x8 | 0x10 | 0x20;

// One member listing in flight: its filter, cursor, what was collected and who gets it.
struct MemberListing {
  // kFull and kOption follow the service's cursor until it is 0 and then hand over the members of
  // all pages at once. kPage answers after one page and leaves the cursor to its caller.
  enum class Kind { kFull, kPage, kOption };
  Kind kind = Kind::kFull;
  std::string owner;
  std::string group_id;
  uint64_t flags = 0;
  uint64_t honoured = 0;
  std::vector<std::string> tags;
  bool tag_values = true;  // an empty value field with each tag
  GroupMemRoleFilter roles = 0;
  // Off only for the first request of a kOption listing, which leaves the cursor field out; it is
  // switched on for the pages after it.
  bool send_cursor = true;
  uint64_t next = 0;
  std::set<uint64_t> cursors;  // the cursors already asked for
  size_t pages = 0;
  std::vector<MemberInfo> members;
  // The kind decides which callback is used: `cb2` for kPage, `cb` for the other two. If that one
  // is null, the outcome is dropped.
  IGroupMemberCallback* cb = nullptr;
  IGroupMemberCallbackV2* cb2 = nullptr;

  void Fail(int32_t code, const std::string& text) const {
    if (cb) cb->Fail(code, text);
    if (cb2) cb2->Fail(code, text);
  }
};

using ListingPtr = std::shared_ptr<MemberListing>;

void SendMemberPage(ListingPtr l);

// The page's members (tiny ids converted) are appended; then the listing ends or goes on.
void OnMemberPage(ListingPtr l, const info_pb::RspBody& rsp) {
  const auto& page = rsp.subcmd_0x2();
  const uint64_t next = page.next_seq();
  // This is a closure because it runs from two places: at once for a page without members, or
  // after the id conversion has answered.
  auto finish = [l, next] {
    if (l->kind == MemberListing::Kind::kPage) {
      if (l->cb2) l->cb2->Done(next, l->members);
      return;
    }
    if (next != 0) {
      if (l->kind == MemberListing::Kind::kFull)
        IMLOG(kLogDebug, "member list continue: group=%s next=%llu", l->group_id.c_str(),
              static_cast<unsigned long long>(next));
      // This check keeps a listing from running forever. If cursors 0 and 7 were sent and the
      // reply names 7 again, the listing fails here, as it does once `kMaxMemberPages` requests
      // have gone out. The members collected so far are dropped, so the caller never takes a
      // partial list for a full one.
      if (l->cursors.count(next) || l->pages >= kMaxMemberPages) {
        IMLOG(kLogError, "member list cursor repeats or never ends: group=%s next=%llu",
              l->group_id.c_str(), static_cast<unsigned long long>(next));
        l->members.clear();
        l->Fail(err::kParseRsp, err::kParseResponseText);
        return;
      }
      l->next = next;
      l->send_cursor = true;
      SendMemberPage(l);
      return;
    }
    IMLOG(kLogDebug, "member list finish: group=%s next=%llu", l->group_id.c_str(),
          static_cast<unsigned long long>(next));
    if (l->cb) l->cb->Done(std::move(l->members));
  };
  std::list<uint64_t> ids;
  for (const auto& m : page.members()) ids.push_back(m.tiny_id());
  // An empty page may still carry a cursor, so the listing goes on through `finish` instead of
  // ending here. There is nothing to convert.
  if (ids.empty()) {
    finish();
    return;
  }
  // The page's items stay with the closure until the conversion answers.
  auto items = std::make_shared<std::vector<group_info_pb::GroupMemberInfo>>(page.members().begin(),
                                                                             page.members().end());
  auto on_succ = [l, items, finish](const std::list<VixUser>& users) {
    std::map<uint64_t, std::string> names;
    for (const auto& u : users) names.emplace(u.tinyid, u.identifier);
    // Walking the items rather than the converted users keeps the service's order. An item whose
    // tiny id has no identifier is left out without failing the listing, so the result can hold
    // fewer members than the pages did.
    for (const auto& item : *items) {
      auto it = names.find(item.tiny_id());
      if (it == names.end() || it->second.empty()) {
        if (l->kind == MemberListing::Kind::kOption) IMLOG(kLogError, "Empty user!");
        continue;
      }
      l->members.push_back(MemberFromItem(item, it->second, false));
    }
    finish();
  };
  // A failed conversion gives up the whole listing, including the pages already collected.
  auto on_fail = [l](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "TinyIdToUserId failed: %d", code);
    l->members.clear();
    l->Fail(code, text);
  };
  IdCvt* cvt = IMCoreCtx::GetInstance().GetUserImp(l->owner)->GetIdCvt();
  if (!cvt) {
    on_fail(err::kNotLogin, err::kNotLoginText);
    return;
  }
  cvt->TinyIdToUserId(ids, on_succ, on_fail);
}

// Sends one request whose reply goes to OnMemberPage, which calls back here for the next page. The
// reply closures share the listing, and that is what keeps it alive between pages.
void SendMemberPage(ListingPtr l) {
  info_pb::ReqBody req;
  req.set_subcmd(2);
  auto* sub = req.mutable_subcmd_0x2();
  sub->set_group_id(l->group_id);
  auto* filter = sub->mutable_member_info_filter();
  if (l->send_cursor) filter->set_tiny_id(l->next);
  // No tags are passed here, because BuildMemberFilter would give each an empty value; the loop
  // below lets `tag_values` decide that.
  BuildMemberFilter(l->flags, l->honoured, {}, filter);
  for (const auto& t : l->tags) {
    auto* d = filter->add_custom_data();
    d->set_key(t);
    if (l->tag_values) d->set_value("");
  }
  BuildRoleFilter(l->roles, sub);
  // The cursor is noted before the request goes out, so the reply to it can already be checked
  // against it. A request without a cursor notes nothing but still counts as a page.
  if (l->send_cursor) l->cursors.insert(l->next);
  ++l->pages;
  IMLOG(kLogDebug, "get member list: group=%s next=%llu", l->group_id.c_str(),
        static_cast<unsigned long long>(l->send_cursor ? l->next : 0));
  GroupCall call;
  call.cmd = GroupManager::kGetInfoCmd;
  call.body = req.SerializeAsString();
  call.parse_text = err::kParseResponseText;
  if (l->kind == MemberListing::Kind::kOption && l->pages == 1)
    IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
  if (l->kind != MemberListing::Kind::kPage) {
    call.on_reply_log = [cmd = call.cmd](const std::string& reply) {
      IMLOG(kLogInfo, "ApiCall(%s) done.", cmd.c_str());
      IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(reply).c_str());
    };
  }
  SendGroupRequest<info_pb::RspBody>(
      l->owner, call, [l](const info_pb::RspBody& rsp) { OnMemberPage(l, rsp); },
      [l](int32_t code, const std::string& text) {
        l->members.clear();
        l->Fail(code, text);
      });
}

}  // namespace

bool GetGroupMemberListImpl(const std::string& identifier, const std::string& group_id,
                            uint64_t next, std::vector<MemberInfo> members,
                            IGroupMemberCallback* cb) {
  // `next` and `members` allow a listing to be resumed: it starts at that cursor and appends to
  // the members given. The fields and custom keys come from the joined-group cache's settings, or
  // the defaults without a cache.
  auto l = std::make_shared<MemberListing>();
  const GetGroupMemInfoOption settings = MemberSettingsOf(identifier, group_id, {});
  l->kind = MemberListing::Kind::kFull;
  l->owner = identifier;
  l->group_id = group_id;
  l->flags = settings.flags;
  l->honoured = kListMemberBits;
  l->tags = settings.custom_keys;
  l->next = next;
  l->members = std::move(members);
  l->cb = cb;
  SendMemberPage(std::move(l));
  return true;
}

// Starts at cursor 0 with nothing collected; `cb` hears once, after the last page or at the first
// failure.
bool GroupManager::GetGroupMembers(const std::string& group_id, IGroupMemberCallback* cb) {
  return GetGroupMemberListImpl(identifier_, group_id, 0, {}, cb);
}

bool GroupManager::GetGroupMembersV2(const std::string& group_id, uint64_t flags,
                                     const std::vector<std::string>& custom_tags, uint64_t next,
                                     IGroupMemberCallbackV2* cb) {
  return GetGroupMembersByFilter(group_id, flags, 0, custom_tags, next, cb);
}

bool GroupManager::GetGroupMembersByFilter(const std::string& group_id, uint64_t flags,
                                           GroupMemRoleFilter role_filter,
                                           const std::vector<std::string>& custom_tags,
                                           uint64_t next, IGroupMemberCallbackV2* cb) {
  // Fetches a single page. `next` is the cursor to start from, and `cb` receives the one to pass
  // in the following call, 0 when there are no more pages.
  auto l = std::make_shared<MemberListing>();
  l->kind = MemberListing::Kind::kPage;
  l->owner = identifier_;
  l->group_id = group_id;
  l->flags = flags;
  l->honoured = kPageMemberBits;
  l->tags = custom_tags;
  // The tags go out as keys alone, without the empty value that the other two kinds send.
  l->tag_values = false;
  l->roles = role_filter;
  l->next = next;
  l->cb2 = cb;
  SendMemberPage(std::move(l));
  return true;
}

bool GroupManager::GetGroupMembersInfo(const GetGroupMemInfoOption& option,
                                       IGroupMemberCallback* cb) {
  // Collects every page before `cb` hears of it, unlike the page query, and takes the flags, keys
  // and roles from the option rather than from the cache's settings.
  auto l = std::make_shared<MemberListing>();
  l->kind = MemberListing::Kind::kOption;
  l->owner = identifier_;
  l->group_id = option.group_id;
  l->flags = option.flags;
  l->honoured = kListMemberBits;
  l->tags = option.custom_keys;
  l->roles = option.role_filter;
  l->send_cursor = false;
  l->cb = cb;
  SendMemberPage(std::move(l));
  return true;
}

// ---- group information ----

bool GroupManager::GetGroupBaseInfo(const GetGroupBaseInfoOption& option,
                                    IGroupInfoListCallback* cb) {
  // Works in two steps: the reply's items become records, then the owners' tiny ids are converted
  // in one call and the identifiers filled in before `cb` gets the list.
  info_pb::ReqBody req;
  req.set_subcmd(1);
  auto* sub = req.mutable_subcmd_0x1();
  for (const auto& id : option.group_ids) sub->add_group_ids(id);
  BuildGroupFilter(option.flags, option.custom_info, sub->mutable_base_info_filter());
  GroupCall call;
  call.cmd = kGetInfoCmd;
  call.body = req.SerializeAsString();
  call.parse_text = err::kParseResponseText;
  IMLOG(kLogDebug, "cmd: %s|req: %s", call.cmd.c_str(), ToHexString(call.body).c_str());
  call.on_reply_log = [cmd = call.cmd](const std::string& reply) {
    IMLOG(kLogInfo, "ApiCall(%s) done.", cmd.c_str());
    IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(reply).c_str());
  };
  // Decides what a refused group means. Of three groups asked for, one refused is logged and
  // skipped, leaving two records; if all three are refused, the call fails with kNoSuccResult. A
  // group asked for alone passes its own error code and text to `cb`.
  const bool batch = option.group_ids.size() > 1;
  // The user is looked up again at the reply: a manager may be gone by then.
  const std::string owner = identifier_;
  auto on_ok = [owner, batch, cb](const info_pb::RspBody& rsp) {
    auto records = std::make_shared<std::vector<GroupDetailInfo>>();
    std::list<uint64_t> owners;
    for (const auto& item : rsp.subcmd_0x1().group_infos()) {
      if (item.uint32_err_code() != 0) {
        IMLOG(kLogError, "ApiCall(%s) resp item uint32_err_code failed: %d, %s", kGetInfoCmd,
              static_cast<int>(item.uint32_err_code()), item.error_message().c_str());
        if (batch) continue;
        if (cb) cb->Fail(static_cast<int32_t>(item.uint32_err_code()), item.error_message());
        return;
      }
      records->push_back(DetailFromItem(item));
      owners.push_back(item.owner_tiny_id());
    }
    if (records->empty()) {
      if (cb) cb->Fail(err::kNoSuccResult, err::kNoSuccResultText);
      return;
    }
    auto on_succ = [records, cb](const std::list<VixUser>& users) {
      std::map<uint64_t, std::string> names;
      for (const auto& u : users) names.emplace(u.tinyid, u.identifier);
      // Several groups may share an owner, so the lookup goes from record to name. An owner the
      // conversion did not return leaves `owner` empty.
      for (auto& r : *records) {
        auto it = names.find(r.owner_tiny_id);
        if (it != names.end()) r.owner = it->second;
      }
      if (cb) cb->Done(*records);
    };
    // The owner's identifier is an extra, so a failed conversion, or having no converter, still
    // delivers the records; their `owner` is empty but the tiny id is kept.
    auto on_fail = [records, cb](int32_t code, const std::string&) {
      IMLOG(kLogInfo, "TinyIdToUserId failed: %d", code);
      if (cb) cb->Done(*records);
    };
    IdCvt* cvt = IMCoreCtx::GetInstance().GetUserImp(owner)->GetIdCvt();
    if (!cvt) {
      on_fail(err::kNotLogin, err::kNotLoginText);
      return;
    }
    cvt->TinyIdToUserId(owners, on_succ, on_fail);
  };
  // Without a callback the function stays empty, so no closure is made that would call through a
  // null pointer.
  Fail on_fail;
  if (cb) on_fail = [cb](int32_t code, const std::string& text) { cb->Fail(code, text); };
  SendGroupRequest<info_pb::RspBody>(identifier_, call, on_ok, on_fail);
  return true;
}

// ---- public information ----

bool GroupManager::GetGroupPublicInfoV2(const std::vector<std::string>& group_ids, uint64_t flags,
                                        const std::vector<std::string>& custom_keys,
                                        IGroupInfoListCallback* cb) {
  group_public_pb::ReqBody req;
  req.set_subcmd(1);
  auto* sub = req.mutable_subcmd_0x1();
  for (const auto& id : group_ids) sub->add_group_ids(id);
  BuildPublicFilter(flags, custom_keys, false, sub->mutable_filter());
  GroupCall call;
  call.cmd = kGroupPublicInfoCmd;
  call.body = req.SerializeAsString();
  call.parse_text = err::kParseResponseText;
  // The user is looked up again at the reply: a manager may be gone by then.
  const std::string owner = identifier_;
  auto on_ok = [owner, cb](const group_public_pb::RspBody& rsp) {
    std::list<uint64_t> ids;
    for (const auto& hit : rsp.subcmd_0x1().group_infos()) {
      // One refused group fails the whole call, even among several, where GetGroupBaseInfo would
      // skip it. The loop ends at the first one, so `cb` is called just once.
      if (hit.result().code() != 0) {
        IMLOG(kLogError, "ApiCall(%s) resp item uint32_err_code failed: %d, msg=%s",
              kGroupPublicInfoCmd, static_cast<int>(hit.result().code()),
              hit.result().error_message().c_str());
        if (cb) cb->Fail(static_cast<int32_t>(hit.result().code()), hit.result().error_message());
        return;
      }
      // A hit can refer to several users. Their ids are gathered over all hits so that one
      // conversion serves the whole reply.
      std::vector<uint64_t> refs;
      PublicHitTinyIds(hit, &refs);
      ids.insert(ids.end(), refs.begin(), refs.end());
    }
    if (rsp.subcmd_0x1().group_infos_size() == 0) {
      if (cb) cb->Fail(err::kNoSuccResult, err::kNoSuccResultText);
      return;
    }
    // Records can be built only after the conversion, because DetailFromPublicHit needs the users
    // found. The reply is copied so that the closure does not depend on `rsp` still existing by
    // then.
    auto reply = std::make_shared<group_public_pb::RspBody>(rsp);
    auto on_succ = [owner, reply, cb](const std::list<VixUser>& found) {
      std::map<uint64_t, VixUser> users;
      for (const auto& u : found) users.emplace(u.tinyid, u);
      std::vector<GroupDetailInfo> records;
      for (const auto& hit : reply->subcmd_0x1().group_infos())
        records.push_back(DetailFromPublicHit(owner, hit, users));
      if (cb) cb->Done(records);
    };
    // Unlike in GetGroupBaseInfo, a failed conversion fails the call and no records are delivered.
    auto on_fail = [cb](int32_t code, const std::string& text) {
      IMLOG(kLogInfo, "TinyIdToUserId failed: %d", code);
      if (cb) cb->Fail(code, text);
    };
    IdCvt* cvt = IMCoreCtx::GetInstance().GetUserImp(owner)->GetIdCvt();
    if (!cvt) {
      on_fail(err::kNotLogin, err::kNotLoginText);
      return;
    }
    cvt->TinyIdToUserId(ids, on_succ, on_fail);
  };
  Fail on_fail;
  if (cb) on_fail = [cb](int32_t code, const std::string& text) { cb->Fail(code, text); };
  SendGroupRequest<group_public_pb::RspBody>(identifier_, call, on_ok, on_fail);
  return true;
}

bool GroupManager::GetGroupPublicInfo(const std::vector<std::string>& group_ids,
                                      IGroupInfoListCallback* cb) {
  // The defaults stand when the user has no joined-group cache: every group flag but 0x8000, and
  // no custom keys. The settings of an existing cache are taken even while it is switched off.
  GroupAssistantSettings settings;
  if (GroupAssistant* ga = GroupAssistantOf(identifier_)) settings = ga->GetSettings();
  return GetGroupPublicInfoV2(group_ids, settings.group_flags, settings.group_custom, cb);
}

bool GroupManager::SearchGroup(const std::string& text, uint64_t flags,
                               const std::vector<std::string>& custom_keys, int32_t page_index,
                               int32_t page_size, IGroupInfoListCallbackV2* cb) {
  // Every input must be in place before work() starts the task. After that call the pointer is
  // neither used nor deleted here.
  auto* t = new SearchGroupByNameContentTask(identifier_);
  t->search_text = text;
  t->flags = flags;
  t->custom_keys = custom_keys;
  t->page_index = page_index;
  t->page_size = page_size;
  t->set_callback(cb);
  t->work();
  return true;
}

}  // namespace imcore
