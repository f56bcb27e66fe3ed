#include "orlet/VixAVInvite.h"

#include "platform/Utf8.h"
#include "proto/imcore/msg_subtype_0x32.pb.h"

namespace orlet {

namespace {

namespace pb32 = morvane::im::im_service::msg_subtype_0x32;

// Zero-terminated UTF-8: the text ends at the first zero byte; invalid UTF-8 gives no text.
std::string inviteText(const std::string& bytes) {
  const std::string cut = bytes.substr(0, bytes.find('\0'));
  return platform::isValidUtf8(cut) ? cut : std::string();
}

AVMultiInviteUser toUser(const pb32::UserInfo& u) {
  return {inviteText(u.app_id_at_3rd()), inviteText(u.identifier()), inviteText(u.account_type())};
}

}  // namespace

IMInnerAVInviteCallback::IMInnerAVInviteCallback(std::shared_ptr<VixAVInviteListener> listener)
    : inner_(std::make_unique<VixInnerAVInviteCallback>()) {
  inner_->setAvInviteListener(std::move(listener));
}

void VixInnerAVInviteCallback::onAvInviteBuf(const std::string& body) {
  std::shared_ptr<VixAVInviteListener> l = listener_;
  if (!l || !l->answersReceiveInvitation()) return;
  pb32::MsgBody msg;
  // A body cut short keeps what was read before the fault.
  (void)msg.ParsePartialFromString(body);
  AVMultiInvitationReq req;
  req.bussType = msg.buss_type();
  req.authType = msg.auth_type();
  req.authId = msg.auth_id();
  req.requestType = msg.request_type();
  req.sdkAppId = msg.sdk_app_id();
  req.roomId = 0;
  req.sender = toUser(msg.sender());
  if (msg.receivers_size() > 0) {
    std::vector<AVMultiInviteUser> receivers;
    for (const auto& r : msg.receivers()) receivers.push_back(toUser(r));
    req.receivers = std::move(receivers);
  }
  if (!msg.buffer().empty()) req.reverseData = msg.buffer();
  l->onReceiveInvitation(req);
}

}  // namespace orlet
