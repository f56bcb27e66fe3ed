/*
 * Plays the server side for config, upload, quality-report and app-packet commands. Attach and
 * AttachRelay install handlers that unwrap a request, pass it to Handle, HandleQuality or
 * HandleApp, and wrap the resulting Reply for their transport. The config bytes, the per-command
 * switches, the upload names and the log of received requests are shared under mu_. A switch set
 * by SetError or SetSilent overrides the normal answer of Handle and HandleQuality, while
 * HandleApp leaves the answer to the authority and server-list objects.
 */
#include "tests/peer/avapp/AvAppPeer.h"

#include "tests/peer/avapp/AvQualityDecoders.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/AvRelayPeer.h"

namespace peer::avapp {

using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::ProtoReader;
using peer::detail::Unframe;
using peer::detail::VarintField;

// Field 1 is a head holding the body type (1) and the result (5), and field 2 is the body;
// ParseConfig reads the same layout back.
std::string AvAppPeer::ConfigBytes(std::uint32_t result, std::uint32_t bodyType,
                                   const std::string& body) {
  return BytesField(1, VarintField(1, bodyType) + VarintField(5, result)) + BytesField(2, body);
}

std::string AvAppPeer::ConfigBody(std::uint64_t switchWord) {
  return VarintField(2, 1) + VarintField(6, switchWord);
}

// Unknown fields are skipped and an absent body comes back empty. The outputs may already be
// partly written when this returns false.
bool AvAppPeer::ParseConfig(const std::string& bytes, std::uint32_t* result,
                            std::uint32_t* bodyType, std::string* body) {
  ProtoReader reader(bytes);
  bool hasResult = false;
  bool hasType = false;
  body->clear();
  while (!reader.done()) {
    std::uint32_t number = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&number, &type, &v, &b)) return false;
    if (number == 1 && type == 2) {
      ProtoReader head(b);
      while (!head.done()) {
        std::string unused;
        // Reusing number and type is possible because the outer branch has already been chosen and
        // the next outer turn declares new ones.
        if (!head.field(&number, &type, &v, &unused)) return false;
        if (number == 1 && type == 0) {
          *bodyType = static_cast<std::uint32_t>(v);
          hasType = true;
        } else if (number == 5 && type == 0) {
          *result = static_cast<std::uint32_t>(v);
          hasResult = true;
        }
      }
    } else if (number == 2 && type == 2) {
      *body = b;
    }
  }
  // Presence is tracked apart from the values, so an encoded result of 0 is accepted while a head
  // without a result or type is not.
  return hasResult && hasType;
}

void AvAppPeer::SetConfig(std::uint32_t result, std::uint32_t bodyType, const std::string& body) {
  // SetConfigRaw takes mu_ itself, so this method must not hold it.
  SetConfigRaw(ConfigBytes(result, bodyType, body));
}

// The bytes are not checked, which lets a test serve a config that does not parse.
void AvAppPeer::SetConfigRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  config_ = bytes;
}

// Each command has one switch: this replaces an earlier error or silence and stays in force until
// ClearSwitch.
void AvAppPeer::SetError(const std::string& command, std::int32_t code, const std::string& errMsg) {
  std::lock_guard<std::mutex> g(mu_);
  Reply r;
  r.code = code;
  r.errMsg = errMsg;
  switches_[command] = r;
}

void AvAppPeer::SetSilent(const std::string& command) {
  std::lock_guard<std::mutex> g(mu_);
  Reply r;
  r.silent = true;
  switches_[command] = r;
}

void AvAppPeer::ClearSwitch(const std::string& command) {
  std::lock_guard<std::mutex> g(mu_);
  switches_.erase(command);
}

// Handle sees the new name at once, but Attach registers only the names present when it runs, so
// add upload commands before attaching.
void AvAppPeer::AddUploadCommand(const std::string& command) {
  std::lock_guard<std::mutex> g(mu_);
  uploads_.insert(command);
}

// The caller must hold mu_. Without a switch the output is left untouched, which lets callers pass
// in their default reply.
bool AvAppPeer::SwitchedLocked(const std::string& command, Reply* out) const {
  auto it = switches_.find(command);
  if (it == switches_.end()) return false;
  *out = it->second;
  return true;
}

AvAppPeer::Reply AvAppPeer::Handle(const std::string& command, const std::string& body) {
  std::lock_guard<std::mutex> g(mu_);
  // Logged before the switch is looked up, so requests that get an error or no answer show up in
  // received() as well.
  received_.push_back(Received{command, body, 0, {}, true});
  Reply reply;
  // A switch also wins over the config answer and over the unknown-command error. Without one, an
  // upload command gets the default reply with an empty body.
  if (SwitchedLocked(command, &reply)) return reply;
  if (command == kConfigCmd) {
    reply.body = config_;
  } else if (uploads_.count(command) == 0) {
    reply.code = 1;
    reply.errMsg = "unknown command";
  }
  return reply;
}

AvAppPeer::Reply AvAppPeer::HandleQuality(std::uint32_t type, const std::string& data) {
  // The outcome is only recorded: a report that does not fit still gets the normal reply.
  const bool fits = QualityReportFits(type, data);
  std::lock_guard<std::mutex> g(mu_);
  received_.push_back(Received{kQualityCmd, data, type, data, fits});
  Reply reply;
  // The return value can be ignored because the default reply stands when no switch is set.
  SwitchedLocked(kQualityCmd, &reply);
  return reply;
}

