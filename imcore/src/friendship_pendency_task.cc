#include "imcore/src/friendship_pendency_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/errors.h"
#include "imcore/src/friendship_manager_task.h"
#include "imcore/src/friendship_vocab.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/sns_pendency_get.pb.h"
#include "proto/imcore/sns_pendency_report.pb.h"

namespace imcore {

namespace report_pb = Morvane::Cirrel::Sns::PendencyReport;  // same layout for both reports
namespace pendency_pb = Morvane::Cirrel::Sns::PendencyGet;

FriendReadReportTask::FriendReadReportTask(const std::string& identifier, const char* cmd,
                                           uint16_t send_point)
    : IMCoreTask(identifier), cmd_(cmd), send_point_(send_point), sso_(identifier) {}

FriendReadReportTask::~FriendReadReportTask() = default;

int FriendReadReportTask::Fail(int32_t code, const std::string& text) {
  if (IFriendshipCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c, code, text] { c->Fail(code, text); });
  }
  return FinishWithError(code, text);
}

void FriendReadReportTask::OnRefused() {
  if (IFriendshipCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }
}

int FriendReadReportTask::run() {
  if (resume_point_ == 0) {
    report_pb::ReqBody req;
    req.set_from_tiny_id(IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid);
    req.set_report_timestamp(report_timestamp);
    std::string body;
    if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
    sso_.Reset();
    sso_.set_command(cmd_);
    sso_.set_request(body);
    sso_.set_timeout(0);
    sso_.set_parent(this);
    resume_point_ = send_point_;
  }
  if (resume_point_ != send_point_) return Finish();
  const int r = AwaitChild(sso_);
  if (r == 0) return kRunSuspended;
  if (r < 0) return Fail(error_code_, error_message_);
  report_pb::RspBody rsp;
  if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
  int32_t code = 0;
  std::string text;
  if (!FriendshipStatusOk(cmd_, rsp, &code, &text)) return Fail(code, text);
  if (IFriendshipCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c] { c->Done(); });
  }
  return Finish();
}

struct FriendGetPendencyFromServerTask::Bodies {
  pendency_pb::ReqBody req;
  pendency_pb::RspBody rsp;
};

FriendGetPendencyFromServerTask::FriendGetPendencyFromServerTask(const std::string& identifier)
    : IMCoreTask(identifier),
      bodies_(std::make_unique<Bodies>()),
      t2u_(identifier),
      sso_(identifier) {}

FriendGetPendencyFromServerTask::~FriendGetPendencyFromServerTask() = default;

int FriendGetPendencyFromServerTask::Fail(int32_t code, const std::string& text) {
  if (IFriendshipPendencyCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c, code, text] { c->Fail(code, text); });
  }
  return FinishWithError(code, text);
}

void FriendGetPendencyFromServerTask::OnRefused() {
  if (IFriendshipPendencyCallback* c = cb) {
    cb = nullptr;
    PostFriendshipAnswer(identifier_, [c] { c->Fail(err::kNotLogin, err::kNotLoginText); });
  }
}

int FriendGetPendencyFromServerTask::run() {
  switch (resume_point_) {
    case 0: {
      static const char* const kTypes[] = {nullptr, "Pendency_Type_ComeIn", "Pendency_Type_SendOut",
                                           "Pendency_Type_Both"};
      if (pendency_type < 1 || pendency_type > 3)
        return Fail(kInvalidParam, "invalid pendency type");
      pendency_pb::ReqBody& req = bodies_->req;
      req.Clear();
      req.set_from_tiny_id(IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetLoginUser().tinyid);
      req.set_pendency_type(kTypes[pendency_type]);
      req.set_timestamp(meta.timestamp);
      req.set_num_per_page(meta.num_per_page);
      req.set_seq(meta.seq);
      std::string body;
      if (!req.SerializeToString(&body)) return Fail(err::kSerializeReq, err::kSerializeReqText);
      sso_.Reset();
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
      if (r < 0) return Fail(error_code_, error_message_);
      pendency_pb::RspBody& rsp = bodies_->rsp;
      rsp.Clear();
      if (!rsp.ParseFromString(sso_.response())) return Fail(err::kParseRsp, err::kParseRspText);
      int32_t code = 0;
      std::string text;
      if (!FriendshipStatusOk(kCmd, rsp, &code, &text)) return Fail(code, text);
      t2u_.Reset();
      t2u_.tinyids.clear();
      t2u_.result.clear();
      for (const auto& item : rsp.pendencies()) t2u_.tinyids.insert(item.tiny_id());
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return Fail(error_code_, error_message_);
      const pendency_pb::RspBody& rsp = bodies_->rsp;
      meta.timestamp = rsp.timestamp();
      meta.seq = rsp.seq();
      meta.unread_cnt = rsp.unread_count();
      results.clear();
      for (const auto& item : rsp.pendencies()) {
        FriendPendencyItem p;
        auto it = t2u_.result.find(item.tiny_id());
        if (it != t2u_.result.end()) p.identifier = it->second;
        p.add_time = item.add_time();
        p.add_source = item.add_source();
        p.add_wording = item.add_wording();
        p.nickname = item.nickname();
        const std::string& t = item.pendency_type();
        p.type = t == "Pendency_Type_ComeIn"    ? 1
                 : t == "Pendency_Type_SendOut" ? 2
                 : t == "Pendency_Type_Both"    ? 3
                                                : 0;
        results.push_back(std::move(p));
      }
      if (IFriendshipPendencyCallback* c = cb) {
        cb = nullptr;
        PostFriendshipAnswer(identifier_, [c, m = meta, list = results] { c->Done(m, list); });
      }
      return Finish();
    }
  }
  return Finish();
}

}  // namespace imcore
