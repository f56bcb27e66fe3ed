#include "imcore/src/messages/session.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_cache.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_get_task.h"
#include "imcore/src/messages/msg_send_task.h"

namespace imcore {

namespace {

constexpr const char* kInvalidConversationText = "invalid conversation";
constexpr const char* kSessionNotExistText = "session not exist";
constexpr int32_t kStatusFailed = 3;
constexpr int32_t kSessNodeRemoved = 4;
constexpr int32_t kSessNodeGroupType = 2;

bool SessNodeHasDraft(const pb::Session& r) {
  return r.has_content() && (r.content().elems_size() > 0 || !r.content().user_define().empty());
}

template <typename Cb>
void FailNoSession(Cb* cb, const char* text) {
  if (cb) cb->Fail(err::kNoSession, text);
}

// A message handed to a send may be one that an earlier send still stores on another queue.
void SetMsgPriority(const MsgPtr& msg, int32_t priority) {
  if (!msg) return;
  std::lock_guard<std::mutex> lock(msg->mutex());
  msg->record().set_priority(priority);
}

void SetMsgStatus(const MsgPtr& msg, int32_t status) {
  if (!msg) return;
  std::lock_guard<std::mutex> lock(msg->mutex());
  msg->record().set_status(status);
}

}  // namespace

// ---- the base node: a conversation that cannot serve ----

// Sending runs as a send task on the owner's "Task" queue.
void SessionNode::SendMsg(const MsgPtr& msg, ISendMsg* cb) {
  (new MsgSendTask(identifier_, msg, shared_from_this(), cb))->work();
}
void SessionNode::SendOnlineMsg(const MsgPtr& msg, ISendMsg* cb, int32_t value) {
  auto* task = new MsgSendTask(identifier_, msg, shared_from_this(), cb);
  task->SetOnline(value);
  task->work();
}
void SessionNode::SendRedPacketMsg(const MsgPtr& msg, ISendMsg* cb) {
  SetMsgPriority(msg, 1);
  SendMsg(msg, cb);
}
void SessionNode::SendLikeMsg(const MsgPtr& msg, ISendMsg* cb) {
  SetMsgPriority(msg, 3);
  SendMsg(msg, cb);
}
// History pages and look-ups run as history tasks on the owner's "Task" queue. A negative
// count asks for nothing.
void SessionNode::GetMsgs(int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  (new MsgGetTask(identifier_, shared_from_this(), true, false,
                  count < 0 ? 0 : static_cast<uint64_t>(count), last, cb))
      ->work();
}
void SessionNode::GetMsgsForward(int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  (new MsgGetTask(identifier_, shared_from_this(), false, false,
                  count < 0 ? 0 : static_cast<uint64_t>(count), last, cb))
      ->work();
}
void SessionNode::GetLocalMsgs(int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  (new MsgGetTask(identifier_, shared_from_this(), true, true,
                  count < 0 ? 0 : static_cast<uint64_t>(count), last, cb))
      ->work();
}
void SessionNode::FindMsgs(const std::vector<MsgLocator>& locators, IGetMsgs* cb) {
  (new MsgFindTask(identifier_, locators, shared_from_this(), cb))->work();
}
namespace {

std::shared_ptr<IMsgManager> SessNodeManager(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgManager();
}

// A group's (latest, read) sequences from the manager's cache; zeros when absent.
std::pair<uint32_t, uint32_t> SessNodeGroupSeqs(const std::shared_ptr<IMsgManager>& mm,
                                                const std::string& group_id) {
  if (!mm) return {0, 0};
  const uint64_t both = mm->GetGroupSeqCache().Get(group_id);
  return {static_cast<uint32_t>(both), static_cast<uint32_t>(both >> 32)};
}

}  // namespace

int32_t SessionNode::SaveMsg(const MsgPtr& msg, const std::string& sender, bool read) {
  if (!msg) return err::kNoSession;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    msg->SetSession(weak_from_this().lock());
    msg->record().set_status(2);
    msg->record().set_sender(sender);
    const bool own = sender == identifier_;
    msg->record().set_is_read(own ? true : read);
    msg->record().set_is_self(own);
  }
  return StoreLocalMsg(msg, /*imported=*/false);
}

