#include "tests/peer/im/HistoryPeer.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/im/WireMsgBuilder.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::im {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

namespace {

// Every field of `msg` by number (the last one of a number wins); false when it does not parse.
struct HistFields {
  std::map<std::uint32_t, std::uint64_t> ints;
  std::map<std::uint32_t, std::string> bytes;
};

bool HistParse(const std::string& msg, HistFields* out) {
  ProtoReader reader(msg);
  while (!reader.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&n, &type, &v, &b)) return false;
    if (type == 0) out->ints[n] = v;
    if (type == 2) out->bytes[n] = b;
  }
  return true;
}

std::string HistBE32(std::uint32_t v) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(v >> 24);
  s[1] = static_cast<char>(v >> 16);
  s[2] = static_cast<char>(v >> 8);
  s[3] = static_cast<char>(v);
  return s;
}

std::uint32_t HistReadBE32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

}  // namespace

HistoryPeer::HistoryPeer(peer::group::GroupPeer& groups) : groups_(groups) {}

std::uint64_t HistoryPeer::TinyId(const std::string& identifier) const {
  auto user = groups_.UserByIdentifier(identifier);
  return user ? user->tinyId : 0;
}

std::string HistoryPeer::PairKey(const std::string& a, const std::string& b) {
  return a < b ? a + "\n" + b : b + "\n" + a;
}

void HistoryPeer::AddGroupText(const std::string& groupId, std::uint32_t seq,
                               const std::string& from, const std::string& text,
                               std::uint32_t time) {
  WireMsgSpec spec;
  spec.msgType = 564;
  spec.subType = 6;
  spec.seq = spec.groupSeq = seq;
  spec.random = 7000 + seq;
  spec.serverTime = spec.time = time;
  spec.fromTinyId = TinyId(from);
  spec.groupId = groupId;
  MemberExtraSpec extra;
  extra.identifier = from;
  spec.memberExtra = extra;
  WireElemSpec elem;
  elem.text = text;
  spec.elems.push_back(elem);
  const std::string wire = BuildWireMsg(spec);
  std::lock_guard<std::mutex> lock(mu_);
  groupArchive_[groupId][seq] = wire;
}

void HistoryPeer::AddC2CText(const std::string& from, const std::string& to, std::uint32_t time,
                             std::uint32_t seq, std::uint32_t random, const std::string& text,
                             std::uint32_t subType) {
  WireMsgSpec spec;
  spec.msgType = 561;
  spec.subType = subType;
  spec.seq = seq;
  spec.random = random;
  spec.serverTime = spec.time = time;
  spec.fromTinyId = TinyId(from);
  spec.toTinyId = TinyId(to);
  if (subType == 6) {
    WireElemSpec elem;
    elem.text = text;
    spec.elems.push_back(elem);
  } else {
    spec.body = text;
  }
  C2CEntry entry{time, seq, random, BuildWireMsg(spec)};
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = c2cArchive_[PairKey(from, to)];
  list.push_back(entry);
  std::sort(list.begin(), list.end(), [](const C2CEntry& a, const C2CEntry& b) {
    return std::tie(a.time, a.seq, a.random) < std::tie(b.time, b.seq, b.random);
  });
}

void HistoryPeer::Mount(peer::sso::SsoCommandRouter& router) {
  for (const char* cmd : {kGroupGetCmd, kC2CRambleCmd}) {
    router.Register(cmd, [this, &router](const peer::sso::SsoRequestFrame& r) {
      std::string message;
      if (!peer::detail::Unframe(r.body, &message)) message.clear();
      std::string from = r.account;
      char* end = nullptr;
      const unsigned long long tiny = std::strtoull(r.account.c_str(), &end, 10);
      if (end && *end == '\0' && tiny != 0) {
        auto users = groups_.UsersByTinyId(tiny);
        if (!users.empty()) from = users.front().identifier;
      }
      std::optional<std::string> reply = r.command == kGroupGetCmd ? OnGroupMsgGet(from, message)
                                                                   : OnC2CRamble(from, message);
      if (!reply) return peer::sso::SsoAnswer{};
      peer::sso::SsoScript script;
      script.body = peer::detail::Frame(*reply);
      return peer::sso::SsoAnswer{{router.Reply(r, script)}, 0};
    });
  }
}

