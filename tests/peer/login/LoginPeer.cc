#include "tests/peer/login/LoginPeer.h"

#include <arpa/inet.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Crypto.h"
#include "platform/Tea.h"
#include "tests/peer/login/LoginService.h"
#include "tests/peer/login/TlvPeerCodec.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::login {
namespace {

constexpr std::uint8_t kStx = 0x02, kEtx = 0x03;
constexpr std::uint16_t kCommand = 0x838;

int rng(void*, unsigned char* out, size_t n) {
  platform::crypto::randomBytes(out, n);
  return 0;
}

std::string keyFilePath() {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of('/'));
  std::string path = dir + "/../keys/login_ecdh_secp192k1.txt";
  if (std::ifstream(path).good()) return path;
  const char* src = std::getenv("LANTREL_TEST_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/peer/keys/login_ecdh_secp192k1.txt";
}

struct KeyPair {
  std::string privateHex, publicHex;
};

const KeyPair& serviceKeys() {
  static KeyPair keys = [] {
    KeyPair k;
    std::ifstream in(keyFilePath());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name, value;
      words >> name >> value;
      if (name == "private") k.privateHex = value;
      if (name == "public") k.publicHex = value;
    }
    return k;
  }();
  return keys;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// MD5 of the 24-byte X of d·Q.
bool sharedKey(mbedtls_ecp_group* grp, const mbedtls_mpi* d, const mbedtls_ecp_point* q,
               Bytes* key) {
  mbedtls_ecp_point r;
  mbedtls_ecp_point_init(&r);
  unsigned char x[24];
  bool ok = mbedtls_ecp_mul(grp, &r, d, q, rng, nullptr) == 0 &&
            mbedtls_mpi_write_binary(&r.X, x, sizeof x) == 0;
  mbedtls_ecp_point_free(&r);
  if (!ok) return false;
  auto digest = platform::crypto::md5(x, sizeof x);
  key->assign(digest.begin(), digest.end());
  return true;
}

// Mbed TLS 2.28 reads only uncompressed points: y² = x³ + 3 over p ≡ 3 (mod 4), so
// y = (x³ + 3)^((p + 1) / 4), with the parity the prefix gives.
bool decompress(mbedtls_ecp_group* grp, const Bytes& point, mbedtls_ecp_point* q) {
  if (point.size() != 25 || (point[0] != 0x02 && point[0] != 0x03)) return false;
  mbedtls_mpi x, y, t, e;
  mbedtls_mpi_init(&x);
  mbedtls_mpi_init(&y);
  mbedtls_mpi_init(&t);
  mbedtls_mpi_init(&e);
  bool ok = mbedtls_mpi_read_binary(&x, point.data() + 1, 24) == 0 &&
            mbedtls_mpi_mul_mpi(&t, &x, &x) == 0 && mbedtls_mpi_mod_mpi(&t, &t, &grp->P) == 0 &&
            mbedtls_mpi_mul_mpi(&t, &t, &x) == 0 && mbedtls_mpi_add_int(&t, &t, 3) == 0 &&
            mbedtls_mpi_mod_mpi(&t, &t, &grp->P) == 0 && mbedtls_mpi_add_int(&e, &grp->P, 1) == 0 &&
            mbedtls_mpi_shift_r(&e, 2) == 0 &&
            mbedtls_mpi_exp_mod(&y, &t, &e, &grp->P, nullptr) == 0;
  if (ok && mbedtls_mpi_get_bit(&y, 0) != static_cast<int>(point[0] & 1)) {
    ok = mbedtls_mpi_sub_mpi(&y, &grp->P, &y) == 0;
  }
  ok = ok && mbedtls_mpi_copy(&q->X, &x) == 0 && mbedtls_mpi_copy(&q->Y, &y) == 0 &&
       mbedtls_mpi_lset(&q->Z, 1) == 0 && mbedtls_ecp_check_pubkey(grp, q) == 0;
  mbedtls_mpi_free(&x);
  mbedtls_mpi_free(&y);
  mbedtls_mpi_free(&t);
  mbedtls_mpi_free(&e);
  return ok;
}

bool serviceShareKey(const Bytes& clientPoint, Bytes* key) {
  mbedtls_ecp_group grp;
  mbedtls_ecp_point q;
  mbedtls_mpi d;
  mbedtls_ecp_group_init(&grp);
  mbedtls_ecp_point_init(&q);
  mbedtls_mpi_init(&d);
  bool ok = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP192K1) == 0 &&
            mbedtls_mpi_read_string(&d, 16, serviceKeys().privateHex.c_str()) == 0 &&
            decompress(&grp, clientPoint, &q) && sharedKey(&grp, &d, &q, key);
  mbedtls_ecp_group_free(&grp);
  mbedtls_ecp_point_free(&q);
  mbedtls_mpi_free(&d);
  return ok;
}

