#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/StringFormat.h"

namespace platform {
namespace {

// Where curl looks for the system's CA bundle when it was built without a default.
constexpr const char* kFallbackSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";
// The worker wakes at least this often even when curl asks for nothing sooner.
constexpr int kMaxPollMs = 1000;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

HttpError errorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpError::kNone;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::kTimeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpError::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpError::kTls;
    default:
      return HttpError::kOther;
  }
}

std::string mediaType(const std::string& contentType) {
  return asciiLower(trim(contentType.substr(0, contentType.find(';'))));
}

void setHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
               const std::string& value) {
  std::string key = asciiLower(name);
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return asciiLower(h.first) == key; }),
                headers.end());
  headers.emplace_back(name, value);
}

// Characters a multipart header's quoted name may not carry as they are.
std::string quoteMultipartName(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

void ensureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request while the worker owns it.
struct Transfer {
  HttpClient::RequestId id = 0;
  HttpRequest request;
  HttpClient::Poster poster;
  HttpClient::Completion completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* resolveList = nullptr;
  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::FILE* bodyOut = nullptr;  // open while the body goes to `request.bodyFile`
  std::uint64_t bodyBytes = 0;
  bool tooLarge = false;

  ~Transfer() {
    if (bodyOut) std::fclose(bodyOut);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    curl_slist_free_all(resolveList);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->bodyBytes += n;
  if (t->request.maxBodyBytes != 0 && t->bodyBytes > t->request.maxBodyBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  if (t->bodyOut) return std::fwrite(data, 1, n, t->bodyOut) == n ? n : 0;
  t->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after 100 Continue or a redirect): keep only its headers.
    t->response.headers.clear();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    t->response.headers.emplace_back(asciiLower(trim(line.substr(0, colon))),
                                     trim(line.substr(colon + 1)));
  }
  return size * count;
}

}  // namespace

const char* httpErrorText(HttpError e) {
  switch (e) {
    case HttpError::kNone:
      return "no error";
    case HttpError::kConnect:
      return "could not connect";
    case HttpError::kTimeout:
      return "timed out";
    case HttpError::kTls:
      return "TLS failure";
    case HttpError::kCancelled:
      return "cancelled";
    case HttpError::kOther:
      return "transfer failed";
  }
  return "unknown";
}

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void HttpRequest::setForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  body.clear();
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += urlEncode(name) + "=" + urlEncode(value);
  }
  setHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
}

void HttpRequest::setMultipart(const std::vector<Part>& parts) {
  std::random_device rd;
  std::string boundary;
  bool clash = true;
  while (clash) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "LantrelBoundary%08x%08x", rd(), rd());
    boundary = buf;
    clash = std::any_of(parts.begin(), parts.end(),
                        [&](const Part& p) { return p.data.find(boundary) != std::string::npos; });
  }
  body.clear();
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            quoteMultipartName(p.name) + "\"";
    if (!p.fileName.empty()) body += "; filename=\"" + quoteMultipartName(p.fileName) + "\"";
    body += "\r\n";
    if (!p.contentType.empty()) body += "Content-Type: " + p.contentType + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  setHeader(headers, "Content-Type", "multipart/form-data; boundary=" + boundary);
}

struct HttpClient::Impl {
  explicit Impl(Options o);
  ~Impl();

  void run();  // the worker
  // The process's end (before static destructors): the worker answers what is pending as
  // cancelled, as at destruction, ends and is joined; later sends are answered at once. False
  // when called on the worker itself (from inside a completion).
  bool endForProcess();
  // Parks the worker for the process's exit: it ends after its current step, leaving what is
  // pending unanswered (no loop runs a completion any more), and is joined. The transfers' curl
  // handles are cleaned up all the same (see the definition).
  void stopForExit();
  // Sets up the curl handle; on failure fills `result` and returns false.
  bool prepare(Transfer& t, HttpResult& result);
  void finish(std::unique_ptr<Transfer> t, HttpResult result);

  const Options options;
  std::map<std::string, std::string> hostMap;  // options.hostMap with names in lower case
  std::string caBundle;  // system store + extra CA, handed to curl as a blob; "" → curl's own
  std::string caError;   // non-empty: the extra CA file could not be used
  CURLM* multi = nullptr;
  std::atomic<RequestId> nextId{1};

  std::mutex mu;  // guards the three members below
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<RequestId> cancels;
  bool stopping = false;
  bool exiting = false;

  // Worker thread only.
  std::map<RequestId, std::unique_ptr<Transfer>> active;
  std::thread worker;
};

