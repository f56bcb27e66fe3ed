/*
 * Plays the relay and tiny-id conversion services for four commands, with faults that can be
 * switched on per command. The constructor registers one handler, and a request runs through it in
 * a fixed order: parse, record, copy the settings, build a message, frame it and pass it to the
 * router. Relay envelopes are answered by a body handler, the group-video service or an echo,
 * while conversions go through the identifier table and are then filled out from the user records.
 * The switches, settings and request log are shared between threads under one mutex, which is
 * released before an answer is built.
 */
#include "tests/peer/sso/AvRelayPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {

namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

// The record is itself nested in field 1 of the reply, and an empty text leaves field 2 out
// instead of sending it empty.
std::string AvRelayErrorRecord(std::uint32_t code, const std::string& msg) {
  std::string e = VarintField(1, code);
  if (!msg.empty()) e += BytesField(2, msg);
  return BytesField(1, e);
}

// Without the identifier, field 3 is missing altogether, which a reader can tell apart from an
// empty one.
std::string AvRelayUser(const AvRelayPeer::User& u, bool withIdentifier = true) {
  return BytesField(1, u.uidtype) + VarintField(2, u.appId) +
         (withIdentifier ? BytesField(3, u.identifier) : std::string()) +
         VarintField(4, u.tinyId) + VarintField(5, u.uin);
}

// Fields not sent leave the user's members as they were, a repeated field keeps its last value,
// and other field numbers are skipped.
bool AvRelayParseUser(const std::string& s, AvRelayPeer::User* u) {
  ProtoReader r(s);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    if (n == 1) u->uidtype = bytes;
    if (n == 2) u->appId = static_cast<std::uint32_t>(v);
    if (n == 3) u->identifier = bytes;
    if (n == 4) u->tinyId = v;
    if (n == 5) u->uin = v;
  }
  return true;
}

// Packed varints of a length-delimited field.
bool AvRelayPacked(const std::string& s, std::vector<std::uint64_t>* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint64_t v = 0;
    int shift = 0;
    for (;;) {
      // Fails on a value cut off mid-way and on an eleventh byte, where the shift would reach 70.
      // Values already read stay in the output.
      if (i >= s.size() || shift > 63) return false;
      const auto b = static_cast<unsigned char>(s[i++]);
      // Seven bits per byte, lowest first: 0x96 0x01 gives 0x16 + (1 << 7) = 150.
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    out->push_back(v);
  }
  return true;
}

}  // namespace

AvRelayPeer::AvRelayPeer(SsoCommandRouter& router, peer::group::GroupPeer& users)
    : router_(router), users_(users), ids_(users) {
  // The handlers hold a pointer to this peer, so it must stay alive for as long as the router can
  // call them.
  for (const char* cmd : {kVideoAppCmd, kVideoInfoCmd, kUserIdToTinyIdCmd, kTinyIdToUserIdCmd})
    router_.Register(cmd, [this](const SsoRequestFrame& r) { return OnRequest(r); });
}

void AvRelayPeer::SetFault(const std::string& command, Fault fault, std::uint32_t code,
                           const std::string& errMsg) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the command's whole switch, which then applies to each later request until it is set
  // again.
  switches_[command] = {fault, code, errMsg};
}

void AvRelayPeer::SetExpectedSdkAppId(std::uint32_t appId) {
  std::lock_guard<std::mutex> lock(mu_);
  expectedAppId_ = appId;
}

void AvRelayPeer::SetBodyHandler(BodyHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  bodyHandler_ = std::move(handler);
}

std::vector<AvRelayPeer::Received> AvRelayPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<AvRelayPeer::Received> AvRelayPeer::receivedOf(const std::string& command) const {
  std::vector<Received> out;
  // Works on the copy that received() takes under the lock. Holding mu_ here as well would
  // deadlock, since std::mutex is not recursive.
  for (const auto& r : received())
    if (r.command == command) out.push_back(r);
  return out;
}

bool AvRelayPeer::ParseRequest(const std::string& command, const std::string& body, Received* out) {
  // Filled in before any check, so a request that fails to parse is still recorded with its
  // command and raw body.
  out->command = command;
  out->body = body;
  if (body.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::uint32_t len =
      (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  // A wrong prefix is only noted, and parsing goes on. The prefix counts its own four bytes: a
  // 6-byte message needs 00 00 00 0A.
  out->framed = len == body.size();
  const std::string message = body.substr(4);
  const bool relay = command == kVideoAppCmd || command == kVideoInfoCmd;
  ProtoReader r(message);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&n, &type, &v, &bytes)) return false;
    out->fields.push_back(n);
    if (relay && n == 1) {
      out->hasSdkData = true;
      ProtoReader d(bytes);
      while (!d.done()) {
        std::uint32_t dn;
        int dt;
        std::uint64_t dv = 0;
        std::string db;
        if (!d.field(&dn, &dt, &dv, &db)) return false;
        if (dn == 1) out->hasSdkAppId = true, out->sdkAppId = static_cast<std::uint32_t>(dv);
      }
    } else if (relay && n == 2) {
      out->hasReqBody = true;
      out->reqBody = bytes;
    } else if (command == kUserIdToTinyIdCmd && n == 2) {
      User u;
      if (!AvRelayParseUser(bytes, &u)) return false;
      out->users.push_back(u);
    } else if (command == kTinyIdToUserIdCmd && n == 2) {
      // Wire type 0 is a single id and anything else is read as a packed run. Both forms append to
      // the same list, so the order sent is kept.
      if (type == 0) {
        out->tinyIds.push_back(v);
      } else if (!AvRelayPacked(bytes, &out->tinyIds)) {
        return false;
      }
    }
  }
  return true;
}

