#pragma once
// The framework's client for ordinary HTTP and HTTPS requests (the server-list fetch, the
// network tests) on the platform's HTTP client: TLS verification on, redirects followed (at
// most 5), completions posted to "harlthread". A request record goes out as POST (method flag
// set) or GET (its body sent all the same); each accepted request is answered to its receiver
// exactly once with a response record and the turnaround in whole milliseconds:
//   success  status 200..299: error code 0, the body as received (a body longer than its
//            Content-Length, or without one, is logged and delivered)
//   status   any other status: error code = the status, text "HTTP status %d", empty body
//   failure  transport failure (connect, time-out, TLS, a body cut short of its announced
//            length): error code = the platform's code (-1 if it is 0), its description
// Destruction drops every pending request without calling anyone.
//
// Lives on "harlthread"; turnarounds run on the injected clock's monotonic time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "platform/Http.h"

namespace platform {
class Clock;
}

namespace harl {

// The impl's events, slot order as declared.
class IHarlHttpSysEngineImplEvent {
 public:
  virtual void onReqComplete(std::uint64_t conn, int tag, std::size_t bodyLength) = 0;
  virtual void onResp(std::uint64_t conn, int tag, int errorCode, const std::string& bytes) = 0;

 protected:
  ~IHarlHttpSysEngineImplEvent() = default;
};

// One request in flight.
struct HarlHttpSysConnItem {
  int tag = 0;
  platform::HttpClient::RequestId conn = 0;
  std::string rspData;
  std::int32_t expectedLen = -1;
  static HarlHttpSysConnItem connectionItemWithData(platform::HttpClient::RequestId conn, int tag) {
    HarlHttpSysConnItem item;
    item.conn = conn;
    item.tag = tag;
    return item;
  }
};

class HarlHttpSysEngineImpl {
 public:
  static constexpr int kMinTimeoutSec = 5;

  explicit HarlHttpSysEngineImpl(platform::HttpClient& client);
  ~HarlHttpSysEngineImpl();
  HarlHttpSysEngineImpl(const HarlHttpSysEngineImpl&) = delete;
  HarlHttpSysEngineImpl& operator=(const HarlHttpSysEngineImpl&) = delete;

  void setImplEvent(IHarlHttpSysEngineImplEvent* event) { implEvent_ = event; }
  // `head` is a flat list of names and values. The tag, or -1 for a method other than GET and
  // POST (nothing is answered then).
  int httpRequest(const std::string& method, const std::string& url,
                  const std::vector<std::string>& head, const std::string& body, int tag,
                  int timeoutSec);

  std::chrono::milliseconds lastTimeoutForTesting() const { return lastTimeout_; }

  // The error code of a failure whose platform code is `platformCode`.
  static int ErrorCodeOf(int platformCode) { return platformCode == 0 ? -1 : platformCode; }

 private:
  void onCompleted(platform::HttpClient::RequestId id, platform::HttpResult result);
  HarlHttpSysConnItem* getConnItemByConnection(platform::HttpClient::RequestId id);

  platform::HttpClient& client_;
  IHarlHttpSysEngineImplEvent* implEvent_ = nullptr;
  std::vector<HarlHttpSysConnItem> connPool_;
  std::chrono::milliseconds lastTimeout_{0};
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

class HarlHttpSysEngine : public IHarlHttpSysEngine, public IHarlHttpSysEngineImplEvent {
 public:
  // `client` and `clock` are borrowed and outlive the engine.
  HarlHttpSysEngine(platform::HttpClient& client, platform::Clock* clock);
  ~HarlHttpSysEngine() override;

  int SendHttpRequest(const CHttpRequestSO& request, IHarlHttpSysEngineEvent* event) override;
  void onReqComplete(std::uint64_t conn, int tag, std::size_t bodyLength) override;
  void onResp(std::uint64_t conn, int tag, int errorCode, const std::string& bytes) override;

  std::size_t pendingForTesting() const { return pending_.size(); }

 private:
  struct Pending {
    std::int32_t seq = 0;
    std::string cmd;
    std::string description;
    IHarlHttpSysEngineEvent* event = nullptr;
    std::chrono::nanoseconds sendTime{0};
  };

  platform::HttpClient& client_;
  platform::Clock* clock_;
  std::unique_ptr<HarlHttpSysEngineImpl> impl_;
  std::map<int, Pending> pending_;
  int tagCounter_ = 0;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
