// Operations of one message beyond reading its record (read states, store, removal, custom
// fields, push settings, sender data, copy and import).

#include "imcore/src/ctx.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_caches.h"

namespace imcore {
namespace {

constexpr int32_t kOpsC2C = 1;
constexpr int32_t kOpsGroup = 2;
constexpr int32_t kOpsRemoved = 4;
constexpr int32_t kOpsImported = 5;
constexpr uint64_t kOpsCopiedFlag = 8;

std::shared_ptr<IMsgManager> OwnerManager(const SessionPtr& session) {
  if (!session) return nullptr;
  return IMCoreCtx::GetInstance().GetUserImp(session->identifier())->GetMsgManager();
}

GroupSeqCache& OpsGroupSeqs(const std::shared_ptr<IMsgManager>& mm) {
  return mm ? mm->GetGroupSeqCache() : EmptyGroupSeqCache();
}

}  // namespace

bool Msg::is_read() const {
  SessionPtr session = GetSession();
  if (!session) {
    IMLOG_FN(kLogError, "is_read", "Invalid session");
    return true;
  }
  std::shared_ptr<IMsgManager> mm = OwnerManager(session);
  if (session->type() == kOpsGroup) {
    uint32_t readed = static_cast<uint32_t>(OpsGroupSeqs(mm).Get(session->sid()) >> 32);
    if (readed != 0) return static_cast<uint32_t>(GetSeq()) <= readed;
  } else {
    C2CReadTimeCache& times = mm ? mm->GetC2CReadedTimeCache() : EmptyC2CReadTimeCache();
    uint64_t t = times.Get(session->sid());
    if (t != 0) return static_cast<uint64_t>(GetTime()) <= t;
  }
  std::lock_guard<std::mutex> lock(msg_->mutex());
  return msg_->record().is_read();
}

bool Msg::is_peer_read() const {
  SessionPtr session = GetSession();
  if (!session) {
    IMLOG_FN(kLogError, "is_peer_read", "Invalid session");
    return true;
  }
  if (session->type() != kOpsC2C) return true;
  std::shared_ptr<IMsgManager> mm = OwnerManager(session);
  C2CReceiptCache& receipts = mm ? mm->GetC2CReceiptTimeCache() : EmptyC2CReceiptCache();
  uint64_t t = receipts.Get(session->sid());
  return t != 0 && static_cast<uint64_t>(GetTime()) <= t;
}

bool Msg::StoreMsg() const {
  SessionPtr session = GetSession();
  if (!session) {
    IMLOG_FN(kLogError, "StoreMsg", "store msg failed:invalid session!");
    return false;
  }
  std::shared_ptr<IMsgManager> mm = OwnerManager(session);
  if (mm) mm->StoreMsg(msg_);
  return true;
}

namespace {

// An unread one-to-one message leaving: its conversation counts one fewer.
void LowerUnread(const Msg& msg, const SessionPtr& session) {
  if (!session || session->type() != kOpsC2C || msg.is_read()) return;
  session->Modify(
      [](pb::Session& r) { r.set_msg_unread(r.msg_unread() == 0 ? 0 : r.msg_unread() - 1); });
  if (std::shared_ptr<IMsgManager> mm = OwnerManager(session)) mm->UpdateUnreadNum(session);
}

}  // namespace

bool Msg::remove() {
  if (!msg_) return false;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    const pb::Msg& r = msg_->record();
    IMLOG(kLogDebug, "remove msg: rand=%u, status=%u server_time=%u seq=%u",
          static_cast<uint32_t>(r.rand()), static_cast<uint32_t>(r.status()),
          static_cast<uint32_t>(r.server_time()), static_cast<uint32_t>(r.seq()));
  }
  LowerUnread(*this, GetSession());
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    msg_->record().set_status(kOpsRemoved);
  }
  return StoreMsg();
}

bool Msg::DeleteFromStorage() {
  SessionPtr session = GetSession();
  if (!session) {
    IMLOG_FN(kLogError, "DeleteFromStorage", "delete msg failed:invalid session!");
    return false;
  }
  LowerUnread(*this, session);
  session->DeleteMsg(msg_);
  return true;
}

bool Msg::SetCustomInt(int32_t value) {
  if (!msg_) return false;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    msg_->record().set_custom_int(value);
  }
  return StoreMsg();
}

bool Msg::SetCustomData(const std::string& value) {
  if (!msg_) return false;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    msg_->record().set_custom_data(value);
  }
  return StoreMsg();
}

