/*
 * Answers a fixed set of service commands well enough for a client to go on, and keeps each
 * request for later inspection. The constructor registers one handler for the whole command list;
 * it unframes and splits the request into fields, records it, and then builds the reply from the
 * command's fault switch. Two commands get replies built from the request's own content, and the
 * others succeed with an empty message. The log and the switches are guarded by a mutex that is
 * not held while the reply is built.
 */
#include "tests/peer/sso/AvServicesPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {

namespace {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

constexpr const char* kQualityCmd = "AVQualityReportSvc.C2S";
constexpr const char* kNelvoCmd = "im_open_msg.nelvo";
constexpr const char* kInviteCmd = "tarsk.videoinvitaion";
constexpr const char* kLogReportCmd = "open_logs.report";

// Sorts one message level into varints and byte strings by field number, keeping repeats in order.
// Other wire types are dropped, and on failure the fields read so far remain. Nested messages stay
// as bytes, to be passed through here again.
bool AvServicesFields(const std::string& message, AvServicesPeer::Received* out) {
  ProtoReader r(message);
  while (!r.done()) {
    std::uint32_t n;
    int type;
    std::uint64_t v = 0;
    std::string b;
    if (!r.field(&n, &type, &v, &b)) return false;
    if (type == 0) out->numbers[n].push_back(v);
    if (type == 2) out->bytes[n].push_back(b);
  }
  return true;
}

// Field 2 of field 2 of a Nelvo request (general ReqBody → Msg → MsgBody content).
std::string AvServicesNelvoContent(const AvServicesPeer::Received& r) {
  // The path taken is field 1 of the request, then field 2, then field 2 again, using the first
  // occurrence at each level. A missing or unreadable level gives an empty string.
  auto msg = r.bytes.find(1);
  if (msg == r.bytes.end() || msg->second.empty()) return {};
  AvServicesPeer::Received inner, body;
  if (!AvServicesFields(msg->second.front(), &inner)) return {};
  auto b = inner.bytes.find(2);
  if (b == inner.bytes.end() || b->second.empty() || !AvServicesFields(b->second.front(), &body))
    return {};
  auto c = body.bytes.find(2);
  return c == body.bytes.end() || c->second.empty() ? std::string() : c->second.front();
}

}  // namespace

const std::vector<std::string>& AvServicesPeer::Commands() {
  // Built once on first use and kept until exit, so the returned reference stays valid.
  static const std::vector<std::string> commands = {
      kQualityCmd,
      kNelvoCmd,
      kInviteCmd,
      kLogReportCmd,
      "im_open_status.stat_settoken",
      "im_open_status.stat_set_pushsound",
      "im_open_status.stat_get_pushsound",
      "im_open_status.stat_background",
      "im_open_status.stat_foreground",
  };
  return commands;
}

AvServicesPeer::AvServicesPeer(SsoCommandRouter& router) : router_(router) {
  for (const std::string& cmd : Commands())
    router_.Register(cmd, [this](const SsoRequestFrame& r) { return OnRequest(r); });
}

void AvServicesPeer::SetFault(const std::string& command, Fault fault, std::uint32_t code,
                              const std::string& errMsg) {
  std::lock_guard<std::mutex> lock(mu_);
  switches_[command] = {fault, code, errMsg};
}

std::vector<AvServicesPeer::Received> AvServicesPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<AvServicesPeer::Received> AvServicesPeer::receivedOf(
    const std::string& command) const {
  std::vector<Received> out;
  // received() takes the lock itself and returns a copy, so mu_ must not be held here.
  for (const auto& r : received())
    if (r.command == command) out.push_back(r);
  return out;
}

SsoAnswer AvServicesPeer::OnRequest(const SsoRequestFrame& request) {
  Received rec;
  rec.command = request.command;
  rec.account = request.account;
  rec.body = request.body;
  std::string message;
  // A body that does not unframe is still recorded and answered, with framed left unset and no
  // fields.
  if (peer::detail::Unframe(request.body, &message)) {
    rec.framed = true;
    AvServicesFields(message, &rec);
  }
  Switch sw;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(rec);
    auto it = switches_.find(request.command);
    // A command without a switch keeps the default one.
    if (it != switches_.end()) sw = it->second;
  }
  const std::string& cmd = request.command;
  std::string reply;
  switch (sw.fault) {
    case Fault::kSilence:
      return SsoAnswer{};
    case Fault::kShort:
      break;
    case Fault::kGarbage:
      // Announces a field of 127 bytes but carries one, so a protobuf reader runs past the end.
      reply = std::string("\x0a\x7f\x01", 3);
      break;
    case Fault::kErrorCode:
      // This command's reply has code and text at the top level. The others nest them in field 1
      // and repeat the text in field 2.
      if (cmd == kQualityCmd) {
        reply = VarintField(1, sw.code) + BytesField(2, sw.errMsg);
      } else {
        reply = BytesField(1, VarintField(1, sw.code) + BytesField(2, sw.errMsg)) +
                BytesField(2, sw.errMsg);
      }
      break;
    case Fault::kOk:
      if (cmd == kNelvoCmd) {
        reply = BytesField(2, AvServicesNelvoContent(rec));
      } else if (cmd == kInviteCmd) {
        // One success per receiver of the invitation (MsgBody content, field 8).
        Received outer, inner;
        auto content = rec.bytes.find(2);
        if (content != rec.bytes.end() && !content->second.empty() &&
            AvServicesFields(content->second.front(), &inner)) {
          // Two receivers give two elements, each with the user and result 0; no receivers give an
          // empty reply.
          for (const std::string& user : inner.bytes[8])
            reply += BytesField(1, BytesField(1, user) + VarintField(2, 0));
        }
      }
      break;
  }
  SsoScript script;
  // The short body goes out without a frame, and its length is given explicitly because the bytes
  // are zeros.
  script.body = sw.fault == Fault::kShort ? std::string("\x00\x00\x00", 3) : Frame(reply);
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

}  // namespace peer::sso
