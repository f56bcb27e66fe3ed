#pragma once
// The friend-request and recommendation tasks: the two read reports and the pendency fetch.
// Frame, answers and reply status as in friendship_manager_task.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/friendship/friendship_task_base.h"
#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"

namespace imcore {

// Tells the service up to which time the user has read a list; the two commands differ only in
// name. Both ask with the own tiny id (field 1) and the time (field 2, also when 0).
class FriendReadReportTask : public FriendshipAnswerTask<IFriendshipCallback> {
 public:
  FriendReadReportTask(const std::string& identifier, const char* cmd, uint16_t send_point);
  ~FriendReadReportTask() override;
  int run() override;

  uint64_t report_timestamp = 0;

 private:
  const char* cmd_;
  uint16_t send_point_;
  SSOTask sso_;
};

class FriendPendencyReportTask final : public FriendReadReportTask {
 public:
  static constexpr const char* kCmd = "Sns.PendencyReport_PB";
  explicit FriendPendencyReportTask(const std::string& identifier)
      : FriendReadReportTask(identifier, kCmd, 1725) {}
};

class FriendRecommendReport final : public FriendReadReportTask {
 public:
  static constexpr const char* kCmd = "Sns.RecommendReport_PB";
  explicit FriendRecommendReport(const std::string& identifier)
      : FriendReadReportTask(identifier, kCmd, 1763) {}
};

// One page of friend requests of a type (1 received, 2 sent, 3 both; any other fails 6017
// "invalid pendency type" with nothing sent). The meta takes the reply's time, sequence and
// unread count; items come in reply order with identifiers resolved (empty when not), and an
// unknown type text gives type 0.
class FriendGetPendencyFromServerTask : public FriendshipLookupTask<IFriendshipPendencyCallback> {
 public:
  static constexpr const char* kCmd = "Sns.PendencyGet_PB";
  static constexpr uint16_t kSendPoint = 1816;
  static constexpr uint16_t kConvertPoint = 1839;

  explicit FriendGetPendencyFromServerTask(const std::string& identifier);
  ~FriendGetPendencyFromServerTask() override;

  FriendPendencyMeta meta;
  int32_t pendency_type = 0;
  std::vector<FriendPendencyItem> results;

 private:
  std::optional<int> WriteRequest(std::string* body) override;
  std::optional<int> ReadReply(const std::string& response, std::set<uint64_t>* tinyids) override;
  int Answer(const T2UTask& t2u) override;

  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

// One page of future friends of the kinds set (0x1 received, 0x2 sent, 0x4 recommended,
// 0x8 decided) in a direction (1 up, 2 down; any other fails 6017 "invalid direction" with
// nothing sent). Asks for the selected profile tags, the custom tags once each in byte order and
// always the add source, add wording and the three recommendation tags. The request carries the
// pendency sequence in field 5 and the decision sequence in field 6; field 7 stays empty.
class GetFutureFriendsTask : public FriendshipLookupTask<IFriendshipGetFutureCallback> {
 public:
  static constexpr const char* kCmd = "Sns.FutureFriendGet_PB";
  static constexpr uint16_t kSendPoint = 1924;
  static constexpr uint16_t kConvertPoint = 1947;

  explicit GetFutureFriendsTask(const std::string& identifier);
  ~GetFutureFriendsTask() override;

  uint64_t flags = 0;
  uint64_t kinds = 0;
  std::vector<std::string> custom_tags;
  FriendFutureMeta meta;
  std::vector<FriendFutureItem> results;

 private:
  std::optional<int> WriteRequest(std::string* body) override;
  std::optional<int> ReadReply(const std::string& response, std::set<uint64_t>* tinyids) override;
  int Answer(const T2UTask& t2u) override;

  struct Bodies;
  std::unique_ptr<Bodies> bodies_;
};

}  // namespace imcore
