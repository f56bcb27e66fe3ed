// The messaging peer's online system pushes (read reports of the account's other devices, a
// peer's read receipts, user status and group changes, each to one account) and the read reports
// it takes.
#include "tests/peer/im/MessagingPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::im {

// Turns typed events into one encoded message for a single account, and turns incoming read
// reports into log strings. The typed pushes convert identifiers to tiny ids, build a body and end
// in PushRawSystem, which looks the group up before taking mu_, draws the random and the time
// under it, and calls Push with it released, since the mutex is not recursive. Both report
// handlers parse first, then log the report and take the pending refusal in one locked step.
void MessagingPeer::PushRawSystem(const std::string& account, std::uint32_t msgType,
                                  std::uint32_t subType, const std::string& body,
                                  const std::string& groupId, std::uint32_t groupSeq) {
  WireMsgSpec spec;
  spec.msgType = msgType;
  spec.subType = subType;
  spec.groupSeq = groupSeq;
  spec.body = body;
  spec.groupId = groupId;
  spec.toTinyId = TinyId(account);
  spec.platform = "peer";
  // An empty id skips the lookup, and an id the group peer does not know leaves the name unset;
  // the push goes out either way.
  if (auto group = groupId.empty() ? std::nullopt : groups_.group(groupId)) {
    spec.groupName = group->name;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    spec.random = nextRandom_++;
    spec.serverTime = spec.time = time_;
  }
  Push(account, BuildWireMsg(spec), Relayed{account, msgType, subType, 0, ""});
}

void MessagingPeer::PushOwnRead(const std::string& account,
                                const std::vector<std::pair<std::string, std::uint32_t>>& c2c,
                                const std::vector<std::pair<std::string, std::uint32_t>>& groups,
                                bool asGroup) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> peers;
  for (const auto& [who, time] : c2c) peers.emplace_back(TinyId(who), time);
  const std::string body = BuildOwnReadBody(TinyId(account), peers, groups);
  // A group push travels in one group, so the first entry is taken: with g1 at 7 and g2 at 3 it
  // goes out in g1, while the body is built from both. Without entries the id stays empty.
  const std::string groupId = asGroup && !groups.empty() ? groups.front().first : std::string();
  PushRawSystem(account, asGroup ? 564 : 561, 0x5c, body, groupId);
}

void MessagingPeer::PushReceipt(const std::string& account, const std::string& peer,
                                const std::vector<std::pair<std::string, std::uint32_t>>& reads) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
  for (const auto& [who, time] : reads) entries.emplace_back(TinyId(who), time);
  PushRawSystem(account, 561, 0x5d, BuildReceiptBody(TinyId(peer), entries));
}

void MessagingPeer::PushStatus(const std::string& account, const std::string& user,
                               std::uint32_t status, const std::string& text) {
  PushRawSystem(account, 561, 0x33, BuildStatusBody(status, TinyId(user), text));
}

void MessagingPeer::PushGroupChange(const std::string& account, const std::string& groupId,
                                    const GroupChangeSpec& change, bool onlineOnly,
                                    std::uint32_t groupSeq) {
  PushRawSystem(account, 564, onlineOnly ? 0x38 : 0x14, BuildGroupChangeBody(change), groupId,
                groupSeq);
}

}  // namespace peer::im

namespace peer::im {
namespace {

// The reply of a read report: 1 error record {1 code, 2 text} when refused.
std::string ReadReportReply(const std::optional<std::pair<std::uint32_t, std::string>>& fail) {
  // Success is an empty message: no field 1 means no error.
  if (!fail) return {};
  // The record is a nested message, so code 5 with text "no" gives 08 05 12 02 6e 6f inside, and
  // 0a 06 in front of it.
  return detail::BytesField(1, detail::VarintField(1, fail->first) +
                                   detail::BytesField(2, fail->second));
}

}  // namespace

std::string MessagingPeer::OnC2CReadReport(const std::string& from, const std::string& body) {
  std::vector<std::string> entries;
  detail::ProtoReader req(body);
  std::uint32_t number = 0;
  int type = 0;
  std::uint64_t v = 0;
  std::string bytes;
  // Parsing stops at the first field that cannot be read; entries read before it are still
  // recorded.
  while (!req.done() && req.field(&number, &type, &v, &bytes)) {
    if (number != 2 || type != 2) continue;
    // Reset for each entry, so a field missing from one is logged as 0 and does not inherit the
    // previous entry's value.
    std::uint64_t peer = 0, time = 0;
    detail::ProtoReader entry(bytes);
    std::uint32_t n = 0;
    int t = 0;
    std::uint64_t ev = 0;
    std::string eb;
    while (!entry.done() && entry.field(&n, &t, &ev, &eb)) {
      if (n == 1 && t == 0) peer = ev;
      if (n == 2 && t == 0) time = ev;
    }
    entries.push_back("c2c:" + from + ":" + std::to_string(peer) + "@" + std::to_string(time));
  }
  std::lock_guard<std::mutex> lock(mu_);
  readReports_.insert(readReports_.end(), entries.begin(), entries.end());
  // Copied and cleared under the lock that logs the report, so a single report, of either kind,
  // takes the refusal. The refused report stays in the log.
  auto fail = failReadReport_;
  failReadReport_.reset();
  return ReadReportReply(fail);
}

std::string MessagingPeer::OnGroupReadReport(const std::string& from, const std::string& body) {
  std::string group;
  std::uint64_t seq = 0;
  detail::ProtoReader req(body);
  std::uint32_t number = 0;
  int type = 0;
  std::uint64_t v = 0;
  std::string bytes;
  // A repeated field overwrites the earlier value. Unlike the one-to-one handler, this logs
  // exactly one entry per call, with an empty group or seq 0 when the body lacks them.
  while (!req.done() && req.field(&number, &type, &v, &bytes)) {
    if (number == 1 && type == 2) group = bytes;
    if (number == 2 && type == 0) seq = v;
  }
  std::lock_guard<std::mutex> lock(mu_);
  readReports_.push_back("group:" + from + ":" + group + "@" + std::to_string(seq));
  auto fail = failReadReport_;
  failReadReport_.reset();
  return ReadReportReply(fail);
}

void MessagingPeer::FailNextReadReport(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  // A refusal not yet taken is replaced, not queued behind this one.
  failReadReport_ = std::make_pair(code, text);
}

std::vector<std::string> MessagingPeer::readReports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return readReports_;
}

}  // namespace peer::im
