#pragma once
// Friend relation tasks over a list of users (see `FriendUserListTask`): the friend check, which
// answers each user's relation text, and the deletion, which drops each friend deleted with
// result 0 from the friendship manager's friend list before the caller hears of it.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/src/friendship/friendship_blacklist_task.h"

namespace imcore {

class CheckFriendTask final : public FriendUserListTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendCheck_PB";
  explicit CheckFriendTask(const std::string& identifier) : FriendUserListTask(identifier, kCmd) {}
  std::string check_type;  // "CheckResult_Type_Both" or "CheckResult_Type_Singal", sent as is

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

class DelFriendTask final : public FriendUserListTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendDelete_PB";
  explicit DelFriendTask(const std::string& identifier) : FriendUserListTask(identifier, kCmd) {}
  int32_t delete_type = 0;  // 1 single, 2 both; any other sends no type

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

// Adds friends (remark, first friend group, add source or "AddSource_Type_Unknow", wording per
// user); each friend added with result 0 goes to the manager's friend list before the answer.
class AddFriendTask final : public FriendUserListTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendAdd_PB";
  explicit AddFriendTask(const std::string& identifier) : FriendUserListTask(identifier, kCmd) {}
  std::vector<FriendProfile> friends;  // parallel to `identifiers`

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

// Answers friend requests (remark, and the action in each profile's result text).
class DoResponseTask final : public FriendUserListTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendResponse_PB";
  explicit DoResponseTask(const std::string& identifier) : FriendUserListTask(identifier, kCmd) {}
  std::vector<FriendProfile> friends;  // parallel to `identifiers`

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

// Looks one user up by identifier; answers the user's nickname and allow type (later items win).
class SearchUserByIdentifierTask final : public FriendUserListTask {
 public:
  static constexpr const char* kCmd = "Profile.SearchByUserId_PB";
  explicit SearchUserByIdentifierTask(const std::string& identifier)
      : FriendUserListTask(identifier, kCmd) {
    answer_unsent_ = false;
  }

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

}  // namespace imcore
