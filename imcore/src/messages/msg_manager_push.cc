// The message manager's push intake: each pushed or polled message is resolved (tiny ids into
// identifiers), converted into its local record and merged, the merge always on the "Task"
// queue; and the starters of the tasks that handle system pushes.

#include <list>
#include <map>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/link/sso_proto.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/messages/msg_stat.h"
#include "imcore/src/utils.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"

namespace imcore {
namespace {

constexpr uint32_t kPushGroupMsgType = 564;
constexpr uint32_t kPushOnlineOnly = 0x5e;

bool PushIsSystemSubType(uint32_t sub) { return sub == 0x17 || sub == 0x20 || sub == 0x21; }

}  // namespace

void MsgManager::OnTask(const std::weak_ptr<MsgManager>& weak,
                        std::function<void(MsgManager&)> job) {
  std::shared_ptr<MsgManager> m = weak.lock();
  if (!m) return;
  // The job holds the manager while it runs: a job can drop the manager's last other holder
  // (a replaced message releases its manager), and the manager then ends after the job, on
  // this queue, instead of under it. A job whose manager is gone is not run.
  if (!m->PostTask(UserJob::Detached([weak, job = std::move(job)] {
        if (std::shared_ptr<MsgManager> held = weak.lock()) job(*held);
      }))) {
    IMLOG(kLogError, "current user not login");
  }
}

void MsgManager::ResolveTinyIds(
    const WireMsg& msg, const char* fail_text,
    std::function<void(MsgManager&, const std::map<uint64_t, VixUser>&)> next) {
  const std::string id = identifier();
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(id);
  std::set<uint64_t> tinyids;
  CollectMsgTinyIds(id, msg, &tinyids);
  IdCvt* cvt = user->GetIdCvt();
  if (!cvt) {
    IMLOG(kLogInfo, fail_text, err::kNotLogin);
    return;
  }
  std::list<uint64_t> list(tinyids.begin(), tinyids.end());
  std::weak_ptr<MsgManager> weak = weak_from_this();
  cvt->TinyIdToUserId(
      list,
      [weak, next](const std::list<VixUser>& users) {
        std::map<uint64_t, VixUser> map;
        for (const VixUser& u : users) map.emplace(u.tinyid, u);
        OnTask(weak, [next, map](MsgManager& m) { next(m, map); });
      },
      [fail_text](int32_t code, const std::string&) { IMLOG(kLogInfo, fail_text, code); });
}

pb::Msg MsgManager::BuildLocal(const WireMsg& msg, int32_t readed_position,
                               const std::map<uint64_t, VixUser>& users) {
  return BuildOwnerLocalMsg(identifier(), msg, static_cast<uint32_t>(readed_position), users);
}

void MsgManager::OnPushSelfSyncNotify(const WireMsg& msg) {
  const std::string buf = msg.SerializeAsString();
  IMLOG(kLogDebug, "pushbuf: %s", ToHexString(buf.data(), buf.size()).c_str());
  ResolveTinyIds(
      msg, "self sync TinyIdToUserId failed: %d",
      [msg](MsgManager& m, const std::map<uint64_t, VixUser>& users) {
        const auto& head = msg.msg_head();
        const uint64_t peer = head.routine_head().c2c_info().uint64_from_tinyid();
        auto it = users.find(peer);
        const std::string sid = it == users.end() ? "" : it->second.identifier;
        if (sid.empty()) {
          IMLOG(kLogError, "self sync sid emtpy: uin=%llu", static_cast<unsigned long long>(peer));
          return;
        }
        const uint32_t sub = head.content_head().uint32_sub_type();
        IMLOG(kLogInfo, "recv self sync msg push|sid: %s|tinyid: %llu|subtype: %#x", sid.c_str(),
              static_cast<unsigned long long>(peer), sub);
        pb::SyncMsgsResult result;
        result.set_sync_flag(1);
        auto* entry = result.add_session_msgs();
        entry->mutable_session()->set_type(1);
        entry->mutable_session()->set_sid(sid);
        *entry->add_msgs() =
            m.BuildLocal(msg, static_cast<int32_t>(IMCoreCtx::GetInstance().GetTime()), users);
        const auto& extra = head.extra_info();
        bool stored = !(sub == kPushOnlineOnly ||
                        (extra.has_uint32_lifetime() && extra.uint32_lifetime() == 0));
        m.ProcSyncMsgsResult(result, stored, true);
      });
}

void MsgManager::OnPushC2CNotify(const WireMsg& msg) {
  ResolveTinyIds(
      msg, "c2c push TinyIdToUserId failed: %d",
      [msg](MsgManager& m, const std::map<uint64_t, VixUser>& users) {
        const auto& head = msg.msg_head();
        const auto& content = head.content_head();
        uint64_t from, to;
        if (content.uint32_msg_type() == kPushGroupMsgType) {
          from = head.routine_head().group_info().uint64_from_tinyid();
          to = head.routine_head().group_info().uint64_to_tinyid();
        } else {
          from = head.routine_head().c2c_info().uint64_from_tinyid();
          to = head.routine_head().c2c_info().uint64_to_tinyid();
        }
        const uint64_t self =
            IMCoreCtx::GetInstance().GetUserImp(m.identifier())->GetLoginUser().tinyid;
        auto name = [&](uint64_t t) {
          auto it = users.find(t);
          return it == users.end() ? std::string() : it->second.identifier;
        };
        const std::string sid = from == self ? name(to) : name(from);
        if (sid.empty()) {
          IMLOG(kLogError, "c2c push sid emtpy: to_uin=%llu, from_uin=%llu",
                static_cast<unsigned long long>(to), static_cast<unsigned long long>(from));
        }
        pb::Msg local = m.BuildLocal(msg, 0, users);
        const uint32_t sub = content.uint32_sub_type();
        IMLOG(kLogInfo,
              "RecvMsg|3-ParseOver|Succ|C2C:sid=%s, tinyid=%llu, subtype=%#x, rand=%llu, "
              "seq=%llu, time=%lld, isRead=%u status=%u",
              sid.c_str(), static_cast<unsigned long long>(from), sub,
              static_cast<unsigned long long>(local.rand()),
              static_cast<unsigned long long>(local.seq()),
              static_cast<long long>(local.server_time()), local.is_read() ? 1u : 0u,
              static_cast<uint32_t>(local.status()));
        pb::SyncMsgsResult result;
        result.set_sync_flag(1);
        auto* entry = result.add_session_msgs();
        if (PushIsSystemSubType(sub)) {
          entry->mutable_session()->set_type(3);
          entry->mutable_session()->set_sid("");
        } else {
          entry->mutable_session()->set_type(1);
          entry->mutable_session()->set_sid(sid);
        }
        *entry->add_msgs() = local;
        const auto& extra = head.extra_info();
        bool stored = true;
        if (extra.has_uint32_lifetime()) {
          IMLOG(kLogDebug, "msg sid=%s, lifetime = %u", sid.c_str(), extra.uint32_lifetime());
          stored = extra.uint32_lifetime() != 0;
        }
        m.ProcSyncMsgsResult(result, stored, true);
      });
}

void MsgManager::HandleC2CPush(const WireMsg& msg, bool need_sync) {
  OnPushC2CNotify(msg);
  if (need_sync) StartSyncDoResultTask();
}

void MsgManager::OnPushNotify(const WireMsg& msg, bool join_history) {
  std::shared_ptr<MsgProto> proto;
  {
    std::lock_guard<std::mutex> lock(mu_);
    proto = proto_;
  }
  if (!proto) {
    IMLOG(kLogError, "current user not login");
    return;
  }
  std::weak_ptr<MsgManager> weak = weak_from_this();
  proto->ProcGroupMsgPush(
      msg,
      [weak, join_history](const pb::SyncMsgsResult& result, bool stored) {
        OnTask(weak, [result, stored, join_history](MsgManager& m) {
          m.ProcSyncMsgsResult(result, stored, true, join_history);
        });
      },
      [](int32_t code, const std::string& text) {
        IMLOG(kLogError, "ProcGroupMsgPush failed: %d|%s", code, text.c_str());
      });
}

void MsgManager::OnPushNotify(const std::string& push_body) {
  std::shared_ptr<MsgProto> proto;
  {
    std::lock_guard<std::mutex> lock(mu_);
    proto = proto_;
  }
  if (!proto) {
    IMLOG(kLogError, "current user not login");
    return;
  }
  IMLOG(kLogDebug, "grp im_open_push.msg_push:req|%s",
        ToHexString(push_body.data(), push_body.size()).c_str());
  std::weak_ptr<MsgManager> weak = weak_from_this();
  proto->ProcGroupMsgPushBody(
      push_body,
      [weak](const pb::SyncMsgsResult& result, bool stored) {
        OnTask(weak,
               [result, stored](MsgManager& m) { m.ProcSyncMsgsResult(result, stored, true); });
      },
      [](int32_t code, const std::string& text) {
        IMLOG(kLogError, "ProcGroupMsgPush failed: %d|%s", code, text.c_str());
      });
}

void MsgManager::StartOnlineMsgTask(const WireMsg& msg) {
  // A group change (0x14, or 0x38 online only) is applied once per group and group seq; the
  // message-level duplicate check covers only the message a 0x14 also stores.
  const auto& content = msg.msg_head().content_head();
  const uint32_t sub = content.uint32_sub_type();
  if (sub == 0x14 || sub == 0x38) {
    const std::string& group = msg.msg_head().routine_head().group_info().bytes_group_id();
    if (!group.empty() && !group_changes_.First(group, content.uint32_group_seq())) {
      IMLOG(kLogInfo, "group change already applied|%s|seq %u", group.c_str(),
            content.uint32_group_seq());
      return;
    }
  }
  UserParts parts = UserParts::Get();
  if (!parts.start_online_msg) {
    IMLOG(kLogWarn, "online msg task not available: push dropped");
    return;
  }
  parts.start_online_msg(identifier(), msg);
}

void MsgManager::StartStatusNotifyTask(const WireMsg& msg) {
  UserParts parts = UserParts::Get();
  if (!parts.start_status_notify) {
    IMLOG(kLogWarn, "status notify task not available: push dropped");
    return;
  }
  parts.start_status_notify(identifier(), msg);
}

void MsgManager::StartSyncDoResultTask() {
  UserParts parts = UserParts::Get();
  if (!parts.start_msg_sync_do_result) {
    IMLOG(kLogWarn, "sync task not available: push dropped");
    return;
  }
  parts.start_msg_sync_do_result(identifier());
}

void MsgManager::JoinLongPollingGroup(const std::string& group_id, const std::string& key) {
  IMLOG(kLogInfo, "JoinLongPollingGroup: group|%s", group_id.c_str());
  long_polling_->JoinGroup(group_id, key);
}

void MsgManager::QuitLongPollingGroup(const std::string& group_id) {
  IMLOG(kLogInfo, "QuitLongPollingGroup: group|%s", group_id.c_str());
  long_polling_->QuitGroup(group_id);
}

bool MsgManager::IsLongPollingGroup(const std::string& group_id) {
  return long_polling_ && long_polling_->HasGroup(group_id);
}

LongPollingMgr::JoinHistory MsgManager::TakeJoinHistory(const std::string& group_id,
                                                        uint32_t answer_newest, bool from_start) {
  if (!long_polling_) return {};
  return long_polling_->TakeJoinHistory(group_id, answer_newest, from_start);
}

void MsgManager::AddMsgStatItem(int32_t kind, int32_t delay) {
  if (!stat_) return;
  stat_->AddMsgStatItem(static_cast<uint32_t>(kind), static_cast<uint32_t>(delay < 0 ? 0 : delay));
}

bool MsgManager::UploadLogFile(const UploadLogFileOpts& opts) {
  IMLOG(kLogDebug, "uploading [%s]", opts.ToString().c_str());
  return IMCoreCtx::GetInstance().UploadLogFile(identifier(), opts);
}

void InstallMsgManager() {
  UserParts::Update([](UserParts& parts) {
    if (!parts.msg_manager) {
      parts.msg_manager = [](const std::string& identifier) -> std::shared_ptr<IMsgManager> {
        return std::make_shared<MsgManager>(identifier);
      };
    }
  });
}

}  // namespace imcore
