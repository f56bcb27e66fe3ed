/*
 * Translates five friend operations (check, delete, add, response and user search) into protobuf
 * request bodies and turns the replies into FriendProfile records. `BuildRequest` writes the
 * user's own id and the ids in `sent`; `ReadReply` first lets ReadFriendDisplayReply parse the
 * body and then appends one record to `results` for each entry in the reply. Replies name people
 * by tiny id, so IdentifierOf supplies the identifier of each record. Delete and add also bring
 * the friendship manager's cached friends up to date while reading; the other tasks leave them
 * alone.
 */
#include "imcore/src/friendship/friendship_relation_task.h"

#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/profile_search_by_user_id.pb.h"
#include "proto/imcore/sns_friend_add.pb.h"
#include "proto/imcore/sns_friend_check.pb.h"
#include "proto/imcore/sns_friend_delete.pb.h"
#include "proto/imcore/sns_friend_response.pb.h"

namespace imcore {

namespace check_pb = Morvane::Cirrel::Sns::FriendCheck;
namespace frd_del_pb = Morvane::Cirrel::Sns::FriendDelete;
namespace frd_add_pb = Morvane::Cirrel::Sns::FriendAdd;
namespace frd_rsp_pb = Morvane::Cirrel::Sns::FriendResponse;

namespace {

// Results of the add, delete and response replies (one layout); `on_ok` sees each record whose
// result code is 0 before it is appended.
template <class Rsp, class OnOk>
bool ReadFriendResults(const char* cmd, const std::string& body, int32_t* code, std::string* text,
                       std::vector<FriendProfile>* out, OnOk on_ok) {
  Rsp rsp;
  if (!ReadFriendDisplayReply(cmd, body, &rsp, code, text)) return false;
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    // `on_ok` runs for each record whatever its result code, because its return value becomes the
    // identifier. A caller that wants to act on success alone has to test `p.result_code` itself,
    // as AddFriendTask does.
    p.identifier = on_ok(item.tiny_id(), p);
    out->push_back(std::move(p));
  }
  return true;
}

// Null when the user's manager is not a FriendshipManager; the callers then skip the cache update
// and still collect the results.
FriendshipManager* UserFriendshipManager(const std::string& identifier) {
  return dynamic_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipMgr());
}

}  // namespace

bool CheckFriendTask::BuildRequest(uint64_t own,
                                   const std::vector<std::pair<size_t, uint64_t>>& sent,
                                   std::string* body) {
  check_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& s : sent) req.add_tiny_ids(s.second);
  req.set_check_type(check_type);
  return req.SerializeToString(body);
}

bool CheckFriendTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  check_pb::RspBody rsp;
  // When this fails, `results` has not been touched; `code` and `text` were handed to the call for
  // the reason.
  if (!ReadFriendDisplayReply(cmd(), body, &rsp, code, text)) return false;
  for (const auto& item : rsp.items()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    p.result_text = item.relation();
    p.identifier = IdentifierOf(item.tiny_id());
    results.push_back(std::move(p));
  }
  return true;
}

bool DelFriendTask::BuildRequest(uint64_t own, const std::vector<std::pair<size_t, uint64_t>>& sent,
                                 std::string* body) {
  frd_del_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& s : sent) req.add_tiny_ids(s.second);
  // Any `delete_type` other than 1 or 2 leaves the field unset in the request.
  if (delete_type == 1) req.set_delete_type("Delete_Type_Single");
  if (delete_type == 2) req.set_delete_type("Delete_Type_Both");
  return req.SerializeToString(body);
}

bool DelFriendTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  frd_del_pb::RspBody rsp;
  if (!ReadFriendDisplayReply(cmd(), body, &rsp, code, text)) return false;
  FriendshipManager* mgr = UserFriendshipManager(identifier_);
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    p.identifier = IdentifierOf(item.tiny_id());
    // The cached friend is removed only for code 0 and an id that WasSent accepts, so an
    // unexpected entry in the reply can't change the cache. This has to come before the move
    // below, which empties `p`.
    if (p.result_code == 0 && mgr && WasSent(p.tinyid)) mgr->RemoveCachedFriend(p);
    results.push_back(std::move(p));
  }
  return true;
}

