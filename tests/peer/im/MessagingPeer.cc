/*
 * Relays group, one-to-one and system messages between users held in the group peer, and answers
 * the clients' send, acknowledge and key-and-address requests. A message starts either in a Send
 * or PushSystem call or in a client's OnGroupMsgSend or OnC2CMsgSend body; both ways build a
 * WireMsgSpec, serialize it and pass it to Push(), which logs it and calls `deliver_`. Group
 * messages may go to QueueForPolling() instead. Two sets of one-shot switches exist: `next_`
 * alters the next push, `nextSend_` the next answer to a send. `mu_` guards the peer's own state
 * and is released before the callbacks and the group peer are called.
 */
#include "tests/peer/im/MessagingPeer.h"

#include <ctime>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/im/WireMsgBuilder.h"

namespace peer::im {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

MessagingPeer::MessagingPeer(peer::group::GroupPeer& groups, Deliver deliver)
    : groups_(groups), deliver_(std::move(deliver)) {}

// Also leaves wall clock mode, so later messages carry exactly this value; it does not advance
// until the next SetTime() or FollowWallClock().
void MessagingPeer::SetTime(std::uint32_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  time_ = seconds;
  wallClock_ = false;
}

void MessagingPeer::FollowWallClock() {
  std::lock_guard<std::mutex> lock(mu_);
  wallClock_ = true;
}

// The caller must already hold `mu_`; taking it here again would deadlock, as std::mutex is not
// recursive.
std::uint32_t MessagingPeer::NowLocked() const {
  return wallClock_ ? static_cast<std::uint32_t>(std::time(nullptr)) : time_;
}

// Duplicate, drop and hold are kept in `next_` until the next Push() takes them, so they act on
// one recipient rather than on one message: with three members to push to, a drop loses only the
// first member's copy.
void MessagingPeer::DuplicateNext() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.duplicate = true;
}
void MessagingPeer::DropNext() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.drop = true;
}
void MessagingPeer::HoldNext() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.hold = true;
}
// Taken while RelayGroupText() or SendC2CText() builds a message, so the forged identifier is part
// of the wire bytes that all its recipients share. Any Push() in between clears it unused, since
// Push() resets the whole of `next_`.
void MessagingPeer::ForgeNextIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  next_.forged = identifier;
}
void MessagingPeer::SetSyncBit(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  syncBit_ = on;
}

// Returns 0 for an identifier the group peer does not know; the senders below treat 0 as an
// invalid user and refuse the message.
std::uint64_t MessagingPeer::TinyId(const std::string& identifier) const {
  auto user = groups_.UserByIdentifier(identifier);
  return user ? user->tinyId : 0;
}

std::optional<std::uint32_t> MessagingPeer::SendGroupText(const std::string& groupId,
                                                          const std::string& from,
                                                          const std::string& text,
                                                          std::optional<std::uint32_t> lifetime) {
  auto group = groups_.group(groupId);
  const std::uint64_t fromTiny = TinyId(from);
  if (!group || fromTiny == 0 || !group->members.count(fromTiny)) return std::nullopt;
  return RelayGroupText(groupId, fromTiny, from, text, lifetime);
}

// Requires only that the group exists: the sender is not looked up or checked for membership. The
// empty `from` makes RelayGroupText() leave out the member extra, so the message identifies its
// sender by tiny id alone.
std::optional<std::uint32_t> MessagingPeer::SendGroupTextFromTinyId(const std::string& groupId,
                                                                    std::uint64_t fromTiny,
                                                                    const std::string& text) {
  if (!groups_.group(groupId)) return std::nullopt;
  return RelayGroupText(groupId, fromTiny, "", text, std::nullopt);
}

