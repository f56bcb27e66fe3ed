#include "tests/peer/login/LoginService.h"

#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Tea.h"
#include "platform/Value.h"
#include "tests/peer/login/LoginPayloads.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::login {
namespace {

constexpr std::uint16_t kServiceCommand = 0x837;

Bytes md5Of(const Bytes& in) {
  auto d = platform::crypto::md5(in.data(), in.size());
  return Bytes(d.begin(), d.end());
}

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes u64Bytes(std::uint64_t v) {
  Bytes b;
  putBigEndian(&b, v, 8);
  return b;
}

}  // namespace

const Tlv* LoginRequest::find(std::uint16_t tag) const {
  for (const auto& t : tlvs) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

std::vector<std::uint16_t> LoginRequest::tags() const {
  std::vector<std::uint16_t> out;
  for (const auto& t : tlvs) out.push_back(t.tag);
  return out;
}

std::optional<TgtgtBlock> decodeTgtgt(const Bytes& cipher, const Bytes& key) {
  Bytes plain;
  if (key.size() != 16 || !platform::tea::decrypt(cipher, key.data(), &plain)) return std::nullopt;
  ValueParser p(plain);
  TgtgtBlock b;
  Bytes user;
  if (!p.u16(&b.version) || !p.u32(&b.random) || !p.u32(&b.dbBufVer) || !p.u32(&b.appid) ||
      !p.u32(&b.clientVer) || !p.u32(&b.time) || !p.u32(&b.clientIp) || !p.u8(&b.flag) ||
      !p.raw(16, &b.pwdMd5) || !p.raw(16, &b.a1Key) || !p.u32(&b.reserved) || !p.u8(&b.guidRead) ||
      !p.raw(16, &b.guid) || !p.u32(&b.subAppid) || !p.u32(&b.sigSrc) || !p.lv16(&user) ||
      !p.u32(&b.last) || p.left() != 0) {
    return std::nullopt;
  }
  b.userId.assign(user.begin(), user.end());
  return b;
}

static std::string loginUsersFile() {
#ifdef LANTREL_PEER_CERTS_DIR
  return LANTREL_PEER_CERTS_DIR "/../webapi/fixtures/login_users.json";
#else
  return "tests/peer/webapi/fixtures/login_users.json";
#endif
}

LoginService::LoginService() {
  // The web-API stand-in's students log in by password too: name = student id, phone = the
  // mobile number, uin = the tiny id the ticket exchange gives them.
  std::string json;
  platform::Value v;
  if (!platform::Paths::readFile(loginUsersFile(), &json) || !platform::Value::fromJson(json, &v) ||
      !v.asMap()) {
    return;
  }
  auto users = v.asMap()->find("users");
  if (users == v.asMap()->end() || !users->second.asMap()) return;
  for (const auto& [mobile, user] : *users->second.asMap()) {
    const platform::ValueMap* u = user.asMap();
    if (!u) continue;
    auto pw = u->find("password");
    auto info = u->find("studentInfo");
    if (pw == u->end() || !pw->second.asString() || info == u->end() || !info->second.asMap()) {
      continue;
    }
    auto id = info->second.asMap()->find("studentID");
    if (id == info->second.asMap()->end() || !id->second.asString()) continue;
    LoginAccount a;
    a.name = *id->second.asString();
    a.phone = mobile;
    a.uin = LoginPayloads::kTinyIdBase + std::strtoull(a.name.c_str(), nullptr, 10);
    a.salt = 0x5EED000000000000ull + a.uin % 100000;
    a.pwdMd5 = md5Of(Bytes(pw->second.asString()->begin(), pw->second.asString()->end()));
    accounts_[a.name] = a;
  }
}

Bytes LoginService::keyD(const Bytes& pwdMd5, std::uint64_t salt) {
  Bytes in = pwdMd5;
  putBigEndian(&in, salt, 8);
  return md5Of(in);
}

void LoginService::addAccount(const LoginAccount& account) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_[account.name] = account;
}

void LoginService::editAccount(const std::string& name,
                               const std::function<void(LoginAccount&)>& edit) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(name);
  if (it != accounts_.end()) edit(it->second);
}

