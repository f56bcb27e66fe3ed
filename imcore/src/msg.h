#pragma once
// A message of the messaging core: its local record (`pb::Msg`), the conversation it belongs to
// and the identifier of the user who owns it. Shared through `MsgPtr` (user_parts.h). The
// generated record class is final, so the node holds it rather than deriving from it.
//
// Thread safety: as the session node: one queue changes a node at a time.

#include <cstdint>
#include <string>

#include "imcore/src/session.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

class MsgNode {
 public:
  // A copy of `record` in `session`; the owner is the session's (empty without one).
  MsgNode(const pb::Msg& record, SessionPtr session) : record_(record) { SetSession(session); }

  pb::Msg& record() { return record_; }
  const pb::Msg& record() const { return record_; }
  const SessionPtr& session() const { return session_; }
  // An empty handle detaches the node and keeps the owner.
  void SetSession(SessionPtr session) {
    if (session) identifier_ = session->identifier();
    session_ = std::move(session);
  }
  const std::string& identifier() const { return identifier_; }

  // The message's time: the server's, or the client's while the server has not given one.
  int64_t MsgTime() const {
    return record_.server_time() != 0 ? record_.server_time() : record_.client_time();
  }

 private:
  pb::Msg record_;
  SessionPtr session_;
  std::string identifier_;
};

// The key of a recent non-group message, kept against duplicates at login.
struct RecentMsgKey {
  int32_t type = 0;
  std::string sid;
  int32_t status = 0;
  uint64_t seq = 0;
  int32_t time = 0;  // seconds
  uint64_t rand = 0;
  bool is_self = false;
};

}  // namespace imcore