HttpClient::Impl::Impl(Options o) : options(std::move(o)) {
  ensureCurlGlobal();
  for (const auto& [host, addr] : options.hostMap) hostMap[asciiLower(host)] = addr;
  if (!options.extraCaFile.empty()) {
    std::string extra;
    if (!Paths::readFile(options.extraCaFile, &extra) ||
        extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      caError = "cannot use CA file " + options.extraCaFile;
    } else {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      std::string system;
      if (!(info && info->cainfo && Paths::readFile(info->cainfo, &system))) {
        Paths::readFile(kFallbackSystemCaFile, &system);
      }
      caBundle = system + "\n" + extra + "\n";
    }
  }
  multi = curl_multi_init();
  worker = std::thread([this] {
    RunningThread running("platform.http");
    setCurrentThreadName("platform.http");
    run();
  });
}

void HttpClient::Impl::stopForExit() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    stopping = true;
    exiting = true;
  }
  curl_multi_wakeup(multi);
  const bool onWorker = worker.get_id() == std::this_thread::get_id();
  if (worker.joinable() && !onWorker) worker.join();
  // The worker is gone, or it is this thread exiting from inside a completion: either way it
  // never touches a transfer again. Cleaning up each handle joins the name-resolution thread
  // libcurl may have started for it (or detaches one still resolving), which would otherwise be
  // left unjoined at the exit. The transfers themselves, with the callers' completions, stay as
  // they are: nothing destroys a caller's closure this late.
  for (auto& [id, t] : active) {
    if (!t || !t->easy) continue;  // answered while this exit began
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
}

bool HttpClient::Impl::endForProcess() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return !worker.joinable();
    stopping = true;
  }
  curl_multi_wakeup(multi);
  if (worker.get_id() == std::this_thread::get_id()) return false;
  if (worker.joinable()) worker.join();
  return true;
}

HttpClient::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  curl_multi_wakeup(multi);
  worker.join();
  curl_multi_cleanup(multi);
}

bool HttpClient::Impl::prepare(Transfer& t, HttpResult& result) {
  auto fail = [&](HttpError e, std::string text) {
    result.error = e;
    result.errorText = std::move(text);
    return false;
  };
  if (!caError.empty()) return fail(HttpError::kTls, caError);

  CURLU* url = curl_url();
  char* host = nullptr;
  char* port = nullptr;
  char* scheme = nullptr;
  bool parsed = curl_url_set(url, CURLUPART_URL, t.request.url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  std::string schemeText = scheme ? asciiLower(scheme) : "";
  std::string hostText = host ? asciiLower(host) : "";
  std::string portText = port ? port : "";
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  if (!parsed) return fail(HttpError::kOther, "malformed URL");
  if (schemeText != "http" && schemeText != "https") {
    return fail(HttpError::kOther, "unsupported scheme " + schemeText);
  }

  t.easy = curl_easy_init();
  if (!t.easy) return fail(HttpError::kOther, "out of memory");
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle.empty()) {
    curl_blob blob{caBundle.data(), caBundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (t.request.timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request.timeout.count()));
  }
  if (t.request.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (t.request.maxBodyBytes != 0) {
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.request.maxBodyBytes));
  }
  if (!t.request.bodyFile.empty()) {
    t.bodyOut = std::fopen(t.request.bodyFile.c_str(), "wb");
    if (!t.bodyOut) return fail(HttpError::kOther, "cannot open " + t.request.bodyFile);
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  auto mapped = hostMap.find(hostText);
  if (mapped != hostMap.end()) {
    std::string entry = hostText + ":" + portText + ":" + mapped->second;
    t.resolveList = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolveList);
  }

  const std::string& method = t.request.method;
  bool hasBody = method == "POST" || method == "PUT" || !t.request.body.empty();
  if (method == "GET" && t.request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (hasBody) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t.request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool hasExpect = false;
  for (const auto& [name, value] : t.request.headers) {
    if (asciiLower(name) == "expect") hasExpect = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  // Our peers answer at once; do not wait for a "100 Continue" before sending a body.
  if (!hasExpect) t.headerList = curl_slist_append(t.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  return true;
}

void HttpClient::Impl::finish(std::unique_ptr<Transfer> t, HttpResult result) {
  Completion completion = std::move(t->completion);
  Poster poster = std::move(t->poster);
  t.reset();
  if (!completion) return;
  auto task = [completion = std::move(completion), result = std::move(result)]() mutable {
    completion(std::move(result));
  };
  if (poster) {
    poster(std::move(task));
  } else {
    task();
  }
}

void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> added;
    std::vector<RequestId> cancelled;
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (exiting) return;
      added.swap(incoming);
      cancelled.swap(cancels);
      stop = stopping;
    }
    for (auto& t : added) {
      HttpResult result;
      if (!prepare(*t, result)) {
        finish(std::move(t), std::move(result));
        continue;
      }
      curl_multi_add_handle(multi, t->easy);
      RequestId id = t->id;
      active[id] = std::move(t);
    }
    for (RequestId id : cancelled) {
      auto it = active.find(id);
      if (it == active.end()) continue;  // already answered
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      curl_multi_remove_handle(multi, t->easy);
      HttpResult result;
      result.error = HttpError::kCancelled;
      result.errorText = httpErrorText(HttpError::kCancelled);
      finish(std::move(t), std::move(result));
    }
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      auto it = active.find(raw->id);
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);

      HttpResult result;
      result.error = errorFromCurl(code);
      if (t->bodyOut) {
        if (std::fclose(t->bodyOut) != 0 && result.error == HttpError::kNone) {
          result.error = HttpError::kOther;
          std::snprintf(t->errorBuffer, sizeof t->errorBuffer, "cannot write %s",
                        t->request.bodyFile.c_str());
        }
        t->bodyOut = nullptr;
      }
      if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.error = HttpError::kOther;
        std::snprintf(t->errorBuffer, sizeof t->errorBuffer, "body too large");
      }
      if (result.error == HttpError::kNone) {
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &result.response.status);
        result.response.headers = std::move(t->response.headers);
        result.response.body = std::move(t->response.body);
        for (const auto& [name, value] : result.response.headers) {
          if (name == "content-type") result.response.contentType = mediaType(value);
        }
      } else {
        result.errorText = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
      }
      finish(std::move(t), std::move(result));
    }
    curl_multi_poll(multi, nullptr, 0, kMaxPollMs, nullptr);
  }

  // Shutting down: everything still pending is answered as cancelled, including requests that
  // arrived after the last pass (send() refuses new ones once `stopping` is set).
  std::vector<std::unique_ptr<Transfer>> late;
  {
    std::lock_guard<std::mutex> lock(mu);
    late.swap(incoming);
  }
  auto cancelled = [] {
    HttpResult result;
    result.error = HttpError::kCancelled;
    result.errorText = "client shut down";
    return result;
  };
  for (auto& [id, t] : active) {
    curl_multi_remove_handle(multi, t->easy);
    finish(std::move(t), cancelled());
  }
  active.clear();
  for (auto& t : late) finish(std::move(t), cancelled());
}

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

