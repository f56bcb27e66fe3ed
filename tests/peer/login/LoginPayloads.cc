#include "tests/peer/login/LoginPayloads.h"

#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Tea.h"
#include "platform/Value.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace peer::login {
namespace {

// ---- a minimal protobuf wire codec (varint and length-delimited fields) ----
struct Field {
  std::uint64_t number = 0;
  bool bytes = false;
  std::uint64_t varint = 0;
  Bytes data;
};

bool readVarint(const Bytes& b, std::size_t* at, std::uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64 && *at < b.size(); shift += 7) {
    std::uint8_t c = b[(*at)++];
    *v |= std::uint64_t{c & 0x7Fu} << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

bool decodeMessage(const Bytes& b, std::vector<Field>* out) {
  std::size_t at = 0;
  while (at < b.size()) {
    std::uint64_t key = 0;
    if (!readVarint(b, &at, &key)) return false;
    Field f;
    f.number = key >> 3;
    switch (key & 7) {
      case 0:
        if (!readVarint(b, &at, &f.varint)) return false;
        break;
      case 2: {
        std::uint64_t n = 0;
        if (!readVarint(b, &at, &n) || n > b.size() - at) return false;
        f.bytes = true;
        f.data.assign(b.begin() + at, b.begin() + at + n);
        at += n;
        break;
      }
      case 5:
        if (b.size() - at < 4) return false;
        at += 4;
        break;
      case 1:
        if (b.size() - at < 8) return false;
        at += 8;
        break;
      default:
        return false;
    }
    out->push_back(std::move(f));
  }
  return true;
}

const Field* field(const std::vector<Field>& m, std::uint64_t number) {
  for (const Field& f : m) {
    if (f.number == number) return &f;
  }
  return nullptr;
}

std::string text(const std::vector<Field>& m, std::uint64_t number) {
  const Field* f = field(m, number);
  return f ? std::string(f->data.begin(), f->data.end()) : std::string();
}

void putVarint(Bytes* b, std::uint64_t v) {
  while (v >= 0x80) {
    b->push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  b->push_back(static_cast<std::uint8_t>(v));
}
void putUint(Bytes* b, std::uint64_t number, std::uint64_t v) {
  putVarint(b, number << 3);
  putVarint(b, v);
}
void putBytes(Bytes* b, std::uint64_t number, const Bytes& v) {
  putVarint(b, (number << 3) | 2);
  putVarint(b, v.size());
  b->insert(b->end(), v.begin(), v.end());
}
void putText(Bytes* b, std::uint64_t number, const std::string& v) {
  putBytes(b, number, Bytes(v.begin(), v.end()));
}

std::uint32_t u32At(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string fixturesFile() {
#ifdef LANTREL_PEER_CERTS_DIR
  return LANTREL_PEER_CERTS_DIR "/../webapi/fixtures/user_sigs.json";
#else
  return "tests/peer/webapi/fixtures/user_sigs.json";
#endif
}

}  // namespace

LoginPayloads::LoginPayloads() {
  std::string json;
  platform::Value v;
  if (platform::Paths::readFile(fixturesFile(), &json) && platform::Value::fromJson(json, &v) &&
      v.asMap()) {
    for (const auto& [id, sig] : *v.asMap()) {
      if (const std::string* s = sig.asString()) sigToId_[*s] = id;
    }
  }
}

IssuedAccount LoginPayloads::accountFor(const std::string& id) {
  IssuedAccount a;
  a.identifier = id;
  const bool numeric =
      !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) {
    a.tinyId = kTinyIdBase + std::strtoull(id.c_str(), nullptr, 10);
  } else {
    // Named accounts ("stu_a", "tch_b") each get their own tiny id: above every numeric one,
    // from the name's FNV-1a hash.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : id) h = (h ^ c) * 16777619u;
    a.tinyId = kTinyIdBase + 10'000'000'000ull + h;
  }
  a.a2 = asBytes("A2-" + id);
  a.d2 = asBytes("D2-" + id);
  auto key = platform::crypto::md5("D2KEY-" + id);
  a.d2Key.assign(key.begin(), key.end());
  a.gantTicket = "GANT-" + id;
  return a;
}

void LoginPayloads::addSignature(const std::string& identifier, const std::string& userSig) {
  std::lock_guard<std::mutex> lock(mu_);
  sigToId_[userSig] = identifier;
}
void LoginPayloads::setForcedResult(std::optional<std::uint32_t> code) {
  std::lock_guard<std::mutex> lock(mu_);
  forced_ = code;
}
void LoginPayloads::setRefuseKeyAgreement(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseKeyAgreement_ = on;
}
void LoginPayloads::setOmitD2Key(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  omitD2Key_ = on;
}
void LoginPayloads::setOpenQueryEntries(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  openQueryEntries_ = count;
}
void LoginPayloads::setFrameFault(FrameFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
}
void LoginPayloads::setGuestResult(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  guestResult_ = code;
}
void LoginPayloads::setRegistrationReply(std::uint16_t command, Bytes body) {
  std::lock_guard<std::mutex> lock(mu_);
  regReplies_[command] = std::move(body);
}
void LoginPayloads::setOnIssued(std::function<void(const IssuedAccount&)> callback) {
  std::lock_guard<std::mutex> lock(mu_);
  onIssued_ = std::move(callback);
}

LoginPeer::PayloadHandler LoginPayloads::handler() {
  return [this](const TransRequest& r) { return answer(r); };
}

Bytes LoginPayloads::kesdorFrame(const Bytes& head, const Bytes& body) {
  Bytes out{0x28};
  putBigEndian(&out, head.size(), 4);
  putBigEndian(&out, body.size(), 4);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x29);
  return out;
}

Bytes LoginPayloads::registrationFrame(std::uint16_t command, const Bytes& body) {
  Bytes out{0x02};
  putBigEndian(&out, body.size() + 13, 2);
  putBigEndian(&out, 1, 2);
  putBigEndian(&out, command, 2);
  out.push_back(4);
  putBigEndian(&out, 0, 4);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x03);
  return out;
}

