#include "imcore/src/friendship/friendship_group_task.h"

#include "imcore/src/errors.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_group_add.pb.h"
#include "proto/imcore/sns_group_delete.pb.h"
#include "proto/imcore/sns_group_get.pb.h"
#include "proto/imcore/sns_group_update.pb.h"

namespace imcore {

namespace group_add_pb = Morvane::Cirrel::Sns::GroupAdd;
namespace group_del_pb = Morvane::Cirrel::Sns::GroupDelete;
namespace group_get_pb = Morvane::Cirrel::Sns::GroupGet;
namespace group_upd_pb = Morvane::Cirrel::Sns::GroupUpdate;

namespace {

// Parses a group reply and checks its status; false with the caller's failure set.
template <class Rsp>
bool FgtReadReply(const char* cmd, const std::string& body, Rsp* rsp, int32_t* code,
                  std::string* text) {
  if (!rsp->ParseFromString(body)) {
    *code = err::kParseRsp;
    *text = err::kParseRspText;
    return false;
  }
  if (rsp->status() == "OK") return true;
  IMLOG(kLogError, "ApiCall(%s) resp fail code:%llu|info:%s|display:%s", cmd,
        static_cast<unsigned long long>(rsp->error_code()), rsp->error_message().c_str(),
        rsp->error_info().c_str());
  FriendshipRefusal(rsp->error_code(), rsp->error_message(), code, text);
  return false;
}

}  // namespace

void StoreFriendGroupSeq(const std::string& identifier, uint64_t seq) {
  if (auto* mgr = dynamic_cast<FriendshipManager*>(
          IMCoreCtx::GetInstance().GetUserImp(identifier)->GetFriendShipMgr())) {
    mgr->SetFriendGroupSeq(seq);
  }
}

// ---- create and update ----

FriendGroupChangeTask::FriendGroupChangeTask(const std::string& identifier, const char* cmd)
    : FriendshipAnswerTask(identifier),
      cmd_(cmd),
      sso_(identifier),
      t2u_(identifier),
      u2t_(identifier) {}

FriendGroupChangeTask::~FriendGroupChangeTask() = default;

int FriendGroupChangeTask::run() {
  switch (resume_point_) {
    case 0:
      StartTinyIdLookup(this, &u2t_, identifiers);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    case kConvertPoint: {
      if (auto stop = Await(u2t_)) return *stop;
      std::map<std::string, uint64_t> users;
      for (const auto& [id, tiny] : u2t_.result)
        if (tiny != 0) users.emplace(id, tiny);
      std::string body;
      if (!BuildRequest(FriendshipOwnTinyId(identifier_), users, &body))
        return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(cmd_, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      int32_t code = 0;
      std::string text;
      const size_t before = List().size();
      if (!ReadReply(sso_.response(), &List(), &group_seq_, &code, &text)) return Fail(code, text);
      ClearIdentifierLookup(&t2u_);
      if (List().size() > before)
        for (const auto& p : List()) t2u_.tinyids.insert(p.tinyid);
      t2u_.set_parent(this);
      resume_point_ = kBackPoint;
      [[fallthrough]];
    }
    case kBackPoint: {
      if (auto stop = Await(t2u_)) return *stop;
      FillIdentifiers(t2u_, &List());
      StoreFriendGroupSeq(identifier_, group_seq_);
      return Succeed(List());
    }
  }
  return kRunSuspended;
}

bool CreateFriendGroupTask::BuildRequest(uint64_t own, const std::map<std::string, uint64_t>& users,
                                         std::string* body) {
  group_add_pb::ReqBody req;
  req.set_from_tiny_id(own);
  for (const auto& n : names) req.add_group_names(n);
  for (const auto& u : users) req.add_tiny_ids(u.second);
  return req.SerializeToString(body);
}

bool CreateFriendGroupTask::ReadReply(const std::string& body, std::vector<FriendProfile>* out,
                                      uint64_t* seq, int32_t* code, std::string* text) {
  group_add_pb::RspBody rsp;
  if (!FgtReadReply(cmd(), body, &rsp, code, text)) return false;
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_code = item.result_code();
    out->push_back(std::move(p));
  }
  *seq = rsp.group_seq();
  return true;
}

bool UpdateFriendGroupTask::BuildRequest(uint64_t own, const std::map<std::string, uint64_t>& users,
                                         std::string* body) {
  group_upd_pb::ReqBody req;
  req.set_from_tiny_id(own);
  req.set_group_name(name);
  if (!new_name.empty()) req.set_new_group_name(new_name);
  for (const auto& u : users) {
    for (const auto& action : actions) {
      auto* item = req.add_items();
      item->set_tiny_id(u.second);
      item->set_action(action);
    }
  }
  return req.SerializeToString(body);
}

bool UpdateFriendGroupTask::ReadReply(const std::string& body, std::vector<FriendProfile>* out,
                                      uint64_t* seq, int32_t* code, std::string* text) {
  group_upd_pb::RspBody rsp;
  if (!FgtReadReply(cmd(), body, &rsp, code, text)) return false;
  for (const auto& item : rsp.results()) {
    FriendProfile p;
    p.tinyid = item.tiny_id();
    p.result_text = item.result_text();
    p.result_code = item.result_code();
    out->push_back(std::move(p));
  }
  *seq = rsp.group_seq();
  return true;
}

// ---- delete ----

DeleteFriendGroupTask::DeleteFriendGroupTask(const std::string& identifier)
    : FriendshipAnswerTask(identifier), sso_(identifier) {}

DeleteFriendGroupTask::~DeleteFriendGroupTask() = default;

int DeleteFriendGroupTask::run() {
  switch (resume_point_) {
    case 0: {
      group_del_pb::ReqBody req;
      req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
      for (const auto& n : names) req.add_group_names(n);
      std::string body;
      if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      group_del_pb::RspBody rsp;
      int32_t code = 0;
      std::string text;
      if (!FgtReadReply(kCmd, sso_.response(), &rsp, &code, &text)) return Fail(code, text);
      StoreFriendGroupSeq(identifier_, rsp.group_seq());
      return Succeed();
    }
  }
  return kRunSuspended;
}

// ---- read ----

GetFriendGroupTask::GetFriendGroupTask(const std::string& identifier)
    : FriendshipLookupTask(identifier, kCmd, kSendPoint, kConvertPoint) {}

GetFriendGroupTask::~GetFriendGroupTask() = default;

std::optional<int> GetFriendGroupTask::WriteRequest(std::string* body) {
  group_get_pb::ReqBody req;
  req.set_from_tiny_id(FriendshipOwnTinyId(identifier_));
  if (send_seq) req.set_group_seq(seq);
  req.set_need_friend(need_friend);
  for (const auto& n : names) req.add_group_names(n);
  if (!req.SerializeToString(body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
  return std::nullopt;
}

std::optional<int> GetFriendGroupTask::ReadReply(const std::string& response,
                                                 std::set<uint64_t>* tinyids) {
  group_get_pb::RspBody rsp;
  int32_t code = 0;
  std::string text;
  if (!FgtReadReply(kCmd, response, &rsp, &code, &text)) return Fail(code, text);
  groups.clear();
  for (const auto& item : rsp.results()) {
    FriendGroup g;
    g.name = item.group_name();
    g.tinyids.assign(item.tiny_ids().begin(), item.tiny_ids().end());
    g.count = item.member_count();
    if (!g.tinyids.empty() && g.tinyids.size() != g.count) {
      IMLOG(kLogInfo, "tinyid cnt=%llu is not the same with tinyid list size %llu",
            static_cast<unsigned long long>(g.count),
            static_cast<unsigned long long>(g.tinyids.size()));
      g.count = g.tinyids.size();
    }
    tinyids->insert(g.tinyids.begin(), g.tinyids.end());
    groups.push_back(std::move(g));
  }
  group_seq = rsp.group_seq();
  return std::nullopt;  // no members: the lookup ends at once, asking nothing
}

int GetFriendGroupTask::Answer(const T2UTask& t2u) {
  for (auto& g : groups) {
    for (uint64_t t : g.tinyids) {
      auto it = t2u.result.find(t);
      if (it != t2u.result.end()) g.members.push_back(it->second);
    }
  }
  StoreFriendGroupSeq(identifier_, group_seq);
  return Succeed(groups);
}

}  // namespace imcore
