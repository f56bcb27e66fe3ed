// A group system notice's answer: accepting or refusing the join request or invitation it
// carries, through the group manager of the core user the notice was received by.
#include "imcore/src/group_manager_proto.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixElems.h"

namespace orlet {

namespace {

constexpr int64_t kNoticeJoinRequest = 1;
constexpr int64_t kNoticeInvitation = 12;
constexpr int32_t kNoticeWrongType = 6016;
constexpr const char* kNoticeWrongTypeText =
    "type should be VIX_GROUP_SYSTEM_ADD_GROUP_REQUEST_TYPE or VIX_GROUP_SYSTEM_INVITED_TO_GROUP_TYPE";

void NoticeAnswer(const VixGroupSystemElem& e, uint32_t decision, const std::string& msg,
                  VixElemSucc succ, VixElemFail fail) {
  if (e.selfIdentifier.empty()) {
    if (fail) fail(err::kNotLogin, err::kNotLoginText);
    return;
  }
  if (e.type != kNoticeJoinRequest && e.type != kNoticeInvitation) {
    if (fail) fail(kNoticeWrongType, kNoticeWrongTypeText);
    return;
  }
  imcore::GroupManager manager(e.selfIdentifier);
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  if (e.type == kNoticeInvitation) {
    manager.HandleInviteRequest(e.group, e.user, msg, std::string(), decision, e.msgKey, e.authKey,
                                cb);
  } else {
    manager.HandleJoinRequest(e.group, e.user, msg, std::string(), decision, e.msgKey, e.authKey,
                              cb);
  }
}

}  // namespace

void VixGroupSystemElem::accept(const std::string& msg, VixElemSucc succ, VixElemFail fail) const {
  NoticeAnswer(*this, 1, msg, std::move(succ), std::move(fail));
}

void VixGroupSystemElem::refuse(const std::string& msg, VixElemSucc succ, VixElemFail fail) const {
  NoticeAnswer(*this, 0, msg, std::move(succ), std::move(fail));
}

}  // namespace orlet
