#pragma once
// The cloud file service's log upload on a `peer::HttpServer` (use one over TLS): POST
// "/files/v1/{appid}/sdklog/orlet/{name}" (mounted as the server's fallback), checked against
// the peer's test account:
//   - Content-Type "multipart/form-data; boundary=1234567890" and the body's pieces
//     (--1234567890, name="op" → "upload", name="filecontent" → the file, --1234567890--);
//   - Authorization = Base64(HMAC-SHA1(secret key, text) ‖ text), text =
//     "a=<appid>&k=<secret id>&e=<t+60>&t=<t>&r=0&f=&b=sdklog".
// Each upload is recorded with the verdict of every check. Replies: the switched status
// (200 by default) with the switched body (empty by default); the server's own fault switches give delays and closed connections.
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/HttpServer.h"

namespace peer {

class FileServicePeer {
 public:
  static constexpr const char* kAppId = "10000001";
  static constexpr const char* kSecretId = "LANTRELPEERSECRETID00000000000000000";
  static constexpr const char* kSecretKey = "LantrelPeerSecretKey000000000000";

  struct Upload {
    std::string appId;
    std::string name;
    std::string content;  // the "filecontent" piece
    bool pathOk = false;
    bool multipartOk = false;
    bool signatureOk = false;
    std::int64_t signedAt = 0;  // "t"
    std::int64_t expiry = 0;    // "e"
  };

  explicit FileServicePeer(HttpServer& server);
  void SetStatus(int status);
  // The reply's body ("" by default).
  void SetReplyBody(std::string body);
  std::vector<Upload> uploads() const;

 private:
  HttpReply OnRequest(const HttpRequestRecord& r);

  mutable std::mutex mu_;
  int status_ = 200;             // guarded by mu_
  std::string replyBody_;        // guarded by mu_
  std::vector<Upload> uploads_;  // guarded by mu_
};

}  // namespace peer