TransAnswer LoginPayloads::answer(const TransRequest& request) {
  TransAnswer a;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (refuseKeyAgreement_ && request.ecdhForm && request.encType == 1) {
      a.code = 180;
      a.data = Bytes{0, 0};
      return a;
    }
  }
  if (request.role == 6269 || request.role == 6161 || request.role == 5970) {
    a.data = kesdorAnswer(request.data, request.role);
  } else if (request.role == 5513) {
    a.data = registrationAnswer(request.data);
  }
  return a;
}

Bytes LoginPayloads::kesdorAnswer(const Bytes& frame, std::uint32_t role) {
  std::vector<Field> head, body;
  if (frame.size() < 10 || frame.front() != 0x28 || frame.back() != 0x29) return {};
  std::uint64_t h = u32At(frame, 1), b = u32At(frame, 5);
  if (h + b + 10 != frame.size()) return {};
  if (!decodeMessage(Bytes(frame.begin() + 9, frame.begin() + 9 + h), &head) ||
      !decodeMessage(Bytes(frame.begin() + 9 + h, frame.end() - 1), &body)) {
    return {};
  }
  const Field* cmd = field(head, 2);
  const Field* svc = field(head, 3);
  std::uint64_t command = cmd ? cmd->varint : 0;
  std::uint32_t result = 0;
  Bytes rsp;
  std::optional<IssuedAccount> issued;
  std::function<void(const IssuedAccount&)> onIssued;
  FrameFault fault;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fault = fault_;
    onIssued = onIssued_;
    if (command == 0xa0b && role == 6269) {
      std::string identifier = text(body, 3);
      std::string sig = text(body, 4);
      auto it = sigToId_.find(sig);
      bool open = svc && svc->varint == 1;
      if (open) {
        // Open login: the open id is the student id; its identifier is "open_<id>".
        IssuedAccount acc = accountFor(identifier);
        acc.identifier = "open_" + identifier;
        issued = acc;
      } else if (it != sigToId_.end() && it->second == identifier) {
        issued = accountFor(identifier);
      } else {
        result = 70001;
      }
      if (issued) {
        putUint(&rsp, 1, issued->tinyId);
        putBytes(&rsp, 2, issued->a2);
        putBytes(&rsp, 3, issued->d2);
        if (!omitD2Key_) putBytes(&rsp, 4, issued->d2Key);
        if (open) putText(&rsp, 7, issued->identifier);
        putText(&rsp, 8, issued->gantTicket);
      }
    } else if (command == 0x602 && role == 6161) {
      for (int i = 0; i < openQueryEntries_; ++i) {
        Bytes entry;
        putUint(&entry, 7, 1);
        putBytes(&rsp, 1, entry);
      }
    } else if (command == 0x601 && role == 6161) {
      // No fields.
    } else if (command == 0x483 && role == 5970) {
      Bytes token;
      putText(&token, 1, "access-token-" + text(body, 3));
      putUint(&token, 2, 7200);
      putText(&token, 3, "refresh-token");
      putText(&token, 4, "openid-1");
      putText(&token, 5, "scope");
      putText(&token, 6, "unionid-1");
      putBytes(&rsp, 2, token);
    } else {
      result = 70015;
    }
    if (forced_) {
      result = *forced_;
      issued.reset();
    }
  }
  if (result != 0) {
    rsp.clear();
    issued.reset();
  }
  if (issued && onIssued) onIssued(*issued);
  Bytes rhead;
  putUint(&rhead, 2, command);
  if (svc) putUint(&rhead, 3, svc->varint);
  putUint(&rhead, 7, result);
  Bytes out = kesdorFrame(rhead, rsp);
  switch (fault) {
    case FrameFault::kBadOpen:
      out.front() = 0x5B;
      break;
    case FrameFault::kBadClose:
      out.back() = 0x5D;
      break;
    case FrameFault::kBadLength:
      out.insert(out.end() - 1, 0x00);
      break;
    case FrameFault::kNone:
      break;
  }
  return out;
}

