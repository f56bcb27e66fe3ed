/*
 * Zips one day's log files and uploads them in three chained HTTP requests: one fetches a
 * signature and the storage location, one sends the archive, one reports the stored file. An
 * Upload object carries the inputs, the configuration and the growing response from step to step.
 * One upload runs at a time and later ones wait in order; logUploadResult ends the running one,
 * calls its block on the main loop and starts the next. The mutex guards the waiting list, the
 * busy and shutdown marks and the test configuration, and is released before blocks run.
 */
#include "kivra/KivraLogUploadManager.h"

#include <dirent.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "kivra/KivraLogManager.h"
#include "kivra/KivraResult.h"
#include "kivra/KivraSettings.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/Utf8.h"
#include "platform/Value.h"

namespace kivra {

namespace {

// Applied by post through a delayed task on the queue, separately for each of the three requests.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr const char* kTextCancelledAtShutdown = "cancelled at shutdown";

// With no slash allowed and "." and ".." refused, an accepted name stays a single path component:
// "key-1" passes, "a/b" does not.
bool luNameOk(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Follows the host name label rules: 1 to 63 letters, digits or hyphens, with no hyphen at either
// end. The empty test must come first, since front() and back() need a character. The dot is
// refused, so the value cannot add further labels to the host.
bool luLabelOk(const std::string& s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Checks each component between slashes with luNameOk. An empty component fails, so "a/b" passes
// while "/a", "a//b" and "a/" are refused.
bool luPathOk(const std::string& s) {
  if (s.empty()) return false;
  size_t at = 0;
  while (true) {
    const size_t slash = s.find('/', at);
    if (!luNameOk(s.substr(at, slash == std::string::npos ? std::string::npos : slash - at)))
      return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// Gives the text as a quoted JSON string. The loop variable is unsigned so that bytes from 0x80 up
// do not look like control characters; they pass through unchanged, which keeps UTF-8 intact.
std::string luJsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += "\\/";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string luLastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> luString(const platform::ValueMap& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->second.asString()) return std::nullopt;
  return *it->second.asString();
}

// An integer is taken as it is; a floating value loses its fraction, so 3.0 reads as 3. A missing
// key and a value of another kind both give nothing.
std::optional<int64_t> luNumber(const platform::ValueMap& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  if (auto i = it->second.asInt()) return *i;
  if (auto d = it->second.asDouble()) return static_cast<int64_t>(*d);
  return std::nullopt;
}

// The reply body as a JSON object; nullopt when it is not one.
std::optional<platform::ValueMap> luObject(const std::string& body) {
  platform::Value v;
  if (!platform::Value::fromPlainJson(body, &v) || !v.asMap()) return std::nullopt;
  return *v.asMap();
}

bool luReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file inserts no characters, which only sets the fail bit of the string stream; the
  // result is then empty text and still a success.
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// What failed in writing an archive: the step, its file and the cause. `sysError` is the errno
// the step left (cleared before it), the system's text when set; minizip's own code otherwise.
std::string luZipFailure(const char* step, const std::string& path, int sysError, int zipCode) {
  std::string cause =
      sysError != 0 ? std::strerror(sysError) : "zip error " + std::to_string(zipCode);
  return std::string(step) + " " + path + ": " + cause;
}

// One minizip call; false with `*error` set when it fails. Errors of the file system (a full
// disk, a missing folder) reach the caller with their own text.
template <typename Call>
bool luZipStep(Call&& call, const char* step, const std::string& path, std::string* error) {
  // Cleared so that a leftover value from earlier work is not reported as the cause of this step's
  // failure.
  errno = 0;
  const int code = call();
  if (code == ZIP_OK) return true;
  *error = luZipFailure(step, path, code == ZIP_ERRNO ? errno : 0, code);
  return false;
}

constexpr uLong kLuZipUtf8Flag = 1u << 11;
// "Made by" Unix, format version 2.0: readers then take the mark below and the entry's mode
// (a regular file, rw-r--r--) from the upper half of the external attributes.
constexpr uLong kLuZipMadeByUnix = (3u << 8) | 20u;
constexpr uLong kLuZipRegularFileMode = 0100644u;

// Adds one entry from memory: opens it, writes the bytes and closes it. On failure the caller
// still has to close the archive itself.
bool luAddToZip(zipFile zf, const std::string& zipPath, const std::string& name,
                const std::string& data, std::string* error) {
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Zip entries store local time without a zone, hence the local conversion.
  localtime_r(&now, &tm);
  info.tmz_date.tm_sec = tm.tm_sec;
  info.tmz_date.tm_min = tm.tm_min;
  info.tmz_date.tm_hour = tm.tm_hour;
  info.tmz_date.tm_mday = tm.tm_mday;
  info.tmz_date.tm_mon = tm.tm_mon;
  // tm counts years from 1900 while minizip wants the full year, so 124 becomes 2024. The month
  // counts from 0 in both and needs no change.
  info.tmz_date.tm_year = tm.tm_year + 1900;
  info.external_fa = kLuZipRegularFileMode << 16;
  // A name beyond ASCII is marked as UTF-8 (general-purpose bit 11): without the mark readers
  // take it for their legacy code page. A name that is not UTF-8 stays unmarked, as it is.
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  const uLong flags = !ascii && platform::isValidUtf8(name) ? kLuZipUtf8Flag : 0;
  // The negative window size selects raw deflate data without a zlib header, which is the form zip
  // entries hold.
  if (!luZipStep(
          [&] {
            return zipOpenNewFileInZip4(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                        DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                        kLuZipMadeByUnix, flags);
          },
          "cannot write", zipPath, error))
    return false;
  const bool written = luZipStep(
      [&] { return zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())); },
      "cannot write", zipPath, error);
  std::string closeError;
  // The entry is closed even after a failed write. The close error goes to a separate string, so
  // it is reported only when the write itself succeeded and the first cause is not overwritten.
  const bool closed =
      luZipStep([&] { return zipCloseFileInZip(zf); }, "cannot write", zipPath, &closeError);
  if (written && !closed) *error = closeError;
  return written && closed;
}

// Writes the archive from pairs of entry name and source path, stopping at the first failure. On
// false, `*error` holds the first cause and the partial archive has been removed.
bool luZip(const std::string& zipPath,
           const std::vector<std::pair<std::string, std::string>>& entries, std::string* error) {
  errno = 0;
  zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) {
    *error = luZipFailure("cannot create", zipPath, errno, ZIP_ERRNO);
    return false;
  }
  bool ok = true;
  for (const auto& [name, path] : entries) {
    std::string data;
    errno = 0;
    // The source is read completely before its entry is opened, so an unreadable file never leaves
    // a half-written entry behind.
    if (!luReadFile(path, &data)) {
      *error = luZipFailure("cannot read", path, errno, ZIP_ERRNO);
      ok = false;
      break;
    }
    if (!luAddToZip(zf, zipPath, name, data, error)) {
      ok = false;
      break;
    }
  }
  // Closing writes the archive's directory and flushes: a full disk often shows only here.
  std::string closeError;
  // zipClose runs after a failure as well, because it also releases the handle. Its error counts
  // only if nothing failed before it.
  if (!luZipStep([&] { return zipClose(zf, nullptr); }, "cannot write", zipPath, &closeError) &&
      ok) {
    *error = closeError;
    ok = false;
  }
  if (!ok) std::remove(zipPath.c_str());
  return ok;
}

}  // namespace

bool kivraZipFiles(const std::string& zipPath, const std::vector<std::string>& files,
                   std::string* error) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Entries carry only the last path component, so the folder layout does not show in the archive:
  // "/x/y/a.log" is stored as "a.log".
  for (const std::string& f : files) entries.emplace_back(luLastComponent(f), f);
  std::string ignored;
  return luZip(zipPath, entries, error ? error : &ignored);
}

