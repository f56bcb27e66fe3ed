/*
 * Routes an answer to one of two handlers of the group manager, chosen by its kind, and wraps the
 * caller's two blocks in one callback object for the core.
 */
#include "orlet/GroupRequestAnswer.h"

#include "imcore/src/groups/group_manager.h"
#include "orlet/CallbackAdapters.h"

namespace orlet {

void sendGroupRequestAnswer(const std::string& self, const GroupRequestAnswer& answer,
                            std::function<void()> succ,
                            std::function<void(int32_t code, const std::string& msg)> fail) {
  imcore::GroupManager manager(self);
  // Owns itself: deleted once it has answered.
  auto* cb = new NotifyCallbackImpl(std::move(succ), std::move(fail), 0);
  // Both calls take the same fields; a kind other than kInvitation goes out as a join request.
  if (answer.kind == GroupRequestKind::kInvitation) {
    manager.HandleInviteRequest(answer.group, answer.fromUser, answer.msg, std::string(),
                                answer.decision, answer.msgKey, answer.auth, cb);
  } else {
    manager.HandleJoinRequest(answer.group, answer.fromUser, answer.msg, std::string(),
                              answer.decision, answer.msgKey, answer.auth, cb);
  }
}

}  // namespace orlet