int32_t SessionNode::ImportMsgs(const std::vector<MsgPtr>& msgs) {
  for (const MsgPtr& msg : msgs) {
    if (!msg) continue;
    {
      std::lock_guard<std::mutex> lock(msg->mutex());
      msg->SetSession(weak_from_this().lock());
      msg->record().set_is_read(true);
      msg->record().set_is_self(msg->record().sender() == identifier_);
    }
    StoreLocalMsg(msg, /*imported=*/true);  // a single failure does not stop the import
  }
  return 0;
}

int32_t SessionNode::StoreLocalMsg(const MsgPtr& msg, bool imported) {
  if (!Msg(msg).GetSession()) return err::kNoSession;
  std::shared_ptr<IMsgManager> mm = SessNodeManager(identifier_);
  if (type() == kSessNodeGroupType) {
    const uint32_t seq = imported ? 0 : SessNodeGroupSeqs(mm, sid()).first;
    std::lock_guard<std::mutex> lock(msg->mutex());
    msg->record().set_seq(seq);
  }
  AddMsg(msg, false);
  return mm ? mm->SaveMsg(msg) : -1;
}

int32_t SessionNode::DeleteLocalMsg(const MsgPtr& msg, IDeleteLocalMsg* cb) {
  const bool group = type() == kSessNodeGroupType;
  if (msg) {
    if (!group && !Msg(msg).is_read()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (record_.msg_unread() > 0) record_.set_msg_unread(record_.msg_unread() - 1);
    }
  } else if (!group) {
    std::lock_guard<std::mutex> lock(mu_);
    record_.set_msg_unread(0);
  }
  msg_cache_->DeleteMsg(msg);
  std::shared_ptr<IMsgManager> mm = SessNodeManager(identifier_);
  if (!mm) {
    FailNoSession(cb, kInvalidConversationText);
    return 0;
  }
  // The lowered count is written at once, not only with the conversation's next save.
  if (!group) mm->UpdateUnreadNum(weak_from_this().lock());
  // Answered through the context, not the user: an answer given as the user logs out (the
  // job dropped with its queue) finds no user any more, and the null user runs nothing.
  auto done = [cb] {
    if (cb) IMCoreCtx::GetInstance().AnswerOnMainThread([cb] { cb->Done(); });
  };
  auto fail = [cb](int32_t code, const std::string& text) {
    if (cb) {
      IMCoreCtx::GetInstance().AnswerOnMainThread([cb, code, text] { cb->Fail(code, text); });
    }
  };
  if (!mm->DeleteLocalMsgs(type(), sid(), msg, done, fail)) {
    IMLOG(kLogError, "delete local msgs failed: not queued");
  }
  return 0;
}

// Marks the conversation read up to `msg`; without one, up to now: a fresh message bound to this
// conversation, at the group's latest seq or at the core's time, and the unread count drops to 0.
void SessionNode::ReportReaded(const MsgPtr& msg, ISetReadMsg* cb) {
  std::shared_ptr<IMsgManager> mm = SessNodeManager(identifier_);
  MsgPtr report = msg;
  if (report) {
    if (cb) IMLOG(kLogDebug, "user call reportreaded with msg and cb|%p", static_cast<void*>(cb));
  } else {
    report = std::make_shared<MsgNode>();
    report->SetSession(shared_from_this());
    if (type() == kSessNodeGroupType) {
      // Read without inserting: an entry made here would stop the first history page from
      // setting the group's latest seq.
      report->record().set_seq(SessNodeGroupSeqs(mm, sid()).first);
    } else {
      report->record().set_server_time(IMCoreCtx::GetInstance().GetTime());
    }
    std::lock_guard<std::mutex> lock(mu_);
    record_.set_msg_unread(0);
  }
  if (!mm || !mm->ReportReaded(report, cb)) {
    IMLOG(kLogError, "ReportReaded failed: %s", err::kNotLoginText);
    if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText);
  }
}

uint32_t SessionNode::msg_unread() {
  if (type() == kSessNodeGroupType) {
    const auto [latest, readed] = SessNodeGroupSeqs(SessNodeManager(identifier_), sid());
    const int32_t diff = static_cast<int32_t>(latest - readed);
    IMLOG(kLogDebug, "session:%s type:%u msg_unread: %u|%u", sid().c_str(),
          static_cast<unsigned>(type()), latest, readed);
    return diff < 0 ? 0 : static_cast<uint32_t>(diff);
  }
  uint32_t count;
  {
    std::lock_guard<std::mutex> lock(mu_);
    count = record_.msg_unread();
  }
  IMLOG(kLogDebug, "session:%s type:%u msg_unread: %u", sid().c_str(),
        static_cast<unsigned>(type()), count);
  return count;
}

