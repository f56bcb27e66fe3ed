/*
 * Forwards the manager's session, batch-send, invitation and status calls to the core user found
 * under the current identifier, and converts the core's answers into the SDK's own records.
 * Session queries and deletes return the core user's result directly, while batch sends and status
 * requests give the core a heap-allocated adapter and answer through it. Such an adapter holds the
 * caller's blocks, runs at most one of them and then deletes itself. The manager's state is only
 * read here, through its current-user getters.
 */
#include "orlet/VixManagerImpl.h"

#include "imcore/src/ctx.h"
#include "imcore/src/messages/session.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixAVInvite.h"
#include "orlet/VixConversation.h"
#include "orlet/VixFriendshipManager.h"
#include "orlet/VixFriendshipProxy.h"
#include "orlet/VixGroupManager.h"
#include "orlet/VixManager.h"
#include "orlet/VixMessage.h"

namespace orlet {

namespace {

std::shared_ptr<imcore::IMCoreUser> userOfId(const std::string& identifier) {
  return imcore::IMCoreCtx::GetInstance().GetUser(identifier);
}

// Used by the two delete calls only: 2 stays 2, while 0 or 7 becomes 0. getConversation passes its
// type on unmapped.
int32_t sessionType(uint32_t type) {
  return type >= 1 && type <= 3 ? static_cast<int32_t>(type) : 0;
}

}  // namespace

VixManagerImpl& VixManagerImpl::sharedInstance() {
  static VixManagerImpl instance;
  return instance;
}

// ---- adapters ----

void SendOneMsgToMultiUsersCallback::Done() {
  if (succ_) succ_();
  // Deletion comes last because the running block is a member of this object. Done and Fail both
  // end this way, so the core may call just one of them, once.
  delete this;
}

void SendOneMsgToMultiUsersCallback::Fail(int32_t code, const std::string& text,
                                          const imcore::BatchOprDetail& detail) {
  if (fail_) {
    std::optional<VixSendToUsersDetailInfo> info;
    // One non-zero count or one listed error is enough to pass a detail: 2 sent and 1 failed
    // arrives as succCnt 2, failCnt 1, whereas two zero counts with an empty list arrive as
    // nullopt.
    if (detail.succ_cnt != 0 || detail.fail_cnt != 0 || !detail.errs.empty()) {
      info.emplace();
      info->succCnt = detail.succ_cnt;
      info->failCnt = detail.fail_cnt;
      for (const auto& e : detail.errs)
        info->errInofs.push_back({cText(e.identifier), e.code, cText(e.err)});
    }
    fail_(code, text, info);
  }
  delete this;
}

void UserDefinedStatusCallback::OnSuccess(const std::vector<imcore::UserDefinedStatus>& users) {
  // Without a success block the conversion is skipped; with one, an empty reply still reaches it
  // as an empty array.
  if (succ_) {
    std::vector<VixUserDefinedStatus> array;
    for (const auto& u : users) {
      VixUserDefinedStatus s;
      s.identifier = cText(u.identifier);
      for (const auto& i : u.instances) s.uints.push_back({i.client_type, cText(i.status)});
      array.push_back(std::move(s));
    }
    succ_(array);
  }
  delete this;
}

void UserDefinedStatusCallback::OnError(int32_t code, const std::string& text) {
  if (fail_) fail_(code, text);
  delete this;
}

void StatusSetUserDefCallback::OnSuccess() {
  if (succ_) succ_();
  delete this;
}

void StatusSetUserDefCallback::OnError(int32_t code, const std::string& text) {
  if (fail_) fail_(code, text);
  delete this;
}

// ---- the manager's methods ----

std::vector<std::shared_ptr<VixConversation>> VixManager::getConversationList() {
  std::vector<std::shared_ptr<VixConversation>> out;
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return out;
  for (const auto& [sid, type] : userOfId(*id)->GetSessions())
    out.push_back(VixConversation::make(static_cast<uint32_t>(type), sid, *id));
  return out;
}

std::shared_ptr<VixConversation> VixManager::getConversation(
    uint32_t type, const std::optional<std::string>& receiver) {
  // Only an absent receiver gives nullptr; an empty string still makes a conversation.
  if (!receiver) return nullptr;
  return VixConversation::make(type, *receiver, getCurrentIdentifier().value_or(""));
}

bool VixManager::deleteConversation(uint32_t type, const std::optional<std::string>& receiver) {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id || !receiver) return false;
  return userOfId(*id)->DeleteSession(sessionType(type), *receiver);
}

