#pragma once
// The client's group interface: create, join, quit and dismiss a group. Each method checks its
// arguments (6017 with a fixed text to `fail` before returning, nothing started), wraps `succ`
// and `fail` in one callback adapter and starts the operation of the bound user's core group
// manager; it returns 0 at once and the outcome reaches one of the two callbacks later, on the
// main loop (6014 before returning for a user no longer logged in).
//
// An instance is bound to the user current when it was obtained and keeps nothing else.
// Threads: any caller thread; no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixRecords.h"

namespace orlet {

class VixGroupManager {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  using CreateSucc = std::function<void(const std::string& groupId)>;

  // The shared manager's `groupManager`: a new instance bound to its current user.
  static std::shared_ptr<VixGroupManager> sharedInstance();

  int32_t setUser(const VixInnerUser& user) {
    user_ = user;
    return 0;
  }
  std::string getIdentifier() const { return user_.identifier; }

  // Type, name and id are required; every listed member joins with role 0.
  int32_t CreateGroup(const std::optional<std::string>& type,
                      const std::optional<std::vector<std::string>>& members,
                      const std::optional<std::string>& groupName,
                      const std::optional<std::string>& groupId, CreateSucc succ, Fail fail);
  // An absent message is sent empty. Reports the join event (9) and logs its steps.
  int32_t JoinGroup(const std::optional<std::string>& group, const std::optional<std::string>& msg,
                    Succ succ, Fail fail);
  int32_t QuitGroup(const std::optional<std::string>& group, Succ succ, Fail fail);
  int32_t DeleteGroup(const std::optional<std::string>& group, Succ succ, Fail fail);

 private:
  VixInnerUser user_;
};

}  // namespace orlet
