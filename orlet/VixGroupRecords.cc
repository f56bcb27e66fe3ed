/*
 * Turns the core's group and member records into the client's plain records, lists the fields
 * those records archive, and answers pending group requests. The fill methods copy one way, from
 * core to client, and pass custom information through one shared helper. Each `describeFields`
 * hands its members to the archive object by name, and the group creation record also rebuilds its
 * member list from what comes back. `accept` and `refuse` meet in `answer`, which checks the item
 * first and only then passes a filled answer to the core's sender.
 */
#include "orlet/VixGroupRecords.h"

#include "imcore/src/groups/group_info.h"
#include "orlet/GroupRequestAnswer.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixMessage.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

// Keys are cut at their first zero byte while values are copied whole. Two keys that become equal
// by the cut collapse into one entry, and `emplace` keeps the first in map order: with "a" and
// "a\0b" the value of "a" stays.
std::map<std::string, std::string> groupCustomMap(const std::map<std::string, std::string>& in) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : in) out.emplace(cText(k), v);
  return out;
}

// An unset (empty) text prints as "(null)".
const char* groupShown(const std::string& text) { return text.empty() ? "(null)" : text.c_str(); }

}  // namespace

// ---- VixGroupInfo ----

int32_t VixGroupInfo::initWithIMCoreGroupDetailInfo(const imcore::GroupDetailInfo& d) {
  // `selfInfo` is not touched here, so a record that is filled again from a detail record keeps
  // the membership it had before.
  group = cText(d.group_id);
  groupType = cText(d.group_type);
  groupName = cText(d.group_name);
  owner = cText(d.owner);
  createTime = d.create_time;
  lastInfoTime = d.last_info_time;
  lastMsgTime = d.last_msg_time;
  maxMemberNum = d.max_member_num;
  memberNum = d.member_num;
  addOpt = d.add_option;
  introduction = cText(d.introduction);
  notification = cText(d.notification);
  faceURL = cText(d.face_url);
  lastMsg = VixMessage::initWithMsg(d.last_msg);
  onlineMemberNum = d.online_member_num;
  isSearchable = d.searchable;
  isMemberVisible = d.member_visible;
  customInfo = groupCustomMap(d.custom_info);
  return 0;
}

// The shared part comes from the detail fill; the membership is then built as a fresh value and
// replaces any earlier `selfInfo` as a whole.
int32_t VixGroupInfo::initWithIMCoreGroupCacheInfo(const imcore::GroupCacheInfo& info) {
  initWithIMCoreGroupDetailInfo(info.detail);
  VixGroupSelfInfo self;
  self.joinTime = info.self_info.join_time;
  self.role = info.self_info.role;
  self.unReadMessageNum = info.self_info.unread_msg_num;
  self.recvOpt = info.self_info.recv_opt;
  selfInfo = self;
  return 0;
}

// Texts go in as arguments, never as part of the format, so a percent sign in a group name prints
// as it stands. Arguments must stay in the order of the format, with 32-bit unsigned numbers for
// `%u`.
std::string VixGroupInfo::description() const {
  return platform::stringFormat(
      0,
      "[%s](%s):owner=%s createTime=%u lastInfoTime=%u lastMsgTime=%u maxMemberNum=%u "
      "memberNum=%u notification=%s introduction=%s faceURL=%s",
      groupShown(group), groupShown(groupName), groupShown(owner), createTime, lastInfoTime,
      lastMsgTime, maxMemberNum, memberNum, groupShown(notification), groupShown(introduction),
      groupShown(faceURL));
}

void VixGroupInfo::describeFields(VixArchiveFields& f) {
  f.plainText("group", group);
  f.plainText("groupName", groupName);
  f.plainText("owner", owner);
  f.plainText("groupType", groupType);
  f.integer("createTime", createTime);
  f.integer("lastInfoTime", lastInfoTime);
  f.integer("lastMsgTime", lastMsgTime);
  f.integer("maxMemberNum", maxMemberNum);
  f.integer("memberNum", memberNum);
  f.integer("addOpt", addOpt);
  f.plainText("notification", notification);
  f.plainText("introduction", introduction);
  f.plainText("faceURL", faceURL);
  f.integer("onlineMemberNum", onlineMemberNum);
  // Kept as an integer because it has three states; a boolean would merge 2 (yes) and 1 (no) into
  // true.
  f.integer("isSearchable", isSearchable);
  f.integer("isMemberVisible", isMemberVisible);
  f.bytesMap("customInfo", customInfo);
}

// ---- VixGroupMemberInfo ----

void VixGroupMemberInfo::initWithIMCore(const imcore::MemberInfo& m) {
  member = cText(m.member);
  nameCard = cText(m.name_card);
  joinTime = m.join_time;
  role = m.role;
  silentUntil = m.silent_until;
  customInfo = groupCustomMap(m.custom_info);
}

// The role passes through a signed 32-bit value before it widens to 64 bits, so 4294967295 arrives
// as -1.
int32_t VixGroupMemberInfo::initWithIMCore(const imcore::NewGroupMemberInfo& m) {
  member = cText(m.member);
  nameCard = cText(m.name_card);
  role = static_cast<int32_t>(m.role);
  customInfo = groupCustomMap(m.custom_info);
  return 0;
}

