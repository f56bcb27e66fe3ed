#include "imcore/src/link/sso_proto.h"

#include <list>
#include <map>
#include <set>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/utils.h"
#include "proto/imcore/group_msg_report.pb.h"
#include "proto/imcore/imcore_pb.pb.h"
#include "proto/imcore/msg_common.pb.h"
#include "proto/imcore/msg_push.pb.h"
#include "proto/imcore/msg_report.pb.h"
#include "proto/imcore/recentcontact.pb.h"

namespace imcore {

namespace c2c_report = morvane::im::im_service::msg_report;
namespace group_report = morvane::im::im_service::group_msg_report;
namespace recent = Morvane::Cirrel::Recentcontact::Delete;

namespace {

std::shared_ptr<UserImp> User(const std::string& id) {
  return IMCoreCtx::GetInstance().GetUserImp(id);
}

// A record of the logged-in user's account system for `peer`.
VixUser PeerRecord(const std::string& owner, const std::string& peer) {
  VixUser login = User(owner)->GetLoginUser();
  VixUser u;
  u.account_type = login.account_type;
  u.app_id_at3rd = login.app_id_at3rd;
  u.identifier = peer;
  return u;
}

// Sends one read report and answers through `succ` or `fail`: a failed send, an answer that
// does not parse and a non-zero code in the answer's error record fail it (the last logged at
// `fail_level`); `on_ok` runs on a clean answer before `succ`.
template <typename Rsp>
void SendReadReport(UserImp& user, const std::string& cmd, const std::string& body,
                    LogLevel fail_level, SSOMsgProto::Succ succ, SSOMsgProto::Fail fail,
                    std::function<void(const Rsp&)> on_ok = nullptr) {
  user.SSORequest(
      cmd, body,
      new Closure<EnvRequestClosure>(
          [cmd, fail_level, succ, fail, on_ok](const std::string& rsp_bytes) {
            IMLOG(kLogInfo, "ApiCall(%s) done.", cmd.c_str());
            Rsp rsp;
            if (!rsp.ParseFromString(rsp_bytes)) {
              IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", cmd.c_str());
              if (fail) fail(err::kParseRsp, err::kParseResponseText);
              return;
            }
            const auto& result = rsp.msg_cmd_error_code();
            if (result.uint32_err_code() != 0) {
              IMLOG(fail_level, "ApiCall(%s) resp fail code:%d info:%s", cmd.c_str(),
                    static_cast<int32_t>(result.uint32_err_code()), result.bytes_err_msg().c_str());
              if (fail)
                fail(static_cast<int32_t>(result.uint32_err_code()), result.bytes_err_msg());
              return;
            }
            if (on_ok) on_ok(rsp);
            if (succ) succ();
          },
          [cmd, fail](int32_t code, const std::string& text) {
            IMLOG(kLogInfo, "ApiCall(%s) resp fail err:%s", cmd.c_str(), text.c_str());
            if (fail) fail(code, text);
          }),
      0);
}

// The manager's caches, or the process-wide empty ones when it is gone.
GroupSeqCache& SeqCache(const std::shared_ptr<IMsgManager>& mm) {
  return mm ? mm->GetGroupSeqCache() : EmptyGroupSeqCache();
}

// True, after failing the caller, when there is no session to report on.
bool SessionMissing(const std::shared_ptr<const pb::Session>& session,
                    const SSOMsgProto::Fail& fail) {
  if (session) return false;
  IMLOG(kLogError, "ERROR: session invalid");
  if (fail) fail(err::kNoSession, err::kNoSessionText);
  return true;
}

}  // namespace

bool SSOMsgProto::SetCallback(std::function<void()> callback) {
  callback_ = std::move(callback);
  return true;
}

bool SSOMsgProto::ReportReaded(const pb::Msg& msg,
                               const std::shared_ptr<const pb::Session>& session, Succ succ,
                               Fail fail) {
  if (SessionMissing(session, fail)) return false;
  switch (session->type()) {
    case kSessionC2C:
      return ReportC2CReaded(msg, session, std::move(succ), std::move(fail));
    case kSessionGroup:
      return ReportGroupReaded(msg, session, std::move(succ), std::move(fail));
    default:
      return false;
  }
}

bool SSOMsgProto::ReportC2CReaded(const pb::Msg& msg,
                                  const std::shared_ptr<const pb::Session>& session, Succ succ,
                                  Fail fail) {
  if (SessionMissing(session, fail)) return false;
  std::list<VixUser> users{PeerRecord(identifier_, session->sid())};
  const std::string owner = identifier_;
  const uint32_t time = static_cast<uint32_t>(msg.server_time());
  auto on_fail = [fail](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "UserIdToTinyId failed: code=%d err=%s", code, text.c_str());
    if (fail) fail(code, text);
  };
  auto on_succ = [owner, time, succ, fail](const std::list<VixUser>& found) {
    IMLOG(kLogInfo, "UserIdToTinyId done");
    for (const VixUser& u : found) IMLOG(kLogDebug, "UserIdToTinyId get: %s", u.ToString().c_str());
    // Without the peer's tiny id there is nothing to report.
    if (found.empty()) {
      if (fail) fail(err::kUserNotExist, err::kUserNotExistText);
      return;
    }
    std::shared_ptr<UserImp> user = User(owner);
    c2c_report::ReqBody req;
    auto* info = req.add_rpt_msg_uin_pair_read_info();
    info->set_uint64_peer_tinyid(found.front().tinyid);
    info->set_uint32_last_read_time(time);
    if (user->read_receipt()) {
      info->set_uint32_need_receipt(1);
      IMLOG(kLogDebug, "need receipt");
    }
    std::string body;
    if (!req.SerializeToString(&body)) {
      IMLOG(kLogInfo, "ReportC2CReaded SerializeToString failed");
      if (fail) fail(err::kSerializeReq, err::kSerializeReqText);
      return;
    }
    SendReadReport<c2c_report::RspBody>(*user, kC2CReportCmd, body, kLogInfo, succ, fail);
  };
  if (IdCvt* cvt = User(identifier_)->GetIdCvt()) cvt->UserIdToTinyId(users, on_succ, on_fail);
  return true;
}

