#pragma once
// The login peer: the server side of trans packets (command word 0x838), mounted as the SSO
// commands "tessel64.trans_emp" / "tessel64.trans_emp_test" (body and reply: u32 BE length + 4,
// then the packet) and on a raw TCP listener for the test host (the packet alone).
//
// It parses and checks the envelope, every head field, both body forms (KC key in clear, or key
// agreement on secp192k1 with the client's compressed point), the trans body, the ECDH-back
// block and the inner block or structure; a request that breaks any rule is recorded with its
// `error` and gets no reply. Replies: STX, total, 17-byte server head, body under the KC key or
// the shared key, ETX; SubCmd 1/2 data under the St key.
//
// Thread safety: any thread (one lock); scripts and the payload handler run on the caller's
// thread without the lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peer::sso {
class SsoCommandRouter;
}

namespace peer::login {

class LoginService;
using Bytes = std::vector<std::uint8_t>;

// Every request, as parsed.
struct TransRequest {
  std::string route;  // the SSO command, or "tcp"
  std::string error;  // empty when every check passed
  // Head.
  std::uint16_t total = 0, wVersion = 0, wCommand = 0, wSeq = 0;
  std::uint64_t uin = 0;
  std::uint8_t cExtVer = 0, cCmdVer = 0, cRetryTimes = 0;
  std::uint32_t clientType = 0, pubNo = 0, instanceId = 0;
  // Body form.
  bool ecdhForm = false;
  std::uint8_t encType = 0;  // ECDH form: 1 key agreement, 3 KC key
  Bytes kcKey, clientPub, shareKey;
  // Trans body.
  std::uint8_t tranType = 0;
  std::uint32_t appid = 0, role = 0;
  Bytes stSig;
  bool hasBackBlock = false;
  Bytes backSig;  // the 0x0172 value of the ECDH-back block
  // Inner block.
  bool structure = false;
  std::uint32_t svrTime = 0;
  std::uint32_t sdkVer = 0;  // structure only
  std::string account;       // structure only
  Bytes guid;                // structure only
  Bytes data;
};

// What the payload handler answers.
struct TransAnswer {
  std::uint8_t code = 0;
  std::uint8_t subCmd = 0;
  Bytes data;
};

class LoginPeer {
 public:
  enum class Script {
    kEcho,       // code 0, the request data back
    kCode0,      // code 0, the payload handler's answer (default: empty data)
    kCode180,    // code 180 with the TLV list of set180Tlvs
    kOtherCode,  // code 5
    kNoStx,
    kNoEtx,
    kShortHead,     // 10 bytes in all
    kTotalBelow21,  // total length field 20
    kReservedPastEnd,
    kUndecryptable,  // body under a key the client does not hold
    kDropFirst,      // no reply to the first request, then as kEcho
    kDropAll,
    kCloseLink,  // the request fails at once (SSO) / the connection closes (TCP)
  };
  enum class Disposition { kReply, kDrop, kClose };
  struct Result {
    Disposition disposition = Disposition::kDrop;
    Bytes bytes;  // the reply (with the SSO prefix on the SSO route)
  };
  using PayloadHandler = std::function<TransAnswer(const TransRequest&)>;

  LoginPeer();
  ~LoginPeer();

  void setScript(Script script);
  void setPayloadHandler(PayloadHandler handler);
  // The reply to a type-1 key-agreement request goes under the shared key instead of the KC key.
  void setReplyUnderShareKey(bool on);
  // Key of SubCmd 1/2 data and of St-encrypted inner blocks (default: 16 zero bytes).
  void setStKey(const Bytes& key);
  // TLVs of the 180 reply: (tag, value) in order.
  void set180Tlvs(std::vector<std::pair<std::uint16_t, Bytes>> tlvs);

  // Registers both trans commands on the SSO peer's router: a reply goes back as the command's
  // body, a drop answers nothing, a closed link answers SSO return code -1.
  void mountOn(peer::sso::SsoCommandRouter& router);

  // The SSO route: `body` is u32 BE length + 4, then the packet.
  Result handleSso(const std::string& command, const Bytes& body);
  // The packet alone (TCP route).
  Result handlePacket(const std::string& route, const Bytes& packet);

  std::vector<TransRequest> requests() const;

  // Listens for the test host on host:port (one thread; a connection per request stream).
  // Ticket-login packets (command word 0x837) on it go to the ticket-login service.
  bool listenTcp(const std::string& host, std::uint16_t port);
  // The port listenTcp bound (port 0 asks for an ephemeral one); 0 when not listening.
  std::uint16_t tcpPort() const;
  void stopTcp();

  // The peer's fixed public point (uncompressed) and a fresh client key pair against it: the
  // client's compressed point and the 16-byte shared key (MD5 of the shared X).
  static Bytes servicePoint();
  struct ClientKeys {
    Bytes compressedPub;
    Bytes shareKey;
  };
  static ClientKeys makeClientKeys();
  // The 16-byte share key of a client's compressed point under the service's key pair.
  static bool serviceShareKeyFor(const Bytes& clientPoint, Bytes* key);

  // The ticket-login service that "tessel64.login" and "tessel64.login_test" are handed to
  // through handleSso (null: those commands close). Must outlive the peer's use of it.
  void setLoginService(LoginService* service);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer::login