// Packs the regular files directly inside the directory and does not descend into subfolders. The
// list is complete before the archive is created, so a new archive placed in the same directory
// does not pack itself.
bool kivraCreateZipFileAtPath(const std::string& zipPath, const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = platform::Paths::join(directory, name);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is packed with the target's
    // contents.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) entries.emplace_back(name, path);
  }
  closedir(dir);
  std::string ignored;
  return luZip(zipPath, entries, &ignored);
}

// The state of one upload. It is shared by the callbacks of the request chain, which keep it alive
// until the result has been delivered.
struct KivraLogUploadManager::Upload {
  int32_t appId = 0;
  int32_t sdkAppId = 0;
  std::string userId;
  std::string logDesc;
  int32_t dayOffset = 0;
  UploadResult block;
  // Filled step by step from the replies; the log key in it is handed to the block even when a
  // later step fails.
  KivraLogUploadResponse response;
  std::vector<std::string> logFiles;
  // Holds only paths that existed as regular files when the upload started.
  std::string zipPath;
  // Empty until the temporary directory exists, which tells logUploadResult whether there is
  // anything to remove.
  std::string zipDir;
  // Taken once in uploadLog, so hosts, clock and clients stay the same through the three requests.
  Config config;
  // Set by the first result or cancellation; later ones return at once, so the block runs at most
  // once.
  bool delivered = false;
};

