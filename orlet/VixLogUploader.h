#pragma once
// Uploads a log file the service asked for (or the core handed over) to the cloud file service
// and reports the outcome with "open_logs.report".
//
// Upload: the file's tail (size limit MiB, 0 = 10) gzipped, posted over HTTPS (verification on,
// 30 s) as multipart/form-data with boundary "1234567890":
//   --1234567890 CRLF  Content-Disposition: form-data; name="op" CRLF CRLF  upload CRLF
//   --1234567890 CRLF  Content-Disposition: form-data; name="filecontent" CRLF CRLF  <gzip>
//   CRLF --1234567890-- CRLF
// to <url>/files/v1/<appid>/sdklog/orlet/<name>, with "Authorization" = Base64(HMAC-SHA1(key,
// text) ‖ text), text = "a=<appid>&k=<secret id>&e=<now+60>&t=<now>&r=0&f=&b=sdklog".
// Remote name: "<log id>.lz4", or "<tag>_<date>_<tiny id>.lz4" without a log id (the date the
// 8 characters before the path's last "."; fewer when the last "/" is closer); at most 124
// characters; bytes outside [A-Za-z0-9._-] and a leading "." become "_".
// Report codes: 0 uploaded, 100 "get file content failed", 101 "compress content failed",
// 102 "HTTP status %d" or the transport's text.
//
// Threads: `uploadLogFile` returns at once; the job runs on the queue "upload log file thread",
// the completion there too.

#include <cstdint>
#include <string>

#include "orlet/VixManager.h"

namespace orlet {

class VixLogUploader final : public VixLogUploadHandler {
 public:
  void uploadLogFile(const std::string& path, const std::string& tag, const std::string& logId,
                     uint32_t logSizeM) override;

  // Sends the report unless the log id is empty; no callbacks.
  static void replyLogReport(const std::string& logId, uint32_t code, const std::string& msg);

  static std::string remoteName(const std::string& path, const std::string& tag,
                                const std::string& logId, uint64_t tinyId);
  static std::string signature(const std::string& appId, const std::string& secretId,
                               const std::string& secretKey, int64_t now);
  static std::string multipartBody(const std::string& gz);
};

}  // namespace orlet