bool SSOMsgProto::ReportGroupReaded(const pb::Msg& msg,
                                    const std::shared_ptr<const pb::Session>& session, Succ succ,
                                    Fail fail) {
  if (SessionMissing(session, fail)) return false;
  group_report::ReqBody req;
  req.set_bytes_group_id(session->sid());
  req.set_uint64_msg_seq(msg.seq());
  std::string body;
  if (!req.SerializeToString(&body)) {
    IMLOG(kLogInfo, "ReportGroupReaded SerializeToString failed");
    if (fail) fail(err::kSerializeReq, err::kSerializeReqText);
    return false;
  }
  const std::string owner = identifier_;
  const std::string group_id = session->sid();
  SendReadReport<group_report::RspBody>(
      *User(identifier_), kGroupReportCmd, body, kLogError, std::move(succ), std::move(fail),
      [owner, group_id](const group_report::RspBody& rsp) {
        if (rsp.uint32_no_report() == 0) return;
        if (std::shared_ptr<IMsgManager> mm = User(owner)->GetMsgManager()) {
          mm->GetSessionCache().Modify(kSessionGroup, group_id,
                                       [](pb::Session& s) { s.set_no_report(1); });
        }
      });
  return true;
}

bool SSOMsgProto::ProcGroupMsgPushBody(const std::string& body, PushSucc succ, Fail fail) {
  morvane::im::im_service::msg_push::ReqBody req;
  if (!req.ParseFromString(body)) return false;
  return ProcGroupMsgPush(req.msg(), succ, fail);
}

bool SSOMsgProto::ProcGroupMsgPush(const WireMsg& msg, PushSucc succ, Fail fail) {
  const auto& head = msg.msg_head();
  const auto& content = head.content_head();
  const std::string group_id = head.routine_head().group_info().bytes_group_id();
  const uint32_t seq = content.uint32_group_seq();
  const uint32_t type = content.uint32_sub_type();
  uint32_t push_flag = 0;
  bool store = true;
  if (head.has_extra_info()) {
    const auto& extra = head.extra_info();
    if (extra.has_msg_uin_extra()) push_flag = extra.msg_uin_extra().uint32_member_flag();
    if (extra.has_uint32_lifetime()) {
      store = type != kOnlineOnlySubType && extra.uint32_lifetime() != 0;
    }
  }
  IMLOG(kLogInfo,
        "RecvMsg|3-ParseOver|Succ|GRP:groupid=%s, flag=%d, seq=%u, subtype=%#x, rand=%lu, "
        "seq=%lu, time=%lu",
        group_id.c_str(), push_flag, seq, type, static_cast<unsigned long>(content.uint32_random()),
        static_cast<unsigned long>(seq), static_cast<unsigned long>(content.uint32_server_time()));

  std::shared_ptr<UserImp> user = User(identifier_);
  std::shared_ptr<IMsgManager> mm = user->GetMsgManager();
  if (type != kOnlineOnlySubType) {
    bool post_latest = false, post_read = false;
    uint32_t read = 0;
    SeqCache(mm).Update(group_id, [&](GroupSeqCache::Pair& p) {
      if (p.latest == 0 && p.read == 0) {
        p.latest = seq;
        p.read = seq == 0 ? 0 : seq - 1;  // no message before the first one
        post_latest = post_read = true;
        read = p.read;
      } else if (seq > p.latest) {
        p.latest = seq;
        post_latest = true;
      }
    });
    if (mm && post_latest) mm->StoreGroupMsgLatestSeq(group_id, seq);
    if (mm && post_read) mm->StoreGroupMsgReadedSeq(group_id, read);
  }
  if (IGroupAssistant* ga = user->GetGroupAssistant()) {
    if (!ga->HasGroup(group_id)) ga->OnGroupAdd(group_id);
  }

  std::set<uint64_t> tinyids;
  if (IMsgBuilder* builder = user->GetMsgBuilder()) builder->GetMsgTinyidList(msg, &tinyids);
  tinyids.insert(head.routine_head().group_info().uint64_from_tinyid());
  std::list<uint64_t> ids(tinyids.begin(), tinyids.end());

  const std::string owner = identifier_;
  auto copy = std::make_shared<WireMsg>(msg);
  auto on_succ = [owner, copy, group_id, push_flag, store, succ](const std::list<VixUser>& found) {
    std::map<uint64_t, VixUser> users;
    for (const VixUser& u : found) users[u.tinyid] = u;
    pb::SyncMsgsResult result;
    result.set_sync_flag(1);
    auto* group = result.add_session_msgs();
    group->mutable_session()->set_type(kSessionGroup);
    group->mutable_session()->set_sid(group_id);
    group->mutable_session()->set_recv_opt(push_flag);
    std::shared_ptr<UserImp> user = User(owner);
    const uint32_t read =
        static_cast<uint32_t>(SeqCache(user->GetMsgManager()).Get(group_id) >> 32);
    if (IMsgBuilder* builder = user->GetMsgBuilder()) {
      builder->BuildLocalPbMsg(*copy, read, users, group->add_msgs());
    }
    if (succ) succ(result, store);
  };
  auto on_fail = [fail](int32_t code, const std::string& text) {
    IMLOG(kLogDebug, "TinyIdToUserId failed: %d", code);
    if (fail) fail(code, text);
  };
  if (IdCvt* cvt = user->GetIdCvt()) cvt->TinyIdToUserId(ids, on_succ, on_fail);
  return true;
}