bool AddFriendTask::BuildRequest(uint64_t own, const std::vector<std::pair<size_t, uint64_t>>& sent,
                                 std::string* body) {
  frd_add_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& [index, tiny] : sent) {
    // The first half of each pair is a position in `friends`, so `sent` may leave entries out and
    // the remark still goes with the right id. An index beyond the list makes `at` throw.
    const FriendProfile& f = friends.at(index);
    auto* item = req.add_items();
    item->set_tiny_id(tiny);
    if (!f.remark.empty()) item->set_remark(f.remark);
    // Only the first group goes into the request: with groups x and y, x is sent. Remark, group
    // and wording are left out when empty, while the add source is filled in for each item.
    if (!f.friend_groups.empty()) item->set_group_name(f.friend_groups.front());
    item->set_add_source(f.add_source.empty() ? "AddSource_Type_Unknow" : f.add_source);
    if (!f.add_wording.empty()) item->set_add_wording(f.add_wording);
  }
  return req.SerializeToString(body);
}

bool AddFriendTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  FriendshipManager* mgr = UserFriendshipManager(identifier_);
  return ReadFriendResults<frd_add_pb::RspBody>(cmd(), body, code, text, &results,
                                                [&](uint64_t tiny, FriendProfile& p) {
                                                  p.identifier = IdentifierOf(tiny);
                                                  // The identifier is set just before this because
                                                  // UpdateCachedFriend receives `p` itself and would
                                                  // otherwise see a record without one.
                                                  if (p.result_code == 0 && mgr && WasSent(tiny))
                                                    mgr->UpdateCachedFriend(p);
                                                  return p.identifier;
                                                });
}

bool DoResponseTask::BuildRequest(uint64_t own,
                                  const std::vector<std::pair<size_t, uint64_t>>& sent,
                                  std::string* body) {
  frd_rsp_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& [index, tiny] : sent) {
    const FriendProfile& f = friends.at(index);
    auto* item = req.add_items();
    item->set_tiny_id(tiny);
    if (!f.remark.empty()) item->set_remark(f.remark);
    // In a request `result_text` carries the chosen action, such as "Response_Action_AgreeAndAdd",
    // which GetDoResponseCB later compares against.
    item->set_action(f.result_text);
  }
  return req.SerializeToString(body);
}

bool DoResponseTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  // The reply has the layout of the add reply.
  return ReadFriendResults<frd_add_pb::RspBody>(
      cmd(), body, code, text, &results,
      [&](uint64_t tiny, FriendProfile&) { return IdentifierOf(tiny); });
}

namespace search_pb = Morvane::Cirrel::Profile::SearchByUserId;

bool SearchUserByIdentifierTask::BuildRequest(uint64_t own,
                                              const std::vector<std::pair<size_t, uint64_t>>& sent,
                                              std::string* body) {
  search_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& s : sent) req.add_tiny_ids(s.second);
  return req.SerializeToString(body);
}

bool SearchUserByIdentifierTask::ReadReply(const std::string& body, int32_t* code,
                                           std::string* text) {
  search_pb::RspBody rsp;
  if (!ReadFriendDisplayReply(cmd(), body, &rsp, code, text)) return false;
  for (const auto& user : rsp.user_profiles()) {
    FriendProfile p;
    p.tinyid = user.tiny_id();
    p.result_code = user.result_code();
    p.identifier = IdentifierOf(user.tiny_id());
    // Items with other tags are skipped, and a tag that is absent leaves its field at the default.
    // If a tag comes twice, the later value wins.
    for (const auto& item : user.profile_items()) {
      if (item.tag() == kTagProfileIMNick) p.nickname = item.value_bytes();
      if (item.tag() == kTagProfileIMAllowType) p.allow_type = item.value_bytes();
    }
    results.push_back(std::move(p));
  }
  return true;
}

}  // namespace imcore
