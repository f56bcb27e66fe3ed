#include "harl/OMBRASDK/OmbraLogDelegate.h"

#include <zip.h>

#include <ctime>
#include <sstream>

#include "harl/HarlSettings.h"
#include "harl/OMBRASDK/CGlobalLogger.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "platform/Http.h"
#include "platform/Paths.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "proto/harl/logparams.pb.h"

namespace harl {

namespace {

namespace lp = Morvane::OMBRA::LogParams;
using sdk_logger::impl::CGlobalLogger;

constexpr const char* kHostSetting = "harl.log_upload_host";
constexpr const char* kAllowSetting = "harl.log_upload_hosts";
constexpr const char* kMaxSetting = "harl.log_upload_max_bytes";

void logLine(const std::string& text) { OmbraLog(3, text); }

// Host of an https URL ("" when the URL is not https or has no host).
std::string httpsHost(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return "";
  std::string rest = url.substr(scheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos) return "";   // no user info
  if (!authority.empty() && authority[0] == '[') return "";  // literal IPv6 not allowed
  size_t colon = authority.find(':');
  return authority.substr(0, colon);
}

bool hostAllowed(const std::string& host) {
  if (host.empty()) return false;
  std::stringstream list(platform::Settings::getString(kAllowSetting));
  std::string item;
  while (std::getline(list, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty() && item == host) return true;
  }
  return false;
}

bool addEntry(zipFile zf, const std::string& name, const std::string& data) {
  zip_fileinfo info{};
  std::time_t now = std::time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  info.tmz_date.tm_sec = parts.tm_sec;
  info.tmz_date.tm_min = parts.tm_min;
  info.tmz_date.tm_hour = parts.tm_hour;
  info.tmz_date.tm_mday = parts.tm_mday;
  info.tmz_date.tm_mon = parts.tm_mon;
  info.tmz_date.tm_year = parts.tm_year + 1900;
  if (zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          9) != ZIP_OK) {
    return false;
  }
  bool ok = zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
  return zipCloseFileInZip(zf) == ZIP_OK && ok;
}

}  // namespace

void RegisterLogUploadSettings() { RegisterHarlSettings(); }

OmbraLogDelegate::OmbraLogDelegate(std::function<int()> networkType, platform::HttpClient* http)
    : networkType_(std::move(networkType)), http_(http) {
  RegisterLogUploadSettings();
}

bool OmbraLogDelegate::buildArchive(const std::string& dir, uint32_t begtime, uint32_t endtime,
                                    int logtype, const std::string& archivePath) {
  zipFile zf = zipOpen64(archivePath.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  const std::time_t first = begtime - begtime % 3600;
  const std::time_t last = static_cast<std::time_t>(endtime - endtime % 3600) + 3600;
  bool ok = true;
  auto pass = [&](const char* fileBase, const char* entryBase) {
    for (std::time_t hour = first; hour < last; hour += 3600) {
      const std::string stamp = CGlobalLogger::stamp(hour);
      std::string data;
      if (!platform::Paths::readFile(dir + "/" + fileBase + "." + stamp, &data) || data.empty())
        continue;
      ok = addEntry(zf, std::string(entryBase) + "." + stamp + ".txt", data) && ok;
    }
  };
  if (logtype == lp::TYPE_SDK || logtype == lp::TYPE_ALL) pass("sdk.log", "sdk");
  if (logtype == lp::TYPE_APP || logtype == lp::TYPE_ALL) pass("app.log", "app");
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

std::string OmbraLogDelegate::multipartBody(const std::string& archive) {
  const std::string sep = std::string("\r\n--") + kBoundary + "\r\n";
  std::string body = sep;
  body += "Content-Disposition: form-data; name=\"op\"\r\n\r\nupload";
  body += sep;
  body += "Content-Disposition: form-data; name=\"filecontent\";filename=\"testfile4\"\r\n\r\n";
  body += archive;
  body += sep;
  return body;
}

void OmbraLogDelegate::onPushSucc(const std::string& body, const std::string& cmd,
                                  const std::optional<std::string>& identifier) {
  logLine("log report begin");
  lp::LogParams params;
  if (body.size() < 4 ||
      !params.ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 4))) {
    logLine("parse log resp failed");
    return;
  }
  const int net = networkType_ ? networkType_() : -1;
  if (params.apn() == lp::APN_WIFI && net != 1) {
    logLine("log not upload,require wifi");
    return;
  }
  // This platform tells only Wi-Fi (1) from any other link (2); both meet the 4G requirement.
  if (params.apn() == lp::APN_4G && net != 1 && net != 2) {
    logLine("log not upload,require wifi or 4g");
    return;
  }
  const std::string host = httpsHost(params.url());
  if (!hostAllowed(host)) {
    logLine("log upload refused,url not allowed:" + params.url());
    return;
  }

  const std::string dir = OmbraLocalLog::instance().cacheDir();
  const std::string archivePath = dir + "/log_temp.zip";
  std::string archive;
  if (!buildArchive(dir, params.begtime(), params.endtime(), params.logtype(), archivePath) ||
      !platform::Paths::readFile(archivePath, &archive)) {
    logLine("log upload fail,cannot pack logs");
    return;
  }
  const int64_t max = platform::Settings::getInt(kMaxSetting);
  if (max > 0 && static_cast<int64_t>(archive.size()) > max) {
    logLine("log upload refused,archive too large:" + std::to_string(archive.size()));
    return;
  }

  platform::HttpRequest request;
  request.method = "POST";
  request.url = params.url();
  request.timeout = std::chrono::seconds(20);
  request.body = multipartBody(archive);
  request.headers = {
      {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
      {"Host", platform::Settings::getString(kHostSetting)},
      {"Authorization", params.authorization()},
      {"Content-Length", std::to_string(request.body.size())},
  };
  // The outcome comes back to this thread, unless the thread is gone by then (shut down at
  // logout or teardown): the outcome is then dropped rather than posted to a dead loop.
  platform::RunLoopThread* loop = platform::RunLoopThread::current();
  std::function<bool(platform::RunLoopThread::Task)> postBack;
  if (loop) postBack = loop->weakPoster();
  platform::HttpClient& http = http_ ? *http_ : platform::HttpClient::shared();
  http.send(
      std::move(request),
      [postBack](std::function<void()> f) {
        if (postBack) {
          postBack(std::move(f));
        } else {
          f();
        }
      },
      [received = receiveData_](platform::HttpResult result) {
        if (result.error != platform::HttpError::kNone) {
          logLine("request error:" + result.errorText);
          return;
        }
        std::string fields;
        for (const auto& [name, value] : result.response.headers) {
          fields += name + "=" + value + ";";
        }
        logLine("request response:" + std::to_string(result.response.status) + " " + fields);
        *received = result.response.body;
        logLine("request finished:" + *received);
      });
}

}  // namespace harl
