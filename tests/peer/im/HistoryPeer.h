#pragma once
// The messaging service's roaming history, in process: an archive of group messages by seq and
// of one-to-one messages by (time, seq, random) per pair of users, served as
// "group_open_svc.group_msg_get" and "im_open_msg.c2cramble". Wire messages are built with
// `WireMsgBuilder`; requests and answers are read and written with the peers' own protobuf
// reader, independently of the client's generated classes.
//
// Group pages: newest first at and below the top seq (none: the newest), at most the number
// asked; end mark 2 once the page reaches seq 1. The requester must be a member of a group the
// group peer knows.
//
// One-to-one pages: the carrier request's wire message holds the package (BE32 head length,
// BE32 body length, Header {1 KESDORHead {1 uin, 2 command}, 2 Descriptor {1 own, 2 peer,
// 3 app id}}, GetRequest {1 own, 2 AssistLogic {2 number, 3 key {1 time, 2 seq, 3 random},
// 4 mode}, 3 Condition {1 {1 code, 2 time}}}). The peer checks the uin against the requester,
// condition 2 (older than the key, newest first) or 5 (newer, oldest first) and mode 2, and
// answers RspBody {1 error, 2 package} with GetResponse {1 AssistLogic {1 ended, 3 key of the
// last message returned}, 2 MsgInfo {1 OneMsg {3 message}}}.
//
// Switches for the next answer of either command: an error code and text, an unparsable body,
// no answer (dropped). One-to-one switches: the head's result (e.g. 5) and error text on the next
// answers, a truncated package, and answers that keep the request's key with no end flag and
// no messages.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/AnswerSwitches.h"

namespace peer::sso {
class SsoCommandRouter;
}

namespace peer::im {

class HistoryPeer {
 public:
  static constexpr const char* kGroupGetCmd = "group_open_svc.group_msg_get";
  static constexpr const char* kC2CRambleCmd = "im_open_msg.c2cramble";

  struct GroupGetRequest {
    std::string from;
    std::string groupId;
    std::optional<std::uint64_t> topSeq;
    std::uint64_t number = 0;
  };
  struct C2CRambleRequest {
    std::string from;
    std::uint64_t uin = 0;
    std::uint32_t command = 0;
    std::uint64_t ownTinyId = 0;
    std::uint64_t peerTinyId = 0;
    std::uint32_t appId = 0;
    std::uint32_t number = 0;
    std::uint32_t keyTime = 0, keySeq = 0, keyRandom = 0;
    std::uint32_t mode = 0;
    std::uint32_t condition = 0;
    std::uint32_t conditionTime = 0;
  };

  explicit HistoryPeer(peer::group::GroupPeer& groups);

  // Archive. A group message of `from` with `seq`; one-to-one messages between two users, of
  // sub type `subType` (6: a text).
  void AddGroupText(const std::string& groupId, std::uint32_t seq, const std::string& from,
                    const std::string& text, std::uint32_t time);
  void AddC2CText(const std::string& from, const std::string& to, std::uint32_t time,
                  std::uint32_t seq, std::uint32_t random, const std::string& text,
                  std::uint32_t subType = 6);

  // The commands; the reply body, or nothing when the answer is dropped.
  std::optional<std::string> OnGroupMsgGet(const std::string& from, const std::string& body);
  std::optional<std::string> OnC2CRamble(const std::string& from, const std::string& body);

  // Serves both commands on `router` (framed bodies; the requester is the frame's account, a
  // tiny id, looked up in the group peer's users). This peer must outlive the router's use of it.
  void Mount(peer::sso::SsoCommandRouter& router);

  // Switches of the next answer of either command.
  void FailNext(std::uint32_t code, const std::string& text);
  void MalformNext();
  void DropNext();
  // One-to-one: the next `answers` answers carry head result `result` and, when `text` is not
  // empty, head error text `text` (such answers keep the key and bring nothing); the next
  // package is cut to `bytes`; with `stuck` every answer keeps the key and brings nothing.
  void SetHeadResult(std::uint32_t result, int answers, const std::string& text = "");
  void TruncateNextPackage(std::size_t bytes);
  void SetStuck(bool stuck);
  // Rewrites the next package's head length to `length` (past the package's end).
  void SetNextHeadLength(std::uint32_t length, std::uint32_t bodyLength);

  std::vector<GroupGetRequest> groupRequests() const;
  std::vector<C2CRambleRequest> c2cRequests() const;

 private:
  struct C2CEntry {
    std::uint32_t time = 0, seq = 0, random = 0;
    std::string wire;
  };
  // The switch of this answer; true (with `reply` set or not) when the answer stops there.
  bool TakeSwitch(std::optional<std::string>* reply);
  std::uint64_t TinyId(const std::string& identifier) const;
  static std::string PairKey(const std::string& a, const std::string& b);

  peer::group::GroupPeer& groups_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::uint32_t, std::string>> groupArchive_;  // guarded by mu_
  std::map<std::string, std::vector<C2CEntry>> c2cArchive_;                  // guarded by mu_
  AnswerSwitches next_;                                                       // guarded by mu_
  std::uint32_t headResult_ = 0;                                              // guarded by mu_
  std::string headResultText_;                                                // guarded by mu_
  int headResultAnswers_ = 0;                                                 // guarded by mu_
  std::optional<std::size_t> truncate_;                                       // guarded by mu_
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lengths_;           // guarded by mu_
  bool stuck_ = false;                                                        // guarded by mu_
  std::vector<GroupGetRequest> groupRequests_;                                // guarded by mu_
  std::vector<C2CRambleRequest> c2cRequests_;                                 // guarded by mu_
};

}  // namespace peer::im