bool decrypt(const Bytes& cipher, const Bytes& key, Bytes* plain) {
  return key.size() == 16 && platform::tea::decrypt(cipher, key.data(), plain);
}

}  // namespace

struct LoginPeer::Impl {
  mutable std::mutex mu;
  Script script = Script::kEcho;
  PayloadHandler handler;
  bool replyUnderShareKey = false;
  Bytes stKey = Bytes(16, 0);
  std::vector<std::pair<std::uint16_t, Bytes>> tlvs;
  std::vector<TransRequest> requests;
  std::size_t handled = 0;
  LoginService* loginService = nullptr;
  // TCP.
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::vector<std::thread> connThreads;
  std::vector<int> connFds;

  bool parse(const Bytes& packet, TransRequest* r);
  bool parseInner(const Bytes& inner, TransRequest* r);
  Result answer(const std::string& route, const Bytes& packet);
  void serve(int fd);
};

bool LoginPeer::Impl::parseInner(const Bytes& inner, TransRequest* r) {
  Bytes plain = inner;
  if (!r->stSig.empty() && !decrypt(inner, stKey, &plain)) {
    r->error = "inner block not under the St key";
    return false;
  }
  ValueParser in(plain.data(), plain.size());
  r->structure = r->stSig.empty() ? r->tranType == 3 : r->tranType == 2;
  if (!r->structure) {
    if (!in.u32(&r->svrTime)) return (r->error = "inner block short", false);
    in.raw(in.left(), &r->data);
    return true;
  }
  std::uint32_t len2 = 0, len3 = 0, v = 0;
  auto expect = [&](std::uint32_t want, const char* what) {
    if (!in.u32(&v) || v != want) {
      r->error = std::string("structure field ") + what;
      return false;
    }
    return true;
  };
  auto element = [&](Bytes* out, const char* what) {
    if (!in.u32(&v) || v < 4 || !in.raw(v - 4, out)) {
      r->error = std::string("structure element ") + what;
      return false;
    }
    return true;
  };
  if (!in.u32(&r->svrTime) || !in.u32(&len2) || !in.u32(&len3)) {
    return (r->error = "structure head short", false);
  }
  if (len2 != plain.size() - 4) return (r->error = "structure length #2", false);
  Bytes account, a2, guid;
  if (!expect(0, "#4") || !element(&account, "account")) return false;
  r->account.assign(account.begin(), account.end());
  if (!in.u32(&r->sdkVer)) return (r->error = "structure #6", false);
  if (!expect(r->appid, "appid #7") || !expect(0, "#8") || !expect(0, "#9") || !expect(0, "#10") ||
      !element(&a2, "A2") || !expect(8, "#12") || !expect(r->role, "role #13") ||
      !expect(16, "#14") || !expect(0, "#15") || !expect(0, "#16") || !expect(0, "#17")) {
    return false;
  }
  std::uint8_t one = 0;
  if (!in.u8(&one) || one != 1) return (r->error = "structure #18", false);
  if (!expect(0, "#19") || !element(&guid, "GUID")) return false;
  if (guid.size() != 16) return (r->error = "GUID size", false);
  if (len3 != static_cast<std::uint32_t>(in.at() - plain.data()) - 8) {
    return (r->error = "structure length #3", false);
  }
  r->guid = guid;
  if (r->stSig.empty() && (r->account != "0" || !a2.empty())) {
    return (r->error = "account or A2 without an St", false);
  }
  if (!element(&r->data, "data")) return false;
  if (in.left() != 0) return (r->error = "bytes after the structure", false);
  return true;
}

