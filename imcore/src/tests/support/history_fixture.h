#pragma once
// The message manager's fixture with the history peer answering the roaming fetches
// ("group_open_svc.group_msg_get", "im_open_msg.c2cramble") on top of the scripted
// environment; a request the history peer drops is never answered.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/HistoryPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace imcore::testing {

// Public: the cases' tables reach the peers through the fixture.
class HistoryFixture : public MsgManagerFixture {
 public:
  // Converts the ids of `table` both ways, makes its users known to the group peer and routes
  // the roaming commands to the history peer (the one `history_` holds when a request comes).
  void ServeHistory(const std::map<std::string, uint64_t>& table) {
    peer_.ServeIdConversion(table);
    for (const auto& [id, tiny] : table) groups_.AddUser(id, tiny);
    peer_.RegisterFrom(peer::im::HistoryPeer::kGroupGetCmd,
                       [this](const std::string& from, const std::string& body) {
                         return Answer(history_->OnGroupMsgGet(from, body));
                       });
    peer_.RegisterFrom(peer::im::HistoryPeer::kC2CRambleCmd,
                       [this](const std::string& from, const std::string& body) {
                         return Answer(history_->OnC2CRamble(from, body));
                       });
  }

  // A history peer with no pages and no requests seen.
  void FreshHistory() { history_ = std::make_unique<peer::im::HistoryPeer>(groups_); }

  static ScriptedReply Answer(const std::optional<std::string>& reply) {
    if (!reply) return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
    return ImServicePeer::Reply(*reply);
  }

  peer::sso::SsoPeerAccounts accounts_;
  peer::sso::SsoCommandRouter router_{accounts_, [] { return int64_t{1700000000000}; }};
  peer::group::GroupPeer groups_{router_};
  std::unique_ptr<peer::im::HistoryPeer> history_ =
      std::make_unique<peer::im::HistoryPeer>(groups_);
};

}  // namespace imcore::testing
