// The messaging peer's online system pushes: read reports of the account's other devices,
// a peer's read receipts, user status and group changes, each to one account.
#include "tests/peer/im/MessagingPeer.h"

namespace peer::im {

void MessagingPeer::PushRawSystem(const std::string& account, std::uint32_t msgType,
                                  std::uint32_t subType, const std::string& body,
                                  const std::string& groupId) {
  WireMsgSpec spec;
  spec.msgType = msgType;
  spec.subType = subType;
  spec.body = body;
  spec.groupId = groupId;
  spec.toTinyId = TinyId(account);
  spec.platform = "peer";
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
                                    const GroupChangeSpec& change, bool onlineOnly) {
  PushRawSystem(account, 564, onlineOnly ? 0x38 : 0x14, BuildGroupChangeBody(change), groupId);
}

}  // namespace peer::im
