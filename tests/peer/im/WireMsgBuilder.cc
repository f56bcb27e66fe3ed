#include "tests/peer/im/WireMsgBuilder.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::im {
namespace {

using detail::BytesField;
using detail::VarintField;

std::string Custom(std::uint32_t field,
                   const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += BytesField(field, BytesField(1, k) + BytesField(2, v));
  return out;
}

std::string Elem(const WireElemSpec& e) {
  switch (e.kind) {
    case WireElemSpec::kText:
      return BytesField(1, BytesField(1, e.text));
    case WireElemSpec::kFace:
      return BytesField(2, VarintField(1, e.index) + BytesField(11, e.text));
    case WireElemSpec::kImage:
      return BytesField(4, VarintField(2, e.size) + VarintField(8, e.height) +
                               VarintField(9, e.width) + BytesField(10, e.text));
    case WireElemSpec::kCustom:
      return BytesField(31, BytesField(1, e.desc) + BytesField(2, e.text) + BytesField(4, e.ext) +
                                BytesField(5, e.sound));
    case WireElemSpec::kUnknown:
      return BytesField(e.unknownField, BytesField(1, e.text));
  }
  return std::string();
}

std::string IdList(std::uint32_t field, const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::uint64_t id : ids) out += VarintField(field, id);
  return out;
}

}  // namespace

std::string BuildWireMsg(const WireMsgSpec& s) {
  std::string content = VarintField(1, s.msgType) + VarintField(2, s.subType) +
                        VarintField(3, s.seq) + VarintField(4, s.random) +
                        VarintField(5, s.serverTime) + VarintField(6, s.time) +
                        VarintField(8, s.groupSeq);
  std::string inst = BytesField(3, VarintField(1, 1023) + BytesField(11, s.platform));
  std::string routine = BytesField(1, inst);
  if (s.msgType == 564) {
    std::string group = VarintField(1, s.fromTinyId) + VarintField(2, s.toTinyId) +
                        VarintField(3, 5) + BytesField(12, s.groupId);
    if (!s.fromNick.empty()) group += BytesField(5, s.fromNick);
    if (!s.groupName.empty()) group += BytesField(8, s.groupName);
    if (!s.faceUrl.empty()) group += BytesField(11, s.faceUrl);
    if (s.memberExtra) {
      const MemberExtraSpec& m = *s.memberExtra;
      group += BytesField(14, VarintField(1, m.flag) + VarintField(2, m.role) +
                                  BytesField(3, m.nameCard) + Custom(4, m.profileCustom) +
                                  Custom(5, m.memberCustom) + BytesField(6, m.identifier));
    }
    routine += BytesField(4, group);
  } else {
    std::string c2c = VarintField(1, s.fromTinyId) + VarintField(2, s.toTinyId) +
                      VarintField(5, 5) + VarintField(6, 5);
    if (!s.fromNick.empty()) c2c += BytesField(3, s.fromNick);
    routine += BytesField(2, c2c);
  }
  std::string extra;
  if (s.lifetime) extra += VarintField(2, *s.lifetime);
  if (s.stateFlag) extra += VarintField(5, *s.stateFlag);
  if (s.priority) extra += VarintField(10, *s.priority);
  if (!s.fromIdentifier.empty()) extra += BytesField(11, s.fromIdentifier);
  if (s.statFlag) extra += VarintField(13, *s.statFlag);
  std::string head = BytesField(1, content) + BytesField(2, routine);
  if (!extra.empty()) head += BytesField(4, extra);

  std::string body;
  if (s.subType == 6 || s.subType == 94) {
    std::string rich;
    for (const WireElemSpec& e : s.elems) rich += BytesField(2, Elem(e));
    if (s.fileName) rich += BytesField(3, BytesField(5, *s.fileName));
    if (s.soundUuid) rich += BytesField(4, BytesField(3, *s.soundUuid));
    body = BytesField(1, rich);
  } else {
    body = BytesField(2, s.body);
  }
  return BytesField(1, head) + BytesField(2, body);
}

std::string BuildMemberExtraInfo(const MemberExtraInfoSpec& s) {
  return VarintField(1, s.tinyId) + VarintField(2, s.role) + BytesField(3, s.nick) +
         BytesField(4, s.faceUrl) + BytesField(5, s.nameCard) + BytesField(8, s.identifier);
}

std::string BuildGroupChangeBody(std::uint32_t type, std::uint64_t op,
                                 const std::vector<std::uint64_t>& users, std::uint32_t memberNum,
                                 const std::optional<MemberExtraInfoSpec>& opExtra) {
  std::string out = VarintField(1, type) + VarintField(2, op) + IdList(3, users);
  if (opExtra) out += BytesField(6, BuildMemberExtraInfo(*opExtra));
  return out + VarintField(8, memberNum);
}

std::string BuildGroupNoticeBody(std::uint32_t type, std::uint64_t op, std::uint64_t msgKey,
                                 const std::string& authKey, const std::string& msg) {
  return VarintField(1, type) + VarintField(2, op) + VarintField(3, msgKey) +
         BytesField(4, authKey) + BytesField(5, msg);
}

std::string BuildFriendChangeBody(std::uint32_t pushType, const std::vector<std::uint64_t>& ids) {
  return VarintField(1, pushType) + BytesField(pushType + 1, IdList(1, ids));
}

std::string BuildProfileChangeBody(std::uint64_t tinyId,
                                   const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = VarintField(1, 1) + VarintField(2, tinyId);
  for (const auto& [tag, value] : items) {
    out += BytesField(3, BytesField(1, tag) + BytesField(3, value));
  }
  return out;
}

std::string BuildRecentContactBody(const std::vector<RecentContactDeletion>& items) {
  std::string list;
  for (const RecentContactDeletion& d : items) {
    list += BytesField(1, VarintField(1, d.type) + VarintField(2, d.tinyId) +
                              BytesField(3, d.groupId) + VarintField(4, d.time));
  }
  return VarintField(1, 1) + BytesField(2, list);
}

std::string BuildOwnReadBody(std::uint64_t self,
                             const std::vector<std::pair<std::uint64_t, std::uint32_t>>& c2c,
                             const std::vector<std::pair<std::string, std::uint32_t>>& groups) {
  std::string out = VarintField(1, self);
  for (const auto& [peer, time] : c2c) {
    out += BytesField(4, VarintField(1, peer) + VarintField(2, time));
  }
  for (const auto& [group, seq] : groups) {
    out += BytesField(5, BytesField(1, group) + VarintField(2, seq));
  }
  return out;
}

std::string BuildReceiptBody(std::uint64_t peer,
                             const std::vector<std::pair<std::uint64_t, std::uint32_t>>& reads) {
  std::string out = VarintField(1, peer);
  for (const auto& [who, time] : reads) {
    out += BytesField(4, VarintField(1, who) + VarintField(2, time));
  }
  return out;
}

}  // namespace peer::im
