#pragma once
// Removal of future-friend entries (friend requests of one direction, recommendations,
// decisions) for a list of users. The identifiers are converted first; one that does not
// resolve is left out, and a request that resolves nobody still goes out (the service's answer
// decides), but a conversion that fails ends the task with its code and text. Results come in
// the service's order, each with its identifier (empty for a tiny id that was not sent) and its
// result code. Frame, answers and reply status as in friendship_manager_task.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

class FriendDeleteListTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  ~FriendDeleteListTask() override;
  int run() override;

  std::vector<std::string> identifiers;
  std::vector<FriendProfile> results;

 protected:
  FriendDeleteListTask(const std::string& identifier, const char* cmd, uint16_t convert_point,
                       uint16_t send_point);
  // The request body for `tinyids`; false with the caller's failure set when it cannot be made.
  virtual bool BuildRequest(uint64_t own_tinyid, const std::vector<uint64_t>& tinyids,
                            std::string* body, int32_t* code, std::string* text) = 0;

 private:
  const char* cmd_;
  uint16_t convert_point_;
  uint16_t send_point_;
  std::map<uint64_t, std::string> tinyid_map_;
  U2TTask u2t_;
  SSOTask sso_;
};

// Friend requests of one direction: 1 received, 2 sent; any other type (also 3, "both") fails
// 6017 "invalid pendency type" after the conversion, with nothing sent.
class FriendDeletePendencyTask final : public FriendDeleteListTask {
 public:
  static constexpr const char* kCmd = "Sns.PendencyDelete_PB";
  explicit FriendDeletePendencyTask(const std::string& identifier)
      : FriendDeleteListTask(identifier, kCmd, 2019, 2044) {}
  int32_t pendency_type = 0;

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<uint64_t>& tinyids, std::string* body,
                    int32_t* code, std::string* text) override;
};

class FriendDeleteRecommendTask final : public FriendDeleteListTask {
 public:
  static constexpr const char* kCmd = "Sns.RecommendDelete_PB";
  explicit FriendDeleteRecommendTask(const std::string& identifier)
      : FriendDeleteListTask(identifier, kCmd, 2082, 2098) {}

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<uint64_t>& tinyids, std::string* body,
                    int32_t* code, std::string* text) override;
};

class FriendDeleteDecideTask final : public FriendDeleteListTask {
 public:
  static constexpr const char* kCmd = "Sns.DecideDelete_PB";
  explicit FriendDeleteDecideTask(const std::string& identifier)
      : FriendDeleteListTask(identifier, kCmd, 2136, 2152) {}

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<uint64_t>& tinyids, std::string* body,
                    int32_t* code, std::string* text) override;
};

}  // namespace imcore
