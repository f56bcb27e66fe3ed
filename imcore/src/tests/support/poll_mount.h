/*
 * Joins two callback styles: the messaging peer answers a parked poll through a function given to
 * `OnPoll`, while the environment offers its responder only after the handler has returned a
 * `kLater` reply. Sends and acknowledgements are answered within the call and need no such
 * joining. The handlers capture `peer` by reference, so it has to outlive their use by `im`.
 */
#pragma once
// Serves the messaging peer's send and long-polling commands through `im`: group and one-to-one
// sends ("group_open_svc.group_msg_send", "im_open_msg.msg_send"), the receivers'
// acknowledgements, and polls ("group_open_long_polling_svc.get_msg"), a parked poll being a
// request held by the scripted environment and answered when the peer answers it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "imcore/src/tests/support/im_service_peer.h"
#include "tests/peer/im/MessagingPeer.h"

namespace imcore::testing {

// No value means that the request stays open without an answer, which differs from an empty body,
// a success.
inline ScriptedReply MessagingPeerAnswer(const std::optional<std::string>& reply) {
  if (!reply) return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
  return ImServicePeer::Reply(*reply);
}

inline void MountMessagingSendAndPoll(ImServicePeer& im, peer::im::MessagingPeer& peer) {
  im.RegisterFrom("group_open_svc.group_msg_send",
                  [&peer](const std::string& from, const std::string& body) {
                    return MessagingPeerAnswer(peer.OnGroupMsgSend(from, body));
                  });
  im.RegisterFrom("im_open_msg.msg_send", [&peer](const std::string& from, const std::string& body) {
    return MessagingPeerAnswer(peer.OnC2CMsgSend(from, body));
  });
  im.RegisterFrom("im_open_push.msg_push",
                  [&peer](const std::string& from, const std::string& body) {
                    peer.OnAck(from, body);
                    return ImServicePeer::Reply("");
                  });
  im.RegisterFrom(
      "group_open_long_polling_svc.get_msg",
      [&peer](const std::string& from, const std::string& body) {
        // The peer may answer a parked poll before the environment hands over its responder.
        struct Box {
          std::mutex mu;
          std::optional<std::string> early;
          ScriptedReply::Responder responder;
        };
        // Owned by both lambdas, because either may run after this handler has returned.
        auto box = std::make_shared<Box>();
        peer::im::MessagingPeer::PollReply reply =
            peer.OnPoll(from, body, [box](const std::string& answer) {
              ScriptedReply::Responder responder;
              {
                std::lock_guard<std::mutex> lock(box->mu);
                // Both sides check and store under the same mutex, so the answer is not lost in
                // either order. If it comes first, it waits in `early` and `later` delivers it; if
                // the responder comes first, it is stored and used here.
                if (!box->responder) {
                  box->early = answer;
                  return;
                }
                responder = box->responder;
              }
              // Called after the lock is dropped, since it runs the environment's code, which
              // should not execute under the box's mutex.
              responder(ImServicePeer::Reply(answer));
            });
        switch (reply.kind) {
          case peer::im::MessagingPeer::PollReply::Kind::kNow:
            return ImServicePeer::Reply(reply.body);
          case peer::im::MessagingPeer::PollReply::Kind::kDropped:
            return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
          case peer::im::MessagingPeer::PollReply::Kind::kParked:
            break;
        }
        ScriptedReply held{ScriptedReply::Kind::kLater, "", 0, ""};
        held.later = [box](ScriptedReply::Responder responder) {
          std::optional<std::string> early;
          {
            std::lock_guard<std::mutex> lock(box->mu);
            early = box->early;
            if (!early) box->responder = responder;
          }
          if (early) responder(ImServicePeer::Reply(*early));
        };
        return held;
      });
}

}  // namespace imcore::testing
