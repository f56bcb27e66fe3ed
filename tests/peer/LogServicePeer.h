#pragma once
// The facade's log service and the cloud file service behind its uploads, on one
// `peer::HttpServer` (use one over TLS; the certificate names "*.lantrel.test"):
//   POST /log/appsign.php   the upload signature: a scripted status and JSON body (by default
//                           retcode 0 with logkey, sign, bucket, path, region, stromAppid)
//   POST /log/report.php    the upload record: scripted (by default {"retcode": 0})
//   POST /files/v2/{appid}/{bucket}/{path}/{file}   (the server's fallback) the archive:
//                           checked for the Host "<region>.lantrel.test", the Authorization
//                           of the signature, the boundary and the pieces; answered with
//                           {"code": 0, "data": {"source_url": …}} or the scripted reply
// Every request is recorded by the server (`server().requests()`); uploads also here.
//
// Thread safety: every method from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/HttpServer.h"

namespace peer {

class LogServicePeer {
 public:
  static constexpr const char* kLogKey = "20261214_alice_0001";
  static constexpr const char* kSign = "peer-upload-sign";
  static constexpr const char* kBucket = "sdklog";
  static constexpr const char* kPath = "kivra/2026";
  static constexpr const char* kRegion = "ap-test";
  static constexpr const char* kStromAppId = "10000001";
  static constexpr const char* kSourceUrl = "https://ap-test.lantrel.test/files/kivra.zip";

  struct Scripted {
    int status = 200;
    std::string body;
  };
  struct Upload {
    std::string path;
    std::string host;
    std::string authorization;
    std::string contentType;
    std::string op;           // the "op" piece
    std::string fileName;     // of the "filecontent" piece
    std::string content;      // the archive
    bool piecesOk = false;    // boundary lines, dispositions and the closing line as expected
  };

  explicit LogServicePeer(HttpServer& server);

  static std::string DefaultSignReply();
  void SetSignReply(const Scripted& reply);
  void SetRecordReply(const Scripted& reply);
  // nullopt: the default answer.
  void SetFileReply(const std::optional<Scripted>& reply);
  std::vector<Upload> uploads() const;

  static bool ParseUpload(const HttpRequestRecord& r, Upload* out);

 private:
  // Shared with the server's routes: the server may outlive this object and still be answering
  // a request when it goes.
  struct State {
    std::mutex mu;
    Scripted sign;                 // guarded by mu
    Scripted record;               // guarded by mu
    std::optional<Scripted> file;  // guarded by mu
    std::vector<Upload> uploads;   // guarded by mu
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace peer