void LoginService::registerAccount(const std::string& nameOrPhone, std::uint64_t salt,
                                   const Bytes& d, std::uint64_t newUin) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [k, acc] : accounts_) {
    if (acc.name == nameOrPhone || (!acc.phone.empty() && acc.phone == nameOrPhone)) {
      acc.salt = salt;
      acc.d = d;
      acc.pwdMd5.clear();
      return;
    }
  }
  LoginAccount a;
  a.name = nameOrPhone;
  a.uin = newUin;
  a.salt = salt;
  a.d = d;
  accounts_[a.name] = a;
}

std::optional<LoginAccount> LoginService::account(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(name);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

void LoginService::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
}

void LoginService::setFault(Fault fault, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  faultCount_ = count;
}

void LoginService::setReplyUnderRandomKey(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  underRandomKey_ = on;
}

std::vector<LoginRequest> LoginService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<IssuedTickets> LoginService::issued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return issued_;
}

void LoginService::clearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

std::optional<LoginRequest> LoginService::parse(const Bytes& packet, std::string* error) {
  LoginRequest r;
  auto fail = [&](const char* what) {
    *error = what;
    return std::nullopt;
  };
  ValueParser p(packet);
  std::uint8_t stx = 0;
  if (!p.u8(&stx) || stx != 0x02) return fail("start byte");
  if (!p.u16(&r.total) || r.total != packet.size()) return fail("packet length");
  if (packet.back() != 0x03) return fail("end byte");
  if (!p.u16(&r.wVersion) || !p.u16(&r.wCommand) || !p.u16(&r.wSeq) || !p.u64(&r.uin) ||
      !p.u8(&r.cExtVer) || !p.u8(&r.cCmdVer) || !p.u8(&r.cRetryTimes) || !p.u32(&r.clientType) ||
      !p.u32(&r.pubNo) || !p.u32(&r.instanceId)) {
    return fail("head");
  }
  if (r.wCommand != kServiceCommand) return fail("command word");
  std::uint8_t f1 = 0, f2 = 0;
  std::uint16_t pubLen = 0;
  if (!p.u8(&r.fixed) || r.fixed != 1 || !p.u8(&r.mode) || (r.mode != 1 && r.mode != 2) ||
      !p.raw(16, &r.randomKey) || !p.u8(&f1) || !p.u8(&f2) || f1 != 1 || f2 != 2 ||
      !p.u16(&pubLen) || !p.raw(pubLen, &r.clientPub)) {
    return fail("key block");
  }
  if (p.left() < 1) return fail("body");
  r.cipher.assign(p.at(), p.at() + p.left() - 1);
  if (r.total != 55 + r.clientPub.size() + r.cipher.size()) return fail("length formula");
  if (r.mode == 1) {
    if (r.clientPub.empty() || !LoginPeer::serviceShareKeyFor(r.clientPub, &r.bodyKey)) {
      return fail("client point");
    }
  } else {
    if (!r.clientPub.empty()) return fail("public key in mode 2");
    r.bodyKey = r.randomKey;
  }
  Bytes plain;
  if (!platform::tea::decrypt(r.cipher, r.bodyKey.data(), &plain)) return fail("body cipher");
  auto body = parseRequestBody(plain);
  if (!body) return fail("tlv list");
  r.subCmd = body->subCmd;
  r.tlvs = std::move(body->tlvs);
  if (r.mode == 2 && (r.subCmd == 9 || r.subCmd == 15) && !r.find(0x172)) {
    return fail("mode 2 without 0x172");
  }
  return r;
}

Bytes LoginService::buildReply(const LoginRequest& request, std::uint8_t code,
                               const std::vector<Tlv>& tlvs, const Bytes& key) {
  Bytes body = replyBody(request.subCmd, code, tlvs);
  Bytes cipher = platform::tea::encrypt(body, key.data());
  Bytes out;
  out.push_back(0x02);
  putBigEndian(&out, 21 + cipher.size(), 2);
  putBigEndian(&out, request.wVersion, 2);
  putBigEndian(&out, kServiceCommand, 2);
  putBigEndian(&out, request.wSeq, 2);
  putBigEndian(&out, request.uin, 8);
  putBigEndian(&out, 0, 2);
  out.push_back(0);
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.push_back(0x03);
  return out;
}