bool LoginPeer::Impl::parse(const Bytes& packet, TransRequest* r) {
  ValueParser in(packet.data(), packet.size());
  std::uint8_t stx = 0;
  if (!in.u8(&stx) || stx != kStx) return (r->error = "no STX", false);
  if (!in.u16(&r->total) || r->total != packet.size()) return (r->error = "total length", false);
  if (packet.back() != kEtx) return (r->error = "no ETX", false);
  if (!in.u16(&r->wVersion) || !in.u16(&r->wCommand) || !in.u16(&r->wSeq) || !in.u64(&r->uin) ||
      !in.u8(&r->cExtVer) || !in.u8(&r->cCmdVer) || !in.u8(&r->cRetryTimes) ||
      !in.u32(&r->clientType) || !in.u32(&r->pubNo) || !in.u32(&r->instanceId)) {
    return (r->error = "head short", false);
  }
  if (r->wVersion != 8001 || r->wCommand != kCommand || r->wSeq != 0 || r->cExtVer != 3 ||
      (r->cCmdVer != 0 && r->cCmdVer != 6) || r->cRetryTimes != 0 || r->clientType != 1 ||
      r->pubNo != 0 || r->instanceId != 0) {
    return (r->error = "head field", false);
  }
  r->ecdhForm = r->cCmdVer == 6;
  Bytes cipher;
  Bytes key;
  ValueParser body(in.at(), in.left() - 1);
  if (!r->ecdhForm) {
    if (!body.raw(16, &r->kcKey) || !body.raw(body.left(), &cipher)) {
      return (r->error = "KC body short", false);
    }
    key = r->kcKey;
  } else {
    std::uint8_t one = 0;
    std::uint16_t ver = 0, pubLen = 0;
    if (!body.u8(&one) || one != 1 || !body.u8(&r->encType) || !body.raw(16, &r->kcKey) ||
        !body.u16(&ver) || !body.u16(&pubLen) || !body.raw(pubLen, &r->clientPub)) {
      return (r->error = "ECDH body head", false);
    }
    if (r->encType == 1) {
      if (ver != 0x0102 || pubLen != 25) return (r->error = "ECDH type 1 fields", false);
      if (!serviceShareKey(r->clientPub, &r->shareKey)) return (r->error = "client point", false);
      key = r->shareKey;
    } else if (r->encType == 3) {
      if (ver != 0 || pubLen != 0) return (r->error = "ECDH type 3 fields", false);
      key = r->kcKey;
    } else {
      return (r->error = "ECDH type", false);
    }
    body.raw(body.left(), &cipher);
  }
  Bytes trans;
  if (!decrypt(cipher, key, &trans)) return (r->error = "trans body not under its key", false);
  ValueParser t(trans.data(), trans.size());
  std::uint16_t innerLen = 0, stLen = 0;
  std::uint8_t backLen = 0;
  if (!t.u8(&r->tranType) || !t.u16(&innerLen) || !t.u32(&r->appid) || !t.u32(&r->role) ||
      !t.u16(&stLen) || !t.raw(stLen, &r->stSig) || !t.u8(&backLen)) {
    return (r->error = "trans body short", false);
  }
  if (backLen != 0) {
    std::uint16_t count = 0, tag = 0, len = 0;
    if (!t.u16(&count) || count != 1 || !t.u16(&tag) || tag != 0x0172 || !t.u16(&len) ||
        backLen != len + 6 || !t.raw(len, &r->backSig)) {
      return (r->error = "ECDH-back block", false);
    }
    r->hasBackBlock = true;
  }
  if (t.left() != innerLen) return (r->error = "inner length", false);
  Bytes inner;
  t.raw(innerLen, &inner);
  r->shareKey = r->encType == 1 ? r->shareKey : Bytes();
  return parseInner(inner, r);
}