std::optional<std::uint32_t> MessagingPeer::RelayGroupText(const std::string& groupId,
                                                           std::uint64_t fromTiny,
                                                           const std::string& from,
                                                           const std::string& text,
                                                           std::optional<std::uint32_t> lifetime) {
  auto group = groups_.group(groupId);
  if (!group) return std::nullopt;
  // The group peer owns the numbering, so relayed texts and client sends to a group draw from one
  // sequence. The lookup above and this call are separate steps, hence the second check for a
  // group that is gone.
  auto seq = groups_.TakeMsgSeq(groupId);
  if (!seq) return std::nullopt;
  WireMsgSpec spec;
  spec.msgType = 564;
  spec.subType = 6;
  spec.groupSeq = *seq;
  spec.seq = *seq;
  spec.fromTinyId = fromTiny;
  spec.groupId = groupId;
  spec.lifetime = lifetime;
  MemberExtraSpec extra;
  extra.identifier = from;
  spec.fromNick = from;  // the relay names its sender (no other profile is kept)
  {
    // Random, time and forged identifier are settled in one locked step before the message is
    // built. The forged identifier is cleared here because the polling path below returns without
    // reaching Push().
    std::lock_guard<std::mutex> lock(mu_);
    spec.random = nextRandom_++;
    spec.serverTime = spec.time = NowLocked();
    if (next_.forged) spec.fromIdentifier = *next_.forged;
    next_.forged.reset();
  }
  if (!from.empty()) spec.memberExtra = extra;
  WireElemSpec elem;
  elem.text = text;
  spec.elems.push_back(elem);
  const std::string wire = BuildWireMsg(spec);
  // One wire string serves all recipients. When QueueForPolling() accepts it, nobody gets a push;
  // otherwise each user of each member's tiny id gets one, the sender included.
  if (QueueForPolling(groupId, group->longPollingKey, wire)) return seq;
  for (const auto& [tiny, member] : group->members) {
    for (const auto& user : groups_.UsersByTinyId(tiny)) {
      Push(user.identifier, wire, Relayed{user.identifier, 564, 6, *seq, ""});
    }
  }
  return seq;
}

bool MessagingPeer::SendC2CText(const std::string& from, const std::string& to,
                                const std::string& text,
                                const std::vector<std::string>& fromOthers) {
  const std::uint64_t fromTiny = TinyId(from), toTiny = TinyId(to);
  if (fromTiny == 0 || toTiny == 0) return false;
  WireMsgSpec spec;
  spec.subType = 6;
  spec.fromTinyId = fromTiny;
  spec.toTinyId = toTiny;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The key is directional: messages from a to b and from b to a are counted separately.
    // OnC2CMsgSend() uses the same key form, so both ways of sending continue one count.
    spec.seq = ++c2cSeq_[from + "\n" + to];
    spec.random = nextRandom_++;
    spec.serverTime = spec.time = NowLocked();
    if (next_.forged) spec.fromIdentifier = *next_.forged;
    next_.forged.reset();
  }
  WireElemSpec elem;
  elem.text = text;
  spec.elems.push_back(elem);
  spec.msgType = 561;
  Push(to, BuildWireMsg(spec), Relayed{to, 561, 6, spec.seq, ""});
  // The sender's other connections: its own message, the peer in the "from" slot.
  WireMsgSpec own = spec;
  own.msgType = 565;
  own.fromTinyId = toTiny;
  own.toTinyId = fromTiny;
  const std::string ownWire = BuildWireMsg(own);
  for (const auto& other : fromOthers) Push(other, ownWire, Relayed{other, 565, 6, spec.seq, ""});
  return true;
}

// The body is passed on as given, without elements. No seq is assigned, which is why the log entry
// has 0, and the account is not looked up first.
void MessagingPeer::PushSystem(const std::string& account, std::uint32_t subType,
                               const std::string& body) {
  WireMsgSpec spec;
  spec.msgType = 561;
  spec.subType = subType;
  spec.body = body;
  {
    std::lock_guard<std::mutex> lock(mu_);
    spec.random = nextRandom_++;
    spec.serverTime = spec.time = NowLocked();
  }
  Push(account, BuildWireMsg(spec), Relayed{account, 561, subType, 0, ""});
}

void MessagingPeer::Push(const std::string& account, const std::string& wireMsg,
                         const Relayed& what) {
  std::string body;
  int copies = 1;
  Relayed logged = what;
  {
    // The ack data, log entry and last body are stored before the switches are looked at, so a
    // dropped or held push still appears in relayed(). When several switches are set, drop wins
    // over hold and hold over duplicate.
    std::lock_guard<std::mutex> lock(mu_);
    logged.ackData = "ack-" + std::to_string(nextAck_++);
    body =
        BytesField(1, wireMsg) + BytesField(2, logged.ackData) + VarintField(3, syncBit_ ? 1 : 0);
    relayed_.push_back(logged);
    lastPush_[account] = body;
    Switches sw = next_;
    next_ = Switches();
    if (sw.drop) return;
    if (sw.hold) {
      held_.emplace_back(account, body);
      return;
    }
    if (sw.duplicate) copies = 2;
  }
  // Runs without `mu_`, so the callback may call back into this peer, for instance OnAck(). Both
  // copies of a duplicate are the same body with the same ack data, and the log has one entry for
  // them.
  for (int i = 0; i < copies; ++i) deliver_(account, body);
}

