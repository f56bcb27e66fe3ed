#include "tests/peer/room/RoomBodies.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::room {

namespace {

using detail::BytesField;
using detail::VarintField;

std::string Entry(const CodeEntry& e) {
  return VarintField(1, e.dataLen) + VarintField(2, e.leftFrm) + VarintField(3, e.totalFrm);
}

void Opt(std::string& out, std::uint32_t field, const std::optional<std::uint32_t>& v) {
  if (v) out += VarintField(field, *v);
}

}  // namespace

std::string AbilityResponseMessage(const AbilityResponse& a) {
  std::string m;
  if (a.videoLimit) m += BytesField(1, VarintField(1, *a.videoLimit));
  for (const CodeEntry& e : a.codeTable) m += BytesField(2, Entry(e));
  for (const CodeEntry& e : a.micCodeTable) m += BytesField(4, Entry(e));
  return m;
}

std::string RoomReplyBody(const RoomReply& r) {
  std::string res;
  Opt(res, 1, r.value1);
  Opt(res, 2, r.roomId);
  Opt(res, 3, r.instance);
  Opt(res, 4, r.secondId);
  Opt(res, 5, r.oldRoom);
  if (r.ability) res += BytesField(10, AbilityResponseMessage(*r.ability));
  for (const RoomUser& u : r.users) {
    std::string m = VarintField(1, u.uin) + VarintField(2, u.flag) +
                    VarintField(3, u.videoSizeType) + VarintField(4, u.value4);
    if (u.connUser) m += VarintField(5, *u.connUser ? 1 : 0);
    res += BytesField(11, m);
  }
  Opt(res, 12, r.serverFlag);
  Opt(res, 13, r.serverMark);
  return BytesField(1, res);
}

std::string AcceptReplyBody(const AcceptReply& r) {
  std::string res;
  Opt(res, 1, r.value1);
  Opt(res, 2, r.roomId);
  Opt(res, 3, r.value3);
  Opt(res, 4, r.instance);
  Opt(res, 5, r.value5);
  for (const AccountEntry& m : r.members) {
    std::string info;
    if (m.uin) info += VarintField(1, *m.uin);
    Opt(info, 2, m.flag);
    Opt(info, 3, m.clientType);
    res += BytesField(6, info);
  }
  if (r.ability) res += BytesField(10, AbilityResponseMessage(*r.ability));
  return BytesField(2, res);
}

std::string ChangeAbilityReplyBody(const std::optional<AbilityResponse>& a) {
  return BytesField(5, a ? BytesField(1, AbilityResponseMessage(*a)) : std::string());
}

std::string BigEndianWords(const std::vector<std::uint32_t>& words) {
  std::string out;
  for (std::uint32_t w : words) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(w >> (8 * i)));
  }
  return out;
}

std::string QosPushBody(const std::vector<std::pair<std::uint16_t, std::string>>& items) {
  std::string out;
  auto put16 = [&out](std::size_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  };
  put16(items.size());
  for (const auto& [tag, value] : items) {
    put16(tag);
    put16(value.size());
    out += value;
  }
  out += BigEndianWords({0});
  return out;
}

std::string DefaultQosPushBody() {
  // 15: the microphone's switches (1 AEC, 2 AGC, 4 NS, 8 DTX, 16 VAD, 32 FB): only FB, so a
  // class's steady test tone is not taken for noise and suppressed.
  return QosPushBody({{3, std::string("\x00\x00\x08", 3)},
                      {11, std::string("\x0f\x01\x14\x14\x78", 5)},
                      {15, std::string("\x20", 1)}});
}

namespace {

void PeripheryBe(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string ItemList(const std::vector<MicItem>& items) {
  std::string out;
  for (const MicItem& item : items) {
    PeripheryBe(out, item.kind, 2);
    PeripheryBe(out, item.payload.size(), 2);
    out += item.payload;
  }
  return out;
}

}  // namespace

std::string EmbedReplyBody(std::uint32_t first, std::uint32_t second) {
  return BigEndianWords({first, second});
}

std::string EmbedPushBody(std::uint16_t type, const std::string& first, const std::string& second) {
  std::string out;
  PeripheryBe(out, type, 2);
  PeripheryBe(out, first.size(), 2);
  out += first;
  PeripheryBe(out, second.size(), 2);
  return out + second;
}

std::string BanReplyBody(std::uint64_t uin, std::uint32_t result, std::uint32_t seconds,
                         std::uint32_t reserved) {
  std::string out;
  PeripheryBe(out, uin, 8);
  return out + BigEndianWords({result, seconds, reserved});
}

std::string OCReplyBody(std::uint8_t oper, std::uint32_t result, std::uint32_t reserve) {
  return std::string(1, static_cast<char>(oper)) + BigEndianWords({result, reserve});
}

std::string MicGetReplyBody(std::uint16_t lead, const std::vector<MicItem>& items) {
  std::string out;
  PeripheryBe(out, lead, 2);
  PeripheryBe(out, items.size(), 2);
  return out + ItemList(items);
}

std::string MicSetReplyBody(const std::vector<MicTextItem>& items) {
  std::string out;
  PeripheryBe(out, items.size(), 2);
  for (const MicTextItem& item : items) {
    std::string payload =
        BigEndianWords({item.value, static_cast<std::uint32_t>(item.utf8.size())});
    payload += item.utf8;
    PeripheryBe(out, item.kind, 2);
    PeripheryBe(out, payload.size(), 2);
    out += payload;
  }
  return out;
}

std::string MicDataPushBody(const std::vector<MicItem>& items) {
  std::string out;
  PeripheryBe(out, items.size(), 2);
  return out + ItemList(items);
}

std::optional<std::string> PeripheryAckBody(std::uint16_t pushSub) {
  switch (pushSub) {
    case 0x64:
      return std::string(4, '\0');
    case 0x79:
      return std::string();
    default:
      return std::nullopt;
  }
}

}  // namespace peer::room