KivraLogUploadManager& KivraLogUploadManager::getInstance() {
  // Never deleted, so callbacks that captured `this` stay valid to the end of the process.
  static KivraLogUploadManager* m = new KivraLogUploadManager();
  return *m;
}

KivraLogUploadManager::KivraLogUploadManager() = default;

void KivraLogUploadManager::configureForTesting(const Config& config) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = config;
}

// Copies the configured values under the lock, then fills the unset ones from settings and
// process-wide objects outside it. Values set by configureForTesting win over the defaults.
KivraLogUploadManager::Config KivraLogUploadManager::effectiveConfig() {
  Config c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    c = config_;
  }
  // The settings are registered before they are read below.
  RegisterKivraSettings();
  if (c.logServiceHost.empty())
    c.logServiceHost = platform::Settings::getString(kLogServiceHostSetting);
  if (c.fileServiceDomain.empty())
    c.fileServiceDomain = platform::Settings::getString(kFileServiceDomainSetting);
  if (c.logDir.empty()) c.logDir = platform::Paths::cacheDir();
  if (!c.http) c.http = &platform::HttpClient::shared();
  if (!c.main) c.main = &platform::MainLoop::instance();
  if (!c.clock) c.clock = &platform::Clock::real();
  if (c.maxReplyBytes == 0) {
    const std::int64_t bound = platform::Settings::getInt(kLogUploadMaxReplyBytesSetting);
    // A negative setting becomes 0 here; a bare cast would wrap it to a huge unsigned bound.
    c.maxReplyBytes = bound > 0 ? static_cast<std::uint64_t>(bound) : 0;
  }
  return c;
}

// Builds the four candidate paths for one local calendar day; whether the files exist is left to
// start.
std::vector<std::string> KivraLogUploadManager::getLogPath(int32_t logDayOffset) {
  const Config c = effectiveConfig();
  const std::time_t t =
      static_cast<std::time_t>(c.clock->wallMs() / 1000 - int64_t{logDayOffset} * 86400);
  std::tm tm{};
  localtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof(day), "%Y%m%d", &tm);
  std::vector<std::string> out;
  for (const char* prefix : {"kivrasdk_", "orlet_", "SorelSDK_", "OmbraSDK_"})
    out.push_back(c.logDir + "/" + prefix + day + ".log");
  return out;
}

// Takes the inputs and either starts the upload at once, puts it behind the running one, or
// cancels it after shutdown. The decision is made under the lock; the work follows after its
// release.
void KivraLogUploadManager::uploadLog(int32_t appId, int32_t sdkAppId,
                                      const std::optional<std::string>& userId,
                                      int32_t logDayOffset,
                                      const std::optional<std::string>& logDesc,
                                      UploadResult uploadResult) {
  auto up = std::make_shared<Upload>();
  up->appId = appId;
  up->sdkAppId = sdkAppId;
  up->userId = userId.value_or("");
  up->logDesc = logDesc.value_or("");
  up->dayOffset = logDayOffset;
  up->block = std::move(uploadResult);
  up->config = effectiveConfig();
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refused = shutDown_;
    if (!refused) {
      // Created by the first accepted upload and kept for later ones, so the queue runs on that
      // first upload's clock.
      if (!queue_) {
        queue_ =
            std::make_unique<platform::SerialQueue>("upload log file thread", up->config.clock);
        platform::SerialQueue* q = queue_.get();
        // The process's end: uploads waiting are answered as cancelled; the queue runs the
        // running one's queued steps and is joined (its later answers run where they arrive).
        if (!platform::ProcessEnd::process().add(platform::EndStage::kFacade, "facade log upload",
                                                 [this, q] {
                                                   shutdown();
                                                   return q->shutdown();
                                                 })) {
          // Registration was refused, so the manager counts as shut down from here on; the second
          // read of the mark below turns this upload into a cancelled one.
          shutDown_ = true;
          q->shutdown();
        }
      }
    }
    refused = shutDown_;
    if (!refused) {
      // busy_ stays set from the first start until the waiting list runs empty, so two uploads
      // never overlap.
      if (busy_) {
        waiting_.push_back(up);
        return;
      }
      busy_ = true;
    }
  }
  // Outside the lock, because on the main loop's thread the block runs right here and may call
  // uploadLog again, which takes the same mutex.
  if (refused) return cancel(up);
  start(up);
}