std::vector<Tlv> LoginService::successTlvs(LoginAccount& a, const Bytes& a1Key) {
  IssuedTickets t;
  ++serial_;
  std::string n = a.name + "-" + std::to_string(serial_);
  t.name = a.name;
  t.uin = a.uin;
  t.tgt = textBytes("TGT-" + n);
  t.tgtKey = md5Of(textBytes("TGTKEY-" + n));
  t.d2 = textBytes("D2-" + n);
  t.d2Key = md5Of(textBytes("D2KEY-" + n));
  t.tgtgtKey = md5Of(textBytes("TGTGTKEY-" + n));
  t.tgtgt = textBytes("TGTGT-" + n);
  t.noPicSig = textBytes("NOPIC-" + n);
  issued_.push_back(t);
  std::vector<Tlv> inner = {
      replyBytes(0x10a, t.tgt),
      replyBytes(0x10d, t.tgtKey),
      replyBytes(0x143, t.d2),
      replyBytes(0x305, t.d2Key),
      replyBytes(0x106, t.tgtgt),
      replyBytes(0x10c, t.tgtgtKey),
      replyBytes(0x16a, t.noPicSig),
      reply0x113(a.uin, 0, a.name),
      reply0x118(0, a.name),
      reply0x11a(1, 20, 1, a.name),
      reply0x11f(0, 0),
      reply0x186(1, a.pwdFlag),
  };
  std::uint32_t now = static_cast<std::uint32_t>(platform::Clock::real().wallMs() / 1000);
  return {reply0x119(inner, a1Key.data()), replyTime(0x17, now, 0x7F000001, 0)};
}

