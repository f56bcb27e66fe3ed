#include "imcore/src/messages/online_msg_task.h"

#include <map>
#include <mutex>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/status_manager.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/tasks/job_wake.h"
#include "imcore/src/utils.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_subtype_0x14.pb.h"
#include "proto/imcore/msg_subtype_0x33.pb.h"
#include "proto/imcore/msg_subtype_0x5c.pb.h"
#include "proto/imcore/msg_subtype_0x5d.pb.h"
#include "proto/imcore/usinfo.pb.h"

namespace imcore {
namespace {

namespace online14 = morvane::im::im_service::msg_subtype_0x14;
namespace online33 = morvane::im::im_service::msg_subtype_0x33;
namespace online5c = morvane::im::im_service::msg_subtype_0x5c;
namespace online5d = morvane::im::im_service::msg_subtype_0x5d;

constexpr uint32_t kOnlineGroupChange = 0x14;
constexpr uint32_t kOnlineGroupChangeOnly = 0x38;
constexpr uint32_t kOnlineOwnRead = 0x5c;
constexpr uint32_t kOnlineReceipt = 0x5d;
constexpr int32_t kOnlineC2CKind = 1;
constexpr int32_t kOnlineGroupKind = 2;
constexpr uint32_t kOnlineGroupInfoChange = 6;
constexpr uint32_t kOnlineOperatorQuit = 2;

std::shared_ptr<UserImp> OnlineUser(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier);
}

// Children waiting for the manager's answer: answer number → task. Lives until process exit.
struct OnlineAnswerRegistry {
  std::mutex mu;
  std::map<uint64_t, ManagerAnswerTask*> pending;
  uint64_t next = 0;
};

OnlineAnswerRegistry& OnlineAnswers() {
  static OnlineAnswerRegistry* registry = new OnlineAnswerRegistry;
  return *registry;
}

// Runs `job` on the main thread (at once when there is no main loop to post to).
void OnlineOnMain(std::function<void()> job) {
  IMCoreCtx::GetInstance().AnswerOnMainThread(std::move(job));
}

// The identifier of a resolved tiny id, or null.
const std::string* OnlineName(const std::map<uint64_t, std::string>& users, uint64_t tinyid) {
  auto it = users.find(tinyid);
  if (it == users.end() || it->second.empty()) return nullptr;
  return &it->second;
}

template <typename Items>
std::map<std::string, std::string> OnlineCustom(const Items& items) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) out[item.key()] = item.value();
  return out;
}

}  // namespace

// ---- children ----

ManagerAnswerTask::~ManagerAnswerTask() {
  if (answer_id_ == 0) return;
  OnlineAnswerRegistry& r = OnlineAnswers();
  std::lock_guard<std::mutex> lock(r.mu);
  r.pending.erase(answer_id_);
}

int ManagerAnswerTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<IMsgManager> mm = OnlineUser(identifier_)->GetMsgManager();
      if (!mm) return FinishWithError(err::kNotLogin, err::kNotLoginText);
      OnlineAnswerRegistry& r = OnlineAnswers();
      {
        std::lock_guard<std::mutex> lock(r.mu);
        if (answer_id_ != 0) r.pending.erase(answer_id_);
        answer_id_ = ++r.next;
        r.pending[answer_id_] = this;
      }
      const uint64_t id = answer_id_;
      resume_point_ = kWaitPoint;
      // The manager's job holds the wake: a job its IO queue drops unrun (stopped at logout)
      // answers 6014 as it goes, so this child and its parent still end.
      auto wake = std::make_shared<JobWake<>>(
          [id](int32_t code, const std::string& text) { OnAnswer(id, code, text); });
      // The answer may come inside the call; from here on only its resumption looks at us.
      if (!Ask(*mm, [wake](int32_t code, const std::string& text) { wake->Fire(code, text); })) {
        {
          std::lock_guard<std::mutex> lock(r.mu);
          r.pending.erase(id);
        }
        wake->Dismiss();  // refused at once: answered here, not by the wake
        return FinishWithError(err::kNotLogin, err::kNotLoginText);
      }
      return kRunSuspended;
    }
    case kWaitPoint:
      if (!done_) return kRunSuspended;
      return Finish();
    default:
      return kRunSuspended;
  }
}

void ManagerAnswerTask::OnAnswer(uint64_t id, int32_t code, const std::string& text) {
  ManagerAnswerTask* task = nullptr;
  {
    OnlineAnswerRegistry& r = OnlineAnswers();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.pending.find(id);
    if (it == r.pending.end()) {
      IMLOG(kLogDebug, "callback more than once!! bad guy!!");
      return;
    }
    task = it->second;
    r.pending.erase(it);
    task->error_code_ = code;
    task->error_message_ = code == 0 ? std::string() : text;
  }
  Task::Resume(task);
}