// Refuses new uploads and cancels the waiting ones. The running upload is not touched here. A
// second call finds the list empty and does nothing more.
void KivraLogUploadManager::shutdown() {
  std::deque<std::shared_ptr<Upload>> waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutDown_ = true;
    // Swapped out so that the blocks run without the lock held.
    waiting.swap(waiting_);
  }
  for (const std::shared_ptr<Upload>& up : waiting) cancel(up);
}

// Serves uploads that never started: there is no archive to remove and no log key to report. It
// leaves busy_ alone, since that mark belongs to the running upload.
void KivraLogUploadManager::cancel(std::shared_ptr<Upload> up) {
  if (up->delivered) return;
  up->delivered = true;
  platform::MainLoop* main = up->config.main;
  auto deliver = [up] {
    if (up->block) up->block(logupload::kSignFailed, kTextCancelledAtShutdown, std::nullopt);
  };
  if (main->isMainThread()) {
    deliver();
  } else {
    main->post(std::move(deliver));
  }
}

// Runs the checks that need no network first: both ids must be positive, then at least one of the
// day's files must exist. A failure here goes through logUploadResult, so the next waiting upload
// still gets its turn.
void KivraLogUploadManager::start(std::shared_ptr<Upload> up) {
  if (up->appId <= 0 || up->sdkAppId <= 0) return logUploadResult(up, logupload::kBadIds, {});
  for (const std::string& p : getLogPath(up->dayOffset)) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) up->logFiles.push_back(p);
  }
  if (up->logFiles.empty()) return logUploadResult(up, logupload::kNoFiles, {});
  getStromSign(up);
}

// Sends one request and arranges for `done` to run on the queue. The time-out is a delayed task on
// the same queue that cancels the request if no answer has been noted by then.
void KivraLogUploadManager::post(std::shared_ptr<Upload> up, const std::string& url,
                                 const std::string& body,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 std::function<void(const platform::HttpResult&)> done) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = body;
  req.headers = std::move(headers);
  // No time-out of the transport's own: the request's time-out runs on the manager's clock, and
  // cancelling the request answers it as failed.
  req.timeout = std::chrono::milliseconds(0);
  req.maxBodyBytes = up->config.maxReplyBytes;
  // Read without the lock: uploadLog sets the queue before the first start and does not replace
  // it.
  platform::SerialQueue* q = queue_.get();
  platform::HttpClient* http = up->config.http;
  // Shared because the answer and the delayed task each outlive this call. Both look at it from
  // the queue, so it needs no atomic.
  auto answered = std::make_shared<bool>(false);  // read and written on the queue only
  const platform::HttpClient::RequestId id = http->send(
      std::move(req),
      [q](std::function<void()> f) {
        if (!q->post(f)) f();  // the queue ended with the process: answered here
      },
      [answered, done = std::move(done)](platform::HttpResult r) {
        *answered = true;
        done(r);
      });
  q->postDelayed(kRequestTimeout, [http, id, answered] {
    if (!*answered) http->cancel(id);
  });
}

