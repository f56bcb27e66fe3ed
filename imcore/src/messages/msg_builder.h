#pragma once
// Conversions of a message between its three forms: the core element record (`Elem`), the local
// record (`pb::Msg`, behind `MsgNode`) and the wire record (`WireMsg`), plus the tiny ids a
// received wire message refers to. One builder per user, holding the owner identifier; the
// conversions themselves keep no state and are also reachable as static functions.
//
// Received messages: the caller collects the tiny ids with `GetMsgTinyidList`, resolves them
// (identifier converter) and hands the map to `BuildLocalPbMsg`. An unresolved tiny id leaves
// its identifier empty and never fails the message. Sender identity comes only from resolved
// tiny ids: the sender's own `bytes_from_identifier` text never names the sender or feeds the
// identifier cache.
//
// Thread safety: no state; runs on the caller's queue. Side effects of received system pushes go
// through the owner's user object and managers, which take their own locks.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "imcore/src/messages/elem.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace morvane::im::group_open::common {
class MemberExtraInfo;
}

namespace imcore {

class MsgBuilder final : public IMsgBuilder {
 public:
  using TinyIdMap = std::map<uint64_t, VixUser>;
  using MemberExtra = morvane::im::group_open::common::MemberExtraInfo;

  explicit MsgBuilder(std::string identifier) : identifier_(std::move(identifier)) {}

  // Core element → local element. Types the client may not send (9, 12, 13, 14) are logged and
  // carry only their type.
  static pb::Msg::Elem BuildPBElem(const Elem& elem);
  // Local element → core element, read from a message of `session` at `time` (seconds).
  static Elem BuildElem(const pb::Msg::Elem& elem, uint32_t time, const std::string& identifier,
                        const SessionPtr& session);
  // The sending form of `msg`; nothing with an empty owner, nothing (logged) without a session.
  static void ConvertMsg2PBMsg(const std::string& identifier, const MsgNode& msg, WireMsg* wire,
                               bool has_lifetime, uint32_t lifetime, uint64_t peer_tinyid);
  // Adds the tiny ids `msg` refers to; the (identifier, tiny id) pairs the service put into the
  // message go into the owner's identifier cache (the first pair for a tiny id wins).
  static void GetMsgTinyidList(const std::string& identifier, const WireMsg& msg,
                               std::set<uint64_t>* tinyids);
  // The local record of a received wire message (the header fields set so far even when a push
  // body is broken), with the side effects of the system pushes.
  static pb::Msg BuildLocalPbMsg(const std::string& identifier, const WireMsg& msg,
                                 int32_t readed_position, const TinyIdMap& users);
  // The sub types the roaming and recent-contact tasks convert: 6 and 0x14.
  static bool IsConvertibleSubType(uint32_t sub_type);

  // The profile and member parts of a member extra record, filled only when its tiny id resolves.
  static void MemberExtraToProfile(const MemberExtra& extra, pb::UserInfo* out,
                                   const TinyIdMap& users);
  static void MemberExtraToMember(const MemberExtra& extra, pb::GroupMemberInfo* out,
                                  const TinyIdMap& users);
  // The identifier text a member extra record carries (its last value; empty without one).
  static std::string MemberExtraIdentifier(const MemberExtra& extra);

  // IMsgBuilder, for the owner.
  void GetMsgTinyidList(const WireMsg& msg, std::set<uint64_t>* tinyids) override;
  void BuildLocalPbMsg(const WireMsg& msg, uint32_t read_seq, const TinyIdMap& users,
                       pb::Msg* out) override;

 private:
  std::string identifier_;
};

// The steps every task that pages received messages in (sync, roaming, recent contacts, pushes)
// takes: collect the tiny ids, resolve them, build the local records. Each goes through the
// builder the owner's parts installed, or the static conversions above when the owner has none
// (or is not logged in).
void CollectMsgTinyIds(const std::string& owner, const WireMsg& msg, std::set<uint64_t>* tinyids);
// tiny id → user record of a conversion's result (tiny id → identifier). Tiny ids that did not
// resolve (empty identifier) are left out, so what refers to them keeps an empty identifier.
MsgBuilder::TinyIdMap ConvertedUserMap(const std::string& owner,
                                       const std::map<uint64_t, std::string>& converted);
// The local record of a received wire message, read up to `read_position` (a seq or a time).
pb::Msg BuildOwnerLocalMsg(const std::string& owner, const WireMsg& msg, uint32_t read_position,
                           const MsgBuilder::TinyIdMap& users);

}  // namespace imcore
