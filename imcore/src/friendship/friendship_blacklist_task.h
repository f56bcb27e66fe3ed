#pragma once
// The black-list tasks. Adding and removing convert the identifiers first: a failed conversion
// passes its code on, none converted fails 6011 "user does not exit" with nothing sent, and a
// user without a tiny id is answered {identifier, 10000} ahead of the service's results. Reading
// pages the list 1000 at a time from start index 0 until the service's next index is 0; each
// page's users come in ascending tiny-id order, and a page that does not move the index forward,
// or an empty one that is not the last, ends the read with 6001 rather than paging on forever, as
// does a list not ended within imcore.black_list_max_pages pages. Refused replies give the low 32
// bits of field 1001 and the display text of field 1003. Frame and answers as in
// friendship_manager_task.h.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

// The shape of the tasks that send a list of users by tiny id and answer one record per user.
class FriendUserListTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  ~FriendUserListTask() override;
  int run() override;

  std::vector<std::string> identifiers;
  std::vector<FriendProfile> results;

 protected:
  FriendUserListTask(const std::string& identifier, const char* cmd);
  // The request for the users sent: (index into `identifiers`, tiny id), in the caller's order.
  virtual bool BuildRequest(uint64_t own_tinyid,
                            const std::vector<std::pair<size_t, uint64_t>>& sent,
                            std::string* body) = 0;
  // Reads the reply into records appended to `results` (identifiers from `IdentifierOf`);
  // false with the caller's failure set when it is refused or does not parse.
  virtual bool ReadReply(const std::string& body, int32_t* code, std::string* text) = 0;
  std::string IdentifierOf(uint64_t tinyid) const;
  // Whether `tinyid` was in the request; a result for any other changes no local state.
  bool WasSent(uint64_t tinyid) const { return tinyid_map_.count(tinyid) != 0; }
  const char* cmd() const { return cmd_; }
  // Whether users without a tiny id are answered {identifier, 10000}; else they are left out.
  bool answer_unsent_ = true;

 private:
  static constexpr uint16_t kConvertPoint = 1;
  static constexpr uint16_t kSendPoint = 2;

  const char* cmd_;
  std::map<uint64_t, std::string> tinyid_map_;
  U2TTask u2t_;
  SSOTask sso_;
};

class BlacklistChangeTask : public FriendUserListTask {
 protected:
  using FriendUserListTask::FriendUserListTask;
  bool BuildRequest(uint64_t own_tinyid, const std::vector<std::pair<size_t, uint64_t>>& sent,
                    std::string* body) override;
  bool ReadReply(const std::string& body, int32_t* code, std::string* text) override;
};

class AddBlacklistTask final : public BlacklistChangeTask {
 public:
  static constexpr const char* kCmd = "Sns.BlackListAdd_PB";
  explicit AddBlacklistTask(const std::string& identifier)
      : BlacklistChangeTask(identifier, kCmd) {}
};

class DelBlacklistTask final : public BlacklistChangeTask {
 public:
  static constexpr const char* kCmd = "Sns.BlackListDelete_PB";
  explicit DelBlacklistTask(const std::string& identifier)
      : BlacklistChangeTask(identifier, kCmd) {}
};

// One page; runs only embedded in `GetBlacklistTask`, which reads its fields. `results` and the
// start index carry over from page to page.
class GetBlacklistReqTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "Sns.BlackListGet_PB";
  static constexpr uint64_t kPageSize = 1000;

  explicit GetBlacklistReqTask(const std::string& identifier);
  ~GetBlacklistReqTask() override;
  int run() override;

  uint64_t start_index = 0;
  bool finished = false;
  std::vector<FriendProfile> results;

 private:
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;

  T2UTask t2u_;
  SSOTask sso_;
};

class GetBlacklistTask : public FriendshipAnswerTask<IFriendshipActionCallback> {
 public:
  explicit GetBlacklistTask(const std::string& identifier);
  ~GetBlacklistTask() override;
  int run() override;

 private:
  static constexpr uint16_t kPagePoint = 1;

  GetBlacklistReqTask page_;
  int64_t pages_ = 0;      // pages asked for so far
  int64_t max_pages_ = 0;  // imcore.black_list_max_pages, read at the start
};

}  // namespace imcore