// First request: sends the two ids and takes back the log key, the signature and the place to
// store the archive.
void KivraLogUploadManager::getStromSign(std::shared_ptr<Upload> up) {
  const std::string body = "{\n  \"appid\" : " + std::to_string(up->appId) +
                           ",\n  \"sdkappid\" : " + std::to_string(up->sdkAppId) + "\n}";
  post(up, "https://" + up->config.logServiceHost + "/log/appsign.php", body, {},
       [this, up](const platform::HttpResult& r) {
         if (r.error != platform::HttpError::kNone || r.response.status != 200 ||
             r.response.body.empty()) {
           // A transport error is reported as code 0, a completed exchange with its HTTP status,
           // so a 404 reads "http failed, code 404".
           const long status = r.error == platform::HttpError::kNone ? r.response.status : 0;
           return logUploadResult(up, logupload::kSignFailed,
                                  "http failed, code " + std::to_string(status));
         }
         auto obj = luObject(r.response.body);
         if (!obj) return logUploadResult(up, logupload::kNotJson, "sig dic parse failed, code 0");
         KivraLogUploadResponse& resp = up->response;
         const auto retcode = luNumber(*obj, "retcode");
         // Stored at once but judged further down, after the other fields are read, so the
         // server's own error text can go along with the failure.
         if (retcode) resp.retCode = static_cast<int32_t>(*retcode);
         if (auto v = luString(*obj, "errmsg")) resp.errMsg = v;
         if (auto v = luString(*obj, "logkey")) resp.logKey = v;
         if (auto v = luString(*obj, "sign")) resp.stromSign = v;
         if (auto v = luString(*obj, "bucket")) resp.stromBucket = v;
         if (auto v = luString(*obj, "path")) resp.stromPath = v;
         if (auto v = luString(*obj, "region")) resp.stromRegion = v;
         if (auto v = luString(*obj, "stromAppid")) resp.stromAppId = v;
         // A missing code counts as failure just as a non-zero one does, but the server's message
         // is passed on only when a code came with it.
         if (!retcode || resp.retCode != 0 || !resp.stromBucket || !resp.stromRegion ||
             !resp.stromAppId)
           return logUploadResult(up, logupload::kSignFailed, retcode ? resp.errMsg : std::nullopt);
         // These name a local file and the host the authorisation goes to.
         if (!resp.logKey || !luNameOk(*resp.logKey) || !luNameOk(*resp.stromBucket) ||
             !luNameOk(*resp.stromAppId) || !luLabelOk(*resp.stromRegion) ||
             !luPathOk(resp.stromPath.value_or("")))
           return logUploadResult(up, logupload::kSignFailed, {});
         // From here the log key, bucket, application id, region and path are known to be present
         // and well formed; uploadLogs dereferences them without asking again.
         uploadLogs(up);
       });
}

// Frames two form parts, the field "op" with the value "upload" and the file itself. A part starts
// with "--" and the boundary, a blank line separates its headers from its content, and the last
// delimiter carries a further "--".
std::string KivraLogUploadManager::multipartBody(const std::string& fileName,
                                                 const std::string& content) {
  const std::string b = logupload::kBoundary;
  std::string body;
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"op\"\r\n\r\n";
  body += "upload\r\n";
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"filecontent\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += content + "\r\n";
  body += "--" + b + "--\r\n";
  return body;
}

