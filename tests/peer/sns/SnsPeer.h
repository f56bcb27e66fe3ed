#pragma once
// The friendship and profile service ("Sns.*", "Profile.*"), hand-encoded on the peers' protobuf
// reader and writer. Users are tiny ids (identifier conversions are the group peer's table, or
// the core tests' own); every request's field 1 is the asking user.
//
// State: profiles (tag → number, text or text list), friends per user (remark, friend groups,
// custom "Tag_SNS_Custom_" values, add source and wording), friend groups per user with a group
// sequence, friend requests both ways, recommendations, decisions, black lists, and friend-list
// marks (time and sequence, advanced by every friend change; a friend changed after the marks a
// request carries is in the incremental answer).
//
// Commands (message bodies; `Mount` frames them both ways with the BE32 total length):
//   Profile.PortraitGet_PB    2 tiny ids, 3 tags → 1 {1 tiny id, 2 {1 tag, 2 number, 3 text},
//                             3 result 0} per tiny id (the tags the user has)
//   Profile.PortraitSet_PB    2 {1 tag, 2 number, 3 text}: stored on the asking user
//   Profile.SearchByUserId_PB 2 tiny ids → 1 {1, 2 (all tags), 3 result} (unknown: 40001)
//   Profile.SearchByNick_PB   2 nickname (whole match), 3 page index, 4 page size → 1 {1, 2},
//                             2 the number of matches
//   Sns.FriendGetAll_PB       2 time, 3 start index, 4 tags, 5 sequence → 1 "GetAll_Type_YES"
//                             (on the switch), 2 time, 3 next index (0 on the last page), 4
//                             {1 tiny id, 2 {1 tag, 2, 3, 4 list}}, 5 sequence (2 and 5 on the
//                             last page only). Time and
//                             sequence 0, or marks the service no longer knows, answer all.
//   Sns.FriendGetList_PB      2 tiny ids, 3 tags → 1 infos of friends, 3 the others
//   Sns.FriendUpdate_PB       2 {1 tiny id, 2 {1 tag, 3 text}} → 1 results (not a friend: 30001)
//   Sns.FriendCheck_PB        2 tiny ids, 3 check type → 1 {1, 2 "CheckResult_Type_*", 3 0}
//   Sns.FriendAdd_PB          2 {1 tiny id, 2 remark, 3 group, 4 source, 5 wording} → 1 results:
//                             0 (friends both ways), 30515 already a friend, 30516 refused
//                             ("AllowType_Type_DenyAny"), 30539 request sent
//                             ("AllowType_Type_NeedConfirm")
//   Sns.FriendDelete_PB       2 tiny ids, 3 "Delete_Type_Single" / "Delete_Type_Both" → results
//                             (not a friend: 31704)
//   Sns.FriendResponse_PB     2 {1 tiny id, 2 remark, 4 "Response_Action_Agree" / "..AndAdd" /
//                             "Response_Action_Reject"} → results (no request: 30614)
//   Sns.BlackListAdd_PB, Sns.BlackListDelete_PB  2 tiny ids → results
//   Sns.BlackListGet_PB       2 start index, 3 page size → 1 {1 tiny id}, 2 next index
//   Sns.PendencyReport_PB, Sns.RecommendReport_PB  2 time: recorded
//   Sns.PendencyGet_PB        2 "Pendency_Type_ComeIn" / "SendOut" / "Both" → 1 {1 tiny id,
//                             2 time, 3 source, 4 wording, 5 nickname, 6 type}, 2 time,
//                             3 unread, 4 sequence
//   Sns.FutureFriendGet_PB    3 direction, 9..12 kinds (1 received, 2 sent, 4 recommended,
//                             8 decided) → 1 {1 tiny id, 2 type, 3 time, 4 items}, 2..11 meta
//   Sns.PendencyDelete_PB     2 type, 3 tiny ids; Sns.RecommendDelete_PB, Sns.DecideDelete_PB
//                             2 tiny ids → results
//   Sns.GroupGet_PB           3 need-friends word, 4 names → 1 {1 name, 2 count, 3 tiny ids},
//                             2 group sequence
//   Sns.GroupAdd_PB           2 names, 3 tiny ids → 1 results (not a friend: 30001), 4 sequence
//   Sns.GroupUpdate_PB        2 name, 3 new name, 4 {1 tiny id, 2 "Update_Type_Add" / "..Delete"}
//                             → 1 {1 tiny id, 2 group name, 3 result}, 4 sequence
//   Sns.GroupDelete_PB        2 names → 1 sequence
// Every reply ends with the status block: 1000 "OK", 1001 0, 1002 "", 1003 "". Result items:
// 1 tiny id, 2 result code, 3 text.
//
// Faults per command: a refusal (status "FAIL" with a 64-bit code and both texts), no status
// block, status "ok", an empty or garbage body, no answer, an extra result for a tiny id not
// sent, and a black-list next index never 0 or repeated. Requests are recorded parsed.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace peer::sso {
class SsoCommandRouter;
}

namespace peer::sns {

class SnsPeer {
 public:
  // kStatusOkLower answers status "ok" (wrong case) with the fault's code and texts;
  // kRepeatedBlackListIndex answers next index = page size on every page, so the second page
  // repeats the first one's index; kTwoAnswers answers as usual and asks the transport to
  // deliver the answer twice (`AnswersTwice`). kEndlessFriendList answers every friend-list
  // page with next index = start + 1 (never 0); kRepeatedFriendListIndex with next index = page
  // size.
  enum class Fault { kNone, kRefuse, kNoStatus, kEmpty, kGarbage, kNoAnswer, kUnsentResult,
                     kEndlessBlackList, kStatusOkLower, kRepeatedBlackListIndex, kTwoAnswers,
                     kEndlessFriendList, kRepeatedFriendListIndex };