std::vector<MsgPtr> SessionNode::GetLastMsgs(uint32_t count) {
  std::vector<MsgPtr> out;
  for (const MsgPtr& m : GetCachedMsgs(MsgCache::kCapacity, nullptr)) {
    if (out.size() >= count) break;
    if (Msg(m).GetStatus() == kSessNodeRemoved) continue;
    out.push_back(m);
  }
  return out;
}

void SessionNode::SetDraft(const Draft& draft) {
  std::shared_ptr<IMsgManager> mm = SessNodeManager(identifier_);
  bool drop = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (draft.HasContent()) {
      pb::SessionContent* c = record_.mutable_content();
      c->clear_elems();
      for (const pb::Msg::Elem& e : draft.elems) *c->add_elems() = e;
      c->set_user_define(draft.user_define);
      c->set_uint64_edit_time(static_cast<uint64_t>(IMCoreCtx::GetInstance().GetTime()));
    } else {
      record_.clear_content();
      drop = record_.active_time() < 1;
    }
  }
  if (!mm) return;
  if (drop) {
    mm->DeleteLocalSession(type(), sid());
  } else {
    mm->SaveSession(weak_from_this().lock());
  }
}

bool SessionNode::HasDraft() {
  std::lock_guard<std::mutex> lock(mu_);
  return SessNodeHasDraft(record_);
}

Draft SessionNode::GetDraft() {
  Draft out;
  std::lock_guard<std::mutex> lock(mu_);
  if (!SessNodeHasDraft(record_)) return out;
  const pb::SessionContent& c = record_.content();
  out.user_define = c.user_define();
  out.uint64_edit_time = c.uint64_edit_time();
  for (const pb::Msg::Elem& e : c.elems()) out.elems.push_back(e);
  return out;
}

// ---- message steps ----

SessionPtr SessionNode::Make(const std::string& identifier, int32_t type, const std::string& sid) {
  pb::Session record;
  record.set_type(type);
  record.set_sid(sid);
  return std::make_shared<SessionNode>(identifier, record);
}

void SessionNode::AddMsg(const MsgPtr& msg, bool self_sent) {
  if (!msg || !msg_cache_->AddMsg(msg)) return;
  bool is_read, is_self;
  int32_t status;
  int64_t time;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    is_read = msg->record().is_read();
    is_self = msg->record().is_self();
    status = msg->record().status();
    time = msg->MsgTime();
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (record_.type() != kSessNodeGroupType && !is_read && !is_self && !self_sent &&
      status != kSessNodeRemoved) {
    record_.set_msg_unread(record_.msg_unread() + 1);
  }
  if (time > record_.active_time()) record_.set_active_time(time);
}

bool SessionNode::CacheMsg(const MsgPtr& msg) { return msg && msg_cache_->AddMsg(msg); }

bool SessionNode::ReplaceMsg(const MsgPtr& msg) {
  if (!msg_cache_->ReplaceMsg(msg)) return false;
  if (auto mm = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager()) mm->SaveMsg(msg);
  return true;
}

void SessionNode::DeleteMsg(const MsgPtr& msg) {
  msg_cache_->RemoveMsg(msg);
  if (auto mm = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager()) {
    mm->DeleteOneMsg(msg);
  }
}

void SessionNode::UpdateMsgSeq(const MsgPtr& msg, uint64_t seq, uint64_t server_time) {
  if (!msg) return;
  uint64_t old_seq;
  {
    std::lock_guard<std::mutex> lock(msg->mutex());
    old_seq = msg->record().seq();
  }
  msg_cache_->UpdateCache(msg, seq, server_time);
  if (auto mm = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager()) {
    mm->UpdateSeq(msg, old_seq);
  }
}

std::vector<MsgPtr> SessionNode::GetCachedMsgs(uint64_t count, const MsgPtr& anchor) {
  return msg_cache_->GetMsgs(count, anchor);
}

int64_t SessionNode::SortTime() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t t = record_.active_time();
  if (SessNodeHasDraft(record_)) {
    int64_t edit = static_cast<int64_t>(record_.content().uint64_edit_time());
    if (edit > t) t = edit;
  }
  return t;
}