void AvRelayPeer::SetNamelessUser(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> lock(mu_);
  namelessTinyId_ = tinyId;
}

SsoAnswer AvRelayPeer::OnRequest(const SsoRequestFrame& request) {
  Received rec;
  const bool parsed = ParseRequest(request.command, request.body, &rec);
  rec.account = request.account;
  Switch sw;
  BodyHandler handler;
  std::uint32_t expected;
  std::uint64_t nameless;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the fault is looked at, so silenced and malformed requests show up in
    // received() too.
    received_.push_back(rec);
    auto it = switches_.find(request.command);
    if (it != switches_.end()) sw = it->second;
    // The handler is copied and later called without the lock, so it may call this peer's own
    // methods.
    handler = bodyHandler_;
    expected = expectedAppId_;
    nameless = namelessTinyId_;
  }
  std::string message;
  std::int64_t delayMs = 0;
  switch (sw.fault) {
    case Fault::kSilence:
      // No frames at all, unlike an empty message, which still goes out with its length prefix.
      return SsoAnswer{};
    case Fault::kShort:
      message.clear();
      break;
    case Fault::kGarbage:
      message = std::string("\x0a\x7f\x01", 3);  // a length past the end
      break;
    case Fault::kErrorCode:
      message = AvRelayErrorRecord(sw.code, sw.errMsg);
      break;
    case Fault::kOk:
      if (!parsed) {
        message = AvRelayErrorRecord(1, "malformed request");
      } else if (request.command == kVideoAppCmd || request.command == kVideoInfoCmd) {
        // An envelope without an application id leaves it at 0 and so fails against any expected
        // id.
        if (expected != 0 && rec.sdkAppId != expected) {
          message = AvRelayErrorRecord(kAppIdMismatchCode, "sdk_app_id mismatch");
        } else {
          // The echo is the starting value. It stays when no handler is set and the command is not
          // the group-video one, or when that service returns nothing.
          BodyAnswer a{true, rec.reqBody};
          if (handler) {
            a = handler(request.command, rec.reqBody);
          } else if (request.command == kVideoInfoCmd) {
            if (auto reply = commOpr_.Handle(rec.reqBody)) a.rspBody = *reply;
          }
          // An absent body leaves the message empty: neither a body field nor an error record is
          // sent.
          if (a.present) message = BytesField(2, a.rspBody);
        }
      } else {
        peer::avapp::AvIdTable::Answer answer;
        if (request.command == kUserIdToTinyIdCmd) {
          std::vector<std::string> asked;
          // Only the identifiers are looked up; the type and application id sent with them do not
          // affect the answer.
          for (const User& u : rec.users) asked.push_back(u.identifier);
          answer = ids_.ToTinyIds(asked);
        } else {
          answer = ids_.ToIdentifiers(rec.tinyIds);
        }
        // Taken before the error check, so a failed conversion is delayed as well.
        delayMs = answer.delayMs;
        if (answer.code != 0) {
          message = AvRelayErrorRecord(static_cast<std::uint32_t>(answer.code), "conversion failed");
          // Leaves the switch, so the nameless element below is not added to a failed conversion.
          break;
        }
        for (const auto& e : answer.entries) {
          // The user's whole record; the identifier left out when the table omits it.
          for (const User& u : users_.UsersByTinyId(e.tinyId)) {
            // Several records can share a tiny id, so the identifier picks the right one. When the
            // table gives none, the first record is used.
            if (e.identifier && u.identifier != *e.identifier) continue;
            message += BytesField(2, AvRelayUser(u, e.identifier.has_value()));
            // One element per entry at most, even if more records would match.
            break;
          }
        }
      }
      if (nameless != 0 && request.command != kVideoAppCmd && request.command != kVideoInfoCmd) {
        message += BytesField(2, VarintField(4, nameless));
      }
      break;
  }
  SsoScript script;
  // The short body skips framing, so it is smaller than the length prefix itself. The explicit 3
  // is needed because a plain C string would end at the first zero byte.
  script.body = sw.fault == Fault::kShort ? std::string("\x00\x00\x00", 3) : Frame(message);
  return SsoAnswer{{router_.Reply(request, script)}, delayMs};
}

}  // namespace peer::sso
