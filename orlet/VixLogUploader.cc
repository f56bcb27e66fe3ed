#include "orlet/VixLogUploader.h"

#include <chrono>

#include "imcore/src/utils.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletIntWire.h"
#include "orlet/OrletSettings.h"
#include "orlet/Sha1.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixInnerPush.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Http.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "proto/orlet/log_report.pb.h"

namespace orlet {

namespace {

constexpr const char* kLogReportCmd = "open_logs.report";
constexpr const char* kBoundary = "1234567890";
constexpr uint32_t kReportNotReadable = 100;
constexpr uint32_t kReportCompressFailed = 101;
constexpr uint32_t kReportHttpFailed = 102;
constexpr size_t kMaxRemoteName = 124;

// At the process's end (stage kMessaging) the uploads queued run to their end and the worker is
// joined; a request handed over later is dropped with its log line, an HTTP answer arriving
// later is handled on the thread that delivers it.
platform::SerialQueue& uploadQueue() {
  static platform::SerialQueue* q = [] {
    auto* made = new platform::SerialQueue("upload log file thread");
    if (!platform::ProcessEnd::process().add(platform::EndStage::kMessaging,
                                             "messaging SDK log upload",
                                             [made] { return made->shutdown(); })) {
      made->shutdown();
    }
    return made;
  }();
  return *q;
}

// Keeps the name inside one path segment of the file service.
std::string uploadSafeName(std::string name) {
  for (char& c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return name;
}

}  // namespace

std::string VixLogUploader::remoteName(const std::string& path, const std::string& tag,
                                       const std::string& logId, uint64_t tinyId) {
  std::string name;
  if (!logId.empty()) {
    name = logId + ".lz4";
  } else {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    size_t start = dot == std::string::npos ? 0 : (dot >= 8 ? dot - 8 : 0);
    if (slash != std::string::npos && slash + 1 > start && slash < dot) start = slash + 1;
    const std::string date = dot == std::string::npos ? "" : path.substr(start, dot - start);
    name = tag + "_" + date + "_" + std::to_string(tinyId) + ".lz4";
  }
  if (name.size() > kMaxRemoteName) name.resize(kMaxRemoteName);
  return uploadSafeName(name);
}

std::string VixLogUploader::signature(const std::string& appId, const std::string& secretId,
                                      const std::string& secretKey, int64_t now) {
  const std::string text = "a=" + appId + "&k=" + secretId + "&e=" + std::to_string(now + 60) +
                           "&t=" + std::to_string(now) + "&r=0&f=&b=sdklog";
  unsigned char digest[20];
  HmacSha1(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()),
           reinterpret_cast<const unsigned char*>(secretKey.data()),
           static_cast<int32_t>(secretKey.size()), digest);
  return platform::crypto::base64Encode(std::string(reinterpret_cast<char*>(digest), 20) + text);
}

std::string VixLogUploader::multipartBody(const std::string& gz) {
  const std::string b = kBoundary;
  return "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"op\"\r\n\r\n" + "upload\r\n" +
         "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"filecontent\"\r\n\r\n" + gz +
         "\r\n--" + b + "--\r\n";
}

void VixLogUploader::replyLogReport(const std::string& logId, uint32_t code,
                                    const std::string& msg) {
  if (logId.empty()) return;
  morvane::im::im_service::log_report::ReqBody body;
  body.set_code(code);
  body.set_msg(msg);
  body.set_log_id(logId);
  VixLogf(3, "report log:logid=%s msg=%s code=%u", logId.c_str(), msg.c_str(), code);
  std::string framed;
  if (!orletint_wire::frameMessage(body, &framed)) return;
  VixInnerRequest::request(VixManager::sharedInstance().getUserConfig().currentUser, kLogReportCmd,
                           framed, nullptr, nullptr);
}

void VixLogUploader::uploadLogFile(const std::string& path, const std::string& tag,
                                   const std::string& logId, uint32_t logSizeM) {
  VixManager& m = VixManager::sharedInstance();
  if (path.empty() || !m.getCurrentIdentifier()) return;
  VixLogf(2, "uploading [%s] logId=%s logSize=%u", path.c_str(), logId.c_str(), logSizeM);
  RegisterOrletSettings();
  const bool queued = uploadQueue().post([path, tag, logId, logSizeM] {
    VixManager& mgr = VixManager::sharedInstance();
    if (path.rfind('.') == std::string::npos) {
      VixLogf(2, "getFileContent failed:%s", path.c_str());
      replyLogReport(logId, kReportNotReadable, "get file content failed");
      return;
    }
    const std::string name = remoteName(path, tag, logId, mgr.getCurrentUser().tinyId);
    const int64_t now = platform::Clock::process().wallMs() / 1000;
    const std::string appId = platform::Settings::getString(kLogUploadAppIdSetting);
    const std::string auth =
        signature(appId, platform::Settings::getString(kLogUploadSecretIdSetting),
                  platform::Settings::getString(kLogUploadSecretKeySetting), now);
    const std::string url = platform::Settings::getString(kLogUploadUrlSetting) + "/files/v1/" +
                            appId + "/sdklog/orlet/" + name;
    std::string content;
    if (!imcore::ReadFileTail(path, content, static_cast<int>(logSizeM))) {
      VixLogf(2, "getFileContent failed:%s", path.c_str());
      replyLogReport(logId, kReportNotReadable, "get file content failed");
      return;
    }
    std::string gz;
    const std::string prefix = mgr.getLogPath() + std::to_string(now);
    // The tail is compressed whole: the stream's own limit is the tail's limit, which gzip
    // output of real logs never reaches.
    if (!imcore::GzipViaTempFile(prefix, content, gz,
                                 static_cast<int>(logSizeM == 0 ? 10 : logSizeM) + 1)) {
      VixLogf(2, "compress failed:%s", path.c_str());
      replyLogReport(logId, kReportCompressFailed, "compress content failed");
      return;
    }
    VixLogf(1, "upload log: filename=%s time=%u", path.c_str(), static_cast<unsigned>(now));
    platform::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.timeout = std::chrono::seconds(30);
    req.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
                   {"Authorization", auth}};
    req.body = multipartBody(gz);
    // Only the status is read, but the body still arrives in memory: it stops at the bound.
    const int64_t replyBound = platform::Settings::getInt(kLogUploadMaxReplyBytesSetting);
    req.maxBodyBytes = replyBound > 0 ? static_cast<uint64_t>(replyBound) : 0;
    VixInnerHttpsDelegate::sharedInstance().send(
        std::move(req),
        [](std::function<void()> f) {
          if (!uploadQueue().post(f)) f();
        },
        [logId](platform::HttpResult r) {
          VixLogf(1, "upload log result: resp=%ld error=%s", r.response.status,
                  r.errorText.c_str());
          if (r.error != platform::HttpError::kNone) {
            replyLogReport(logId, kReportHttpFailed,
                           r.errorText.empty() ? platform::httpErrorText(r.error) : r.errorText);
          } else if (r.response.status < 200 || r.response.status > 299) {
            replyLogReport(logId, kReportHttpFailed,
                           "HTTP status " + std::to_string(r.response.status));
          } else {
            replyLogReport(logId, 0, "");
          }
        });
  });
  if (!queued) VixLogf(2, "upload of [%s] dropped: the process is ending", path.c_str());
}

}  // namespace orlet
