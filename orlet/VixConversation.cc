#include "orlet/VixConversation.h"

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/session.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixMessage.h"
#include "orlet/VixSdkServices.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

// Answers an absent message: nothing reaches the core, whose send writes into the message.
void failNilMessage(const VixConversation::Fail& fail) {
  if (fail) fail(err::kInvalidParam, err::kMsgNilText);
}

}  // namespace

int32_t VixConversation::setSession(uint32_t type, const std::string& sid,
                                    const std::string& identifier) {
  type_ = type;
  sid_ = sid;
  std::lock_guard<std::mutex> lock(mu_);
  identifier_ = identifier;
  return 0;
}

std::string VixConversation::identifierField() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identifier_;
}

imcore::SessionPtr VixConversation::imcoreGetSession() {
  std::string owner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    owner = identifier_;
  }
  if (owner.empty()) {
    std::shared_ptr<VixSdkServices> services = vixSdkServices();
    std::optional<std::string> current = services ? services->getCurrentIdentifier() : std::nullopt;
    if (current) {
      std::lock_guard<std::mutex> lock(mu_);
      if (identifier_.empty()) identifier_ = *current;
      owner = identifier_;
    }
  }
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(owner);
  const int32_t type = static_cast<int32_t>(type_);
  imcore::SessionPtr s = user->GetSession(type, sid_);
  if (!s) s = user->NewSession(type, sid_);
  return s;
}

int32_t VixConversation::send(SendForm form, const VixMessagePtr& msg, Succ succ, Fail fail) {
  if (!msg) {
    failNilMessage(fail);
    return 0;
  }
  auto* handler = new SendMsgHandler(std::move(succ), std::move(fail));
  imcore::MsgPtr m = msg->getMessage();
  imcore::SessionPtr s = imcoreGetSession();
  switch (form) {
    case SendForm::kPlain:
      imcore::Session::SendMsg(s, m, handler);
      break;
    case SendForm::kOnline:
      imcore::Session::SendOnlineMsg(s, m, handler, 0);
      break;
    case SendForm::kRedPacket:
      imcore::Session::SendRedPacketMsg(s, m, handler);
      break;
    case SendForm::kLike:
      imcore::Session::SendLikeMsg(s, m, handler);
      break;
  }
  return 0;
}

int32_t VixConversation::sendMessage(const VixMessagePtr& msg, Succ succ, Fail fail) {
  OrletLog(3, platform::stringFormat(0, "SendMsg|1-Begin|Succ|type=%d, conversation=%s",
                                     static_cast<int>(type_), sid_.c_str()));
  return send(SendForm::kPlain, msg, std::move(succ), std::move(fail));
}

int32_t VixConversation::sendOnlineMessage(const VixMessagePtr& msg, Succ succ, Fail fail) {
  return send(SendForm::kOnline, msg, std::move(succ), std::move(fail));
}

int32_t VixConversation::sendRedPacketMessage(const VixMessagePtr& msg, Succ succ, Fail fail) {
  return send(SendForm::kRedPacket, msg, std::move(succ), std::move(fail));
}

int32_t VixConversation::sendLikeMessage(const VixMessagePtr& msg, Succ succ, Fail fail) {
  return send(SendForm::kLike, msg, std::move(succ), std::move(fail));
}

int32_t VixConversation::sendMessage(const VixMessagePtr& msg, std::shared_ptr<SendCallback> cb) {
  return sendMessage(
      msg, [cb] { cb->onSucc(); },
      [cb](int32_t code, const std::string& text) { cb->onErr(code, text); });
}

int32_t VixConversation::saveMessage(const VixMessagePtr& msg,
                                     const std::optional<std::string>& sender, bool isReaded) {
  if (!msg) return err::kInvalidParam;
  std::optional<std::string> from = sender;
  if (!from) {
    std::shared_ptr<VixSdkServices> services = vixSdkServices();
    from = services ? services->getLoginUser() : std::nullopt;
    if (!from) return 1;
  }
  return imcore::Session::SaveMsg(imcoreGetSession(), msg->getMessage(), *from, isReaded);
}

int32_t VixConversation::history(History h, int32_t count, const VixMessagePtr& last, MsgsSucc succ,
                                 Fail fail) {
  auto* handler = new GetMsgHandler(std::move(succ), std::move(fail));
  imcore::MsgPtr lastMsg = last ? last->getMessage() : nullptr;
  imcore::SessionPtr s = imcoreGetSession();
  switch (h) {
    case History::kBackward:
      imcore::Session::GetMsgs(s, count, lastMsg, handler);
      break;
    case History::kForward:
      imcore::Session::GetMsgsForward(s, count, lastMsg, handler);
      break;
    case History::kLocal:
      imcore::Session::GetLocalMsgs(s, count, lastMsg, handler);
      break;
  }
  return 0;
}

int32_t VixConversation::getMessage(int32_t count, const VixMessagePtr& last, MsgsSucc succ,
                                    Fail fail) {
  return history(History::kBackward, count, last, std::move(succ), std::move(fail));
}

