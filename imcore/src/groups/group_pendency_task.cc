#include "imcore/src/groups/group_pendency_task.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/get_pendency.pb.h"
#include "proto/imcore/report_pendency.pb.h"

namespace imcore {

namespace {

namespace get_pendency_pb = morvane::im::im_service::get_pendency;
namespace report_pendency_pb = morvane::im::im_service::report_pendency;

uint64_t PendencyOwnTinyId(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetLoginUser().tinyid;
}

}  // namespace

// ---- one page ----

struct GetGroupPendencyTask::Bodies {
  get_pendency_pb::RspBody rsp;
};

GetGroupPendencyTask::GetGroupPendencyTask(const std::string& identifier,
                                           GroupPendencyOption option,
                                           IGroupGetPendencyCallback* cb)
    : AnswerTask(identifier, cb),
      option_(option),
      sso_(identifier),
      t2u_(identifier),
      bodies_(std::make_unique<Bodies>()) {}

GetGroupPendencyTask::~GetGroupPendencyTask() = default;

int GetGroupPendencyTask::run() {
  LANTREL_DCHECK_ON(checker_);
  switch (resume_point_) {
    case 0: {
      meta = GroupPendencyMeta();
      items.clear();
      get_pendency_pb::ReqBody req;
      req.set_self_tinyid(PendencyOwnTinyId(identifier_));
      req.set_start_time(option_.start_time);
      req.set_count(static_cast<uint32_t>(option_.count));
      sso_.Arm(kCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      get_pendency_pb::RspBody& rsp = bodies_->rsp;
      if (auto stop = ReadReply(kCmd, sso_.response(), rsp)) return *stop;
      ClearIdentifierLookup(&t2u_);
      for (const auto& item : rsp.items()) {
        t2u_.tinyids.insert(item.from_tinyid());
        t2u_.tinyids.insert(item.to_tinyid());
      }
      t2u_.set_parent(this);
      resume_point_ = kConvertPoint;
      [[fallthrough]];
    }
    case kConvertPoint: {
      // An empty page has nobody to convert.
      if (!t2u_.tinyids.empty()) {
        if (auto stop = Await(t2u_)) return *stop;
      }
      const get_pendency_pb::RspBody& rsp = bodies_->rsp;
      auto name = [this](uint64_t tiny) {
        auto it = t2u_.result.find(tiny);
        return it == t2u_.result.end() ? std::string() : it->second;
      };
      meta.next_start_time = rsp.next_start_time();
      meta.read_time_seq = rsp.read_time_seq();
      meta.unread_cnt = rsp.unread_cnt();
      for (const auto& item : rsp.items()) {
        GroupPendencyItem p;
        p.group_id = item.group_id();
        p.from_user = name(item.from_tinyid());
        p.to_user = name(item.to_tinyid());
        p.add_time = item.add_time();
        p.get_type = item.get_type();
        p.handle_status = item.handle_status();
        p.handle_result = item.handle_result();
        p.request_msg = item.request_msg();
        p.opaque_9 = item.opaque_9();
        p.handled_msg = item.handled_msg();
        p.opaque_11 = item.opaque_11();
        p.opaque_12 = item.opaque_12();
        p.auth = item.auth();
        p.self_identifier = identifier_;
        items.push_back(std::move(p));
      }
      return Succeed(meta, items);
    }
  }
  return kRunSuspended;
}

// ---- read report ----

GroupPendencyReportTask::GroupPendencyReportTask(const std::string& identifier, uint64_t read_time,
                                                 IGroupNotifyCallback* cb)
    : AnswerTask(identifier, cb), read_time_(read_time), sso_(identifier) {}

GroupPendencyReportTask::~GroupPendencyReportTask() = default;

int GroupPendencyReportTask::run() {
  LANTREL_DCHECK_ON(checker_);
  switch (resume_point_) {
    case 0: {
      report_pendency_pb::ReqBody req;
      req.set_self_tinyid(PendencyOwnTinyId(identifier_));
      req.set_read_time(read_time_);
      sso_.Arm(kCmd, req.SerializeAsString(), this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      if (auto stop = Await(sso_)) return *stop;
      report_pendency_pb::RspBody rsp;
      if (auto stop = ReadReply(kCmd, sso_.response(), rsp)) return *stop;
      return Succeed();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