void MessagingPeer::ReleaseHeld() {
  std::vector<std::pair<std::string, std::string>> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapping empties the list under the lock and lets delivery run outside it, in the order the
    // pushes were held. The bodies go out as built at that time, with their original ack data and
    // sync bit, and are not logged again.
    held.swap(held_);
  }
  for (const auto& [account, body] : held) deliver_(account, body);
}

// Records "account:ack" from field 2; if the field repeats, the last one counts, and if it is
// absent the entry ends at the colon. An unparsable body returns false and records nothing.
bool MessagingPeer::OnAck(const std::string& account, const std::string& body) {
  ProtoReader reader(body);
  std::string ack;
  while (!reader.done()) {
    std::uint32_t number = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!reader.field(&number, &type, &v, &bytes)) return false;
    if (number == 2 && type == 2) ack = bytes;
  }
  std::lock_guard<std::mutex> lock(mu_);
  acks_.push_back(account + ":" + ack);
  return true;
}

std::vector<std::string> MessagingPeer::acks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return acks_;
}

std::vector<MessagingPeer::Relayed> MessagingPeer::relayed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return relayed_;
}

}  // namespace peer::im

namespace peer::im {

namespace {

// The first field `number` of `msg` (bytes or varint); false when absent or unparsable.
bool PeerSendField(const std::string& msg, std::uint32_t number, std::string* bytes,
                   std::uint64_t* value = nullptr) {
  ProtoReader reader(msg);
  while (!reader.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&n, &type, &v, &b)) return false;
    if (n != number) continue;
    if (bytes) *bytes = b;
    if (value) *value = v;
    // Stops at the first match, so bytes after it are not parsed. The outputs are written only
    // here, which leaves the caller's defaults intact when the field is absent.
    return true;
  }
  return false;
}

// What the peer reads of a sent wire message.
struct PeerSentMsg {
  std::uint32_t subType = 6;
  std::uint32_t random = 0;
  std::string groupId;
  std::uint64_t toTinyId = 0;
  std::optional<std::uint32_t> lifetime;
  std::vector<std::string> texts;
};

// Walks the nested request: message in field 1, then its head (field 1) and body (field 2). Only a
// missing message or head, or an unreadable element list, fails; other absent parts keep their
// defaults, such as sub type 6 and random 0. Elements without a text add nothing to `texts`.
bool PeerParseSent(const std::string& body, PeerSentMsg* out) {
  std::string msg, head, content, routine, info, extra, msgBody, rich;
  if (!PeerSendField(body, 1, &msg) || !PeerSendField(msg, 1, &head)) return false;
  std::uint64_t v = 0;
  if (PeerSendField(head, 1, &content)) {
    if (PeerSendField(content, 2, nullptr, &v)) out->subType = static_cast<std::uint32_t>(v);
    if (PeerSendField(content, 4, nullptr, &v)) out->random = static_cast<std::uint32_t>(v);
  }
  if (PeerSendField(head, 2, &routine)) {
    if (PeerSendField(routine, 4, &info)) PeerSendField(info, 12, &out->groupId);
    if (PeerSendField(routine, 2, &info) && PeerSendField(info, 2, nullptr, &v)) out->toTinyId = v;
  }
  if (PeerSendField(head, 4, &extra) && PeerSendField(extra, 2, nullptr, &v)) {
    out->lifetime = static_cast<std::uint32_t>(v);
  }
  if (PeerSendField(msg, 2, &msgBody) && PeerSendField(msgBody, 1, &rich)) {
    ProtoReader reader(rich);
    while (!reader.done()) {
      std::uint32_t n = 0;
      int type = 0;
      std::string elem, text, str;
      if (!reader.field(&n, &type, &v, &elem)) return false;
      if (n == 2 && PeerSendField(elem, 1, &text) && PeerSendField(text, 1, &str)) {
        out->texts.push_back(str);
      }
    }
  }
  return true;
}

}  // namespace

void MessagingPeer::FailNextSend(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  nextSend_.fail = std::make_pair(code, text);
}
void MessagingPeer::MalformNextSend() {
  std::lock_guard<std::mutex> lock(mu_);
  nextSend_.malformed = true;
}
void MessagingPeer::DropNextSend() {
  std::lock_guard<std::mutex> lock(mu_);
  nextSend_.drop = true;
}