void VixGroupMemberInfo::describeFields(VixArchiveFields& f) {
  f.plainText("member", member);
  f.plainText("nameCard", nameCard);
  f.integer("joinTime", joinTime);
  f.integer("role", role);
  f.integer("silentUntil", silentUntil);
  f.bytesMap("_customInfo", customInfo);
}

// ---- creation records ----

void VixCreateGroupMemberInfo::describeFields(VixArchiveFields& f) {
  f.text("member", member);
  f.integer("role", role);
  f.bytesMap("customInfo", customInfo);
}

void VixCreateGroupInfo::describeFields(VixArchiveFields& f) {
  f.text("group", group);
  f.text("groupName", groupName);
  f.text("groupType", groupType);
  // The switch is archived apart from the value, so an `addOpt` of 0 with the switch on stays
  // distinct from an option that was not set.
  f.boolean("setAddOpt", setAddOpt_);
  f.integer("addOpt", addOpt);
  f.integer("maxMemberNum", maxMemberNum);
  f.text("notification", notification);
  f.text("introduction", introduction);
  f.text("faceURL", faceURL);
  f.bytesMap("customInfo", customInfo);
  // A vector of derived pointers does not convert to a vector of base pointers, so the list is
  // copied for the call. The copy shares the member objects.
  std::vector<std::shared_ptr<VixCodingModel>> members(membersInfo.begin(), membersInfo.end());
  f.records("membersInfo", members, [] { return std::make_shared<VixCreateGroupMemberInfo>(); });
  // Without the clear, the loop would append to the old list and two members would become four.
  // The static cast holds because elements come either from `membersInfo` or from the factory
  // above; a null stays null.
  membersInfo.clear();
  for (const auto& m : members)
    membersInfo.push_back(std::static_pointer_cast<VixCreateGroupMemberInfo>(m));
}

// ---- pending requests ----

void VixGroupPendencyOption::describeFields(VixArchiveFields& f) {
  f.integer("timestamp", timestamp);
  f.integer("numPerPage", numPerPage);
}

void VixGroupPendencyMeta::describeFields(VixArchiveFields& f) {
  f.integer("nextStartTime", nextStartTime);
  f.integer("readTimeSeq", readTimeSeq);
  f.integer("unReadCnt", unReadCnt);
}

void VixGroupPendencyItem::describeFields(VixArchiveFields& f) {
  f.plainText("groupId", groupId);
  f.plainText("fromUser", fromUser);
  f.plainText("toUser", toUser);
  f.integer("addTime", addTime);
  f.integer("getType", getType);
  f.integer("handleStatus", handleStatus);
  f.integer("handleResult", handleResult);
  f.plainText("requestMsg", requestMsg);
  f.plainText("handledMsg", handledMsg);
  f.plainText("selfIdentifier", selfIdentifier);
  f.plainBytes("auth", auth);
}

}  // namespace orlet

// ---- answering a pending request ----

namespace orlet {

namespace {

// These texts reach the caller's `fail` word for word.
constexpr const char* kPendencySelfNilText = "selfIdentifier nil";
constexpr const char* kPendencyEndsNilText = "groupId or fromUser nil";
constexpr const char* kPendencyTypeText = "illegal getType for VixGroupPendencyItem";
constexpr int64_t kPendencyJoinRequest = 0;
constexpr int64_t kPendencyInvitation = 1;

}  // namespace

void VixGroupPendencyItem::accept(const std::optional<std::string>& msg, Succ succ,
                                  Fail fail) const {
  answer(1, msg, std::move(succ), std::move(fail));
}

void VixGroupPendencyItem::refuse(const std::optional<std::string>& msg, Succ succ,
                                  Fail fail) const {
  answer(0, msg, std::move(succ), std::move(fail));
}

// The checks run in a fixed order and the first failure wins: an item lacking both
// `selfIdentifier` and `groupId` reports only the former. The item is not changed, so
// `handleStatus` and `handleResult` keep their old values after an answer.
void VixGroupPendencyItem::answer(uint32_t decision, const std::optional<std::string>& msg,
                                  Succ succ, Fail fail) const {
  const char* argsFault = nullptr;
  if (selfIdentifier.empty()) {
    argsFault = kPendencySelfNilText;
  } else if (groupId.empty() || fromUser.empty()) {
    argsFault = kPendencyEndsNilText;
  } else if (getType != kPendencyJoinRequest && getType != kPendencyInvitation) {
    argsFault = kPendencyTypeText;
  }
  if (argsFault) {
    // An empty `std::function` throws when called, hence the test; without a `fail` the call ends
    // silently.
    if (fail) fail(err::kInvalidParam, argsFault);
    return;
  }
  // From here `getType` is 0 or 1, so the two-way choice of kind below covers each case.
  GroupRequestAnswer answer;
  answer.kind =
      getType == kPendencyJoinRequest ? GroupRequestKind::kJoin : GroupRequestKind::kInvitation;
  answer.group = groupId;
  answer.fromUser = fromUser;
  answer.msg = msg.value_or("");
  answer.decision = decision;
  answer.msgKey = 0;
  answer.auth = auth;
  sendGroupRequestAnswer(selfIdentifier, answer, std::move(succ), std::move(fail));
}

}  // namespace orlet