bool MsgLocalReportTask::Ask(IMsgManager& mm, Answer answer) {
  return mm.ReportLocalReaded(
      sid_, kind_, position_, [answer] { answer(0, ""); }, answer);
}

bool ReceiptLocalReportTask::Ask(IMsgManager& mm, Answer answer) {
  return mm.ReportC2CReceipt(
      sid_, time_, [answer] { answer(0, ""); }, answer);
}

// ---- OnlineMsgTask ----

OnlineMsgTask::OnlineMsgTask(const std::string& identifier, const WireMsg& msg)
    : IMCoreTask(identifier), msg_(std::make_unique<WireMsg>(msg)), t2u_task_(identifier) {}

OnlineMsgTask::~OnlineMsgTask() = default;

int OnlineMsgTask::run() {
  switch (resume_point_) {
    case 0: {
      t2u_task_.tinyids.clear();
      CollectMsgTinyIds(identifier_, *msg_, &t2u_task_.tinyids);
      t2u_task_.set_parent(this);
      resume_point_ = kResolvePoint;
      [[fallthrough]];
    }
    case kResolvePoint: {
      const int r = AwaitChild(t2u_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      return AfterResolve();
    }
    case kReportPoint: {
      std::vector<Task*> children;
      for (auto& c : reports_) children.push_back(c.get());
      if (!RunSubTasks(children)) return kRunSuspended;
      return AfterReports();
    }
    case kReceiptPoint: {
      std::vector<Task*> children;
      for (auto& c : receipts_) children.push_back(c.get());
      if (!RunSubTasks(children)) return kRunSuspended;
      return AfterReceipts();
    }
    default:
      return kRunSuspended;
  }
}

int OnlineMsgTask::AfterResolve() {
  sub_type_ = msg_->msg_head().content_head().uint32_sub_type();
  IMLOG(kLogInfo, "subtype %#x", sub_type_);
  if (sub_type_ == kOnlineReceipt) ReadReceipts();
  if (sub_type_ == kOnlineOwnRead) ReadOwnReports();
  if (reports_.empty()) return AfterReports();
  for (auto& c : reports_) c->set_parent(this);
  resume_point_ = kReportPoint;
  return run();
}

int OnlineMsgTask::AfterReports() {
  std::vector<SessionEntry> refreshed;
  for (const auto& c : reports_) {
    if (c->error_code() == 0) refreshed.push_back(SessionEntry{c->sid(), c->kind()});
  }
  if (!refreshed.empty()) {
    const std::string id = identifier_;
    OnlineOnMain([id, refreshed] {
      IMLOG(kLogInfo, "refresh conversation");
      if (auto notify = OnlineUser(id)->GetNotify()) notify->OnRefreshConversations(refreshed);
    });
  }
  if (receipts_.empty()) return AfterReceipts();
  for (auto& c : receipts_) c->set_parent(this);
  resume_point_ = kReceiptPoint;
  return run();
}

int OnlineMsgTask::AfterReceipts() {
  std::vector<ReceiptEntry> receipts;
  for (const auto& c : receipts_) {
    if (c->error_code() == 0) receipts.push_back(ReceiptEntry{c->sid(), c->kind(), c->time()});
  }
  if (!receipts.empty()) {
    const std::string id = identifier_;
    OnlineOnMain([id, receipts] {
      IMLOG(kLogInfo, "onRecvMsgReceipt");
      if (auto notify = OnlineUser(id)->GetNotify()) notify->OnRecvReceipts(receipts);
    });
  }
  if (sub_type_ == kOnlineGroupChange || sub_type_ == kOnlineGroupChangeOnly) ApplyGroupChange();
  return Finish();
}

void OnlineMsgTask::ReadReceipts() {
  const std::string& body = msg_->msg_body().bytes_msg_content();
  online5d::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x5d ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  const std::string* peer = OnlineName(t2u_task_.result, b.uint64_peer_tinyid());
  const uint64_t self = OnlineUser(identifier_)->GetLoginUser().tinyid;
  for (const auto& read : b.rpt_msg_read()) {
    if (!peer || read.uint64_tinyid() != self) continue;
    IMLOG(kLogDebug, "0x5d c2c uin: %llu    identifier: %s    time: %u",
          static_cast<unsigned long long>(b.uint64_peer_tinyid()), peer->c_str(),
          read.uint32_read_time());
    receipts_.push_back(std::make_unique<ReceiptLocalReportTask>(identifier_, *peer, kOnlineC2CKind,
                                                                 read.uint32_read_time()));
  }
}

void OnlineMsgTask::ReadOwnReports() {
  const std::string& body = msg_->msg_body().bytes_msg_content();
  online5c::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x5c ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  IMLOG(kLogDebug,
        "0x5c touin: %llu    appid: %u    instid: %u    c2c sess num: %d    grp sess num: %d",
        static_cast<unsigned long long>(b.uint64_to_tinyid()), b.uint32_app_id(),
        b.uint32_inst_id(), b.rpt_msg_c2c_read_size(), b.rpt_msg_group_read_size());
  for (const auto& read : b.rpt_msg_c2c_read()) {
    const std::string* peer = OnlineName(t2u_task_.result, read.uint64_peer_tinyid());
    if (!peer) continue;
    IMLOG(kLogDebug, "0x5c c2c uin: %llu    identifier: %s    time: %u",
          static_cast<unsigned long long>(read.uint64_peer_tinyid()), peer->c_str(),
          read.uint32_read_time());
    reports_.push_back(std::make_unique<MsgLocalReportTask>(identifier_, *peer, kOnlineC2CKind,
                                                            read.uint32_read_time()));
  }
  for (const auto& read : b.rpt_msg_group_read()) {
    IMLOG(kLogDebug, "0x5c grp id: %s    seq: %u", read.bytes_group_id().c_str(),
          read.uint32_read_seq());
    reports_.push_back(std::make_unique<MsgLocalReportTask>(
        identifier_, read.bytes_group_id(), kOnlineGroupKind, read.uint32_read_seq()));
  }
}

void OnlineMsgTask::ApplyGroupChange() {
  const std::string& body = msg_->msg_body().bytes_msg_content();
  online14::MsgBody b;
  if (!b.ParseFromString(body)) {
    IMLOG(kLogError, "0x14 ParseFromArray failed:buf_size=%d", static_cast<int>(body.size()));
    return;
  }
  const auto& users = t2u_task_.result;
  const auto& head = msg_->msg_head();
  const auto& group = head.routine_head().group_info();
  const uint32_t type = b.uint32_type();
  std::vector<GroupTipsElem::MemberChange> member_changes;
  for (const auto& m : b.rpt_msg_member_info()) {
    GroupTipsElem::MemberChange change;
    if (const std::string* who = OnlineName(users, m.uint64_tinyid())) change.identifier = *who;
    if (m.has_uint32_shutup_time()) change.shutup_time = m.uint32_shutup_time();
    member_changes.push_back(change);
  }
  const std::string id = identifier_;

  if (type != kOnlineGroupInfoChange) {
    IMLOG(kLogInfo, "msg %#x: %s", sub_type_, ToHexString(body).c_str());
    GroupTipsElem update;
    update.type = static_cast<int32_t>(type);
    update.group_id = group.bytes_group_id();
    update.time = head.content_head().uint32_server_time();
    if (type == kOnlineOperatorQuit) {
      if (const std::string* op = OnlineName(users, b.uint64_op_tinyid())) {
        update.user_list.push_back(*op);
      }
    }
    for (uint64_t t : b.rpt_uint64_tinyid()) {
      if (const std::string* who = OnlineName(users, t)) update.user_list.push_back(*who);
    }
    update.member_changes = member_changes;
    IMLOG(kLogInfo, "group member update, %#x", type);
    OnlineOnMain([id, update] {
      IMLOG(kLogInfo, "group member update callback invoke");
      if (auto cb = OnlineUser(id)->GetGroupUpdateCallback()) cb->OnMembersUpdate(update);
    });
  }

  GroupTipsElem tips;
  tips.type = static_cast<int32_t>(type);
  if (const std::string* op = OnlineName(users, b.uint64_op_tinyid())) tips.op_user = *op;
  tips.group_name = group.bytes_group_name();
  tips.group_id = group.bytes_group_id();
  for (uint64_t t : b.rpt_uint64_tinyid()) {
    if (const std::string* who = OnlineName(users, t)) tips.user_list.push_back(*who);
  }
  for (const auto& m : b.rpt_msg_member_info()) {
    if (const std::string* who = OnlineName(users, m.uint64_tinyid())) {
      tips.user_list.push_back(*who);
    }
  }
  if (b.has_msg_group_new_info()) {
    const auto& n = b.msg_group_new_info();
    if (n.has_bytes_info1()) tips.group_changes.push_back({1, n.bytes_info1()});
    if (n.has_bytes_info2()) tips.group_changes.push_back({2, n.bytes_info2()});
    if (n.has_bytes_info3()) tips.group_changes.push_back({3, n.bytes_info3()});
    if (n.has_bytes_info4()) tips.group_changes.push_back({4, n.bytes_info4()});
    if (n.has_uint64_owner_tinyid()) {
      if (const std::string* owner = OnlineName(users, n.uint64_owner_tinyid())) {
        tips.group_changes.push_back({5, *owner});
      }
    }
  }
  tips.member_changes = member_changes;
  auto read_extra = [&users](const auto& extra, FriendProfile* profile, MemberInfo* member) {
    const std::string* who = OnlineName(users, extra.tiny_id());
    if (!who) return false;
    profile->identifier = *who;
    profile->nickname = extra.profile_3();
    profile->face_url = extra.profile_4();
    profile->custom_info = OnlineCustom(extra.profile_data());
    member->member = *who;
    member->name_card = extra.name_card();
    member->role = extra.role();
    member->custom_info = OnlineCustom(extra.custom_data());
    return true;
  };
  if (b.has_msg_op_member_extra()) {
    read_extra(b.msg_op_member_extra(), &tips.op_profile, &tips.op_member);
  }
  for (const auto& extra : b.rpt_msg_member_extra()) {
    FriendProfile profile;
    MemberInfo member;
    if (!read_extra(extra, &profile, &member)) continue;
    tips.changed_profiles[profile.identifier] = profile;
    tips.changed_members[member.member] = member;
  }
  tips.member_num = b.uint32_member_num();
  tips.platform = head.routine_head().inst_ctrl().from_inst().bytes_platform();

  // The joined-group cache learns the change on this queue, before the client hears of it.
  if (IGroupAssistant* cache = OnlineUser(identifier_)->GetGroupAssistant()) {
    cache->OnGroupTips(tips.group_id, tips);
  }
  OnlineOnMain([id, tips] {
    IMLOG(kLogInfo, "group tips event callback invoke");
    if (auto cb = OnlineUser(id)->GetGroupTipsEventCallback()) cb->OnGroupTipsEvent(tips);
  });
}

// ---- StatusNotifyTask ----

StatusNotifyTask::StatusNotifyTask(const std::string& identifier, const WireMsg& msg)
    : IMCoreTask(identifier), msg_(std::make_unique<WireMsg>(msg)), t2u_task_(identifier) {}

StatusNotifyTask::~StatusNotifyTask() = default;

int StatusNotifyTask::run() {
  switch (resume_point_) {
    case 0: {
      online33::MsgBody body;
      if (!body.ParseFromString(msg_->msg_body().bytes_msg_content())) {
        IMLOG(kLogError, "StatusNotifyTask, status_info ParseFromString failed.");
        return Finish();
      }
      morvane::im::usinfo::UsInsInfo info;
      if (!info.ParseFromString(body.bytes_us_info())) {
        IMLOG(kLogError, "StatusNotifyTask, us_info ParseFromString failed.");
        return Finish();
      }
      tinyid_ = info.msg_orlet_ins().uint64_field1();
      status_ = body.uint32_status();
      status_text_ = info.msg_orlet_ins().bytes_user_defined();
      t2u_task_.tinyids = {tinyid_};
      t2u_task_.set_parent(this);
      resume_point_ = kResolvePoint;
      [[fallthrough]];
    }
    case kResolvePoint: {
      const int r = AwaitChild(t2u_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      UserDefinedStatus status;
      status.tinyid = tinyid_;
      auto it = t2u_task_.result.find(tinyid_);
      if (it != t2u_task_.result.end()) status.identifier = it->second;
      status.instances.push_back(UserDefinedStatusUint{status_, status_text_});
      // Called here, on the "Task" queue: the SDK's handler moves it on itself.
      if (auto notify = OnlineUser(identifier_)->GetNotify()) notify->OnUserDefinedStatus(status);
      return Finish();
    }
    default:
      return kRunSuspended;
  }
}

void StartOnlineMsg(const std::string& identifier, const WireMsg& msg) {
  (new OnlineMsgTask(identifier, msg))->work();
}

void StartStatusNotify(const std::string& identifier, const WireMsg& msg) {
  (new StatusNotifyTask(identifier, msg))->work();
}

void InstallOnlinePushStarters() {
  UserParts::Update([](UserParts& p) {
    if (!p.start_online_msg) p.start_online_msg = StartOnlineMsg;
    if (!p.start_status_notify) p.start_status_notify = StartStatusNotify;
  });
}

}  // namespace imcore
