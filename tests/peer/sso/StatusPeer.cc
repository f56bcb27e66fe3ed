#include "tests/peer/sso/StatusPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {

namespace {

using peer::detail::BytesField;
using peer::detail::ForEachField;
using peer::detail::Frame;
using peer::detail::LockedCopy;
using peer::detail::ProtoReader;
using peer::detail::Unframe;
using peer::detail::VarintField;

std::string ErrorCode(std::uint32_t code) { return BytesField(1, VarintField(1, code)); }

}  // namespace

StatusPeer::StatusPeer(SsoCommandRouter& router) : router_(router) {
  router_.Register("im_open_status.stat_reg",
                   [this](const SsoRequestFrame& r) { return OnReg(r); });
  router_.Register("im_open_status.stat_hello",
                   [this](const SsoRequestFrame& r) { return OnHello(r); });
  router_.Register("im_open_status.stat_usrdefined",
                   [this](const SsoRequestFrame& r) { return OnUserDefined(r); });
  router_.Register("open_status_search.get_field",
                   [this](const SsoRequestFrame& r) { return OnGetField(r); });
  router_.Register("ombra.userdata", [this](const SsoRequestFrame& r) {
    std::lock_guard<std::mutex> lock(mu_);
    userData_.push_back(r.body);
    return SsoAnswer{};
  });
}

void StatusPeer::SetRegAnswer(RegAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  regAnswer_ = answer;
}

void StatusPeer::SetHelloInterval(HelloInterval interval) {
  std::lock_guard<std::mutex> lock(mu_);
  helloInterval_ = interval;
}

std::vector<StatusPeer::Registration> StatusPeer::registrations() const {
  return LockedCopy(mu_, registrations_);
}

std::vector<std::string> StatusPeer::helloAccounts() const {
  return LockedCopy(mu_, helloAccounts_);
}

std::vector<std::string> StatusPeer::userData() const { return LockedCopy(mu_, userData_); }

bool StatusPeer::ParseRegistration(const std::string& message, Registration* out) {
  return ForEachField(message,
                      [&](std::uint32_t number, int, std::uint64_t v, const std::string& bytes) {
                        out->fields.push_back(number);
                        switch (number) {
                          case 1:
                            out->cmd = static_cast<std::uint32_t>(v);
                            break;
                          case 3:
                            out->status = static_cast<std::uint32_t>(v);
                            out->hasStatus = true;
                            break;
                          case 7:
                            out->deviceId = bytes;
                            break;
                          case 11:
                            out->model = bytes;
                            break;
                          case 12:
                            out->osVersion = bytes;
                            break;
                          case 20:
                            out->tinyId = v;
                            break;
                          default:
                            break;
                        }
                        return true;
                      });
}

SsoAnswer StatusPeer::OnReg(const SsoRequestFrame& request) {
  Registration reg;
  reg.account = request.account;
  std::string message;
  const bool ok = Unframe(request.body, &message) && ParseRegistration(message, &reg);
  RegAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ok) registrations_.push_back(reg);
    answer = regAnswer_;
  }
  // Unregistrations are answered like registrations; the client treats the answer as a push.
  SsoScript script;
  switch (answer) {
    case RegAnswer::kOk:
      script.body = Frame(ErrorCode(0) + VarintField(8, 300));
      break;
    case RegAnswer::k1002:
      script.body = Frame(ErrorCode(1002));
      break;
    case RegAnswer::kUndecodable:
      script.body = Frame("\x0a\xff\xff");
      break;
    case RegAnswer::kWrongLength:
      script.body = std::string("\0\0\0\x40", 4) + ErrorCode(0);
      break;
    case RegAnswer::kNone:
      return SsoAnswer{};
  }
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

