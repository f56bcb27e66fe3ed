#include "imcore/src/session.h"

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/msg.h"

namespace imcore {

namespace {

constexpr const char* kInvalidConversationText = "invalid conversation";
constexpr const char* kSessionNotExistText = "session not exist";
constexpr int32_t kStatusFailed = 3;

template <typename Cb>
void FailNoSession(Cb* cb, const char* text) {
  if (cb) cb->Fail(err::kNoSession, text);
}

}  // namespace

// ---- the base node: a conversation that cannot serve ----

void SessionNode::SendMsg(const MsgPtr&, ISendMsg* cb) {
  FailNoSession(cb, kInvalidConversationText);
}
void SessionNode::SendOnlineMsg(const MsgPtr&, ISendMsg* cb, int32_t) {
  FailNoSession(cb, kInvalidConversationText);
}
void SessionNode::SendRedPacketMsg(const MsgPtr& msg, ISendMsg* cb) {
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
int32_t SessionNode::SaveMsg(const MsgPtr&, const std::string&, bool) { return err::kNoSession; }
int32_t SessionNode::ImportMsgs(const std::vector<MsgPtr>&) { return err::kNoSession; }
int32_t SessionNode::DeleteLocalMsg(const MsgPtr&, IDeleteLocalMsg* cb) {
  FailNoSession(cb, kInvalidConversationText);
  return err::kNoSession;
}
void SessionNode::ReportReaded(const MsgPtr&, ISetReadMsg* cb) {
  FailNoSession(cb, kSessionNotExistText);
}
uint32_t SessionNode::msg_unread() { return record_.msg_unread(); }
std::vector<MsgPtr> SessionNode::GetLastMsgs(uint32_t) { return {}; }
void SessionNode::SetDraft(const Draft&) {}
bool SessionNode::HasDraft() { return false; }
Draft SessionNode::GetDraft() { return Draft(); }

// ---- handles ----

void Session::SendMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb) {
  if (!s) {
    IMLOG(kLogError, "sess is null when sendmsg");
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
std::string Session::GetIdentifier(const SessionPtr& s) {
  return s ? s->identifier() : std::string();
}

}  // namespace imcore