int32_t VixConversation::getMessageForward(int32_t count, const VixMessagePtr& last, MsgsSucc succ,
                                           Fail fail) {
  return history(History::kForward, count, last, std::move(succ), std::move(fail));
}

int32_t VixConversation::getLocalMessage(int32_t count, const VixMessagePtr& last, MsgsSucc succ,
                                         Fail fail) {
  return history(History::kLocal, count, last, std::move(succ), std::move(fail));
}

int32_t VixConversation::getMessage(int32_t count, const VixMessagePtr& last,
                                    std::shared_ptr<GetMsgsCallback> cb) {
  return getMessage(
      count, last, [cb](const std::vector<VixMessagePtr>& msgs) { cb->onSucc(msgs); },
      [cb](int32_t code, const std::string& text) { cb->onErr(code, text); });
}

int32_t VixConversation::getLocalMessage(int32_t count, const VixMessagePtr& last,
                                         std::shared_ptr<GetMsgsCallback> cb) {
  return getLocalMessage(
      count, last, [cb](const std::vector<VixMessagePtr>& msgs) { cb->onSucc(msgs); },
      [cb](int32_t code, const std::string& text) { cb->onErr(code, text); });
}

int32_t VixConversation::findMessages(const std::vector<VixMessageLocator>& locators, MsgsSucc succ,
                                      Fail fail) {
  if (locators.empty()) {
    if (fail) fail(err::kInvalidParam, err::kInvalidLocatorsText);
    return 0;
  }
  std::vector<imcore::MsgLocator> list;
  list.reserve(locators.size());
  for (const auto& l : locators) list.push_back({l.time, l.seq, l.rand, l.isSelf});
  auto* handler = new GetMsgHandler(std::move(succ), std::move(fail));
  imcore::Session::FindMsgs(imcoreGetSession(), list, handler);
  return 0;
}

int32_t VixConversation::deleteLocalMessage(Succ succ, Fail fail) {
  auto* handler = new DeleteLocalMsgHandler(std::move(succ), std::move(fail));
  return imcore::Session::DeleteLocalMsg(imcoreGetSession(), nullptr, handler);
}

int32_t VixConversation::setReadMessage(const VixMessagePtr& msg, Succ succ, Fail fail) {
  if (!msg) {
    failNilMessage(fail);
    return 0;
  }
  auto* handler = new SetReadMsgHandler(std::move(succ), std::move(fail));
  imcore::SessionPtr s = imcoreGetSession();
  imcore::Session::ReportReaded(s, msg->getMessage(), handler);
  return 0;
}

int32_t VixConversation::setReadMessage(const VixMessagePtr& msg) {
  if (!msg) {
    OrletLog(1, "setReadMessage: msg is nil");
    return 0;
  }
  imcore::Session::ReportReaded(imcoreGetSession(), msg->getMessage(), nullptr);
  return 0;
}

int32_t VixConversation::setReadMessage() {
  imcore::Session::ReportReaded(imcoreGetSession(), nullptr, nullptr);
  return 0;
}

int32_t VixConversation::getUnReadMessageNum() {
  return static_cast<int32_t>(imcore::Session::msg_unread(imcoreGetSession()));
}

std::vector<VixMessagePtr> VixConversation::getLastMsgs(uint32_t count) {
  std::vector<VixMessagePtr> out;
  for (const auto& m : imcore::Session::GetLastMsgs(imcoreGetSession(), count))
    out.push_back(VixMessage::initWithMsg(m));
  return out;
}

int32_t VixConversation::importMessages(const std::vector<VixMessagePtr>& msgs) {
  std::vector<imcore::MsgPtr> list;
  for (const auto& m : msgs) {
    if (m) list.push_back(m->getMessage());
  }
  return imcore::Session::ImportMsgs(imcoreGetSession(), list);
}

int32_t VixConversation::setDraft(const std::shared_ptr<VixMessageDraft>& draft) {
  imcore::Draft record = draft ? draft->getImDraft() : imcore::Draft();
  imcore::Session::SetDraft(imcoreGetSession(), record);
  return 0;
}

std::shared_ptr<VixMessageDraft> VixConversation::getDraft() {
  imcore::SessionPtr s = imcoreGetSession();
  if (!imcore::Session::HasDraft(s)) return nullptr;
  auto d = std::make_shared<VixMessageDraft>();
  d->initWithDraft(imcore::Session::GetDraft(s));
  return d;
}

void VixConversation::disableStorage() {
  imcore::IMCoreCtx::GetInstance().IgnoreStoreSession(static_cast<int32_t>(type_), sid_);
}

std::string VixConversation::getReceiver() { return imcore::Session::GetSid(imcoreGetSession()); }

int64_t VixConversation::getType() {
  const int32_t t = imcore::Session::GetType(imcoreGetSession());
  return t == 3 ? 3 : t == 2 ? 2 : 1;
}

std::string VixConversation::getSelfIdentifier() {
  return imcore::Session::GetIdentifier(imcoreGetSession());
}

std::string VixConversation::description() {
  imcore::SessionPtr s = imcoreGetSession();
  if (imcore::Session::GetType(s) == 3) return "System Message";
  return imcore::Session::GetSid(s);
}

}  // namespace orlet