SsoAnswer StatusPeer::OnHello(const SsoRequestFrame& request) {
  HelloInterval interval;
  {
    std::lock_guard<std::mutex> lock(mu_);
    helloAccounts_.push_back(request.account);
    interval = helloInterval_;
  }
  std::string message = ErrorCode(0);
  if (interval == HelloInterval::kZero) message += VarintField(3, 0);
  if (interval == HelloInterval::k300) message += VarintField(3, 300);
  SsoScript script;
  script.body = Frame(message);
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

std::vector<StatusPeer::UserDefined> StatusPeer::userDefined() const {
  return LockedCopy(mu_, userDefined_);
}

void StatusPeer::SetUserDefinedResult(std::uint32_t result, const std::string& errMsg) {
  std::lock_guard<std::mutex> lock(mu_);
  userDefinedResult_ = result;
  userDefinedErr_ = errMsg;
}

SsoAnswer StatusPeer::OnUserDefined(const SsoRequestFrame& request) {
  UserDefined u;
  u.account = request.account;
  std::string message;
  bool ok = Unframe(request.body, &message);
  ProtoReader r(message);
  while (ok && !r.done()) {
    std::uint32_t number;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&number, &type, &v, &bytes)) {
      ok = false;
      break;
    }
    u.fields.push_back(number);
    if (number == 1) u.status = bytes;
    if (number == 47) u.sdkAppId = static_cast<std::uint32_t>(v);
  }
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ok) userDefined_.push_back(u);
    answer = VarintField(1, userDefinedResult_);
    if (!userDefinedErr_.empty()) answer += BytesField(2, userDefinedErr_);
  }
  SsoScript script;
  script.body = Frame(answer);
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

void StatusPeer::SetStatusOf(std::uint64_t tinyId, std::uint32_t clientType,
                             const std::string& status) {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_[tinyId] = {clientType, status};
}

std::vector<std::uint64_t> StatusPeer::queriedTinyIds() const { return LockedCopy(mu_, queried_); }

namespace {

std::uint32_t ReadBe32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) |
         (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

std::string Be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The body of a CS packet, or false when the packet is malformed.
bool CsBody(const std::string& packet, std::string* body) {
  if (packet.size() < 10 || packet[0] != '(' || packet.back() != ')') return false;
  const std::uint64_t head = ReadBe32(packet, 1);
  const std::uint64_t len = ReadBe32(packet, 5);
  if (10 + head + len != packet.size()) return false;
  *body = packet.substr(9 + head, len);
  return true;
}

}  // namespace

SsoAnswer StatusPeer::OnGetField(const SsoRequestFrame& request) {
  std::string packet, body;
  std::vector<std::uint64_t> tinyIds;
  if (Unframe(request.body, &packet) && CsBody(packet, &body)) {
    ProtoReader r(body);
    while (!r.done()) {
      std::uint32_t number;
      int type;
      std::uint64_t v = 0;
      std::string bytes;
      if (!r.field(&number, &type, &v, &bytes)) break;
      if (number == 2 && type == 0) tinyIds.push_back(v);
    }
  }
  std::string rsp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queried_.insert(queried_.end(), tinyIds.begin(), tinyIds.end());
    for (std::uint64_t t : tinyIds) {
      auto it = statuses_.find(t);
      if (it == statuses_.end()) continue;
      const std::string client = std::string(12, '\x07') + Be32(it->second.first);
      const std::string ins = BytesField(3, BytesField(4, it->second.second));
      const std::string inst = BytesField(2, VarintField(1, 2001) + BytesField(2, client)) +
                               BytesField(2, VarintField(1, 5200) + BytesField(2, ins));
      rsp += BytesField(10, VarintField(1, t) + BytesField(2, inst));
    }
  }
  SsoScript script;
  script.body = Frame("(" + Be32(0) + Be32(static_cast<std::uint32_t>(rsp.size())) + rsp + ")");
  return SsoAnswer{{router_.Reply(request, script)}, 0};
}

std::string StatusPeer::QueryHbBody() { return Frame(VarintField(1, 1)); }

std::string StatusPeer::ForceOfflineBody() { return Frame(VarintField(1, 2)); }

std::string StatusPeer::LogUploadBody(const std::string& url, const std::string& authorization,
                                      std::uint32_t apn, std::uint32_t begtime,
                                      std::uint32_t endtime, std::uint32_t logtype) {
  return Frame(BytesField(1, url) + BytesField(2, authorization) + VarintField(3, apn) +
               VarintField(4, begtime) + VarintField(5, endtime) + VarintField(6, logtype) +
               VarintField(7, 1));
}

}  // namespace peer::sso