LoginService::Forced LoginService::answerLocked(const LoginRequest& r, Bytes* a1Key) {
  auto byName = [&](std::string* nameOut) -> LoginAccount* {
    const Tlv* t112 = r.find(0x112);
    std::string name = t112 ? std::string(t112->value.begin(), t112->value.end()) : "";
    if (nameOut) *nameOut = name;
    auto it = accounts_.find(name);
    if (it != accounts_.end()) return &it->second;
    for (auto& [k, acc] : accounts_) {
      if (acc.uin == r.uin && r.uin != 0) return &acc;
    }
    return nullptr;
  };
  switch (r.subCmd) {
    case 25: {
      LoginAccount* a = byName(nullptr);
      if (!a) return {5, {}};
      return {0, {replyBytes(0x183, u64Bytes(a->salt))}};
    }
    case 9: {
      const Tlv* t106 = r.find(0x106);
      if (!t106) return {6, {}};
      // By the head's account number, else by the name in 0x112.
      LoginAccount* a = nullptr;
      for (auto& [k, acc] : accounts_) {
        if (acc.uin == r.uin && r.uin != 0) a = &acc;
      }
      if (!a) a = byName(nullptr);
      if (!a) return {5, {}};
      if (a->silent) return {255, {}};
      // An SMS login (0x185 present) opens under the SMS2 of the checked code; a registered
      // account under its committed D; else under MD5(password digest ‖ salt).
      std::vector<Bytes> keys;
      if (r.find(0x185) && !a->sms2.empty()) keys.push_back(a->sms2);
      if (a->d) keys.push_back(*a->d);
      if (!a->pwdMd5.empty()) keys.push_back(keyD(a->pwdMd5, a->salt));
      std::optional<TgtgtBlock> block;
      for (const auto& k : keys) {
        if ((block = decodeTgtgt(t106->value, k))) break;
      }
      if (!block)
        return {1, a->failText
                       ? std::vector<Tlv>{reply0x146Long(2, 1, "Login failed", *a->failText, 0, "")}
                       : std::vector<Tlv>{}};
      *a1Key = block->a1Key;
      if (a->ecdhBackOnce && r.mode == 1) {
        a->ecdhBackOnce = false;
        return {180, {reply0x161({replyBytes(0x172, textBytes("ECDH-BACK-" + a->name))})}};
      }
      if (a->pictureFirst) {
        a->pictureFirst = false;
        ++serial_;
        Bytes challenge = textBytes("PIC-" + a->name + "-" + std::to_string(serial_));
        pendingPic_[challenge] = {a->name, block->a1Key};
        return {2,
                {reply0x105(textBytes("picsig"), textBytes("PNGDATA")),
                 replyBytes(0x104, challenge), reply0x504(textBytes("pic_reason"))}};
      }
      return {0, successTlvs(*a, block->a1Key)};
    }
    case 2:
    case 3: {
      const Tlv* t104 = r.find(0x104);
      if (!t104) return {6, {}};
      auto it = pendingPic_.find(t104->value);
      if (it == pendingPic_.end()) return {6, {}};
      auto acc = accounts_.find(it->second.first);
      if (acc == accounts_.end()) return {5, {}};
      if (r.subCmd == 3) {
        return {2,
                {reply0x105(textBytes("picsig"), textBytes("PNGDATA2")),
                 replyBytes(0x104, t104->value), reply0x504(textBytes("pic_reason"))}};
      }
      const Tlv* t2 = r.find(0x2);
      auto answer = t2 ? decodeReq0x2(t2->value) : std::nullopt;
      if (!answer || answer->code != acc->second.picCode) {
        return {2,
                {reply0x105(textBytes("picsig"), textBytes("PNGDATA3")),
                 replyBytes(0x104, t104->value), reply0x504(textBytes("pic_reason"))}};
      }
      *a1Key = it->second.second;
      Bytes key = it->second.second;
      pendingPic_.erase(it);
      return {0, successTlvs(acc->second, key)};
    }
    case 15: {
      const Tlv* t106 = r.find(0x106);
      if (!t106) return {6, {}};
      for (const auto& t : issued_) {
        if (t.tgtgt == t106->value) {
          auto acc = accounts_.find(t.name);
          if (acc == accounts_.end()) return {18, {}};
          *a1Key = t.tgtgtKey;
          Bytes key = t.tgtgtKey;
          return {0, successTlvs(acc->second, key)};
        }
      }
      return {16, {}};
    }
    case 17: {
      const Tlv* t112 = r.find(0x112);
      std::string phone = t112 ? std::string(t112->value.begin(), t112->value.end()) : "";
      for (auto& [k, acc] : accounts_) {
        if (acc.phone.empty() || acc.phone != phone) continue;
        if (acc.phoneRefused) return {216, {}};
        ++serial_;
        acc.smsCode = std::to_string(100000 + serial_ * 7919 % 900000);
        smsChallenge_ = textBytes("SMS-" + acc.name + "-" + std::to_string(serial_));
        smsAccount_ = acc.name;
        return {0,
                {reply0x126(1, textBytes("rand")), replyBytes(0x104, smsChallenge_),
                 reply0x113(acc.uin, 0, phone), replyBytes(0x183, u64Bytes(acc.salt)),
                 reply0x505(60, 300), replyBytes(0x181, textBytes("sms-msg"))}};
      }
      return {216, {}};
    }
    case 19: {
      auto acc = accounts_.find(smsAccount_);
      if (acc == accounts_.end()) return {6, {}};
      ++serial_;
      acc->second.smsCode = std::to_string(100000 + serial_ * 7919 % 900000);
      return {208, {reply0x505(60, 300)}};
    }
    case 18: {
      auto acc = accounts_.find(smsAccount_);
      if (acc == accounts_.end()) return {6, {}};
      const Tlv* t127 = r.find(0x127);
      const Tlv* t184 = r.find(0x184);
      auto code = t127 ? decodeReq0x127(t127->value) : std::nullopt;
      if (!code || !t184 || code->code != acc->second.smsCode) return {163, {}};
      acc->second.sms2 = t184->value;
      return {0, {reply0x113(acc->second.uin, 0, acc->second.phone)}};
    }
    default:
      return {6, {}};
  }
}

std::string LoginService::smsCodeOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(name);
  return it == accounts_.end() ? "" : it->second.smsCode;
}

void LoginService::setOnIssued(std::function<void(const IssuedTickets&)> callback) {
  std::lock_guard<std::mutex> lock(mu_);
  onIssued_ = std::move(callback);
}

