#pragma once
// The group service on the SSO command router, hand-encoded on the peers' protobuf reader and
// writer: groups with their base fields, members (tiny id, role, join time, message flag, read
// sequence) and long-polling keys, over the identifier ↔ tiny id table the relay peer's
// conversion commands (AvRelayPeer) answer from.
//
// Commands (bodies framed both ways: BE32 total length, then the message):
//   group_open_svc.create_group       ReqBody 1 subcmd, 2 {1 type, 2 name, 3 members {1 tiny id,
//                                     2 role}, 7 group id}; RspBody 1 result, 3 {1 id, 2 key}.
//                                     A taken id: 10025. Ids are generated when none is given.
//                                     The creator is a member, except of an "AVChatRoom" (a live
//                                     room its host joins like everyone, and may quit).
//   group_open_svc.destroy_group      ReqBody 1 group id; the owner only (10007 otherwise).
//   group_open_svc.apply_join_group   ReqBody 2 {1 group id, 2 text}; RspBody 3 {1 status, 2 key}:
//                                     status 0 (joined), 1 for "Private" (a pending request);
//                                     10013 for a member, 10010 for an unknown group.
//   group_open_svc.quit_group         ReqBody 1 group id; 10009 for the owner, 10007 for a
//                                     non-member.
//   group_open_tcp_svc.get_group_list the caller's groups, with the fields the filter names
//                                     (name, info seq, latest seq, member count, type, own
//                                     membership with the long-polling key).
//   group_open_svc.get_group_info     sub-commands 0x1 (the filter's fields per group; per-item
//                                     error 10010 for unknown groups) and 0x8 (own membership).
//   group_open_svc.invite_join_group_member
//                                     2 {1 group id, 2 {1 tiny id}}; members only (10007). Per
//                                     member (3 {2 {1 tiny id, 2 result}}): 1 added, 2 already a
//                                     member, 3 unknown user.
//   group_open_svc.delete_group_member
//                                     2 {1 group id, 2 tiny ids, 3 reason}; the owner or an
//                                     admin (300) only (10007). Per member (3 {2 {1 tiny id,
//                                     2 result}}): 1 removed, 0 not a member or the owner.
//   group_open_svc.handle_apply_join_group_request, group_open_svc.handle_invite_join_group_request
//                                     2 {1 group id, 2 requester, 3 decision, 4 auth, 5 msg key,
//                                     6 text, 7 extra}: the pending request of that type from
//                                     the requester to the caller (10008 none or handled,
//                                     10006 other auth bytes) gets the decision; an accepted
//                                     one makes the applicant (invitee) a member.
//   group_open_svc.get_pendency       1 own tiny id, 3 start time, 4 count: the requests to or
//                                     from the caller, newest first, from `start time` (0: the
//                                     newest; count 0: all); 3 next start time (0 at the end),
//                                     4 the reported read time, 5 the requests to the caller
//                                     newer than it.
//   group_open_svc.report_pendency    1 own tiny id, 2 read time: stored.
//   group_open_svc.modify_group_base_info
//                                     1 group id, 2 {1 name, 2 notification, 3 introduction,
//                                     4 face URL, 8 add option, 9 max members, 40 custom, 50
//                                     system}; members only (10007).
//   group_open_svc.change_group_owner 1 group id, 2 new owner's tiny id; the owner only
//                                     (10007), to a member (10011).
//   group_open_svc.modify_group_member_info
//                                     2 {1 group id, 2 {1 tiny id, 2 msg flag, 3 role, 4 shut-up
//                                     time, 5 name card, 40 custom}}: the caller's own flag,
//                                     name card and custom data, anyone's by the owner or an
//                                     admin (10007 otherwise; 10011 for a non-member).
// Each accepted change applies to the state and bumps the group's `infoSeq`.
// Result records: 1 code, 2 text. Faults per command: a code and text, garbage, zero bytes, no
// sub-body, a transport failure (an SSO return code), no answer.
//
// Thread safety: every method from any thread (handlers run under the router's owner lock).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::group {

class GroupPeer {
 public:
  enum class Fault { kNone, kCode, kGarbage, kEmpty, kNoSubBody, kTransport, kNoAnswer };

  // One entry of the conversion table.
  struct User {
    std::string uidtype;
    std::uint32_t appId = 0;
    std::string identifier;
    std::uint64_t tinyId = 0;
    std::uint64_t uin = 0;
  };
  struct Received {
    std::string command;
    std::string account;
    std::string message;  // the unframed request
  };
  struct Member {
    std::uint32_t role = 200;
    std::uint32_t joinTime = 0;
    std::uint32_t msgFlag = 0;
    std::uint32_t readSeq = 0;
    std::uint32_t shutupTime = 0;
    std::string nameCard;
    std::map<std::string, std::string> custom;
  };
  // A pending request: `type` 0 a request to join (from the applicant to the owner), 1 an
  // invitation (from the inviter to the invitee).
  struct Request {
    std::string groupId;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint32_t type = 0;
    std::uint64_t addTime = 0;
    std::string auth;
    std::string requestMsg;
    std::uint32_t handleStatus = 0;  // 1 once handled
    std::uint32_t handleResult = 0;  // the decision
    std::string handledMsg;
  };
  // What one request gets: a reply message, a transport failure or nothing.
  struct Outcome {
    enum class Kind { kReply, kTransport, kNoAnswer };
    Kind kind = Kind::kReply;
    std::string message;  // unframed
    std::int32_t code = 0;
    std::string text;
  };
  struct Group {
    std::string type;
    std::string name;
    std::uint64_t owner = 0;
    std::uint32_t infoSeq = 1;
    std::uint32_t latestMsgSeq = 1;  // the next message's sequence
    std::string longPollingKey;
    std::map<std::uint64_t, Member> members;
    std::set<std::uint64_t> pending;
    std::string notification;
    std::string introduction;
    std::string faceUrl;
    std::uint32_t addOption = 0;
    std::uint32_t maxMemberNum = 0;
    std::map<std::string, std::string> custom;
    std::map<std::string, std::string> system;  // "Visibility", "UnSearchability"
  };

