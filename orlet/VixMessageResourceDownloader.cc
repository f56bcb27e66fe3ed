#include "orlet/VixMessageResourceDownloader.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "imcore/src/messages/msg_settings.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/VixIMCoreWapper.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"
#include "platform/StringFormat.h"

namespace orlet {

namespace {

std::atomic<platform::HttpClient*> gDownloadClient{nullptr};

std::mutex gTempDirMu;

// Guarded by gTempDirMu; "" is the system's temporary folder. Never destroyed: downloads run on
// the pool while the process exits.
std::string& TempDirSlot() {
  static auto* const dir = new std::string;
  return *dir;
}

platform::HttpClient& DownloadClient() {
  platform::HttpClient* c = gDownloadClient.load();
  return c ? *c : platform::HttpClient::shared();
}

void DownloadOnPool(std::function<void()> job) {
  if (!platform::ThreadPool::global().post(job)) job();
}

void DownloadReport(const VixMessageResourceDownloader::ReportItem& item) {
  if (item) VixIMCoreWapper::ReportEvent(item.get());
}

void DownloadPostFail(const VixMessageResourceDownloader::Fail& fail, int32_t code,
                      std::string text) {
  if (!fail) return;
  platform::MainLoop::postToMain([fail, code, text = std::move(text)] { fail(code, text); });
}

void DownloadPostSucc(const VixMessageResourceDownloader::Succ& succ) {
  if (!succ) return;
  platform::MainLoop::postToMain([succ] { succ(); });
}

std::filesystem::path DownloadTempDir() {
  {
    std::lock_guard<std::mutex> lock(gTempDirMu);
    if (!TempDirSlot().empty()) return TempDirSlot();
  }
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir;
}

// A new empty file for one attempt's body; "" when none can be made.
std::string DownloadTempFile() {
  std::string pattern = (DownloadTempDir() / "lantrel-download-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    VixLogf(3, "download temp file err: %s (%s)", std::strerror(errno), pattern.c_str());
    return std::string();
  }
  ::close(fd);
  return pattern;
}

// The body could not be written (no temporary file, or the copy to the destination failed):
// the download ends here, whatever URLs are left.
void DownloadWriteFailed(const VixMessageResourceDownloader::ReportItem& item,
                         const VixMessageResourceDownloader::Fail& fail) {
  if (item) item->code = VixMessageResourceDownloader::kWriteFailed;
  DownloadReport(item);
  DownloadPostFail(fail, VixMessageResourceDownloader::kWriteFailed,
                   VixMessageResourceDownloader::kWriteFailedText);
}

void DownloadRemove(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove(path, ec);
}

// Copies the downloaded body to `dest`; fails when a file is already there.
bool DownloadCopy(const std::string& from, const std::string& dest) {
  std::error_code ec;
  return std::filesystem::copy_file(from, dest, std::filesystem::copy_options::none, ec) && !ec;
}

platform::HttpRequest DownloadRequest(const std::string& url, const std::string& host) {
  imcore::MsgSettings settings = imcore::MsgSettings::Get();
  platform::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(settings.download_timeout_s);
  req.followRedirects = true;  // http and https only, at most 5
  if (!host.empty()) req.headers.emplace_back("host", host);
  return req;
}

// Transport failures and statuses other than 200, as the failure block receives them.
bool DownloadAttemptFailed(const platform::HttpResult& r, VixDownloadError* error,
                           bool* transport) {
  if (r.error != platform::HttpError::kNone) {
    *transport = true;
    error->code = VixMessageResourceDownloader::kHttpFail;
    error->text = r.errorText.empty() ? platform::httpErrorText(r.error) : r.errorText;
    return true;
  }
  *transport = false;
  if (r.response.status != 200) {
    error->code = VixMessageResourceDownloader::kHttpFail;
    error->text = platform::stringFormat(0, "HTTP FAIL %d", static_cast<int>(r.response.status));
    return true;
  }
  return false;
}

void DownloadPoster(std::function<void()> f) { DownloadOnPool(std::move(f)); }

}  // namespace

std::vector<std::string> VixMessageResourceDownloader::addHTTPUrl(
    const std::vector<std::string>& urls) {
  if (urls.empty() || !imcore::MsgSettings::Get().allow_plain_http_fallback) return urls;
  std::vector<std::string> out = urls;
  constexpr std::string_view kHttps = "https://";
  for (const std::string& url : urls) {
    if (url.rfind(kHttps, 0) != 0) continue;
    std::string copy = url;
    for (size_t at = copy.find(kHttps); at != std::string::npos;
         at = copy.find(kHttps, at + 7)) {
      copy.replace(at, kHttps.size(), "http://");
    }
    out.push_back(std::move(copy));
  }
  return out;
}

void VixMessageResourceDownloader::getToFile(const std::string& path, const std::string& host,
                                             std::vector<std::string> urls, int32_t index,
                                             ReportItem item, VixDownloadError error, Succ succ,
                                             Fail fail) {
  if (index < 0 || static_cast<size_t>(index) >= urls.size()) {
    if (item && item->code == 0) item->code = kListExhausted;
    DownloadReport(item);
    DownloadPostFail(fail, error.code, error.text);
    return;
  }
  const std::string tmp = DownloadTempFile();
  if (tmp.empty()) {
    VixLogf(3, "download to file err: write to file failed %s", path.c_str());
    DownloadWriteFailed(item, fail);
    return;
  }
  platform::HttpRequest req = DownloadRequest(urls[static_cast<size_t>(index)], host);
  req.bodyFile = tmp;
  DownloadClient().send(
      std::move(req), DownloadPoster,
      [path, host, urls = std::move(urls), index, item, succ, fail,
       tmp](platform::HttpResult r) mutable {
        VixDownloadError next;
        bool transport = false;
        if (DownloadAttemptFailed(r, &next, &transport)) {
          DownloadRemove(tmp);
          if (transport && item) item->code = kHttpFail;
          getToFile(path, host, std::move(urls), index + 1, item, next, succ, fail);
          return;
        }
        const bool copied = DownloadCopy(tmp, path);
        DownloadRemove(tmp);
        if (!copied) {
          VixLogf(3, "download to file err: write to file failed %s", path.c_str());
          DownloadWriteFailed(item, fail);
          return;
        }
        VixLogf(3, "download to file succ");
        if (item) item->code = 0;
        DownloadReport(item);
        DownloadPostSucc(succ);
      });
}

void VixMessageResourceDownloader::getData(std::vector<std::string> urls,
                                           const std::string& host, int32_t index,
                                           ReportItem item, VixDownloadError error,
                                           DataSucc succ, Fail fail) {
  if (index < 0 || static_cast<size_t>(index) >= urls.size()) {
    if (item && item->code == 0) item->code = kListExhausted;
    DownloadReport(item);
    DownloadPostFail(fail, error.code, error.text);
    return;
  }
  platform::HttpRequest req = DownloadRequest(urls[static_cast<size_t>(index)], host);
  const int64_t cap = imcore::MsgSettings::Get().max_download_to_memory_bytes;
  req.maxBodyBytes = cap > 0 ? static_cast<uint64_t>(cap) : 0;
  DownloadClient().send(
      std::move(req), DownloadPoster,
      [host, urls = std::move(urls), index, item, succ, fail](platform::HttpResult r) mutable {
        VixDownloadError next;
        bool transport = false;
        if (DownloadAttemptFailed(r, &next, &transport)) {
          if (transport && item) item->code = kHttpFail;
          getData(std::move(urls), host, index + 1, item, next, succ, fail);
          return;
        }
        VixLogf(3, "download to data succ");
        if (item) item->code = 0;
        DownloadReport(item);
        if (succ) {
          platform::MainLoop::postToMain(
              [succ, bytes = std::move(r.response.body)] { succ(bytes); });
        }
      });
}

void VixMessageResourceDownloader::getToFile(const std::string& path, const std::string& url,
                                             ReportItem item, Succ succ, Fail fail) {
  const std::string tmp = DownloadTempFile();
  if (tmp.empty()) {
    VixLogf(3, "download image to file err: write to file failed %s", path.c_str());
    DownloadWriteFailed(item, fail);
    return;
  }
  platform::HttpRequest req = DownloadRequest(url, std::string());
  req.bodyFile = tmp;
  DownloadClient().send(std::move(req), DownloadPoster,
                        [path, item, succ, fail, tmp](platform::HttpResult r) {
                          VixDownloadError err;
                          bool transport = false;
                          if (DownloadAttemptFailed(r, &err, &transport)) {
                            DownloadRemove(tmp);
                            if (item) item->code = kHttpFail;
                            DownloadReport(item);
                            DownloadPostFail(fail, err.code, err.text);
                            return;
                          }
                          const bool copied = DownloadCopy(tmp, path);
                          DownloadRemove(tmp);
                          if (!copied) {
                            VixLogf(3, "download image to file err: write to file failed %s",
                                    path.c_str());
                            DownloadWriteFailed(item, fail);
                            return;
                          }
                          VixLogf(3, "download image to file succ");
                          if (item) item->code = 0;
                          DownloadReport(item);
                          DownloadPostSucc(succ);
                        });
}

void VixMessageResourceDownloader::setHttpClientForTesting(platform::HttpClient* client) {
  gDownloadClient.store(client);
}

void VixMessageResourceDownloader::setTempDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(gTempDirMu);
  TempDirSlot() = dir;
}

}  // namespace orlet
