#pragma once
// The answer to a group request: accepting or refusing a request to join a group or an
// invitation into one, sent through the group manager of the core user who received it. The
// pending-request item and the group system notice both answer this way; each checks its own
// fields first (with its own codes) and maps its own type numbers to `GroupRequestKind`.
//
// Threads: any; the core's answer reaches `succ` or `fail` once, as the group notify callback
// delivers it.

#include <cstdint>
#include <functional>
#include <string>

namespace orlet {

enum class GroupRequestKind { kJoin, kInvitation };

struct GroupRequestAnswer {
  GroupRequestKind kind = GroupRequestKind::kJoin;
  std::string group;
  std::string fromUser;
  std::string msg;        // sent as is; empty when the caller gave none
  uint32_t decision = 0;  // 1 accepts, 0 refuses
  uint64_t msgKey = 0;    // the notice's key; 0 for a pending request
  std::string auth;       // the request's auth bytes
};

// Sends `answer` as the core user `self` (not empty; the caller has checked).
void sendGroupRequestAnswer(const std::string& self, const GroupRequestAnswer& answer,
                            std::function<void()> succ,
                            std::function<void(int32_t code, const std::string& msg)> fail);

}  // namespace orlet
