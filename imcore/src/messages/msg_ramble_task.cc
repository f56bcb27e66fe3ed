#include "imcore/src/messages/msg_ramble_task.h"

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/utils.h"
#include "proto/imcore/group_msg_get.pb.h"
#include "proto/kesdor/kesdor_c2c.pb.h"
#include "proto/orlet/general.pb.h"

namespace imcore {

namespace {

namespace group_get_pb = morvane::im::im_service::group_msg_get;
namespace general_pb = morvane::im::im_service::general;
namespace kc2c_pb = morvane::im::kesdor::c2c;

constexpr int32_t kRambleGroupType = 2;
constexpr int32_t kRambleC2CType = 1;

std::shared_ptr<UserImp> RambleUser(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier);
}

uint32_t RambleBE32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

void RambleAppendBE32(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

}  // namespace

// ---- group ----

struct MsgGetGroupRambleTask::Bodies {
  group_get_pb::ReqBody req;
  group_get_pb::RspBody rsp;
};

MsgGetGroupRambleTask::MsgGetGroupRambleTask(const std::string& identifier)
    : IMCoreTask(identifier),
      sso_task_(identifier),
      t2u_task_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

MsgGetGroupRambleTask::~MsgGetGroupRambleTask() = default;

int MsgGetGroupRambleTask::run() {
  switch (resume_point_) {
    case 0: {
      group_get_pb::ReqBody& req = bodies_->req;
      req.Clear();
      bodies_->rsp.Clear();
      req.set_group_id(group_id);
      if (top_seq != 0) req.set_top_seq(top_seq);
      req.set_number(number);
      std::string body;
      if (!req.SerializeToString(&body)) {
        IMLOG(kLogInfo, "SyncGroupMsgs SerializeToString failed");
        return FinishWithError(err::kSerializeReq, err::kSerializeReqText);
      }
      IMLOG(kLogDebug, "cmd: %s|req: %s", kCmd, ToHexString(body).c_str());
      sso_task_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      group_get_pb::RspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_task_.response())) {
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      if (rsp.error().uint32_err_code() != 0) {
        const int32_t code = static_cast<int32_t>(rsp.error().uint32_err_code());
        const std::string text = rsp.error().bytes_err_msg();
        IMLOG(kLogError, "%s resp fail code:%d info:%s", kCmd, code, text.c_str());
        return FinishWithError(code, text);
      }
      t2u_task_.Reset();
      t2u_task_.tinyids.clear();
      t2u_task_.result.clear();
      for (const WireMsg& msg : rsp.msgs()) {
        CollectMsgTinyIds(identifier_, msg, &t2u_task_.tinyids);
        const uint64_t from = msg.msg_head().routine_head().group_info().uint64_from_tinyid();
        if (from != 0) t2u_task_.tinyids.insert(from);
      }
      t2u_task_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      const group_get_pb::RspBody& rsp = bodies_->rsp;
      const std::map<uint64_t, VixUser> users = ConvertedUserMap(identifier_, t2u_task_.result);
      std::shared_ptr<IMsgManager> mm = RambleUser(identifier_)->GetMsgManager();
      const uint32_t readed =
          mm ? static_cast<uint32_t>(mm->GetGroupSeqCache().Get(group_id) >> 32) : 0;
      const bool finished = rsp.end_mark() == kEndMark;
      result.Clear();
      result.set_sync_flag(1);
      auto* entry = result.add_session_msgs();
      entry->mutable_session()->set_type(kRambleGroupType);
      entry->mutable_session()->set_sid(group_id);
      for (const WireMsg& msg : rsp.msgs()) {
        pb::Msg record = BuildOwnerLocalMsg(identifier_, msg, readed, users);
        if (finished) {
          record.set_flag(kFinishedFlag);
          IMLOG(kLogInfo, "group %s msg %llu is finished", group_id.c_str(),
                static_cast<unsigned long long>(record.seq()));
        }
        *entry->add_msgs() = std::move(record);
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

// ---- one-to-one: one request ----

struct PrivateC2CRambleTask::Bodies {
  kc2c_pb::GetRequest request;
  kc2c_pb::GetResponse response;
  kc2c_pb::Header header;
  kc2c_pb::Header rsp_header;
  general_pb::ReqBody carrier_req;
  general_pb::RspBody carrier_rsp;
};

PrivateC2CRambleTask::PrivateC2CRambleTask(const std::string& identifier)
    : IMCoreTask(identifier),
      sso_task_(identifier),
      t2u_task_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

PrivateC2CRambleTask::~PrivateC2CRambleTask() = default;

bool PrivateC2CRambleTask::BuildRequest() {
  std::shared_ptr<UserImp> user = RambleUser(identifier_);
  const uint64_t self = user->GetLoginUser().tinyid;
  Bodies& b = *bodies_;
  b.request.Clear();
  b.response.Clear();
  b.header.Clear();
  b.rsp_header.Clear();
  b.carrier_req.Clear();
  b.carrier_rsp.Clear();

  b.header.mutable_head()->set_uin(self);
  b.header.mutable_head()->set_command(1);
  b.header.mutable_descriptor()->set_own_tinyid(self);
  b.header.mutable_descriptor()->set_peer_tinyid(peer_tinyid);
  b.header.mutable_descriptor()->set_sdk_appid(static_cast<uint32_t>(user->sdk_app_id()));

  b.request.set_own_tinyid(self);
  kc2c_pb::AssistLogic* assist = b.request.mutable_assist();
  assist->set_number(static_cast<uint32_t>(req_number));
  assist->set_mode(kMode);
  assist->mutable_key()->set_msg_time(last_msg_time);
  assist->mutable_key()->set_order_key(last_order_key);
  assist->mutable_key()->set_unorder_key(last_unorder_key);
  kc2c_pb::CommCondition* comm = b.request.mutable_condition()->mutable_comm();
  comm->set_code(condition);
  comm->set_msg_time(last_msg_time);

  std::string head, body;
  if (!b.header.SerializeToString(&head) || !b.request.SerializeToString(&body)) return false;
  std::string package;
  package.reserve(8 + head.size() + body.size());
  RambleAppendBE32(&package, static_cast<uint32_t>(head.size()));
  RambleAppendBE32(&package, static_cast<uint32_t>(body.size()));
  package += head;
  package += body;
  b.carrier_req.mutable_msg()->mutable_msg_body()->set_bytes_msg_content(package);
  std::string carrier;
  if (!b.carrier_req.SerializeToString(&carrier)) return false;
  IMLOG(kLogDebug, "cmd:%s|req:\nc2c_header=%s\nc2c_request=(%s)", kCmd, ToHexString(head).c_str(),
        ToHexString(body).c_str());
  sso_task_.Reset();
  sso_task_.set_command(kCmd);
  sso_task_.set_request(carrier);
  sso_task_.set_timeout(0);
  return true;
}

bool PrivateC2CRambleTask::ParsePackage(const std::string& package) {
  const uint64_t size = package.size();
  if (size < 8) return false;
  const uint64_t head_len = RambleBE32(package, 0);
  const uint64_t body_len = RambleBE32(package, 4);
  if (8 + head_len > size || 8 + head_len + body_len > size) return false;
  Bodies& b = *bodies_;
  if (!b.rsp_header.ParseFromArray(package.data() + 8, static_cast<int>(head_len))) return false;
  if (!b.response.ParseFromArray(package.data() + 8 + head_len, static_cast<int>(body_len))) {
    return false;
  }
  IMLOG(kLogDebug, "cmd:%s|rsp:\nc2c_header=%s\nc2c_response=(%s)", kCmd,
        ToHexString(package.data() + 8, static_cast<size_t>(head_len)).c_str(),
        ToHexString(package.data() + 8 + head_len, static_cast<size_t>(body_len)).c_str());
  return true;
}

int PrivateC2CRambleTask::run() {
  switch (resume_point_) {
    case 0: {
      IMLOG(kLogDebug,
            "begin c2cramble: req_number:%d, last_msg_time=%u, last_order_key=%u, "
            "last_unorder_key=%u",
            req_number, last_msg_time, last_order_key, last_unorder_key);
      t2u_task_.Reset();
      t2u_task_.tinyids.clear();
      t2u_task_.result.clear();
      ++req_count;
      if (!BuildRequest()) return FinishWithError(err::kSerializeReq, err::kSerializeReqText);
      sso_task_.set_parent(this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      const int r = AwaitChild(sso_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      Bodies& b = *bodies_;
      if (!b.carrier_rsp.ParseFromString(sso_task_.response())) {
        return FinishWithError(err::kParseRsp, err::kParseResponseText);
      }
      if (b.carrier_rsp.error().uint32_err_code() != 0) {
        const uint32_t code = b.carrier_rsp.error().uint32_err_code();
        const std::string text = b.carrier_rsp.error().bytes_err_msg();
        IMLOG(kLogError, "ApiCall(%s) failed: code=%u, err=%s", kCmd, code, text.c_str());
        return FinishWithError(static_cast<int32_t>(code), text);
      }
      if (!ParsePackage(b.carrier_rsp.package())) {
        IMLOG(kLogError, "ApiCall(%s) done ParseFromArray failed", kCmd);
        return FinishWithError(err::kParseRsp, err::kParseResponseText);
      }
      if (b.rsp_header.head().result() != 0) {
        // A refusal: the answer carries no key to go on from, so asking again would only send
        // the same request. The fetch ends with the head's code and text.
        const uint32_t code = b.rsp_header.head().result();
        const std::string text = b.rsp_header.head().error_msg();
        IMLOG(kLogError, "c2c ramble failed, code: %u", code);
        b.response.Clear();
        return FinishWithError(static_cast<int32_t>(code), text);
      }
      for (const auto& one : b.response.info().msgs()) {
        CollectMsgTinyIds(identifier_, one.msg(), &t2u_task_.tinyids);
      }
      t2u_task_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(t2u_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      ProcessResponse();
      return Finish();
    }
  }
  return kRunSuspended;
}

void PrivateC2CRambleTask::ProcessResponse() {
  const kc2c_pb::GetResponse& rsp = bodies_->response;
  IMLOG(kLogDebug,
        "begin c2cramble result: result_size=%d, last_msg_time=%u, last_order_key=%u, "
        "last_unorder_key=%u",
        rsp.info().msgs_size(), last_msg_time, last_order_key, last_unorder_key);
  ended = rsp.assist().ended();
  last_msg_time = rsp.assist().key().msg_time();
  last_order_key = rsp.assist().key().order_key();
  last_unorder_key = rsp.assist().key().unorder_key();
  if (collected.session_msgs_size() == 0) {
    auto* entry = collected.add_session_msgs();
    entry->mutable_session()->set_type(kRambleC2CType);
    entry->mutable_session()->set_sid(peer_id);
  }
  auto* entry = collected.mutable_session_msgs(0);
  const std::map<uint64_t, VixUser> users = ConvertedUserMap(identifier_, t2u_task_.result);
  std::shared_ptr<IMsgManager> mm = RambleUser(identifier_)->GetMsgManager();
  for (const auto& one : rsp.info().msgs()) {
    const uint32_t sub = one.msg().msg_head().content_head().uint32_sub_type();
    if (!MsgBuilder::IsConvertibleSubType(sub)) {
      IMLOG(kLogDebug, "not session msg. subtype=%u", sub);
      continue;
    }
    uint64_t readed = mm ? mm->GetC2CReadedTimeCache().Get(peer_id) : 0;
    if (readed == 0) readed = static_cast<uint64_t>(IMCoreCtx::GetInstance().GetTime());
    *entry->add_msgs() =
        BuildOwnerLocalMsg(identifier_, one.msg(), static_cast<uint32_t>(readed), users);
    if (req_number > 0) --req_number;
  }
}

// ---- one-to-one: the fetch ----

MsgGetC2CRambleTask::MsgGetC2CRambleTask(const std::string& identifier)
    : IMCoreTask(identifier), u2t_task_(identifier), request_(identifier) {}

MsgGetC2CRambleTask::~MsgGetC2CRambleTask() = default;

int MsgGetC2CRambleTask::run() {
  switch (resume_point_) {
    case 0: {
      ended = false;
      request_running_ = false;
      request_.Reset();
      request_.peer_id = peer_id;
      request_.collected.Clear();
      auto* entry = request_.collected.add_session_msgs();
      entry->mutable_session()->set_type(kRambleC2CType);
      entry->mutable_session()->set_sid(peer_id);
      request_.req_number = static_cast<int32_t>(static_cast<uint32_t>(req_number));
      request_.ended = false;
      request_.req_count = 0;
      if (start_msg) {
        std::lock_guard<std::mutex> lock(start_msg->mutex());
        request_.last_msg_time = static_cast<uint32_t>(start_msg->MsgTime());
        request_.last_order_key = static_cast<uint32_t>(start_msg->record().seq());
        request_.last_unorder_key = static_cast<uint32_t>(start_msg->record().rand());
      } else if (forward) {
        result.Clear();
        return Finish();
      } else {
        request_.last_msg_time = static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime());
        request_.last_order_key = 0;
        request_.last_unorder_key = 0;
      }
      request_.condition = 3 * (forward ? 1u : 0u) + 2;
      u2t_task_.Reset();
      u2t_task_.identifiers.clear();
      u2t_task_.result.clear();
      u2t_task_.identifiers.insert(peer_id);
      u2t_task_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      const int r = AwaitChild(u2t_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      if (u2t_task_.result.size() != 1 || u2t_task_.result.begin()->second == 0) {
        return FinishWithError(kIdentifierCheckFailed, kIdentifierCheckFailedText);
      }
      request_.peer_tinyid = u2t_task_.result.begin()->second;
      request_.req_count = 0;
      IMLOG(kLogDebug, "begin c2c ramble: req_number:%d, last_msg_time=%u, last_unorder_key=%u",
            request_.req_number, request_.last_msg_time, request_.last_unorder_key);
      resume_point_ = kRequestPoint;
      [[fallthrough]];
    }
    case kRequestPoint: {
      for (;;) {
        if (!request_running_) {
          if (request_.req_count >= kMaxRequests || request_.ended || request_.req_number <= 0) {
            break;
          }
          request_.Reset();
          request_.set_parent(this);
          request_running_ = true;
        }
        const int r = AwaitChild(request_);
        if (r == 0) return kRunSuspended;
        request_running_ = false;
        if (r < 0) return FinishWithError(error_code_, error_message_);
      }
      result.Clear();
      result.MergeFrom(request_.collected);
      ended = request_.ended;
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