void LoginPayloads::setOnGuest(std::function<void(const Guest&)> callback) {
  std::lock_guard<std::mutex> lock(mu_);
  onGuest_ = std::move(callback);
}

void LoginPayloads::setOnRegistered(std::function<void(const Registered&)> callback) {
  std::lock_guard<std::mutex> lock(mu_);
  onRegistered_ = std::move(callback);
}

std::string LoginPayloads::regCodeFor(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = regCodes_.find(account);
  return it == regCodes_.end() ? "" : it->second;
}

Bytes LoginPayloads::registrationStepLocked(std::uint16_t command, const Bytes& frame,
                                            std::optional<Registered>* done) {
  ValueParser p(frame.data() + 12, frame.size() - 13);
  auto token8 = [&](Bytes* out) {
    std::uint8_t n = 0;
    return p.u8(&n) && p.raw(n, out);
  };
  auto reply = [&](std::uint8_t code, const Bytes& middle, const Bytes& token,
                   const std::string& notice) {
    Bytes body{code};
    body.insert(body.end(), middle.begin(), middle.end());
    body.push_back(static_cast<std::uint8_t>(token.size()));
    body.insert(body.end(), token.begin(), token.end());
    putBigEndian(&body, notice.size(), 2);
    body.insert(body.end(), notice.begin(), notice.end());
    return registrationFrame(command, body);
  };
  auto newToken = [&](RegFlow flow) {
    ++regSerial_;
    std::string t = "TOKEN-" + std::to_string(regSerial_);
    Bytes token(t.begin(), t.end());
    regTokens_[token] = std::move(flow);
    return token;
  };
  auto newCode = [&](const std::string& account) {
    std::string code = std::to_string(200000 + (regSerial_ * 4481) % 700000);
    regCodes_[account] = code;
    return code;
  };
  auto md5Of = [](const std::string& text) {
    auto d = platform::crypto::md5(text.data(), text.size());
    return Bytes(d.begin(), d.end());
  };
  switch (command) {
    case 0x21:
    case 0x31:
    case 0x40:
    case 0x61: {
      std::uint32_t accType = 0;
      Bytes name;
      if (!p.u32(&accType) || !token8(&name)) return reply(6, {0, 0}, {}, "bad request");
      std::string account(name.begin(), name.end());
      RegFlow flow;
      flow.account = account;
      flow.code = newCode(account);
      flow.salt = 0x5A17000000000000ull + regSerial_ + 1;
      if (command == 0x61) {
        Bytes middle;
        putBigEndian(&middle, flow.salt, 8);
        putBigEndian(&middle, 0, 2);
        Bytes token = newToken(flow);
        return reply(0, middle, token, "");
      }
      Bytes middle;
      putBigEndian(&middle, 1, 2);
      putBigEndian(&middle, 60, 2);   // wNextResendTime
      putBigEndian(&middle, 600, 2);  // wTotalTimeOver
      return reply(0, middle, newToken(flow), "");
    }
    case 0x24:
    case 0x34:
    case 0x41: {
      Bytes token;
      token8(&token);
      auto it = regTokens_.find(token);
      if (it == regTokens_.end()) return reply(7, {0, 0}, {}, "unknown token");
      RegFlow flow = it->second;
      flow.code = newCode(flow.account);
      Bytes middle;
      putBigEndian(&middle, 1, 2);
      putBigEndian(&middle, 60, 2);
      putBigEndian(&middle, 600, 2);
      return reply(0, middle, newToken(flow), "");
    }
    case 0x25:
    case 0x35:
    case 0x42: {
      Bytes token, sealed;
      std::uint16_t e = 0;
      token8(&token);
      p.u16(&e);
      p.raw(e, &sealed);
      auto it = regTokens_.find(token);
      Bytes salt8(8, 0);
      if (it == regTokens_.end()) return reply(7, salt8, {}, "unknown token");
      Bytes key = md5Of(it->second.code), plain;
      Bytes counted{static_cast<std::uint8_t>(token.size())};
      counted.insert(counted.end(), token.begin(), token.end());
      if (!platform::tea::decrypt(sealed, key.data(), &plain) || plain != counted) {
        return reply(5, salt8, {}, "wrong code");
      }
      RegFlow flow = it->second;
      Bytes middle;
      putBigEndian(&middle, flow.salt, 8);
      return reply(0, middle, newToken(flow), "");
    }
    case 0x26:
    case 0x36:
    case 0x43: {
      Bytes token, sealed;
      std::uint16_t e = 0;
      token8(&token);
      p.u16(&e);
      p.raw(e, &sealed);
      auto it = regTokens_.find(token);
      if (it == regTokens_.end()) return reply(7, {0, 0}, {}, "unknown token");
      Bytes key = md5Of(it->second.code), plain;
      if (!platform::tea::decrypt(sealed, key.data(), &plain)) return reply(5, {0, 0}, {}, "seal");
      ValueParser in(plain);
      Bytes t, d;
      std::uint8_t n = 0;
      if (!in.u8(&n) || !in.raw(n, &t) || t != token || !in.u8(&n) || n != 16 || !in.raw(16, &d)) {
        return reply(5, {0, 0}, {}, "seal");
      }
      *done = Registered{it->second.account, it->second.salt, d};
      return reply(0, {0, 0}, token, "");
    }
    case 0x66: {
      Bytes token, d;
      std::uint8_t n = 0;
      token8(&token);
      auto it = regTokens_.find(token);
      if (it == regTokens_.end()) return reply(7, {0}, {}, "unknown token");
      if (!p.u8(&n) || n != 16 || !p.raw(16, &d)) return reply(5, {0}, {}, "digest");
      *done = Registered{it->second.account, it->second.salt, d};
      return reply(0, {0}, token, "");
    }
    default:
      return {};
  }
}