namespace {

// ReqBody 6 report_content {1 report_type, 2 report_data}; false when malformed or absent.
bool ParseQualityRequest(const std::string& message, std::uint32_t* type, std::string* data) {
  ProtoReader reader(message);
  bool found = false;
  while (!reader.done()) {
    std::uint32_t number = 0;
    int wire = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&number, &wire, &v, &b)) return false;
    if (number != 6 || wire != 2) continue;
    ProtoReader content(b);
    while (!content.done()) {
      std::uint32_t n = 0;
      int w = 0;
      std::uint64_t cv = 0;
      std::string cb;
      if (!content.field(&n, &w, &cv, &cb)) return false;
      if (n == 1 && w == 0) *type = static_cast<std::uint32_t>(cv);
      if (n == 2 && w == 2) *data = cb;
    }
    // An empty field 6 counts as found and leaves type and data as the caller set them. If the
    // field repeats, later values overwrite earlier ones.
    found = true;
  }
  return found;
}

}  // namespace

// The handlers keep this object and the router by reference, so both must live as long as the
// handlers can be called.
void AvAppPeer::Attach(peer::sso::SsoCommandRouter& router) {
  std::vector<std::string> commands{kConfigCmd};
  {
    // The names are copied so that mu_ is free again before the router is called.
    std::lock_guard<std::mutex> g(mu_);
    commands.insert(commands.end(), uploads_.begin(), uploads_.end());
  }
  for (const std::string& cmd : commands) {
    router.Register(cmd, [this, &router](const peer::sso::SsoRequestFrame& request) {
      std::string message;
      // A body that cannot be unframed gets an empty answer and never reaches the log.
      if (!Unframe(request.body, &message)) return peer::sso::SsoAnswer{};
      Reply reply = Handle(request.command, message);
      if (reply.silent) return peer::sso::SsoAnswer{};
      peer::sso::SsoScript script;
      script.retCode = reply.code;
      script.errMsg = reply.errMsg;
      script.body = Frame(reply.body);
      return peer::sso::SsoAnswer{{router.Reply(request, script)}, 0};
    });
  }
  router.Register(kQualityCmd, [this, &router](const peer::sso::SsoRequestFrame& request) {
    std::string message;
    std::uint32_t type = 0;
    std::string data;
    Reply reply;
    // A malformed report is answered with code 1 but not logged, since only HandleQuality records
    // reports.
    if (!Unframe(request.body, &message) || !ParseQualityRequest(message, &type, &data)) {
      reply.code = 1;
      reply.errMsg = "malformed report";
    } else {
      reply = HandleQuality(type, data);
    }
    if (reply.silent) return peer::sso::SsoAnswer{};
    peer::sso::SsoScript script;
    // Here the code and message travel inside the reply body, unlike the commands above, which set
    // them on the script. The cast turns a code of -1 into 4294967295 on the wire.
    script.body =
        Frame(VarintField(1, static_cast<std::uint32_t>(reply.code)) + BytesField(2, reply.errMsg));
    return peer::sso::SsoAnswer{{router.Reply(request, script)}, 0};
  });
}

bool AvAppPeer::ParseQuality(const std::string& message, std::uint32_t* type, std::string* data) {
  return ParseQualityRequest(message, type, data);
}

std::vector<AvAppPeer::Received> AvAppPeer::received() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

std::vector<AvAppPeer::Received> AvAppPeer::receivedOf(const std::string& command) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<Received> out;
  for (const Received& r : received_)
    if (r.command == command) out.push_back(r);
  return out;
}

// Takes neither mu_ nor the switches and adds nothing to received(). A packet that does not parse,
// or whose command is neither 0x01 nor 0xE0, gives code 1.
AvAppPeer::Reply AvAppPeer::HandleApp(const std::string& packet) {
  Reply reply;
  AppPacket parsed;
  if (!ParseAppPacket(packet, &parsed) || (parsed.cmd != 0x01 && parsed.cmd != 0xE0)) {
    reply.code = 1;
    reply.errMsg = "unknown app command";
    return reply;
  }
  std::optional<std::string> answer =
      parsed.cmd == 0xE0 ? authority_.Handle(parsed) : serverList_.Handle(parsed);
  // No packet from the chosen object means silence, which is kept apart from an error code.
  if (!answer) {
    reply.silent = true;
    return reply;
  }
  reply.body = *answer;
  return reply;
}

// The installed handler refers to this object, so it must outlive the relay's use of the handler.
void AvAppPeer::AttachRelay(peer::sso::AvRelayPeer& relay) {
  peer::sso::AvRelayPeer* r = &relay;
  relay.SetBodyHandler([this, r](const std::string& command, const std::string& body) {
    peer::sso::AvRelayPeer::BodyAnswer answer;
    if (command == peer::sso::AvRelayPeer::kVideoAppCmd) {
      Reply reply = HandleApp(body);
      // The relay answer has no place for an error code here, so an unknown app packet is marked
      // as not present, just like a silent one.
      answer.present = !reply.silent && reply.code == 0;
      answer.rspBody = reply.body;
    } else if (auto info = r->commOpr().Handle(body)) {
      answer.rspBody = *info;
    } else {
      // Any other body that commOpr() does not answer is sent back unchanged.
      answer.rspBody = body;
    }
    return answer;
  });
}

}  // namespace peer::avapp
