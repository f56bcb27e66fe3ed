// A group system notice's answer: accepting or refusing the join request or invitation it
// carries, through the group manager of the core user the notice was received by.
#include "orlet/GroupRequestAnswer.h"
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
  GroupRequestAnswer answer;
  answer.kind =
      e.type == kNoticeInvitation ? GroupRequestKind::kInvitation : GroupRequestKind::kJoin;
  answer.group = e.group;
  answer.fromUser = e.user;
  answer.msg = msg;
  answer.decision = decision;
  answer.msgKey = e.msgKey;
  answer.auth = e.authKey;
  sendGroupRequestAnswer(e.selfIdentifier, answer, std::move(succ), std::move(fail));
}

}  // namespace

void VixGroupSystemElem::accept(const std::string& msg, VixElemSucc succ, VixElemFail fail) const {
  NoticeAnswer(*this, 1, msg, std::move(succ), std::move(fail));
}

void VixGroupSystemElem::refuse(const std::string& msg, VixElemSucc succ, VixElemFail fail) const {
  NoticeAnswer(*this, 0, msg, std::move(succ), std::move(fail));
}

}  // namespace orlet