// ---- handles ----

void Session::SendMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb) {
  if (!s) {
    IMLOG(kLogError, "sess is null when sendmsg");
    SetMsgStatus(msg, kStatusFailed);
    FailNoSession(cb, kInvalidConversationText);
    return;
  }
  s->SendMsg(msg, cb);
}

void Session::SendOnlineMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb, int32_t value) {
  if (!s) {
    SetMsgStatus(msg, kStatusFailed);
    FailNoSession(cb, kInvalidConversationText);
    return;
  }
  s->SendOnlineMsg(msg, cb, value);
}

void Session::SendRedPacketMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb) {
  if (!s) return SendMsg(s, msg, cb);
  s->SendRedPacketMsg(msg, cb);
}

void Session::SendLikeMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb) {
  if (!s) return SendMsg(s, msg, cb);
  s->SendLikeMsg(msg, cb);
}

void Session::GetMsgs(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  if (!s) return FailNoSession(cb, kInvalidConversationText);
  s->GetMsgs(count, last, cb);
}

void Session::GetMsgsForward(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  if (!s) return FailNoSession(cb, kInvalidConversationText);
  s->GetMsgsForward(count, last, cb);
}

void Session::GetLocalMsgs(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb) {
  if (!s) return FailNoSession(cb, kInvalidConversationText);
  s->GetLocalMsgs(count, last, cb);
}

void Session::FindMsgs(const SessionPtr& s, const std::vector<MsgLocator>& locators, IGetMsgs* cb) {
  if (!s) return FailNoSession(cb, kInvalidConversationText);
  s->FindMsgs(locators, cb);
}

int32_t Session::SaveMsg(const SessionPtr& s, const MsgPtr& msg, const std::string& sender,
                         bool read) {
  return s ? s->SaveMsg(msg, sender, read) : err::kNoSession;
}

int32_t Session::ImportMsgs(const SessionPtr& s, const std::vector<MsgPtr>& msgs) {
  return s ? s->ImportMsgs(msgs) : err::kNoSession;
}

int32_t Session::DeleteLocalMsg(const SessionPtr& s, const MsgPtr& msg, IDeleteLocalMsg* cb) {
  if (!s) {
    FailNoSession(cb, kInvalidConversationText);
    return err::kNoSession;
  }
  return s->DeleteLocalMsg(msg, cb);
}

void Session::ReportReaded(const SessionPtr& s, const MsgPtr& msg, ISetReadMsg* cb) {
  if (!s) {
    IMLOG(kLogError, "ReportReaded failed: session not exist");
    FailNoSession(cb, kSessionNotExistText);
    return;
  }
  s->ReportReaded(msg, cb);
}

uint32_t Session::msg_unread(const SessionPtr& s) { return s ? s->msg_unread() : 0; }

std::vector<MsgPtr> Session::GetLastMsgs(const SessionPtr& s, uint32_t count) {
  return s ? s->GetLastMsgs(count) : std::vector<MsgPtr>();
}

void Session::SetDraft(const SessionPtr& s, const Draft& draft) {
  if (!s) {
    IMLOG(kLogError, "SaveDraft failed: session not exist");
    return;
  }
  s->SetDraft(draft);
}

bool Session::HasDraft(const SessionPtr& s) {
  if (!s) {
    IMLOG(kLogError, "GetDraft failed: session not exist");
    return false;
  }
  return s->HasDraft();
}

Draft Session::GetDraft(const SessionPtr& s) {
  if (!s) {
    IMLOG(kLogError, "GetDraft failed: session not exist");
    return Draft();
  }
  return s->GetDraft();
}

int32_t Session::GetType(const SessionPtr& s) { return s ? s->type() : 0; }
std::string Session::GetSid(const SessionPtr& s) { return s ? s->sid() : kNullSid; }
std::string Session::GetName(const SessionPtr& s) { return s ? s->Snapshot().name() : kNullName; }
std::string Session::GetExtraText(const SessionPtr& s) {
  return s ? s->Snapshot().extra_text() : std::string();
}
int64_t Session::GetActiveTime(const SessionPtr& s) { return s ? s->Snapshot().active_time() : 0; }
std::string Session::GetIdentifier(const SessionPtr& s) {
  return s ? s->identifier() : std::string();
}

}  // namespace imcore