// Copies and resets the switches in one locked step, so exactly one answer takes them, whichever
// send command comes first. On true the caller must return `reply` as it is, even when empty.
bool MessagingPeer::TakeSendSwitch(std::optional<std::string>* reply) {
  std::lock_guard<std::mutex> lock(mu_);
  const AnswerSwitches sw = nextSend_;
  nextSend_ = AnswerSwitches();
  return sw.Apply(reply);
}

std::optional<std::string> MessagingPeer::OnGroupMsgSend(const std::string& from,
                                                         const std::string& body) {
  std::optional<std::string> reply;
  // Comes before parsing and numbering, so a switched answer uses up no seq, relays nothing and
  // does not reach the observer.
  if (TakeSendSwitch(&reply)) return reply;
  PeerSentMsg sent;
  if (!PeerParseSent(body, &sent)) return AnswerError(1002, "peer: bad request");
  auto group = groups_.group(sent.groupId);
  const std::uint64_t fromTiny = TinyId(from);
  if (!group) return AnswerError(10010, "group not found");
  if (fromTiny == 0 || !group->members.count(fromTiny)) {
    return AnswerError(10007, "not a member");
  }
  auto seq = groups_.TakeMsgSeq(sent.groupId);
  if (!seq) return AnswerError(10010, "group not found");
  WireMsgSpec spec;
  spec.msgType = 564;
  spec.subType = sent.subType;
  spec.groupSeq = *seq;
  spec.seq = *seq;
  spec.random = sent.random;
  spec.fromTinyId = fromTiny;
  spec.groupId = sent.groupId;
  spec.lifetime = sent.lifetime;
  MemberExtraSpec extra;
  extra.identifier = from;
  spec.memberExtra = extra;
  spec.fromNick = from;
  std::uint32_t now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now = NowLocked();
  }
  // One clock reading goes into both the relayed message and the answer, so the sender and the
  // members see the same time. The seq works alike: if 12 is taken, the message has 12 in both seq
  // fields and the answer has 12 in field 2.
  spec.serverTime = spec.time = now;
  for (const auto& text : sent.texts) {
    WireElemSpec elem;
    elem.text = text;
    spec.elems.push_back(elem);
  }
  const std::string wire = BuildWireMsg(spec);
  if (!QueueForPolling(sent.groupId, group->longPollingKey, wire)) {
    for (const auto& [tiny, member] : group->members) {
      for (const auto& user : groups_.UsersByTinyId(tiny)) {
        Push(user.identifier, wire, Relayed{user.identifier, 564, sent.subType, *seq, ""});
      }
    }
  }
  // Copying the shared pointer under the lock keeps the function alive if SetGroupSendObserver()
  // replaces it during the call, and calling it unlocked lets it use this peer. It runs after the
  // pushes and before the answer is returned; an empty function is skipped.
  std::shared_ptr<const GroupSendObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    observer = groupSendObserver_;
  }
  if (observer && *observer) (*observer)(sent.groupId, from, sent.texts);
  return VarintField(2, *seq) + VarintField(3, now);
}

void MessagingPeer::SetGroupSendObserver(GroupSendObserver observer) {
  std::lock_guard<std::mutex> lock(mu_);
  groupSendObserver_ = std::make_shared<const GroupSendObserver>(std::move(observer));
}

std::optional<std::string> MessagingPeer::OnC2CMsgSend(const std::string& from,
                                                       const std::string& body,
                                                       const std::vector<std::string>& fromOthers) {
  std::optional<std::string> reply;
  if (TakeSendSwitch(&reply)) return reply;
  PeerSentMsg sent;
  if (!PeerParseSent(body, &sent)) return AnswerError(1002, "peer: bad request");
  const std::uint64_t fromTiny = TinyId(from);
  // Several users may share a tiny id: each gets the message, but the seq counter and the observer
  // use only the first one's identifier.
  auto receivers = groups_.UsersByTinyId(sent.toTinyId);
  if (fromTiny == 0 || receivers.empty()) return AnswerError(20003, "to user invalid");
  WireMsgSpec spec;
  spec.msgType = 561;
  spec.subType = sent.subType;
  spec.fromTinyId = fromTiny;
  spec.toTinyId = sent.toTinyId;
  spec.random = sent.random;
  spec.lifetime = sent.lifetime;
  std::uint32_t now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now = NowLocked();
    spec.seq = ++c2cSeq_[from + "\n" + receivers.front().identifier];
  }
  spec.serverTime = spec.time = now;
  for (const auto& text : sent.texts) {
    WireElemSpec elem;
    elem.text = text;
    spec.elems.push_back(elem);
  }
  for (const auto& user : receivers) {
    Push(user.identifier, BuildWireMsg(spec),
         Relayed{user.identifier, 561, sent.subType, spec.seq, ""});
  }
  WireMsgSpec own = spec;
  own.msgType = 565;
  own.fromTinyId = sent.toTinyId;
  own.toTinyId = fromTiny;
  const std::string ownWire = BuildWireMsg(own);
  for (const auto& other : fromOthers) {
    Push(other, ownWire, Relayed{other, 565, sent.subType, spec.seq, ""});
  }
  std::shared_ptr<const C2CSendObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    observer = c2cSendObserver_;
  }
  if (observer && *observer) (*observer)(from, receivers.front().identifier, sent.texts);
  // Unlike the group answer, this one carries only the time; the assigned seq reaches clients
  // through the pushed messages.
  return VarintField(5, now);
}