// Second request: packs the files into a private temporary directory and posts the archive. It is
// called from a reply handler, so while the queue runs the compression happens there and not on
// the main loop.
void KivraLogUploadManager::uploadLogs(std::shared_ptr<Upload> up) {
  const std::string tmpl = platform::Paths::join(
      std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp", "kivra-log-XXXXXX");
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in a
  // null byte.
  std::vector<char> dir(tmpl.begin(), tmpl.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) return logUploadResult(up, logupload::kZipFailed, {});
  // Recorded as soon as the directory exists, and the archive path before anything is written, so
  // a failure further down still gets both cleaned up by logUploadResult.
  up->zipDir = dir.data();
  const std::string fileName = *up->response.logKey + ".zip";
  up->zipPath = up->zipDir + "/" + fileName;
  std::string zipError;
  if (!kivraZipFiles(up->zipPath, up->logFiles, &zipError)) {
    KivraLogManager::shareInstance().printLog(
        kTagKey, kLogError, "KivraLogUploadManager->uploadLogs:", "zip failed", zipError);
    return logUploadResult(up, logupload::kZipFailed, {});
  }
  std::string archive;
  if (!luReadFile(up->zipPath, &archive)) return logUploadResult(up, logupload::kZipFailed, {});
  const KivraLogUploadResponse& resp = up->response;
  // The region becomes the first label of the host; the application id, bucket, path and file name
  // follow as path components.
  const std::string url = "https://" + *resp.stromRegion + "." + up->config.fileServiceDomain +
                          "/files/v2/" + *resp.stromAppId + "/" + *resp.stromBucket + "/" +
                          resp.stromPath.value_or("") + "/" + fileName;
  post(up, url, multipartBody(fileName, archive),
       {{"Authorization", resp.stromSign.value_or("")},
        {"Content-Type", std::string("multipart/form-data; boundary=") + logupload::kBoundary}},
       [this, up](const platform::HttpResult& r) {
         if (r.error != platform::HttpError::kNone || r.response.status != 200 ||
             r.response.body.empty()) {
           const long status = r.error == platform::HttpError::kNone ? r.response.status : 0;
           return logUploadResult(up, logupload::kUploadFailed,
                                  "http failed, code " + std::to_string(status));
         }
         auto obj = luObject(r.response.body);
         if (!obj)
           return logUploadResult(up, logupload::kNotJson, "strom dic parse failed, code 0");
         if (auto code = luNumber(*obj, "code")) up->response.retCode = static_cast<int32_t>(*code);
         // The text names the service's own code, so a reply with code 7 ends as "strom upload
         // failed, code 7".
         if (up->response.retCode != 0)
           return logUploadResult(
               up, logupload::kUploadFailed,
               "strom upload failed, code " + std::to_string(up->response.retCode));
         // The address of the stored file is optional: without it the report goes out with an
         // empty file URL.
         auto data = obj->find("data");
         if (data != obj->end() && data->second.asMap())
           if (auto url = luString(*data->second.asMap(), "source_url"))
             up->response.stromUrl = url;
         finishUpload(up);
       });
}

// Third request: reports the stored archive together with the user id, description and file names.
// Texts go through luJsonString because they are caller or server data; the ids are integers and
// need no escaping.
void KivraLogUploadManager::finishUpload(std::shared_ptr<Upload> up) {
  std::string fileList;
  for (const std::string& f : up->logFiles) {
    // The comma goes before every name but the first, giving for example
    // "kivrasdk_20240102.log,orlet_20240102.log".
    if (!fileList.empty()) fileList += ",";
    fileList += luLastComponent(f);
  }
  const KivraLogUploadResponse& resp = up->response;
  const std::string body =
      "{\n  \"appid\" : " + std::to_string(up->appId) +
      ",\n  \"sdkappid\" : " + std::to_string(up->sdkAppId) +
      ",\n  \"data\" : {\n    \"fileurl\" : " + luJsonString(resp.stromUrl.value_or("")) +
      ",\n    \"logkey\" : " + luJsonString(resp.logKey.value_or("")) +
      ",\n    \"desc\" : " + luJsonString(up->logDesc) +
      ",\n    \"userid\" : " + luJsonString(up->userId) +
      ",\n    \"file_list\" : " + luJsonString(fileList) + "\n  }\n}";
  post(up, "https://" + up->config.logServiceHost + "/log/report.php", body, {},
       [this, up](const platform::HttpResult& r) {
         if (r.error != platform::HttpError::kNone || r.response.status != 200 ||
             r.response.body.empty()) {
           const long status = r.error == platform::HttpError::kNone ? r.response.status : 0;
           return logUploadResult(up, logupload::kRecordFailed,
                                  "http failed, code " + std::to_string(status));
         }
         auto obj = luObject(r.response.body);
         if (!obj)
           return logUploadResult(up, logupload::kNotJson, "finish dic parse failed, code 0");
         const auto retcode = luNumber(*obj, "retcode");
         if (retcode) up->response.retCode = static_cast<int32_t>(*retcode);
         if (auto v = luString(*obj, "errmsg")) up->response.errMsg = v;
         // No code means the report is not known to be recorded, so it ends as a failure without a
         // message.
         if (!retcode) return logUploadResult(up, logupload::kRecordFailed, {});
         if (up->response.retCode != 0)
           return logUploadResult(up, logupload::kRecordFailed, up->response.errMsg);
         logUploadResult(up, logupload::kSuccess, {});
       });
}

// The single end of a started upload, for success and failure alike. It cleans up, delivers the
// result on the main loop and then hands the turn to the next waiting upload.
void KivraLogUploadManager::logUploadResult(std::shared_ptr<Upload> up, int32_t code,
                                            const std::optional<std::string>& msg) {
  if (up->delivered) return;
  up->delivered = true;
  // The archive was read into the request: it and its private directory go with the upload.
  if (!up->zipDir.empty()) {
    // The file goes first, because rmdir removes only an empty directory.
    if (!up->zipPath.empty()) std::remove(up->zipPath.c_str());
    ::rmdir(up->zipDir.c_str());
  }
  const std::optional<std::string> logKey = up->response.logKey;
  platform::MainLoop* main = up->config.main;
  auto deliver = [this, up, code, msg, logKey] {
    // The block runs before busy_ is cleared, so an uploadLog call made inside it joins the
    // waiting list and keeps its order.
    if (up->block) up->block(code, msg, logKey);
    std::shared_ptr<Upload> next;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The empty test and the clearing of busy_ share one lock; otherwise an upload added between
      // them would wait with nobody to start it.
      if (waiting_.empty()) {
        busy_ = false;
      } else {
        next = waiting_.front();
        waiting_.pop_front();
      }
    }
    // Called without the lock, since a start that fails its checks on this thread comes straight
    // back here and locks again.
    if (next) start(next);
  };
  if (main->isMainThread()) {
    deliver();
  } else {
    main->post(std::move(deliver));
  }
}

}  // namespace kivra
