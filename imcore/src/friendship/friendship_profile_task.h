#pragma once
// Profile reads and writes, the friend-profile read and the nickname search. Frame and answers
// as in friendship_manager_task.h and friendship_task_base.h; refused replies give the low 32 bits
// of field 1001 (a refusal whose low bits are 0 reads as 6001, see `FriendshipRefusal`).
//
// - `GetProfileTask` ("Profile.PortraitGet_PB"): users asked for in ascending identifier order,
//   only those the conversion resolved; tags by the option's bits then its custom tags.
// - `GetFriendProfileTask` ("Sns.FriendGetList_PB"): as above with the group and remark tags
//   first; a custom tag with neither custom prefix fails 6017 before anything is sent.
// - `SetProfileTask` ("Profile.PortraitSet_PB"): one item per flagged field, then every custom
//   field in tag order.
// - `SetSnsProfileTask` ("Sns.FriendUpdate_PB"): one update item per friend that has a tiny id;
//   the others are answered {identifier, 10000} ahead of the service's results. Refusals give the
//   display text (field 1003).
// - `GetProfileByNickTask` ("Profile.SearchByNick_PB"): one page; answers the service's count
//   (field 2, unchanged) and the users found, identifiers resolved where the conversion knows
//   them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

class SetProfileTask final : public FriendshipAnswerTask<IFriendshipCallback> {
 public:
  static constexpr const char* kCmd = "Profile.PortraitSet_PB";
  explicit SetProfileTask(const std::string& identifier);
  ~SetProfileTask() override;
  int run() override;

  ProfileChange change;

  // Fills the request for `own_tinyid` into `body`; false when it cannot be serialised. The
  // request's items are kept between fills, so a refill reuses the cleared ones.
  bool BuildRequest(uint64_t own_tinyid, std::string* body);
  const void* RequestItemForTesting(int index) const;

 private:
  static constexpr uint16_t kSendPoint = 1;
  SSOTask sso_;
  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// The profile read and the friend-profile read share one body; they differ in command, the tags
// asked for and the texts of their failures.
class ProfileReadTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  ~ProfileReadTask() override;
  int run() override;

  std::vector<std::string> identifiers;
  GetProfileOption option;

 protected:
  ProfileReadTask(const std::string& identifier, bool friend_read);

 private:
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  // Fills and hands the request to the SSO child: -1 when handed over, otherwise what the
  // failure answered (the task has ended).
  int Send();
  const char* cmd() const;

  bool friend_read_;
  SSOTask sso_;
  U2TTask u2t_;
  std::map<uint64_t, std::string> tinyid_map_;
};

class GetProfileTask final : public ProfileReadTask {
 public:
  static constexpr const char* kCmd = "Profile.PortraitGet_PB";
  explicit GetProfileTask(const std::string& identifier) : ProfileReadTask(identifier, false) {}
};

class GetFriendProfileTask final : public ProfileReadTask {
 public:
  static constexpr const char* kCmd = "Sns.FriendGetList_PB";
  explicit GetFriendProfileTask(const std::string& identifier)
      : ProfileReadTask(identifier, true) {}
};

class GetProfileByNickTask final : public FriendshipLookupTask<IFriendshipActionCallbackV2> {
 public:
  static constexpr const char* kCmd = "Profile.SearchByNick_PB";
  explicit GetProfileByNickTask(const std::string& identifier);
  ~GetProfileByNickTask() override;

  std::string nickname;
  uint64_t page_index = 0;
  uint64_t page_size = 0;

 private:
  std::optional<int> WriteRequest(std::string* body) override;
  std::optional<int> ReadReply(const std::string& response, std::set<uint64_t>* tinyids) override;
  int Answer(const T2UTask& t2u) override;

  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;
  uint64_t total_ = 0;
};

class SetSnsProfileTask final : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  static constexpr const char* kCmd = "Sns.FriendUpdate_PB";
  explicit SetSnsProfileTask(const std::string& identifier);
  ~SetSnsProfileTask() override;
  int run() override;

  std::vector<SNSProfileItem> changes;
  std::vector<FriendProfile> results;

 private:
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  std::map<uint64_t, std::string> tinyid_map_;
  U2TTask u2t_;
  SSOTask sso_;
};

}  // namespace imcore
