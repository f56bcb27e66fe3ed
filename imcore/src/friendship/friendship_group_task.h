#pragma once
// Friend-group tasks: create ("Sns.GroupAdd_PB"), delete ("Sns.GroupDelete_PB"), read
// ("Sns.GroupGet_PB") and change members or the name ("Sns.GroupUpdate_PB"). Every success
// stores the reply's friend-group sequence in the friendship manager; a failure leaves it.
// Refused replies are logged at error level and give the low 32 bits of field 1001 with the
// text of field 1002.
//
// Create and update answer one record per reply item (tiny id, result code; the update also the
// item's text in `result_text`), identifiers filled from a tiny-id conversion run only when the
// reply has items; a record the conversion does not know keeps an empty identifier. Users
// without a tiny id are left out of the request silently.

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

// Stores the friend-group sequence of a successful reply in the user's friendship manager.
void StoreFriendGroupSeq(const std::string& identifier, uint64_t seq);

// The shape of create and update: convert the users, send, read per-user results, convert their
// tiny ids back.
class FriendGroupChangeTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  ~FriendGroupChangeTask() override;
  int run() override;

  std::vector<std::string> identifiers;

 protected:
  FriendGroupChangeTask(const std::string& identifier, const char* cmd);
  // The request for the converted users (identifier order); false when not serialisable.
  virtual bool BuildRequest(uint64_t own_tinyid, const std::map<std::string, uint64_t>& users,
                            std::string* body) = 0;
  // Reads the reply: appends one record per item to `out` and gives the group sequence; false
  // with the failure set when it does not parse or is refused.
  virtual bool ReadReply(const std::string& body, std::vector<FriendProfile>* out, uint64_t* seq,
                         int32_t* code, std::string* text) = 0;
  const char* cmd() const { return cmd_; }

 private:
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;
  static constexpr uint16_t kBackPoint = 3;
  std::vector<FriendProfile>& List() { return cb ? cb->results : results_; }

  const char* cmd_;
  SSOTask sso_;
  T2UTask t2u_;
  U2TTask u2t_;
  uint64_t group_seq_ = 0;
  std::vector<FriendProfile> results_;  // when nobody is told
};

class CreateFriendGroupTask final : public FriendGroupChangeTask {
 public:
  static constexpr const char* kCmd = "Sns.GroupAdd_PB";
  explicit CreateFriendGroupTask(const std::string& identifier)
      : FriendGroupChangeTask(identifier, kCmd) {}

  std::vector<std::string> names;

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::map<std::string, uint64_t>& users,
                    std::string* body) override;
  bool ReadReply(const std::string& body, std::vector<FriendProfile>* out, uint64_t* seq,
                 int32_t* code, std::string* text) override;
};

// Adds members ("Update_Type_Add"), removes them ("Update_Type_Delete"), or, with no actions and
// a new name, renames the group. One item per (user, action).
class UpdateFriendGroupTask final : public FriendGroupChangeTask {
 public:
  static constexpr const char* kCmd = "Sns.GroupUpdate_PB";
  explicit UpdateFriendGroupTask(const std::string& identifier)
      : FriendGroupChangeTask(identifier, kCmd) {}

  std::vector<std::string> actions;
  std::string name;
  std::string new_name;

 protected:
  bool BuildRequest(uint64_t own_tinyid, const std::map<std::string, uint64_t>& users,
                    std::string* body) override;
  bool ReadReply(const std::string& body, std::vector<FriendProfile>* out, uint64_t* seq,
                 int32_t* code, std::string* text) override;
};

class DeleteFriendGroupTask final : public FriendshipAnswerTask<IFriendshipCallback> {
 public:
  static constexpr const char* kCmd = "Sns.GroupDelete_PB";
  explicit DeleteFriendGroupTask(const std::string& identifier);
  ~DeleteFriendGroupTask() override;
  int run() override;

  std::vector<std::string> names;

 private:
  static constexpr uint16_t kSendPoint = 1;
  SSOTask sso_;
};

// Reads friend groups (all when `names` is empty). A group's member count is the service's,
// unless it listed members and their number differs: then the number listed (logged). Members'
// identifiers come from a tiny-id conversion; unknown ones are skipped (their tiny ids stay).
// Embedded in the friend cache's group sync without a callback, it leaves `groups` and
// `group_seq` to its parent.
class GetFriendGroupTask final : public FriendshipLookupTask<IFriendGroupCallback> {
 public:
  static constexpr const char* kCmd = "Sns.GroupGet_PB";
  static constexpr const char* kNeedFriendYes = "Need_Friend_Type_Yes";
  static constexpr const char* kNeedFriendNo = "Need_Friend_Type_No";
  explicit GetFriendGroupTask(const std::string& identifier);
  ~GetFriendGroupTask() override;

  std::vector<std::string> names;
  std::string need_friend = kNeedFriendYes;
  uint64_t seq = 0;
  bool send_seq = false;
  std::vector<FriendGroup> groups;
  uint64_t group_seq = 0;

 private:
  std::optional<int> WriteRequest(std::string* body) override;
  std::optional<int> ReadReply(const std::string& response, std::set<uint64_t>* tinyids) override;
  int Answer(const T2UTask& t2u) override;

  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;
};

}  // namespace imcore