void MessagingPeer::SetC2CSendObserver(C2CSendObserver observer) {
  std::lock_guard<std::mutex> lock(mu_);
  c2cSendObserver_ = std::make_shared<const C2CSendObserver>(std::move(observer));
}

}  // namespace peer::im

#include <arpa/inet.h>

#include <ctime>

namespace peer::im {

void MessagingPeer::SetTransferConfig(const TransferConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  transfer_ = config;
}

// Answers with ticket and key, plus server lists when the expected service types are requested.
// Works on a copy of the config, so a concurrent SetTransferConfig() cannot mix two configs in one
// answer.
std::string MessagingPeer::OnGetKeyAndIp(const std::string& body) {
  TransferConfig config;
  {
    std::lock_guard<std::mutex> lock(mu_);
    config = transfer_;
  }
  // The requested service types (field 5, packed or not).
  std::vector<std::uint64_t> types;
  ProtoReader reader(body);
  while (!reader.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    // Both bytes have the continuation bit set, so the reply is an unfinished varint that no
    // protobuf reader can parse.
    if (!reader.field(&n, &type, &v, &b)) return std::string("\xff\xff", 2);
    if (n != 5) continue;
    if (type == 0) {
      types.push_back(v);
    } else {
      // Decodes packed varints, seven bits per byte, lowest group first: 0xAC 0x02 gives 0x2C + (2
      // << 7) = 300. The shift limit allows ten bytes per value and rejects an eleventh.
      std::uint64_t cur = 0;
      int shift = 0;
      for (unsigned char c : b) {
        if (shift > 63) return std::string("\xff\xff", 2);
        cur |= static_cast<std::uint64_t>(c & 0x7f) << shift;
        shift += 7;
        if (c & 0x80) continue;
        types.push_back(cur);
        cur = 0;
        shift = 0;
      }
    }
  }
  std::string out = BytesField(1, config.ticket) + BytesField(2, config.key);
  // The comparison is exact in order and count: a request for 1, 2 or for 4, 2, 1 gets the ticket
  // and key but no addresses.
  if (types != std::vector<std::uint64_t>{1, 2, 4}) return out;
  auto addrs = [](const std::vector<std::pair<std::string, std::uint16_t>>& list) {
    std::string s;
    for (const auto& [ip, port] : list) {
      in_addr a{};
      inet_pton(AF_INET, ip.c_str(), &a);
      std::string fixed(4, '\0');
      // Emits the lowest byte first, as fixed32 requires. The tag 0x15 is (2 << 3) | 5. The port
      // is sent byte-swapped too: on a little-endian host 80 (0x0050) goes out as 20480 (0x5000).
      for (int i = 0; i < 4; ++i) fixed[i] = static_cast<char>((a.s_addr >> (8 * i)) & 0xff);
      // 2 uint32_ip as fixed32 (wire type 5): the in-memory value of the network-order address.
      s += BytesField(
          2, VarintField(1, 1) + std::string("\x15", 1) + fixed + VarintField(3, htons(port)));
    }
    return s;
  };
  if (!config.servers.empty()) {
    out += BytesField(3, VarintField(1, 1) + addrs(config.servers) + BytesField(3, config.domain));
  }
  // Field 3 repeats, one entry per service type: type 1 carries the domain, type 4 the file key
  // with its version and expiry. An empty server list leaves its entry out.
  if (!config.fileServers.empty()) {
    const std::string authKey = VarintField(1, config.fileKeyVersion) +
                                BytesField(2, config.fileKey) +
                                VarintField(3, config.fileKeyExpire);
    out += BytesField(3, VarintField(1, 4) + addrs(config.fileServers) + BytesField(4, authKey));
  }
  return out;
}

}  // namespace peer::im
