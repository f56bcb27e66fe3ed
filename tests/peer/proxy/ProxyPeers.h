#pragma once
// Loopback proxies for tests of the audio/video stack's proxy sockets: an HTTP CONNECT proxy
// and a SOCKS5 proxy (RFC 1928 with RFC 1929 user/password) with a UDP relay. Each records what
// clients sent; faults make them misbehave the way broken proxies do.
//
// After a successful CONNECT (HTTP or SOCKS5) to 127.0.0.1 the proxy connects the target and
// splices the two connections; any other target is played by the proxy itself, which echoes
// every byte back (tests never reach outside the machine). The UDP relay likewise forwards
// datagrams for 127.0.0.1 targets and returns their answers; other targets it echoes.
//
// Thread safety: every method from any thread; connections run on the listener's threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peer::proxy {

class HttpConnectProxy {
 public:
  enum class Mode {
    kOk,                 // 200, then echo
    kAuthThenOk,         // 407 (connection closed) until a request carries `authorization`
    kForbidden,          // 403
    kOkWithTunnelBytes,  // 200 and the tunnel's first bytes ("EARLY") in the same segment
    kRawThenClose,       // the bytes given to setRawAnswer, then the connection closes
    kRawThenHold,        // the bytes given to setRawAnswer; open until the client closes
  };

  // `authorization`: the expected "Proxy-Authorization" value, e.g. "Basic dXNlcjpwYXNz".
  explicit HttpConnectProxy(Mode mode, std::string authorization = {});
  ~HttpConnectProxy();

  std::uint16_t port() const;
  size_t acceptedCount() const;
  // Every request head received (through its blank line), in arrival order.
  std::vector<std::string> heads() const;
  // The answer of the raw modes (any bytes, NUL included); set before the client connects.
  void setRawAnswer(std::string bytes);
  // kRawThenHold: more bytes on the held connection; false when none is held.
  bool sendMore(const std::string& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Socks5Proxy {
 public:
  enum class RelayFault { kNone, kNonZeroFragment, kTenBytes };
  struct Options {
    std::string user;  // non-empty: only method 02 with these credentials
    std::string password;
    bool wrongMethod = false;      // answers a method the client did not offer
    bool replyDomainType = false;  // request replies use address type 03
    bool shortReply = false;       // request replies are cut to 3 bytes, then the connection closes
    RelayFault relayFault = RelayFault::kNone;
    std::uint16_t bindPort = 4242;  // port in the first bind reply (address 127.0.0.1)
  };

  explicit Socks5Proxy(Options options);
  ~Socks5Proxy();

  std::uint16_t port() const;
  std::uint16_t relayPort() const;
  size_t acceptedCount() const;
  // Every message read from clients, whole (greeting, credentials, request), in arrival order.
  std::vector<std::string> messages() const;
  // Datagrams that reached the relay, header included.
  std::vector<std::string> datagrams() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer::proxy