  explicit GroupPeer(peer::sso::SsoCommandRouter& router);

  // Adds or replaces the entry of `identifier`.
  void AddUser(const std::string& identifier, std::uint64_t tinyId);
  void AddUser(const User& user);
  std::optional<User> UserByIdentifier(const std::string& identifier) const;
  std::vector<User> UsersByTinyId(std::uint64_t tinyId) const;
  void SetFault(const std::string& command, Fault fault, std::uint32_t code = 0,
                const std::string& text = std::string());
  // Joins and creations hand out this key (empty: none).
  void SetLongPollingKey(const std::string& key);

  std::vector<Received> received(const std::string& command) const;
  std::optional<Group> group(const std::string& id) const;
  // The sequence of the group's next message, taken (sequences stay without holes); none for
  // an unknown group.
  std::optional<std::uint32_t> TakeMsgSeq(const std::string& id);
  // Adds or replaces a group as it stands (test set-up without the create command).
  void PutGroup(const std::string& id, const Group& group);
  // The id of the group whose long-polling key is `key` (none for an empty or unknown key).
  std::optional<std::string> GroupOfLongPollingKey(const std::string& key) const;

  // Every command served, for a mount on another transport.
  static std::vector<std::string> Commands();
  // One unframed request of the user with tiny id `account`, as the router hands it over.
  Outcome Serve(const std::string& command, std::uint64_t account, const std::string& message);
  // Adds a pending request (an invitation, say; a zero `addTime` takes the peer's next time);
  // requests to join a "Private" group are added by the join itself, to the owner, with auth
  // "auth-<n>". Answers the request as stored.
  Request AddRequest(Request request);
  std::vector<Request> requests() const;
  // The read time the user last reported.
  std::uint64_t readTime(std::uint64_t account) const;
  // Called (without the lock, on the serving thread) after a member's quit of a group
  // succeeded: the member's tiny id and the group.
  using QuitObserver = std::function<void(std::uint64_t account, const std::string& groupId)>;
  void SetQuitObserver(QuitObserver observer);

 private:
  peer::sso::SsoAnswer Handle(const peer::sso::SsoRequestFrame& r);
  std::string OnCreate(std::uint64_t account, const std::string& message, std::uint32_t* code,
                       std::string* text);
  std::string OnJoin(std::uint64_t account, const std::string& message, std::uint32_t* code,
                     std::string* text);
  std::string OnInfo(std::uint64_t account, const std::string& message);
  std::string OnList(std::uint64_t account, const std::string& message);
  // The changes; each sets `code` and `text` for a refusal and answers the reply's sub-body.
  std::string OnInvite(std::uint64_t account, const std::string& message, std::uint32_t* code,
                       std::string* text);
  std::string OnDeleteMembers(std::uint64_t account, const std::string& message,
                              std::uint32_t* code, std::string* text);
  void OnHandleRequest(std::uint32_t type, std::uint64_t account, const std::string& message,
                       std::uint32_t* code, std::string* text);
  std::string OnGetPendency(std::uint64_t account, const std::string& message);
  void OnReportPendency(std::uint64_t account, const std::string& message);
  void OnModifyBaseInfo(std::uint64_t account, const std::string& message, std::uint32_t* code,
                        std::string* text);
  void OnChangeOwner(std::uint64_t account, const std::string& message, std::uint32_t* code,
                     std::string* text);
  void OnModifyMemberInfo(std::uint64_t account, const std::string& message, std::uint32_t* code,
                          std::string* text);
  // The change commands' replies (under mu_); false when `command` is none of them.
  bool ServeChange(const std::string& command, std::uint64_t account, const std::string& message,
                   bool noSub, std::string* reply);
  Request AddRequestLocked(Request request);

  peer::sso::SsoCommandRouter& router_;
  mutable std::mutex mu_;
  std::map<std::string, Group> groups_;  // guarded by mu_
  std::map<std::string, User> users_;    // guarded by mu_, by identifier
  std::map<std::string, std::pair<Fault, std::pair<std::uint32_t, std::string>>>
      faults_;                        // guarded by mu_
  std::vector<Received> received_;    // guarded by mu_
  std::string key_;                   // guarded by mu_
  std::uint32_t nextId_ = 1;          // guarded by mu_
  std::uint32_t clock_ = 1700000000;  // guarded by mu_
  std::vector<Request> requests_;       // guarded by mu_
  std::map<std::uint64_t, std::uint64_t> readTimes_;  // guarded by mu_
  std::uint32_t nextAuth_ = 1;          // guarded by mu_
  std::shared_ptr<const QuitObserver> quitObserver_;  // guarded by mu_
};

}  // namespace peer::group
