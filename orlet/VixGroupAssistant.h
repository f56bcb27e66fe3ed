#pragma once
// The client's synchronous view of the user's joined-group cache: group records with the
// user's own membership, read from what the cache holds now, without a request. A read the
// cache refuses (switched off, no such user) answers nothing (nullopt); groups the cache does
// not hold are left out, so an answer may be empty. The answer is a snapshot.
//
// An instance is bound to a user (`setUser`, or the current one by `sharedInstance`) and keeps
// nothing else. Threads: any caller thread; no lock of its own (the cache guards itself).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orlet/VixGroupRecords.h"
#include "orlet/VixRecords.h"

namespace orlet {

class VixGroupAssistant {
 public:
  // The shared manager's `groupAssistant`: a new view of its current user's cache.
  static std::shared_ptr<VixGroupAssistant> sharedInstance();

  int32_t setUser(const VixInnerUser& user) {
    user_ = user;
    return 0;
  }
  std::string getIdentifier() const { return user_.identifier; }

  // The cached groups among `groups`, in their order; an empty list asks for every group;
  // nothing for an absent list.
  std::optional<std::vector<VixGroupInfo>> GetGroupInfo(
      const std::optional<std::vector<std::string>>& groups);
  std::optional<std::vector<VixGroupInfo>> GetGroupList();

 private:
  VixInnerUser user_;
};

}  // namespace orlet