LoginPeer::Result LoginPeer::Impl::answer(const std::string& route, const Bytes& packet) {
  TransRequest r;
  r.route = route;
  bool ok = parse(packet, &r);
  Script s;
  PayloadHandler h;
  bool underShare;
  Bytes st;
  std::vector<std::pair<std::uint16_t, Bytes>> tlv;
  std::size_t index;
  {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(r);
    s = script;
    h = handler;
    underShare = replyUnderShareKey;
    st = stKey;
    tlv = tlvs;
    index = handled++;
  }
  if (!ok) return {Disposition::kDrop, {}};
  if (s == Script::kCloseLink) return {Disposition::kClose, {}};
  if (s == Script::kDropAll || (s == Script::kDropFirst && index == 0)) {
    return {Disposition::kDrop, {}};
  }
  TransAnswer a;
  switch (s) {
    case Script::kCode0:
      if (h) a = h(r);
      break;
    case Script::kCode180:
      a.code = 180;
      putBigEndian(&a.data, tlv.size(), 2);
      for (const auto& [tag, value] : tlv) {
        putBigEndian(&a.data, tag, 2);
        putBigEndian(&a.data, value.size(), 2);
        a.data.insert(a.data.end(), value.begin(), value.end());
      }
      break;
    case Script::kOtherCode:
      a.code = 5;
      a.data = r.data;
      break;
    default:
      a.data = r.data;  // echo and the faulty replies
      break;
  }
  Bytes data = a.data;
  if (a.subCmd == 1 || a.subCmd == 2) data = platform::tea::encrypt(a.data, st.data());
  Bytes plain;
  putBigEndian(&plain, a.code, 1);
  putBigEndian(&plain, a.subCmd, 1);
  putBigEndian(&plain, data.size(), 2);
  putBigEndian(&plain, s == Script::kReservedPastEnd ? 200 : 2, 1);
  if (s != Script::kReservedPastEnd) putBigEndian(&plain, 0xABCD, 2);
  plain.insert(plain.end(), data.begin(), data.end());
  Bytes key = (r.encType == 1 && underShare) ? r.shareKey : r.kcKey;
  if (s == Script::kUndecryptable) key = platform::crypto::randomBytes(16);
  Bytes cipher = platform::tea::encrypt(plain, key.data());
  Bytes reply;
  putBigEndian(&reply, s == Script::kNoStx ? 0x05 : kStx, 1);
  std::size_t total = 1 + 2 + 17 + cipher.size() + 1;
  putBigEndian(&reply, s == Script::kTotalBelow21 ? 20 : total, 2);
  putBigEndian(&reply, 8001, 2);
  putBigEndian(&reply, kCommand, 2);
  putBigEndian(&reply, 0, 2);
  putBigEndian(&reply, r.uin, 8);
  putBigEndian(&reply, 0, 2);
  putBigEndian(&reply, 0, 1);
  reply.insert(reply.end(), cipher.begin(), cipher.end());
  putBigEndian(&reply, s == Script::kNoEtx ? 0x04 : kEtx, 1);
  if (s == Script::kShortHead) reply.resize(10);
  return {Disposition::kReply, reply};
}

LoginPeer::LoginPeer() : impl_(std::make_unique<Impl>()) {}
LoginPeer::~LoginPeer() { stopTcp(); }

void LoginPeer::setScript(Script script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->script = script;
  impl_->handled = 0;
}
void LoginPeer::setPayloadHandler(PayloadHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}
void LoginPeer::setReplyUnderShareKey(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replyUnderShareKey = on;
}
void LoginPeer::setStKey(const Bytes& key) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stKey = key;
}
void LoginPeer::set180Tlvs(std::vector<std::pair<std::uint16_t, Bytes>> tlvs) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->tlvs = std::move(tlvs);
}
std::vector<TransRequest> LoginPeer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

bool LoginPeer::serviceShareKeyFor(const Bytes& clientPoint, Bytes* key) {
  return serviceShareKey(clientPoint, key);
}

void LoginPeer::setLoginService(LoginService* service) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->loginService = service;
}

LoginPeer::Result LoginPeer::handleSso(const std::string& command, const Bytes& body) {
  if (command == "tessel64.login" || command == "tessel64.login_test") {
    LoginService* service;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      service = impl_->loginService;
    }
    if (!service) return {Disposition::kClose, {}};
    return service->handleSso(command, body);
  }
  if (command != "tessel64.trans_emp" && command != "tessel64.trans_emp_test") {
    return {Disposition::kClose, {}};
  }
  ValueParser in(body.data(), body.size());
  std::uint32_t len = 0;
  if (!in.u32(&len) || len != body.size()) {
    TransRequest r;
    r.route = command;
    r.error = "SSO length prefix";
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.push_back(r);
    return {Disposition::kDrop, {}};
  }
  Result res = impl_->answer(command, Bytes(body.begin() + 4, body.end()));
  if (res.disposition == Disposition::kReply) {
    Bytes prefixed;
    putBigEndian(&prefixed, res.bytes.size() + 4, 4);
    prefixed.insert(prefixed.end(), res.bytes.begin(), res.bytes.end());
    res.bytes = std::move(prefixed);
  }
  return res;
}