LoginPeer::Result LoginService::handlePacket(const std::string& route, const Bytes& packet) {
  std::unique_lock<std::mutex> lock(mu_);
  const std::size_t issuedBefore = issued_.size();
  LoginPeer::Result result = answerPacketLocked(route, packet);
  std::vector<IssuedTickets> fresh(issued_.begin() + issuedBefore, issued_.end());
  auto callback = onIssued_;
  lock.unlock();
  if (callback) {
    for (const auto& t : fresh) callback(t);
  }
  return result;
}

LoginPeer::Result LoginService::answerPacketLocked(const std::string& route, const Bytes& packet) {
  std::string error;
  auto parsed = parse(packet, &error);
  LoginRequest r = parsed ? *parsed : LoginRequest{};
  r.route = route;
  r.error = error;
  requests_.push_back(r);
  if (!parsed) return {LoginPeer::Disposition::kDrop, {}};
  Fault fault = faultCount_ > 0 ? fault_ : Fault::kNone;
  if (faultCount_ > 0) --faultCount_;
  if (fault == Fault::kSilence) return {LoginPeer::Disposition::kDrop, {}};
  if (fault == Fault::kClose) return {LoginPeer::Disposition::kClose, {}};

  Bytes a1Key;
  Forced answer;
  std::optional<Forced> scripted;
  if (script_) scripted = script_(r);
  if (scripted) {
    answer = *scripted;
  } else {
    answer = answerLocked(r, &a1Key);
    if (answer.code == 255) return {LoginPeer::Disposition::kDrop, {}};
  }
  Bytes key = (underRandomKey_ || r.mode == 2) ? r.randomKey : r.bodyKey;
  Bytes reply = buildReply(r, answer.code, answer.tlvs, key);
  switch (fault) {
    case Fault::kBadStx:
      reply[0] = 0x05;
      break;
    case Fault::kNoEtx:
      reply.back() = 0x00;
      break;
    case Fault::kUndecryptable: {
      Bytes other(16, 0x5A);
      reply = buildReply(r, answer.code, answer.tlvs, other);
      break;
    }
    case Fault::kShortBody: {
      // A body of one byte: no reply code.
      Bytes cipher = platform::tea::encrypt(Bytes{0x00}, key.data());
      reply.resize(20);
      reply[1] = static_cast<std::uint8_t>((21 + cipher.size()) >> 8);
      reply[2] = static_cast<std::uint8_t>(21 + cipher.size());
      reply.insert(reply.end(), cipher.begin(), cipher.end());
      reply.push_back(0x03);
      break;
    }
    default:
      break;
  }
  return {LoginPeer::Disposition::kReply, reply};
}

LoginPeer::Result LoginService::handleSso(const std::string& command, const Bytes& body) {
  if (command != "tessel64.login" && command != "tessel64.login_test") {
    return {LoginPeer::Disposition::kClose, {}};
  }
  ValueParser in(body.data(), body.size());
  std::uint32_t len = 0;
  if (!in.u32(&len) || len != body.size()) return {LoginPeer::Disposition::kDrop, {}};
  LoginPeer::Result res = handlePacket(command, Bytes(body.begin() + 4, body.end()));
  if (res.disposition == LoginPeer::Disposition::kReply) {
    Bytes prefixed;
    putBigEndian(&prefixed, res.bytes.size() + 4, 4);
    prefixed.insert(prefixed.end(), res.bytes.begin(), res.bytes.end());
    res.bytes = std::move(prefixed);
  }
  return res;
}

void LoginService::mountOn(peer::sso::SsoCommandRouter& router) {
  for (const char* command : {"tessel64.login", "tessel64.login_test"}) {
    router.Register(command, [this, &router](const peer::sso::SsoRequestFrame& frame) {
      LoginPeer::Result r = handleSso(frame.command, Bytes(frame.body.begin(), frame.body.end()));
      peer::sso::SsoAnswer answer;
      if (r.disposition == LoginPeer::Disposition::kDrop) return answer;
      peer::sso::SsoScript script;
      if (r.disposition == LoginPeer::Disposition::kClose) {
        script.retCode = -1;
        script.body.clear();
      } else {
        script.body.assign(r.bytes.begin(), r.bytes.end());
      }
      answer.frames.push_back(router.Reply(frame, script));
      return answer;
    });
  }
}

}  // namespace peer::login
