#pragma once
// Serves every friendship and profile command of `peer` through `im`: the request body goes to
// the friendship service's handler, its reply (or its silence, or the reply twice) comes back.

#include "imcore/src/tests/support/im_service_peer.h"
#include "tests/peer/sns/SnsPeer.h"

namespace imcore::testing {

inline void MountSnsPeer(ImServicePeer& im, peer::sns::SnsPeer& peer) {
  for (const std::string& cmd : peer::sns::SnsPeer::Commands()) {
    im.Register(cmd, [&peer, cmd](const std::string& body) {
      std::optional<std::string> reply = peer.Handle(cmd, body);
      if (!reply) return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
      if (peer.AnswersTwice(cmd))
        return ScriptedReply{ScriptedReply::Kind::kTwoAnswers, *reply, 0, ""};
      return ImServicePeer::Reply(*reply);
    });
  }
}

}  // namespace imcore::testing
