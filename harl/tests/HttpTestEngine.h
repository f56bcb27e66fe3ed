#pragma once
// A test HTTP engine for the framework on the platform's HttpClient: answers reach the event
// receiver on the framework thread, each request exactly once.

#include <atomic>
#include <string>

#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"

namespace harl::testing {

class HttpTestEngine : public IHarlHttpSysEngine {
 public:
  HttpTestEngine(platform::HttpClient& client, platform::RunLoopThread& harlThread)
      : client_(client), harl_(harlThread) {}

  int SendHttpRequest(const CHttpRequestSO& request, IHarlHttpSysEngineEvent* event) override {
    int tag = ++nextTag_;
    platform::HttpRequest req;
    req.method = request.method == 1 ? "POST" : "GET";
    req.url = request.url;
    req.headers = request.headers;
    req.body = request.body;
    req.timeout = std::chrono::seconds(request.timeout < 5 ? 5 : request.timeout);
    std::int32_t seq = request.seq;
    client_.send(
        std::move(req), [this](std::function<void()> f) { harl_.post(std::move(f)); },
        [event, seq, tag](platform::HttpResult result) {
          if (result.error != platform::HttpError::kNone) {
            event->onHttpSysEngineResponse(
                CHttpResponseSO(seq, static_cast<int>(result.error), result.errorText, ""), 0, tag);
          } else {
            event->onHttpSysEngineResponse(CHttpResponseSO(seq, 0, "", result.response.body), 0,
                                           tag);
          }
        });
    return tag;
  }

 private:
  platform::HttpClient& client_;
  platform::RunLoopThread& harl_;
  std::atomic<int> nextTag_{0};
};

}  // namespace harl::testing
