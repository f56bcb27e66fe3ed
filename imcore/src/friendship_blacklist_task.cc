#include "imcore/src/friendship_blacklist_task.h"

#include <set>

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship_manager_task.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_black_list_add.pb.h"
#include "proto/imcore/sns_black_list_get.pb.h"

namespace imcore {

namespace black_add_pb = Morvane::Cirrel::Sns::BlackListAdd;  // also the removal
namespace black_get_pb = Morvane::Cirrel::Sns::BlackListGet;

namespace {

inline constexpr uint64_t kNoTinyIdResult = 10000;

// The display-text status check of the black-list replies.
template <class Rsp>
bool BlacklistStatusOk(const char* cmd, const Rsp& rsp, int32_t* code, std::string* text) {
  if (rsp.status() == "OK") return true;
  IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s display:%s", cmd,
        static_cast<unsigned long long>(rsp.error_code()), rsp.error_message().c_str(),
        rsp.error_info().c_str());
  FriendshipRefusal(rsp.error_code(), rsp.error_info(), code, text);
  return false;
}

}  // namespace

BlacklistChangeTask::BlacklistChangeTask(const std::string& identifier, const char* cmd)
    : IMCoreTask(identifier), cmd_(cmd), u2t_(identifier), sso_(identifier) {}

BlacklistChangeTask::~BlacklistChangeTask() = default;

int BlacklistChangeTask::Fail(int32_t code, const std::string& text) {
  if (IFriendshipActionCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c, code, text] { c->Fail(code, text); });
  }
  return FinishWithError(code, text);
}

void BlacklistChangeTask::OnRefused() {
  if (IFriendshipActionCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }
}

int BlacklistChangeTask::run() {
  switch (resume_point_) {
    case 0:
      u2t_.Reset();
      u2t_.identifiers = std::set<std::string>(identifiers.begin(), identifiers.end());
      u2t_.result.clear();
      u2t_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    case kConvertPoint: {
      const int r = AwaitChild(u2t_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      black_add_pb::ReqBody req;
      req.set_from_tiny_id(IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid);
      results.clear();
      tinyid_map_.clear();
      for (const auto& id : identifiers) {
        auto it = u2t_.result.find(id);
        if (it == u2t_.result.end() || it->second == 0) {
          FriendProfile p;
          p.identifier = id;
          p.result_code = kNoTinyIdResult;
          results.push_back(std::move(p));
          continue;
        }
        tinyid_map_[it->second] = id;
        req.add_tiny_ids(it->second);
      }
      if (req.tiny_ids_size() == 0) return Fail(err::kUserNotExist, "user does not exit");
      std::string body;
      if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Reset();
      sso_.set_command(cmd_);
      sso_.set_request(body);
      sso_.set_timeout(0);
      sso_.set_parent(this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      black_add_pb::RspBody rsp;
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      if (!BlacklistStatusOk(cmd_, rsp, &code, &text)) return Fail(code, text);
      for (const auto& item : rsp.results()) {
        FriendProfile p;
        p.tinyid = item.tiny_id();
        p.result_code = item.result_code();
        auto it = tinyid_map_.find(item.tiny_id());
        if (it != tinyid_map_.end()) p.identifier = it->second;
        results.push_back(std::move(p));
      }
      if (IFriendshipActionCallback* c = cb) {
        cb = nullptr;
        c->results = results;
        PostFriendshipAnswer(identifier_, [c, list = results] { c->Done(list); });
      }
      return Finish();
    }
  }
  return Finish();
}

GetBlacklistReqTask::GetBlacklistReqTask(const std::string& identifier)
    : IMCoreTask(identifier), t2u_(identifier), sso_(identifier) {}

GetBlacklistReqTask::~GetBlacklistReqTask() = default;

int GetBlacklistReqTask::run() {
  switch (resume_point_) {
    case 0: {
      t2u_.Reset();
      t2u_.tinyids.clear();
      t2u_.result.clear();
      sso_.Reset();
      black_get_pb::ReqBody req;
      req.set_from_tiny_id(IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid);
      req.set_start_index(start_index);
      req.set_page_size(kPageSize);
      std::string body;
      if (!req.SerializeToString(&body))
        return FinishWithError(err::kSerializeReq, err::kSerializeReqText);
      sso_.set_command(kCmd);
      sso_.set_request(body);
      sso_.set_timeout(0);
      sso_.set_parent(this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      black_get_pb::RspBody rsp;
      if (!rsp.ParseFromString(sso_.response()))
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      if (!BlacklistStatusOk(kCmd, rsp, &code, &text)) return FinishWithError(code, text);
      const uint64_t next = rsp.next_start_index();
      if (next != 0 && next <= start_index) {
        // The same page again would never end the read.
        IMLOG(kLogInfo, "ApiCall(%s) next index %llu does not advance", kCmd,
              static_cast<unsigned long long>(next));
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      start_index = next;
      if (next == 0) finished = true;
      for (const auto& item : rsp.items()) t2u_.tinyids.insert(item.tiny_id());
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      for (const auto& [tiny, id] : t2u_.result) {
        FriendProfile p;
        p.identifier = id;
        results.push_back(std::move(p));
      }
      return Finish();
    }
  }
  return Finish();
}

GetBlacklistTask::GetBlacklistTask(const std::string& identifier)
    : IMCoreTask(identifier), page_(identifier) {}

GetBlacklistTask::~GetBlacklistTask() = default;

int GetBlacklistTask::Fail(int32_t code, const std::string& text) {
  if (IFriendshipActionCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c, code, text] { c->Fail(code, text); });
  }
  return FinishWithError(code, text);
}

void GetBlacklistTask::OnRefused() {
  if (IFriendshipActionCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }
}

int GetBlacklistTask::run() {
  if (resume_point_ == 0) {
    page_.start_index = 0;
    page_.finished = false;
    page_.results.clear();
    page_.Reset();
    page_.set_parent(this);
    resume_point_ = kPagePoint;
  }
  while (true) {
    const int r = AwaitChild(page_);
    if (r == 0) return kRunSuspended;
    if (r < 0) return Fail(error_code_, error_message_);
    if (page_.finished) break;
    page_.Reset();
  }
  if (IFriendshipActionCallback* c = cb) {
    cb = nullptr;
    c->results = page_.results;
    PostFriendshipAnswer(identifier_, [c, list = page_.results] { c->Done(list); });
  }
  return Finish();
}

}  // namespace imcore
