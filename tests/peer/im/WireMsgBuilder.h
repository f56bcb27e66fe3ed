#pragma once
// Wire messages of the messaging service (the record pushed, synced, polled and paged), encoded
// by hand in the protobuf wire format from plain arguments, independently of the client's
// generated classes, so a fault on either side shows against the other.
//
// Msg            1 MsgHead, 2 MsgBody
// MsgHead        1 ContentHead {1 msg type, 2 sub type, 3 seq, 4 random, 5 server time, 6 time,
//                               8 group seq}
//                2 RoutineHead {1 InstCtrl {3 from_inst {1 client type, 2 app id 2, 3 app id,
//                                           5 instance, 6 app id 2, 11 platform}},
//                               2 C2CInfo {1 from, 2 to, 3 nick, 5 terminal, 6 terminal},
//                               4 GroupInfo {1 from, 2 to, 3 terminal, 5 nick, 8 group name,
//                                            11 face URL, 12 group id,
//                                            14 member extra {1 flag, 2 role, 3 name card,
//                                               4/5 custom items {1 key, 2 value},
//                                               6 identifier}}}
//                4 MsgExtraInfo {2 lifetime, 5 state flag, 10 priority, 11 identifier,
//                                12 nick, 13 stat flag, 18 business commands}
// MsgBody        1 RichText {2 Elem {1 Text {1 text} | 2 Face {1 index, 11 data}
//                                    | 4 image {2 size, 8 height, 9 width, 10 uuid}
//                                    | 31 custom {1 desc, 2 data, 4 ext, 5 sound}
//                                    | any other number: an element kind of other clients},
//                            3 file {3 uuid, 5 name, 6 size}, 4 sound {3 uuid, 6 size, 8 seconds}}
//                2 system push body (bytes)
//
// Thread safety: plain functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer::im {

struct MemberExtraSpec {
  std::uint32_t flag = 0;
  std::uint32_t role = 0;
  std::string nameCard;
  std::vector<std::pair<std::string, std::string>> profileCustom;
  std::vector<std::pair<std::string, std::string>> memberCustom;
  std::string identifier;
};

struct WireElemSpec {
  enum Kind { kText, kFace, kImage, kCustom, kUnknown } kind = kText;
  std::string text;  // text; custom data; image uuid; face data
  std::uint32_t index = 0;
  std::uint32_t height = 0, width = 0, size = 0;
  std::string desc, ext, sound;
  std::uint32_t unknownField = 45;  // the element kind number of an unknown element
};

struct WireMsgSpec {
  std::uint32_t msgType = 564;  // 561 one-to-one, 564 group, 565 own from another instance
  std::uint32_t subType = 6;    // 6 rich text, 94 online-only; system sub types carry `body`
  std::uint32_t seq = 0;
  std::uint32_t random = 0;
  std::uint32_t serverTime = 0;
  std::uint32_t time = 0;
  std::uint32_t groupSeq = 0;
  std::uint64_t fromTinyId = 0;
  std::uint64_t toTinyId = 0;
  std::string fromNick;
  std::string groupId;
  std::string groupName;
  std::string faceUrl;
  std::string platform;
  std::optional<MemberExtraSpec> memberExtra;
  // Extra info; absent values are left out.
  std::optional<std::uint32_t> lifetime;
  std::optional<std::uint32_t> stateFlag;
  std::optional<std::uint32_t> priority;
  std::optional<std::uint64_t> statFlag;
  std::string fromIdentifier;
  std::vector<WireElemSpec> elems;
  std::optional<std::string> soundUuid;
  std::optional<std::string> fileName;
  std::string body;  // the system push body
};

// The serialised wire message.
std::string BuildWireMsg(const WireMsgSpec& spec);

// System push bodies.
struct MemberExtraInfoSpec {  // the group service's member extra record
  std::uint64_t tinyId = 0;
  std::uint32_t role = 0;
  std::string nick, faceUrl, nameCard, identifier;
};
std::string BuildMemberExtraInfo(const MemberExtraInfoSpec& spec);
// 0x14: type, operator, users, member num, operator extra.
std::string BuildGroupChangeBody(std::uint32_t type, std::uint64_t op,
                                 const std::vector<std::uint64_t>& users, std::uint32_t memberNum,
                                 const std::optional<MemberExtraInfoSpec>& opExtra);
// 0x17: type, operator, message key, auth key, text.
std::string BuildGroupNoticeBody(std::uint32_t type, std::uint64_t op, std::uint64_t msgKey,
                                 const std::string& authKey, const std::string& msg);
// 0x20: a push type whose item is a tiny id list (1, 2, 4, 5, 6, 9 to 12).
std::string BuildFriendChangeBody(std::uint32_t pushType, const std::vector<std::uint64_t>& ids);
// 0x21: a profile change of `tinyId` with (tag, value) items.
std::string BuildProfileChangeBody(std::uint64_t tinyId,
                                   const std::vector<std::pair<std::string, std::string>>& items);
// 0x37: deletions of (type, tiny id, group id, time).
struct RecentContactDeletion {
  std::uint64_t type = 1;
  std::uint64_t tinyId = 0;
  std::string groupId;
  std::uint64_t time = 0;
};
std::string BuildRecentContactBody(const std::vector<RecentContactDeletion>& items);
// 0x5c: own read report; 0x5d: a peer's receipt (entries of (tiny id, read time)).
std::string BuildOwnReadBody(std::uint64_t self,
                             const std::vector<std::pair<std::uint64_t, std::uint32_t>>& c2c,
                             const std::vector<std::pair<std::string, std::uint32_t>>& groups);
std::string BuildReceiptBody(std::uint64_t peer,
                             const std::vector<std::pair<std::uint64_t, std::uint32_t>>& reads);

// ---- online system bodies (OnlinePushBodies.cc) ----
// 0x14 / 0x38 in full: 1 type, 2 operator, 3 users, 4 new group info {1..4 texts, 5 owner},
// 5 member changes {1 tiny id, 2 shut-up time}, 6 operator extra, 7 member extras, 8 member num.
struct GroupChangeSpec {
  std::uint32_t type = 1;
  std::uint64_t op = 0;
  std::vector<std::uint64_t> users;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint32_t>>> members;
  std::optional<std::string> info1, info2, info3, info4;
  std::optional<std::uint64_t> owner;
  std::optional<MemberExtraInfoSpec> opExtra;
  std::vector<MemberExtraInfoSpec> memberExtras;
  std::uint32_t memberNum = 0;
};
std::string BuildGroupChangeBody(const GroupChangeSpec& spec);
// 0x33: 4 status, 5 the user instance record {3 {1 tiny id, 4 status text}}.
std::string BuildStatusBody(std::uint32_t status, std::uint64_t tinyId, const std::string& text);

}  // namespace peer::im
