#pragma once
// Sends one day's log files of the SDK family to the cloud for support cases.
//
// Course of one upload (every step after the first on the manager's serial queue; one result
// per request, delivered on the main loop):
//   request   ids above 0 (else 8101), the day's files in the cache folder (else 8102):
//             "kivrasdk_", "orlet_", "SorelSDK_", "OmbraSDK_" + yyyyMMdd + ".log", in that order
//   signature POST https://<log service>/log/appsign.php {"appid", "sdkappid"}; 200 with a JSON
//             object whose "retcode" is 0 and which names "bucket", "region" and "stromAppid"
//             (else 8104; a body that is no JSON object 8105)
//   archive   <private temporary folder>/<logkey>.zip holding each file under its own name
//             (8103 when it cannot be written)
//   upload    POST https://<region>.<file service domain>/files/v2/<appid>/<bucket>/<path>/
//             <logkey>.zip, Authorization = "sign", multipart body with a fixed boundary; 200
//             and "code" 0 (else 8106), "data"."source_url" kept
//   record    POST https://<log service>/log/report.php {"appid", "sdkappid", "data": {fileurl,
//             logkey, desc, userid, file_list}}; "retcode" 0 → 0, else 8107
// Reply fields that name a local file or a host are checked: "logkey", "bucket" and
// "stromAppid" must be [A-Za-z0-9._-]+ (not "." or ".."), "region" a DNS label, "path" such
// names joined by "/"; anything else ends the upload with 8104. A reply without "retcode" is
// 8104 (signature) or 8107 (record). An upload requested while another runs starts once the
// earlier one delivered its result. Each request has 5 seconds, counted on the manager's clock
// (`Config::clock`, real time by default): one unanswered by then is cancelled and fails its
// step as a failed request ("http failed, code 0"). `shutdown` answers every upload still
// waiting for its turn, and every later request, as one cancelled at its first step (8104,
// "cancelled at shutdown"); the running one ends by its own steps and time-outs.
//
// Threads: `uploadLog` from any thread; the chain on the manager's serial queue; results on
// the main loop. The state of the running upload is confined to the chain; the waiting
// requests are guarded by mu_.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class HttpClient;
class MainLoop;
class SerialQueue;
struct HttpResult;
}  // namespace platform

namespace kivra {

namespace logupload {
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kBadIds = 8101;
inline constexpr int32_t kNoFiles = 8102;
inline constexpr int32_t kZipFailed = 8103;
inline constexpr int32_t kSignFailed = 8104;
inline constexpr int32_t kNotJson = 8105;
inline constexpr int32_t kUploadFailed = 8106;
inline constexpr int32_t kRecordFailed = 8107;
inline constexpr const char* kBoundary = "----------------------------aa502a40917c";
}  // namespace logupload

struct KivraLogUploadResponse {
  int32_t retCode = 0;
  std::optional<std::string> errMsg;
  std::optional<std::string> logKey;
  std::optional<std::string> stromSign;
  std::optional<std::string> stromBucket;
  std::optional<std::string> stromPath;
  std::optional<std::string> stromRegion;
  std::optional<std::string> stromAppId;
  std::optional<std::string> stromUrl;
};

class KivraLogUploadManager {
 public:
  using UploadResult = std::function<void(int32_t code, const std::optional<std::string>& msg,
                                          const std::optional<std::string>& logKey)>;

  // Where the manager looks and sends. Empty values take the settings record's
  // (kivra.log_service_host, kivra.file_service_domain) and the process's defaults.
  struct Config {
    std::string logServiceHost;     // host[:port]
    std::string fileServiceDomain;  // domain[:port]; the region becomes its first label
    std::string logDir;             // the cache folder when empty
    platform::HttpClient* http = nullptr;
    platform::MainLoop* main = nullptr;
    // The wall clock of the day's date, and the monotonic clock of the requests' time-outs (that
    // one taken at the first upload, for good).
    platform::Clock* clock = nullptr;
    // Replies are read into memory up to this many bytes; a longer one fails its step.
    // 0: "kivra.log_upload_max_reply_bytes".
    std::uint64_t maxReplyBytes = 0;
  };

  static KivraLogUploadManager& getInstance();
  // Before the first upload (tests).
  void configureForTesting(const Config& config);

  void uploadLog(int32_t appId, int32_t sdkAppId, const std::optional<std::string>& userId,
                 int32_t logDayOffset, const std::optional<std::string>& logDesc,
                 UploadResult uploadResult);

  // The facade's end (any thread): see the course above. Each upload is answered once.
  void shutdown();

  // The four candidate files of the day `offset` days ago.
  std::vector<std::string> getLogPath(int32_t logDayOffset);

  // The multipart body of the upload (fixed boundary).
  static std::string multipartBody(const std::string& fileName, const std::string& content);

 private:
  struct Upload;
  KivraLogUploadManager();
  void start(std::shared_ptr<Upload> up);
  void getStromSign(std::shared_ptr<Upload> up);
  void uploadLogs(std::shared_ptr<Upload> up);
  void finishUpload(std::shared_ptr<Upload> up);
  // Answers an upload that never started, as cancelled at its first step.
  void cancel(std::shared_ptr<Upload> up);
  void logUploadResult(std::shared_ptr<Upload> up, int32_t code,
                       const std::optional<std::string>& msg);
  void post(std::shared_ptr<Upload> up, const std::string& url, const std::string& body,
            std::vector<std::pair<std::string, std::string>> headers,
            std::function<void(const platform::HttpResult&)> done);
  Config effectiveConfig();

  std::mutex mu_;
  // Made at the first upload on its clock (under mu_), then never replaced.
  std::unique_ptr<platform::SerialQueue> queue_;
  Config config_;                                // guarded by mu_
  bool busy_ = false;                            // guarded by mu_
  bool shutDown_ = false;                        // guarded by mu_
  std::deque<std::shared_ptr<Upload>> waiting_;  // guarded by mu_
};

// Writes a zip archive of the files, each stored under its own file name. False when the
// archive cannot be written or a file cannot be read; then no archive is left and `*error`
// (when given) says which file and why, e.g. "cannot write <zip>: No space left on device".
bool kivraZipFiles(const std::string& zipPath, const std::vector<std::string>& files,
                   std::string* error = nullptr);
// A zip archive of the folder's regular files (names relative to the folder).
bool kivraCreateZipFileAtPath(const std::string& zipPath, const std::string& directory);

}  // namespace kivra
