/*
 * Implements the base conversation node and the static calls that take a possibly empty handle to
 * one. A static call checks the handle, answers an empty one with an error or a default, and
 * otherwise forwards to the node. The base node can send, through a task, but answers history,
 * import and read requests with `kNoSession`. It also keeps the unread count and active time under
 * `mu_`, holds messages in `msg_cache_`, and passes changes to stored messages on to the owner's
 * message manager when there is one.
 */
#include "imcore/src/session.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/msg.h"
#include "imcore/src/msg_send_task.h"

namespace imcore {

namespace {

constexpr const char* kInvalidConversationText = "invalid conversation";
constexpr const char* kSessionNotExistText = "session not exist";
constexpr int32_t kStatusFailed = 3;
constexpr int32_t kSessNodeRemoved = 4;
constexpr int32_t kSessNodeGroupType = 2;

// Content alone is not a draft: saving a conversation creates empty content on its record. At
// least one element or a non-empty `user_define` is needed.
bool SessNodeHasDraft(const pb::Session& r) {
  return r.has_content() && (r.content().elems_size() > 0 || !r.content().user_define().empty());
}

template <typename Cb>
void FailNoSession(Cb* cb, const char* text) {
  // The callback is optional; without one the failure is dropped here.
  if (cb) cb->Fail(err::kNoSession, text);
}

}  // namespace

// ---- the base node: a conversation that cannot serve ----

// Sending runs as a send task on the owner's "Task" queue.
void SessionNode::SendMsg(const MsgPtr& msg, ISendMsg* cb) {
  (new MsgSendTask(identifier_, msg, shared_from_this(), cb))->work();
}
void SessionNode::SendOnlineMsg(const MsgPtr& msg, ISendMsg* cb, int32_t value) {
  // `shared_from_this` requires that the node is already owned by a shared pointer, as one from
  // `Make` is. The online value has to be set before `work` starts the task.
  auto* task = new MsgSendTask(identifier_, msg, shared_from_this(), cb);
  task->SetOnline(value);
  task->work();
}
void SessionNode::SendRedPacketMsg(const MsgPtr& msg, ISendMsg* cb) {
  // The priority is written to the message's own record, so it stays there after the send. An
  // empty message skips this step and is still passed to `SendMsg`.
  if (msg) msg->record().set_priority(1);
  SendMsg(msg, cb);
}
void SessionNode::SendLikeMsg(const MsgPtr& msg, ISendMsg* cb) {
  if (msg) msg->record().set_priority(3);
  SendMsg(msg, cb);
}
void SessionNode::GetMsgs(int32_t, const MsgPtr&, IGetMsgs* cb) {
  FailNoSession(cb, kInvalidConversationText);
}
void SessionNode::GetMsgsForward(int32_t, const MsgPtr&, IGetMsgs* cb) {
  FailNoSession(cb, kInvalidConversationText);
}
void SessionNode::GetLocalMsgs(int32_t, const MsgPtr&, IGetMsgs* cb) {
  FailNoSession(cb, kInvalidConversationText);
}
void SessionNode::FindMsgs(const std::vector<MsgLocator>&, IGetMsgs* cb) {
  FailNoSession(cb, kInvalidConversationText);
}
// There is no callback here, so the return code is the sole report of the failure.
int32_t SessionNode::SaveMsg(const MsgPtr&, const std::string&, bool) { return err::kNoSession; }
int32_t SessionNode::ImportMsgs(const std::vector<MsgPtr>&) { return err::kNoSession; }
int32_t SessionNode::DeleteLocalMsg(const MsgPtr&, IDeleteLocalMsg* cb) {
  // The failure is reported twice, through the callback and through the return value, so a caller
  // must not handle it in both places.
  FailNoSession(cb, kInvalidConversationText);
  return err::kNoSession;
}
void SessionNode::ReportReaded(const MsgPtr&, ISetReadMsg* cb) {
  FailNoSession(cb, kSessionNotExistText);
}
uint32_t SessionNode::msg_unread() {
  std::lock_guard<std::mutex> lock(mu_);
  return record_.msg_unread();
}
std::vector<MsgPtr> SessionNode::GetLastMsgs(uint32_t) { return {}; }
void SessionNode::SetDraft(const Draft&) {}
bool SessionNode::HasDraft() {
  std::lock_guard<std::mutex> lock(mu_);
  return SessNodeHasDraft(record_);
}
Draft SessionNode::GetDraft() { return Draft(); }

// ---- message steps ----

SessionPtr SessionNode::Make(const std::string& identifier, int32_t type, const std::string& sid) {
  // Only type and sid are set, so unread count and active time start at 0. Two calls with the same
  // arguments give two separate nodes.
  pb::Session record;
  record.set_type(type);
  record.set_sid(sid);
  return std::make_shared<SessionNode>(identifier, record);
}

void SessionNode::AddMsg(const MsgPtr& msg, bool self_sent) {
  // A message that the cache does not accept ends here, so it changes neither the unread count nor
  // the active time.
  if (!msg || !msg_cache_->AddMsg(msg)) return;
  bool is_read, is_self;
  int32_t status;
  int64_t time;
  {
    // The needed values are copied out and the message's mutex is released before `mu_` is taken,
    // so this method does not hold both at once.
    std::lock_guard<std::mutex> lock(msg->mutex());
    is_read = msg->record().is_read();
    is_self = msg->record().is_self();
    status = msg->record().status();
    time = msg->MsgTime();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Group conversations are not counted here. In others a message counts only when it is unread,
  // from someone else and not in the removed status: with 2 unread, such a message makes 3.
  if (record_.type() != kSessNodeGroupType && !is_read && !is_self && !self_sent &&
      status != kSessNodeRemoved) {
    record_.set_msg_unread(record_.msg_unread() + 1);
  }
  // The active time only rises, so adding an old message from history does not move the
  // conversation. Group messages and the user's own messages take part too.
  if (time > record_.active_time()) record_.set_active_time(time);
}

bool SessionNode::CacheMsg(const MsgPtr& msg) { return msg && msg_cache_->AddMsg(msg); }

bool SessionNode::ReplaceMsg(const MsgPtr& msg) {
  if (!msg_cache_->ReplaceMsg(msg)) return false;
  // The stored copy follows only after the cache has replaced the message. Without a message
  // manager the change stays in memory and the result is still true.
  if (auto mm = IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetMsgManager()) mm->SaveMsg(msg);
  return true;
}

void SessionNode::DeleteMsg(const MsgPtr& msg) {
  // The stored message is deleted whatever the cache held, so a message that was not in memory can
  // be deleted too.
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
    // The old sequence has to be read before the cache is given the new one, because the store
    // finds the existing row by it.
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

// Gives the later of the active time and the draft's edit time: active 100 with a draft edited at
// 150 gives 150, edited at 80 gives 100. Without a draft the edit time is ignored.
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
    // The status is set before the callback runs, so a callback that looks at the message already
    // finds it failed.
    if (msg) msg->record().set_status(kStatusFailed);
    FailNoSession(cb, kInvalidConversationText);
    return;
  }
  s->SendMsg(msg, cb);
}

void Session::SendOnlineMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb, int32_t value) {
  if (!s) {
    if (msg) msg->record().set_status(kStatusFailed);
    FailNoSession(cb, kInvalidConversationText);
    return;
  }
  s->SendOnlineMsg(msg, cb, value);
}

void Session::SendRedPacketMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb) {
  // The empty handle is passed on so that `SendMsg` does the logging, the failed status and the
  // callback in one place; the priority is not set in this case.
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
  // An empty handle gives the same code as the base node, so callers need only one check.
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
// The name is returned as a string of its own, so it does not depend on the snapshot's lifetime.
std::string Session::GetName(const SessionPtr& s) { return s ? s->Snapshot().name() : kNullName; }
std::string Session::GetExtraText(const SessionPtr& s) {
  return s ? s->Snapshot().extra_text() : std::string();
}
int64_t Session::GetActiveTime(const SessionPtr& s) { return s ? s->Snapshot().active_time() : 0; }
std::string Session::GetIdentifier(const SessionPtr& s) {
  return s ? s->identifier() : std::string();
}

}  // namespace imcore
