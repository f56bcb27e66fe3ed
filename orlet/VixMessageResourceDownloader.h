#pragma once
// Fetches the content of a message's media (sound, file, video, snapshot, picture variant) over
// HTTP(S), into a file at the caller's path or into memory. A list download tries its URLs one
// after another until one answers 200; each attempt is one request of `platform::HttpClient`
// (redirects followed, at most 5, "http" and "https" only), its completion handled on the
// global thread pool. A file download lands in a temporary file first, then is copied to the
// destination, never over an existing file; when no temporary file can be made, the download
// fails at once as a failed write (6022), without a request. A memory download larger than
// `imcore.max_download_to_memory_bytes` fails that URL.
//
// Each call carries its whole state (list, index, report item, last error, blocks) into the
// next attempt; the report item is reported once per download. The success and failure blocks
// (either may be empty) are always posted to the main loop.
//
// Thread safety: every operation from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orlet/VixRecords.h"

namespace platform {
class HttpClient;
}

namespace orlet {

// The last failure handed on from attempt to attempt; the text travels as the error's domain.
struct VixDownloadError {
  int32_t code = 0;
  std::string text;
};

class VixMessageResourceDownloader {
 public:
  static constexpr int32_t kHttpFail = 6010;
  static constexpr int32_t kListExhausted = 6017;
  static constexpr int32_t kWriteFailed = 6022;
  static constexpr const char* kWriteFailedText = "write to path failed";

  using Succ = std::function<void()>;
  using DataSucc = std::function<void(const std::string& bytes)>;
  using Fail = std::function<void(int32_t code, const std::string& text)>;
  using ReportItem = std::shared_ptr<VixInnerReportItem>;

  // The URLs in order, then (only with `imcore.allow_plain_http_fallback` on) an "http://"
  // copy of each "https://" URL, in the same order.
  static std::vector<std::string> addHTTPUrl(const std::vector<std::string>& urls);

  // Downloads `urls[index]` into a file at `path`, moving on through the list.
  static void getToFile(const std::string& path, const std::string& host,
                        std::vector<std::string> urls, int32_t index, ReportItem item,
                        VixDownloadError error, Succ succ, Fail fail);
  // Downloads `urls[index]` into memory, moving on through the list.
  static void getData(std::vector<std::string> urls, const std::string& host, int32_t index,
                      ReportItem item, VixDownloadError error, DataSucc succ, Fail fail);
  // Downloads one URL into a file, without moving on (picture variants retry themselves).
  static void getToFile(const std::string& path, const std::string& url, ReportItem item,
                        Succ succ, Fail fail);

  // The client the attempts use (nullptr: `platform::HttpClient::shared()`).
  static void setHttpClientForTesting(platform::HttpClient* client);
  // The folder the temporary files are made in ("": the system's temporary folder).
  static void setTempDirForTesting(const std::string& dir);
};

}  // namespace orlet
