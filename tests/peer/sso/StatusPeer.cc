#include "tests/peer/sso/StatusPeer.h"

namespace peer::sso {

namespace {

std::string Varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

std::string VarintField(std::uint32_t field, std::uint64_t v) {
  return Varint(std::uint64_t{field} << 3) + Varint(v);
}

std::string BytesField(std::uint32_t field, const std::string& v) {
  return Varint((std::uint64_t{field} << 3) | 2) + Varint(v.size()) + v;
}

std::string Frame(const std::string& message) {
  const std::uint32_t n = static_cast<std::uint32_t>(message.size() + 4);
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + message;
}

// A bounds-checked reader of protobuf fields.
class StatusReader {
 public:
  explicit StatusReader(const std::string& s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  bool varint(std::uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[pos_++]);
      *v |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // One field: its number, wire type, and value (varint in `v`, bytes in `bytes`).
  bool field(std::uint32_t* number, int* type, std::uint64_t* v, std::string* bytes) {
    std::uint64_t key;
    if (!varint(&key)) return false;
    *number = static_cast<std::uint32_t>(key >> 3);
    *type = static_cast<int>(key & 7);
    if (*number == 0) return false;
    switch (*type) {
      case 0:
        return varint(v);
      case 1:
        if (s_.size() - pos_ < 8) return false;
        pos_ += 8;
        return true;
      case 5:
        if (s_.size() - pos_ < 4) return false;
        pos_ += 4;
        return true;
      case 2: {
        std::uint64_t n;
        if (!varint(&n) || n > s_.size() - pos_) return false;
        *bytes = s_.substr(pos_, n);
        pos_ += n;
        return true;
      }
      default:
        return false;
    }
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

// The message behind a valid frame, or false.
bool Unframe(const std::string& body, std::string* message) {
  if (body.size() < 4) return false;
  const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(body[0])} << 24) |
                          (std::uint32_t{static_cast<unsigned char>(body[1])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(body[2])} << 8) |
                          std::uint32_t{static_cast<unsigned char>(body[3])};
  if (n != body.size()) return false;
  *message = body.substr(4);
  return true;
}

std::string ErrorCode(std::uint32_t code) { return BytesField(1, VarintField(1, code)); }

}  // namespace

StatusPeer::StatusPeer(SsoCommandRouter& router) : router_(router) {
  router_.Register("im_open_status.stat_reg",
                   [this](const SsoRequestFrame& r) { return OnReg(r); });
  router_.Register("im_open_status.stat_hello",
                   [this](const SsoRequestFrame& r) { return OnHello(r); });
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
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_;
}

std::vector<std::string> StatusPeer::helloAccounts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return helloAccounts_;
}

std::vector<std::string> StatusPeer::userData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return userData_;
}

bool StatusPeer::ParseRegistration(const std::string& message, Registration* out) {
  StatusReader r(message);
  while (!r.done()) {
    std::uint32_t number;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&number, &type, &v, &bytes)) return false;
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
  }
  return true;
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
