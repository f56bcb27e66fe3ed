#pragma once
// The SSO side of the loopback peers: the configuration server's server-list route on an
// HttpServer, and the byte builders the TCP SSO peer shares (the server-list package and the
// "Client.CorrectTime" answer).
//
// Server-list package (integers big-endian):
//   0x02 | u32 total length (both markers included) | u16 version | u16 command | u32 sequence |
//   MobRouteSSOList (protobuf) | 0x03
// MobRouteSSOList: 1 uint32 iTimeout; 2 repeated {1 string ip, 2 uint32 port} TCP list;
// 3 repeated {...} HTTP list. MobRouteSSOListReq: 1 uint32 cmd, 2 string uin, 3 string imsi,
// 4 uint32 network type, 5 uint32 app id, 6 string device id. The protobuf bytes are written and
// read by hand here, so a fault in the client's records shows up against an independent coder.
//
// Thread safety: the route's handler runs on the server's connection threads; its state is
// guarded by one lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace peer {
class HttpServer;
}

namespace peer::sso {

struct ListEntry {
  std::string ip;
  std::uint32_t port = 0;
};

struct ServerList {
  std::uint32_t iTimeout = 0;
  std::vector<ListEntry> tcp;
  std::vector<ListEntry> http;
};

// The protobuf MobRouteSSOList bytes.
std::string EncodeServerList(const ServerList& list);
// The whole package; `lengthDelta` is added to the length field (fault tests).
std::string BuildServerListPackage(const ServerList& list, std::uint16_t version = 1,
                                   std::uint16_t command = 0, std::uint32_t sequence = 0,
                                   int lengthDelta = 0);
// The 8-byte body of a "Client.CorrectTime" answer: 00 00 00 08, then the server time.
std::string CorrectTimeAnswer(std::uint32_t serverTimeSec);

struct ServerListRequest {
  std::uint32_t cmd = 0;
  std::string uin;
  std::string imsi;
  std::uint32_t netType = 0;
  std::uint32_t appId = 0;
  std::string imei;
  bool hasAllFields = false;
};
// False on malformed protobuf bytes.
bool ParseServerListRequest(const std::string& bytes, ServerListRequest* request);

enum class ServerListFault {
  kNone,
  kHttp500,         // status 500 with a text body
  kEmptyBody,       // status 200, no body
  kUndecipherable,  // status 200, bytes that do not decipher under the key
  kWrongLength,     // a package whose length field is one short, enciphered correctly
};

// POST `path`: the body is deciphered with `key` (padded 16-round TEA), must be a complete
// MobRouteSSOListReq with cmd 20 and uin "0", and is answered with the enciphered package of
// `list`. A request that fails these checks is answered 400 with an empty body and counted.
class ServerListRoute {
 public:
  ServerListRoute(HttpServer& server, const std::string& path, const std::uint8_t key[16],
                  ServerList list);

  void setFault(ServerListFault fault);
  void setList(ServerList list);
  std::vector<ServerListRequest> requests() const;
  int rejectedRequests() const;

 private:
  mutable std::mutex mu_;
  std::uint8_t key_[16];
  ServerList list_;
  ServerListFault fault_ = ServerListFault::kNone;
  std::vector<ServerListRequest> requests_;
  int rejected_ = 0;
};

}  // namespace peer::sso
