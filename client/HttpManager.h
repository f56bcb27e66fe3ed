#pragma once
// The thin request layer for the maker's web API: form POSTs whose replies come back as JSON or
// as raw bytes.
//
// Every completion runs exactly once, on the main loop, as (success, object):
//   post        success: (true, parsed JSON)    empty body or one blank: (false, "nil")
//   postString  success: (true, body bytes)
//   failure:    (false, error object, see ApiError.h): no connection, time-out, TLS refused,
//               status outside 200-299, (post only) a content type other than
//               application/json, text/json, text/javascript, text/html, text/xml, or JSON that
//               does not parse.
// A request that gets no complete reply within `timeoutInterval()` (20 s, measured on the main
// loop's clock) ends with (false, timeout) and is cancelled.
//
// Requests may overlap; each owns its own state until its completion has run. Lives on the main
// thread (asserted at each call in debug builds); the HTTP client's workers never touch it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/ApiError.h"
#include "platform/ThreadChecker.h"
#include "platform/Value.h"

namespace platform {
class HttpClient;
class MainLoop;
struct HttpResult;
}  // namespace platform

namespace lantrel {

// A form in field order (the web API uses one field, "info").
using FormParams = std::vector<std::pair<std::string, std::string>>;

class HttpManager {
 public:
  using Completion = std::function<void(bool success, const platform::Value& object)>;

  static constexpr std::chrono::milliseconds kTimeoutInterval{20000};

  // On the process's shared HTTP client and main loop.
  HttpManager();
  // Both borrowed; they must outlive every request of this manager.
  HttpManager(platform::HttpClient& client, platform::MainLoop& loop);
  HttpManager(const HttpManager&) = delete;
  HttpManager& operator=(const HttpManager&) = delete;

  // POST `parameters` as a URL-encoded form to `url`; the reply is read as JSON.
  void post(const std::string& url, const FormParams& parameters, Completion block);
  // The same POST; the reply is handed over as bytes, whatever its content type.
  void postString(const std::string& url, const FormParams& parameters, Completion block);
  // For a request refused before sending: answers `block` once, from the main loop (never
  // inside this call), with (false, the error object of `why`).
  void refuse(ApiError why, Completion block);

  std::chrono::milliseconds timeoutInterval() const { return timeout_; }
  void setTimeoutIntervalForTesting(std::chrono::milliseconds timeout) { timeout_ = timeout; }

 private:
  enum class ReplyKind { kJson, kString };
  void send(const std::string& url, const FormParams& parameters, ReplyKind kind, Completion block);

  platform::HttpClient& client_;
  platform::MainLoop& loop_;
  platform::ThreadChecker mainChecker_;  // bound to `loop_`'s main thread
  std::chrono::milliseconds timeout_ = kTimeoutInterval;
  std::uint64_t maxBodyBytes_ = 0;  // "client.api_max_body_bytes" at construction
};

}  // namespace lantrel
