/*
 * Builds the protobuf requests and reads the replies for checking and deleting friends. Each
 * `BuildRequest` sends the second value of every pair as a tiny id. Each `ReadReply` parses the
 * body, lets `FriendDisplayStatusOk` judge the reply as a whole, and then appends one
 * `FriendProfile` per returned item to `results`; a delete also updates the manager's friend
 * cache.
 */
#include "imcore/src/friendship_relation_task.h"

#include "imcore/src/errors.h"
#include "imcore/src/friendship_manager.h"
#include "imcore/src/friendship_manager_task.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_friend_check.pb.h"
#include "proto/imcore/sns_friend_delete.pb.h"

namespace imcore {

namespace check_pb = Morvane::Cirrel::Sns::FriendCheck;
namespace frd_del_pb = Morvane::Cirrel::Sns::FriendDelete;

bool CheckFriendTask::BuildRequest(uint64_t own,
                                   const std::vector<std::pair<size_t, uint64_t>>& sent,
                                   std::string* body) {
  check_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& s : sent) req.add_tiny_ids(s.second);
  req.set_check_type(check_type);
  return req.SerializeToString(body);
}

// False means the whole reply failed, with nothing added to `results`; a body that does not parse
// sets the code and text here. An item's own `result_code` is passed on in its profile and does
// not fail the reply.
bool CheckFriendTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  check_pb::RspBody rsp;
  if (!rsp.ParseFromString(body)) {
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  if (!FriendDisplayStatusOk(cmd(), rsp, code, text)) return false;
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
  // Type 1 or 2 selects the matching string; with another value the field stays unset in the
  // request.
  if (delete_type == 1) req.set_delete_type("Delete_Type_Single");
  if (delete_type == 2) req.set_delete_type("Delete_Type_Both");
  return req.SerializeToString(body);
}

bool DelFriendTask::ReadReply(const std::string& body, int32_t* code, std::string* text) {
  frd_del_pb::RspBody rsp;
  if (!rsp.ParseFromString(body)) {
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  if (!FriendDisplayStatusOk(cmd(), rsp, code, text)) return false;
  // Null when the manager is absent or of another class; the results are then still collected and
  // just the cache removal is skipped.
  auto* mgr = dynamic_cast<FriendshipManager*>(
      IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFriendShipMgr());
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    p.identifier = IdentifierOf(item.tiny_id());
    // Must come before `p` is moved from. With item codes 0 and 5, the first friend leaves the
    // cache, yet both profiles reach `results`.
    if (p.result_code == 0 && mgr) mgr->RemoveCachedFriend(p);
    results.push_back(std::move(p));
  }
  return true;
}

}  // namespace imcore