void HistoryPeer::FailNext(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  next_.fail = std::make_pair(code, text);
}
void HistoryPeer::MalformNext() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.malformed = true;
}
void HistoryPeer::DropNext() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.drop = true;
}
void HistoryPeer::SetHeadResult(std::uint32_t result, int answers, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  headResult_ = result;
  headResultText_ = text;
  headResultAnswers_ = answers;
}
void HistoryPeer::TruncateNextPackage(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  truncate_ = bytes;
}
void HistoryPeer::SetStuck(bool stuck) {
  std::lock_guard<std::mutex> lock(mu_);
  stuck_ = stuck;
}
void HistoryPeer::SetNextHeadLength(std::uint32_t length, std::uint32_t bodyLength) {
  std::lock_guard<std::mutex> lock(mu_);
  lengths_ = std::make_pair(length, bodyLength);
}

std::vector<HistoryPeer::GroupGetRequest> HistoryPeer::groupRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return groupRequests_;
}
std::vector<HistoryPeer::C2CRambleRequest> HistoryPeer::c2cRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return c2cRequests_;
}

bool HistoryPeer::TakeSwitch(std::optional<std::string>* reply) {
  AnswerSwitches sw;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sw = next_;
    next_ = AnswerSwitches();
  }
  return sw.Apply(reply);
}

std::optional<std::string> HistoryPeer::OnGroupMsgGet(const std::string& from,
                                                      const std::string& body) {
  HistFields req;
  if (!HistParse(body, &req)) return AnswerError(1002, "peer: bad request");
  GroupGetRequest logged;
  logged.from = from;
  logged.groupId = req.bytes[1];
  if (req.ints.count(2)) logged.topSeq = req.ints[2];
  logged.number = req.ints[3];
  {
    std::lock_guard<std::mutex> lock(mu_);
    groupRequests_.push_back(logged);
  }
  std::optional<std::string> reply;
  if (TakeSwitch(&reply)) return reply;
  auto group = groups_.group(logged.groupId);
  if (!group) return AnswerError(10010, "group not found");
  const std::uint64_t fromTiny = TinyId(from);
  if (fromTiny == 0 || !group->members.count(fromTiny)) return AnswerError(10007, "not a member");

  std::string out;
  bool reachedFirst = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto& archive = groupArchive_[logged.groupId];
    const std::uint64_t top = logged.topSeq.value_or(UINT32_MAX);
    std::uint64_t taken = 0;
    for (auto it = archive.rbegin(); it != archive.rend() && taken < logged.number; ++it) {
      if (it->first > top) continue;
      out += BytesField(2, it->second);
      ++taken;
      if (it->first <= 1) reachedFirst = true;
    }
  }
  if (reachedFirst) out += VarintField(3, 2);
  return out;
}

