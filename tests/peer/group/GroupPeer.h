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
// Result records: 1 code, 2 text. Faults per command: a code and text, garbage, zero bytes, no
// sub-body, a transport failure (an SSO return code), no answer.
//
// Thread safety: every method from any thread (handlers run under the router's owner lock).

#include <cstdint>
#include <map>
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

 private:
  peer::sso::SsoAnswer Handle(const peer::sso::SsoRequestFrame& r);
  std::string OnCreate(std::uint64_t account, const std::string& message, std::uint32_t* code,
                       std::string* text);
  std::string OnJoin(std::uint64_t account, const std::string& message, std::uint32_t* code,
                     std::string* text);
  std::string OnInfo(std::uint64_t account, const std::string& message);
  std::string OnList(std::uint64_t account, const std::string& message);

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
};

}  // namespace peer::group