void LoginPayloads::setGuestOmitUserId(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  guestOmitUserId_ = on;
}

Bytes LoginPayloads::registrationAnswer(const Bytes& frame) {
  if (frame.size() < 13 || frame.front() != 0x02) return {};
  std::uint16_t command = static_cast<std::uint16_t>((frame[5] << 8) | frame[6]);
  std::function<void(const Guest&)> onGuest;
  Guest guest;
  Bytes out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (command != 0x76) {
      auto it = regReplies_.find(command);
      if (it != regReplies_.end()) return registrationFrame(command, it->second);
      std::optional<Registered> done;
      Bytes answer = registrationStepLocked(command, frame, &done);
      std::function<void(const Registered&)> cb = done ? onRegistered_ : nullptr;
      if (cb) {
        // Outside the lock.
        mu_.unlock();
        cb(*done);
        mu_.lock();
      }
      return answer;
    }
    // The request body: u32 acctype, u8 devtype, three u8-counted texts, u32 x3, u8-counted
    // GUID, u8-counted password digest.
    ValueParser p(frame.data() + 12, frame.size() - 13);
    std::uint32_t u32 = 0;
    std::uint8_t u8 = 0, n = 0;
    bool ok = p.u32(&u32) && p.u8(&u8);
    for (int i = 0; ok && i < 3; ++i) ok = p.u8(&n) && p.raw(n, nullptr);
    ok = ok && p.u32(&u32) && p.u32(&u32) && p.u32(&u32) && p.u8(&n) && p.raw(n, nullptr) &&
         p.u8(&n) && p.raw(n, &guest.pwdMd5);
    Bytes body;
    body.push_back(guestResult_);
    guest.salt = 0x1122334455667788ull;
    putBigEndian(&body, guest.salt, 8);  // salt
    putBigEndian(&body, 1700000000, 8);  // registration time
    std::string userId =
        guestOmitUserId_ ? std::string() : "guest_" + std::to_string(++guestCount_);
    guest.userId = userId;
    body.push_back(static_cast<std::uint8_t>(userId.size()));
    body.insert(body.end(), userId.begin(), userId.end());
    body.push_back(0);  // no records
    std::string prompt = guestResult_ == 0 ? "" : "registration refused";
    putBigEndian(&body, prompt.size(), 2);
    body.insert(body.end(), prompt.begin(), prompt.end());
    out = registrationFrame(0x76, body);
    if (ok && guestResult_ == 0 && !userId.empty()) onGuest = onGuest_;
  }
  if (onGuest) onGuest(guest);
  return out;
}

}  // namespace peer::login
