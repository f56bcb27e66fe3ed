#pragma once
// Serves every group command of `peer` through `im`: the requesting user's identifier becomes
// its tiny id in the group peer's table (0 when unknown), the unframed body goes to the group
// service, its reply, transport failure or silence comes back. The id conversions answer from
// the same table when `conversions` is set.

#include <map>
#include <string>

#include "imcore/src/tests/support/im_service_peer.h"
#include "tests/peer/group/GroupPeer.h"

namespace imcore::testing {

inline void MountGroupPeer(ImServicePeer& im, peer::group::GroupPeer& peer,
                           const std::map<std::string, uint64_t>& users, bool conversions = true) {
  for (const auto& [id, tiny] : users) peer.AddUser(id, tiny);
  if (conversions) im.ServeIdConversion(users);
  for (const std::string& cmd : peer::group::GroupPeer::Commands()) {
    im.RegisterFrom(cmd, [&peer, cmd](const std::string& from, const std::string& body) {
      auto user = peer.UserByIdentifier(from);
      peer::group::GroupPeer::Outcome out = peer.Serve(cmd, user ? user->tinyId : 0, body);
      switch (out.kind) {
        case peer::group::GroupPeer::Outcome::Kind::kNoAnswer:
          return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
        case peer::group::GroupPeer::Outcome::Kind::kTransport:
          return ImServicePeer::Failure(out.code, out.text);
        case peer::group::GroupPeer::Outcome::Kind::kReply:
          break;
      }
      return ImServicePeer::Reply(out.message);
    });
  }
}

}  // namespace imcore::testing
