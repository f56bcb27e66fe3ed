#pragma once
// A conversation of the messaging core: its record (`pb::Session`) and the identifier of the
// user who owns it. Shared through `SessionPtr` (user_parts.h). The generated record class is
// final, so the node holds it rather than deriving from it.
//
// Thread safety: a node is changed by one queue at a time; nodes in the session cache are
// changed through `SessionCache::Modify`.

#include <string>

#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

class SessionNode {
 public:
  SessionNode(std::string identifier, const pb::Session& record)
      : record_(record), identifier_(std::move(identifier)) {}

  pb::Session& record() { return record_; }
  const pb::Session& record() const { return record_; }
  int32_t type() const { return record_.type(); }
  const std::string& sid() const { return record_.sid(); }
  // The user this conversation belongs to.
  const std::string& identifier() const { return identifier_; }

 private:
  pb::Session record_;
  std::string identifier_;
};

}  // namespace imcore