  // One field of a recorded request (varint value or bytes).
  struct Field {
    std::uint32_t number = 0;
    std::uint64_t value = 0;
    std::string bytes;
  };
  struct Request {
    std::string command;
    std::vector<Field> fields;
    // The varint values, the texts and the sub-messages of field `n`, in order.
    std::vector<std::uint64_t> values(std::uint32_t n) const;
    std::vector<std::string> texts(std::uint32_t n) const;
    std::vector<Request> messages(std::uint32_t n) const;
    bool has(std::uint32_t n) const;
  };
  struct Value {
    std::uint64_t number = 0;
    std::string text;
    bool isNumber = false;
  };
  struct Friend {
    std::string remark;
    std::vector<std::string> groups;
    std::map<std::string, std::string> custom;
    std::string addSource, addWording;
    std::uint64_t addTime = 0;
    std::uint64_t changeSeq = 0;
  };
  struct Pendency {
    std::uint64_t from = 0, to = 0, time = 0;
    std::string source, wording;
  };

  // The tiny id answered for a result of the unsent-result fault.
  static constexpr std::uint64_t kUnsentTinyId = 4242424242ull;

  SnsPeer();

  // Registers every command on `router`, which must outlive the peer's use of it.
  void Mount(peer::sso::SsoCommandRouter& router);
  static std::vector<std::string> Commands();
  // The reply message to `message` (unframed), or none for no answer or an unknown command.
  std::optional<std::string> Handle(const std::string& command, const std::string& message);
  // Whether the answers to `command` are to be delivered twice (the kTwoAnswers fault).
  bool AnswersTwice(const std::string& command) const;

  // State.
  void SetProfile(std::uint64_t user, const std::string& tag, const std::string& text);
  void SetProfileNumber(std::uint64_t user, const std::string& tag, std::uint64_t number);
  void AddFriend(std::uint64_t owner, std::uint64_t user, const Friend& f);
  void AddFriend(std::uint64_t owner, std::uint64_t user);
  void RemoveFriend(std::uint64_t owner, std::uint64_t user);
  void AddFriendGroup(std::uint64_t owner, const std::string& name);
  void AddPendency(const Pendency& p);
  void AddRecommendation(std::uint64_t owner, std::uint64_t user, std::uint64_t time = 0);
  void AddDecision(std::uint64_t owner, std::uint64_t user, std::uint64_t time = 0);
  void AddBlackListed(std::uint64_t owner, std::uint64_t user);
  void SetFriendListPageSize(std::uint64_t size);
  // Friend-group answers report each member count plus `offset` (the tiny-id lists stay true).
  void SetGroupCountOffset(std::int64_t offset);
  // The next `times` friend-list answers order a full refetch.
  void ForceGetAll(int times);
  // The `answer`-th friend-list answer from now (1 is the next) orders a full refetch, once.
  void ForceGetAllOnAnswer(int answer);
  void SetFault(const std::string& command, Fault fault, std::uint64_t code = 0,
                const std::string& info = std::string(), const std::string& display = std::string());

  std::optional<Friend> FriendOf(std::uint64_t owner, std::uint64_t user) const;
  std::vector<std::uint64_t> FriendsOf(std::uint64_t owner) const;
  std::vector<std::string> FriendGroupsOf(std::uint64_t owner) const;
  std::vector<std::uint64_t> BlackListOf(std::uint64_t owner) const;
  std::vector<Pendency> Pendencies() const;
  std::optional<Value> ProfileOf(std::uint64_t user, const std::string& tag) const;
  std::vector<Request> Received(const std::string& command) const;

 private:
  struct FaultSpec {
    Fault fault = Fault::kNone;
    std::uint64_t code = 0;
    std::string info, display;
  };
  struct Owner {
    std::map<std::uint64_t, Friend> friends;
    std::vector<std::string> groups;
    std::uint64_t groupSeq = 0;
    std::vector<std::uint64_t> blackList;
    std::map<std::uint64_t, std::uint64_t> recommendations;  // user → time
    std::map<std::uint64_t, std::uint64_t> decisions;        // user → time
    std::uint64_t listSeq = 0;
  };

  std::string Dispatch(const std::string& cmd, const Request& req, std::uint64_t me);
  std::string ProfileItems(std::uint64_t user, const std::set<std::string>* tags) const;
  // The tag items of `user` as fields `field` (2 in friend answers, 4 in future-friend items).
  std::string SnsItems(std::uint64_t owner, std::uint64_t user,
                       const std::vector<std::string>& tags, std::uint32_t field = 2) const;
  void Touch(std::uint64_t owner, std::uint64_t user);

  mutable std::mutex mu_;
  std::map<std::uint64_t, std::map<std::string, Value>> profiles_;
  std::map<std::uint64_t, Owner> owners_;
  std::vector<Pendency> pendencies_;
  std::map<std::string, FaultSpec> faults_;
  std::vector<Request> received_;
  std::uint64_t pageSize_ = 100;
  std::int64_t groupCountOffset_ = 0;
  int forceGetAll_ = 0;
  int getAllOnAnswer_ = 0;
  int friendListAnswers_ = 0;
  std::uint64_t clock_ = 1700000000;
};

}  // namespace peer::sns