void SSOMsgProto::DeleteRecentContact(int32_t type, const std::string& peer) {
  if (type != kSessionC2C) {
    DeleteRecentContactImpl(type, peer, 0);
    return;
  }
  std::list<VixUser> users{PeerRecord(identifier_, peer)};
  const std::string owner = identifier_;
  auto on_succ = [owner, peer](const std::list<VixUser>& found) {
    if (found.size() != 1) return;
    SSOMsgProto(owner).DeleteRecentContactImpl(kSessionC2C, peer, found.front().tinyid);
  };
  auto on_fail = [](int32_t code, const std::string& text) {
    IMLOG(kLogInfo, "tinyid convert fail:code=%d err=%s", code, text.c_str());
  };
  if (IdCvt* cvt = User(identifier_)->GetIdCvt()) cvt->UserIdToTinyId(users, on_succ, on_fail);
}

void SSOMsgProto::DeleteRecentContactImpl(int32_t type, const std::string& peer,
                                          uint64_t peer_tinyid) {
  std::shared_ptr<UserImp> user = User(identifier_);
  recent::ReqBody req;
  req.set_uint64_from_tinyid(user->GetLoginUser().tinyid);
  if (type == kSessionC2C) {
    req.set_uint64_type(1);
    req.set_uint64_to_tinyid(peer_tinyid);
  } else if (type == kSessionGroup) {
    req.set_uint64_type(2);
    req.set_bytes_group_id(peer);
  } else {
    return;
  }
  std::string body;
  if (!req.SerializeToString(&body)) {
    IMLOG(kLogInfo, "DeleteRecentContact SerializeToString failed");
    return;
  }
  const std::string cmd = kDeleteCmd;
  IMLOG(kLogDebug, "cmd: %s|req: %s", cmd.c_str(), ToHexString(body).c_str());
  user->SSORequest(
      cmd, body,
      new Closure<EnvRequestClosure>(
          [cmd](const std::string& rsp_bytes) {
            recent::RspBody rsp;
            if (!rsp.ParseFromString(rsp_bytes)) {
              IMLOG(kLogError, "ApiCall(%s) done ParseFromArray failed", cmd.c_str());
              return;
            }
            IMLOG(kLogDebug, "cmd: %s|rsp: %s", cmd.c_str(), ToHexString(rsp_bytes).c_str());
            if (rsp.bytes_status() != "OK") {
              IMLOG(kLogInfo, "ApiCall(%s) resp fail code:%llu info:%s display:%s", cmd.c_str(),
                    static_cast<unsigned long long>(rsp.uint64_err_code()),
                    rsp.bytes_err_msg().c_str(), rsp.bytes_err_display().c_str());
            }
          },
          [cmd](int32_t, const std::string& text) {
            IMLOG(kLogInfo, "ApiCall(%s) fail:\n%s", cmd.c_str(), text.c_str());
          }),
      0);
}

}  // namespace imcore