bool VixManager::deleteConversationAndMessages(uint32_t type,
                                               const std::optional<std::string>& receiver) {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id || !receiver) return false;
  return userOfId(*id)->DeleteSessionAndMsgs(sessionType(type), *receiver);
}

int32_t VixManager::ConversationCount() {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return 0;
  return static_cast<int32_t>(userOfId(*id)->GetSessionCount());
}

std::shared_ptr<VixConversation> VixManager::getConversationByIndex(int32_t index) {
  // Made before the identifier check, so the caller gets an object to use on both paths.
  auto c = std::make_shared<VixConversation>();
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return c;
  // A negative index wraps in the cast: -1 asks the core for 4294967295.
  imcore::SessionPtr s = userOfId(*id)->GetSession(static_cast<uint32_t>(index));
  c->setSession(static_cast<uint32_t>(imcore::Session::GetType(s)), imcore::Session::GetSid(s),
                *id);
  return c;
}

void VixManager::setAVInviteListener(std::shared_ptr<VixAVInviteListener> listener) {
  std::optional<std::string> id = getCurrentIdentifier();
  // An empty listener leaves an adapter set earlier in place, so this call cannot be used to clear
  // it.
  if (!id || !listener) return;
  userOfId(*id)->SetAvInviteCallBack(new IMInnerAVInviteCallback(std::move(listener)));
}

int32_t VixManager::sendMessage(const VixMessagePtr& msg, const std::vector<std::string>& users,
                                Succ succ, BatchFail fail) {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return -1;
  imcore::MsgPtr handle = msg ? msg->getMessage() : nullptr;
  // Created only after the identifier check, since the early return would otherwise leak it. Once
  // handed over, cb must not be touched: the core may already have answered and the adapter
  // deleted itself.
  auto* cb = new SendOneMsgToMultiUsersCallback(std::move(succ), std::move(fail));
  userOfId(*id)->SendMsgToMultiUsers(users, handle, cb);
  return 0;
}

int32_t VixManager::getUserDefinedStatus(const std::optional<std::vector<std::string>>& users,
                                         StatusSucc succ, Fail fail) {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return -1;
  auto* cb = new UserDefinedStatusCallback(std::move(succ), std::move(fail));
  imcore::StatusManager* mgr = userOfId(*id)->GetStatusMgr();
  if (!mgr) {
    // With no status manager the adapter is finished by hand: the fail block gets 6014 on the
    // calling thread before this method returns, and the adapter is freed. The result is still 0,
    // because -1 means that no block will be called.
    cb->OnError(err::kNotLogin, err::kNotLoginText);
    return 0;
  }
  mgr->GetUserStatus(users.value_or(std::vector<std::string>()), cb);
  return 0;
}

int32_t VixManager::setUserDefinedStatus(const std::optional<std::string>& status, Succ succ,
                                         Fail fail) {
  std::optional<std::string> id = getCurrentIdentifier();
  if (!id) return -1;
  auto* cb = new StatusSetUserDefCallback(std::move(succ), std::move(fail));
  imcore::StatusManager* mgr = userOfId(*id)->GetStatusMgr();
  if (!mgr) {
    cb->OnError(err::kNotLogin, err::kNotLoginText);
    return 0;
  }
  // An absent status and an empty one reach the core as the same empty text.
  mgr->SetUserDefinedStatus(status.value_or(""), cb);
  return 0;
}

std::shared_ptr<VixFriendshipProxy> VixManager::friendshipProxy() {
  auto v = std::make_shared<VixFriendshipProxy>();
  // The user is read once, at this call; nothing here updates a proxy handed out earlier when
  // another user logs in. There is no identifier check, so the result is non-null even before
  // login. The two factories below work the same way.
  v->setUser(getCurrentUser());
  return v;
}

std::shared_ptr<VixFriendshipManager> VixManager::friendshipManager() {
  auto m = std::make_shared<VixFriendshipManager>();
  m->setUser(getCurrentUser());
  return m;
}

std::shared_ptr<VixGroupManager> VixManager::groupManager() {
  auto g = std::make_shared<VixGroupManager>();
  g->setUser(getCurrentUser());
  return g;
}

}  // namespace orlet