HttpClient::RequestId HttpClient::send(HttpRequest request, Poster poster, Completion completion) {
  auto t = std::make_unique<Transfer>();
  t->id = impl_->nextId++;
  t->request = std::move(request);
  t->poster = std::move(poster);
  t->completion = std::move(completion);
  RequestId id = t->id;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->incoming.push_back(std::move(t));
    }
  }
  if (t) {
    // The client is shutting down (a completion sending again from inside the shutdown):
    // answer at once rather than leave the caller waiting.
    HttpResult result;
    result.error = HttpError::kCancelled;
    result.errorText = "client shut down";
    impl_->finish(std::move(t), std::move(result));
    return id;
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

void HttpClient::cancel(RequestId id) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->cancels.push_back(id);
  }
  curl_multi_wakeup(impl_->multi);
}

HttpClient& HttpClient::shared() {
  static HttpClient* client = [] {
    // The settings are part of the platform layer's own record (Settings.cc).
    Options options;
    options.extraCaFile = Settings::getString("platform.http_ca_file");
    std::string map = Settings::getString("platform.http_host_map");
    std::stringstream ss(map);
    std::string item;
    while (std::getline(ss, item, ',')) {
      size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      std::string host = asciiLower(trim(item.substr(0, eq)));
      std::string addr = trim(item.substr(eq + 1));
      if (!host.empty() && !addr.empty()) options.hostMap[host] = addr;
    }
    // Never destroyed: other threads may still send while static objects go away (they are
    // answered at once). The process's end stops the worker before any static destructor. A
    // program that ends without that call still parks the worker by an exit handler registered
    // after the TLS library's own (which the client's start-up sets up), so it runs first: a
    // worker still inside a handshake or loading certificates must not meet that library's
    // clean-up.
    auto* shared = new HttpClient(std::move(options));
    Impl* impl = shared->impl_.get();
    if (!ProcessEnd::process().add(EndStage::kShared, "HTTP worker",
                                   [impl] { return impl->endForProcess(); })) {
      impl->endForProcess();
    }
    std::atexit([] { HttpClient::shared().impl_->stopForExit(); });
    return shared;
  }();
  return *client;
}

}  // namespace platform
