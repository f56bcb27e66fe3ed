#pragma once
// An asynchronous HTTP(S) client on libcurl.
//
// Each request runs on the client's worker; its completion is posted to the queue the caller
// names (the main loop, a serial queue, a run-loop thread), exactly once: with the response, or
// with an error (connect failure, time-out, TLS failure, cancellation). TLS peer and host
// verification is always on; tests add a CA file and map host names to 127.0.0.1.
//
// Thread safety: `send` and `cancel` from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{20000};
  bool followRedirects = false;
  // Non-empty: the body is written into this file (created or truncated) instead of
  // `HttpResponse::body`; a file that cannot be opened fails the request (kOther).
  std::string bodyFile;
  // Non-zero: a body larger than this fails the request (kOther, "body too large") as soon
  // as it is known.
  std::uint64_t maxBodyBytes = 0;

  // Sets body and content type "application/x-www-form-urlencoded"; values percent-escaped
  // as UTF-8, fields in the given order.
  void setForm(const std::vector<std::pair<std::string, std::string>>& fields);

  struct Part {
    std::string name;
    std::string fileName;     // empty: a plain field
    std::string contentType;  // empty: none given
    std::string data;
  };
  // Sets a multipart/form-data body with a random boundary.
  void setMultipart(const std::vector<Part>& parts);
};

struct HttpResponse {
  long status = 0;
  std::string contentType;  // media type without parameters, lower case ("text/html")
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

enum class HttpError {
  kNone = 0,
  kConnect,    // could not connect or resolve
  kTimeout,    // the request's time-out passed
  kTls,        // certificate or handshake refused
  kCancelled,  // cancel() or client shutdown
  kOther,      // anything else the transport reports
};

const char* httpErrorText(HttpError e);

struct HttpResult {
  HttpError error = HttpError::kNone;
  std::string errorText;  // transport's message
  HttpResponse response;  // valid when error == kNone (any status)
};

class HttpClient {
 public:
  using Completion = std::function<void(HttpResult)>;
  // Where a completion runs; e.g. [](auto f){ MainLoop::postToMain(std::move(f)); }.
  using Poster = std::function<void(std::function<void()>)>;
  using RequestId = std::uint64_t;

  struct Options {
    std::string extraCaFile;  // PEM file trusted in addition to the system store
    // host → address; e.g. {"api.example.test", "127.0.0.1"} (port taken from the URL)
    std::map<std::string, std::string> hostMap;
  };

  // The process-wide client, configured from the settings "platform.http_ca_file" and
  // "platform.http_host_map" ("host=addr,host2=addr").
  static HttpClient& shared();

  explicit HttpClient(Options options = {});
  ~HttpClient();  // cancels every pending request (their completions run with kCancelled)
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  RequestId send(HttpRequest request, Poster poster, Completion completion);
  // The completion still runs once, with kCancelled, unless it already ran.
  void cancel(RequestId id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-escapes a UTF-8 text for a form or query (unreserved characters kept).
std::string urlEncode(const std::string& text);

}  // namespace platform