bool Msg::SetPriority(int32_t value) {
  if (!msg_) return false;
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    msg_->record().set_priority(value);
  }
  return StoreMsg();
}

uint32_t Msg::GetRecvFlag() const {
  SessionPtr session = GetSession();
  if (!session) {
    IMLOG_FN(kLogError, "GetRecvFlag", "get msg recv flag failed:invalid session!");
    return 0;
  }
  return session->Snapshot().recv_opt();
}

bool Msg::SetOfflinePushInfo(const OfflinePushInfo& info) {
  if (!info.is_set || !msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  pb::Msg::OfflinePushInfo* p = msg_->record().mutable_offline_push_info();
  p->set_desc(info.desc);
  p->set_ext(info.ext);
  p->set_android_title(info.android_title);
  p->mutable_apns()->set_sound(info.apns_sound);
  p->mutable_apns()->set_ignore_badge(info.apns_ignore_badge);
  p->mutable_android()->set_sound(info.android_sound);
  p->set_android_notify_mode(info.android_notify_mode);
  p->set_push_flag(info.push_flag);
  return true;
}

OfflinePushInfo Msg::GetOfflinePushInfo() const {
  OfflinePushInfo out;
  if (!msg_) return out;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (!msg_->record().has_offline_push_info()) return out;
  const pb::Msg::OfflinePushInfo& p = msg_->record().offline_push_info();
  out.desc = p.desc();
  out.ext = p.ext();
  out.push_flag = p.push_flag();
  out.apns_sound = !p.apns().sound().empty() ? p.apns().sound() : p.sound();
  out.apns_ignore_badge = p.apns().ignore_badge();
  out.android_title = p.android_title();
  out.android_sound = p.android().sound();
  out.android_notify_mode = p.android_notify_mode();
  out.is_set = true;
  return out;
}

FriendProfile Msg::GetSenderProfile() const {
  FriendProfile out;
  if (!msg_) return out;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (!msg_->record().has_sender_profile()) return out;
  const pb::UserInfo& u = msg_->record().sender_profile();
  out.identifier = u.identifier();
  out.nickname = u.nickname();
  out.face_url = u.face_url();
  for (const auto& item : u.custom_info()) out.custom_info[item.key()] = item.value();
  return out;
}

NewGroupMemberInfo Msg::GetSenderGroupMemberProfile() const {
  NewGroupMemberInfo out;
  if (!msg_) return out;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (!msg_->record().has_sender_member_info()) return out;
  const pb::GroupMemberInfo& m = msg_->record().sender_member_info();
  out.member = m.identifier();
  out.role = static_cast<int32_t>(static_cast<uint32_t>(m.role()));
  out.member_flag = static_cast<int32_t>(static_cast<uint32_t>(m.member_flag()));
  out.name_card = m.name_card();
  for (const auto& item : m.custom_info()) out.custom_info[item.key()] = item.value();
  return out;
}

bool Msg::SetBusinessCmd(const std::vector<std::string>& cmds) {
  if (!msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  for (const std::string& c : cmds) msg_->record().add_business_cmds(c);
  return true;
}

bool Msg::CopyFrom(const Msg& other) {
  if (this == &other || !msg_ || !other.msg_) return false;
  pb::Msg theirs;  // a copy, taken under its own lock: the two may share a node
  {
    std::lock_guard<std::mutex> lock(other.msg_->mutex());
    theirs = other.msg_->record();
  }
  const OfflinePushInfo push = other.GetOfflinePushInfo();
  {
    std::lock_guard<std::mutex> lock(msg_->mutex());
    pb::Msg& mine = msg_->record();
    mine.set_flag(kOpsCopiedFlag);
    mine.set_priority(theirs.priority() != 0 ? theirs.priority() : 2);
    mine.set_msg_option(theirs.msg_option());
    for (const auto& e : theirs.elems()) *mine.add_elems() = e;
  }
  SetOfflinePushInfo(push);
  return true;
}

bool Msg::ConvertToImportedMsg() {
  if (!msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  msg_->record().set_status(kOpsImported);
  return true;
}

bool Msg::SetTime(uint64_t time) {
  if (!msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (msg_->record().status() != kOpsImported) return false;
  msg_->record().set_client_time(static_cast<int64_t>(time));
  msg_->record().set_server_time(static_cast<int64_t>(time));
  return true;
}

bool Msg::SetSender(const std::string& sender) {
  if (!msg_) return false;
  std::lock_guard<std::mutex> lock(msg_->mutex());
  if (msg_->record().status() != kOpsImported) return false;
  msg_->record().set_sender(sender);
  return true;
}

}  // namespace imcore