std::optional<std::string> HistoryPeer::OnC2CRamble(const std::string& from,
                                                    const std::string& body) {
  // Carrier: 1 Msg {2 MsgBody {2 package}}.
  HistFields carrier, msg, msgBody;
  if (!HistParse(body, &carrier) || !HistParse(carrier.bytes[1], &msg) ||
      !HistParse(msg.bytes[2], &msgBody)) {
    return AnswerError(1002, "peer: bad request");
  }
  const std::string package = msgBody.bytes[2];
  if (package.size() < 8) return AnswerError(1002, "peer: short package");
  const std::uint64_t headLen = HistReadBE32(package, 0), bodyLen = HistReadBE32(package, 4);
  if (8 + headLen + bodyLen > package.size()) return AnswerError(1002, "peer: bad package");
  HistFields header, head, descriptor, request, assist, key, condition, comm;
  if (!HistParse(package.substr(8, headLen), &header) || !HistParse(header.bytes[1], &head) ||
      !HistParse(header.bytes[2], &descriptor) ||
      !HistParse(package.substr(8 + headLen, bodyLen), &request) ||
      !HistParse(request.bytes[2], &assist) || !HistParse(assist.bytes[3], &key) ||
      !HistParse(request.bytes[3], &condition) || !HistParse(condition.bytes[1], &comm)) {
    return AnswerError(1002, "peer: bad package");
  }
  C2CRambleRequest logged;
  logged.from = from;
  logged.uin = head.ints[1];
  logged.command = static_cast<std::uint32_t>(head.ints[2]);
  logged.ownTinyId = descriptor.ints[1];
  logged.peerTinyId = descriptor.ints[2];
  logged.appId = static_cast<std::uint32_t>(descriptor.ints[3]);
  logged.number = static_cast<std::uint32_t>(assist.ints[2]);
  logged.keyTime = static_cast<std::uint32_t>(key.ints[1]);
  logged.keySeq = static_cast<std::uint32_t>(key.ints[2]);
  logged.keyRandom = static_cast<std::uint32_t>(key.ints[3]);
  logged.mode = static_cast<std::uint32_t>(assist.ints[4]);
  logged.condition = static_cast<std::uint32_t>(comm.ints[1]);
  logged.conditionTime = static_cast<std::uint32_t>(comm.ints[2]);
  {
    std::lock_guard<std::mutex> lock(mu_);
    c2cRequests_.push_back(logged);
  }
  std::optional<std::string> reply;
  if (TakeSwitch(&reply)) return reply;
  const std::uint64_t fromTiny = TinyId(from);
  if (fromTiny == 0 || logged.uin != fromTiny || logged.ownTinyId != fromTiny) {
    return AnswerError(1003, "peer: not the requester");
  }
  if ((logged.condition != 2 && logged.condition != 5) || logged.mode != 2) {
    return AnswerError(1004, "peer: bad condition or mode");
  }
  auto peers = groups_.UsersByTinyId(logged.peerTinyId);
  if (peers.empty()) return AnswerError(20003, "to user invalid");

  std::uint32_t result = 0;
  std::string resultText;
  bool stuck = false;
  std::optional<std::size_t> truncate;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lengths;
  std::string info;
  bool ended = true;
  auto next = std::make_tuple(logged.keyTime, logged.keySeq, logged.keyRandom);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (headResultAnswers_ > 0) {
      result = headResult_;
      resultText = headResultText_;
      --headResultAnswers_;
    }
    stuck = stuck_;
    truncate = truncate_;
    truncate_.reset();
    lengths = lengths_;
    lengths_.reset();
    if (!stuck && result == 0) {
      const auto& list = c2cArchive_[PairKey(from, peers.front().identifier)];
      const auto keyOf = [](const C2CEntry& e) { return std::make_tuple(e.time, e.seq, e.random); };
      std::vector<const C2CEntry*> page;
      if (logged.condition == 2) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          if (keyOf(*it) < next) page.push_back(&*it);
        }
      } else {
        for (const auto& e : list) {
          if (keyOf(e) > next) page.push_back(&e);
        }
      }
      ended = page.size() <= logged.number;
      if (page.size() > logged.number) page.resize(logged.number);
      for (const C2CEntry* e : page) info += BytesField(1, BytesField(3, e->wire));
      if (!page.empty()) next = keyOf(*page.back());
    } else {
      ended = false;
    }
  }
  const std::string keyBytes = VarintField(1, std::get<0>(next)) +
                               VarintField(2, std::get<1>(next)) +
                               VarintField(3, std::get<2>(next));
  const std::string assistOut = VarintField(1, ended ? 1 : 0) + BytesField(3, keyBytes);
  const std::string response = BytesField(1, assistOut) + BytesField(2, info);
  const std::string headOut =
      BytesField(1, VarintField(1, fromTiny) + VarintField(2, 1) + VarintField(7, result) +
                        (resultText.empty() ? std::string() : BytesField(8, resultText)));
  std::string out = HistBE32(lengths ? lengths->first : static_cast<std::uint32_t>(headOut.size())) +
                    HistBE32(lengths ? lengths->second
                                     : static_cast<std::uint32_t>(response.size())) +
                    headOut + response;
  if (truncate && *truncate < out.size()) out.resize(*truncate);
  return BytesField(2, out);
}

}  // namespace peer::im