void LoginPeer::mountOn(peer::sso::SsoCommandRouter& router) {
  for (const char* command : {"tessel64.trans_emp", "tessel64.trans_emp_test"}) {
    router.Register(command, [this, &router](const peer::sso::SsoRequestFrame& frame) {
      Result r = handleSso(frame.command, Bytes(frame.body.begin(), frame.body.end()));
      peer::sso::SsoAnswer answer;
      if (r.disposition == Disposition::kDrop) return answer;
      peer::sso::SsoScript script;
      if (r.disposition == Disposition::kClose) {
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

LoginPeer::Result LoginPeer::handlePacket(const std::string& route, const Bytes& packet) {
  return impl_->answer(route, packet);
}

void LoginPeer::Impl::serve(int fd) {
  for (;;) {
    Bytes packet(3);
    auto readAll = [&](std::uint8_t* p, std::size_t n) {
      while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
      }
      return true;
    };
    if (!readAll(packet.data(), 3)) break;
    std::size_t total = static_cast<std::size_t>(packet[1]) << 8 | packet[2];
    if (packet[0] != kStx || total < 4) break;
    packet.resize(total);
    if (!readAll(packet.data() + 3, total - 3)) break;
    // Ticket-login packets (command word 0x837 at offset 5) go to the ticket-login service.
    LoginService* service = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      service = loginService;
    }
    Result res = service && total > 6 && packet[5] == 0x08 && packet[6] == 0x37
                     ? service->handlePacket("tcp", packet)
                     : answer("tcp", packet);
    if (res.disposition == Disposition::kClose) break;
    if (res.disposition == Disposition::kReply) {
      ::send(fd, res.bytes.data(), res.bytes.size(), MSG_NOSIGNAL);
    }
  }
  ::shutdown(fd, SHUT_RDWR);
}

std::uint16_t LoginPeer::tcpPort() const {
  if (impl_->listenFd < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool LoginPeer::listenTcp(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  impl_->listenFd = fd;
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      int c = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (impl_->stopping) return;
        continue;
      }
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->connFds.push_back(c);
      impl_->connThreads.emplace_back([this, c] { impl_->serve(c); });
    }
  });
  return true;
}

void LoginPeer::stopTcp() {
  if (impl_->listenFd < 0) return;
  impl_->stopping = true;
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  impl_->acceptThread.join();
  ::close(impl_->listenFd);
  impl_->listenFd = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int c : impl_->connFds) ::shutdown(c, SHUT_RDWR);
    threads.swap(impl_->connThreads);
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (int c : impl_->connFds) ::close(c);
  impl_->connFds.clear();
}

Bytes LoginPeer::servicePoint() { return fromHex(serviceKeys().publicHex); }

LoginPeer::ClientKeys LoginPeer::makeClientKeys() {
  ClientKeys keys;
  mbedtls_ecp_group grp;
  mbedtls_ecp_point q, service;
  mbedtls_mpi d;
  mbedtls_ecp_group_init(&grp);
  mbedtls_ecp_point_init(&q);
  mbedtls_ecp_point_init(&service);
  mbedtls_mpi_init(&d);
  Bytes point = servicePoint();
  unsigned char pub[25];
  size_t pubLen = 0;
  bool ok = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP192K1) == 0 &&
            mbedtls_ecp_gen_keypair(&grp, &d, &q, rng, nullptr) == 0 &&
            mbedtls_ecp_point_write_binary(&grp, &q, MBEDTLS_ECP_PF_COMPRESSED, &pubLen, pub,
                                           sizeof pub) == 0 &&
            mbedtls_ecp_point_read_binary(&grp, &service, point.data(), point.size()) == 0 &&
            sharedKey(&grp, &d, &service, &keys.shareKey);
  if (ok) keys.compressedPub.assign(pub, pub + pubLen);
  mbedtls_ecp_group_free(&grp);
  mbedtls_ecp_point_free(&q);
  mbedtls_ecp_point_free(&service);
  mbedtls_mpi_free(&d);
  return keys;
}

}  // namespace peer::login
