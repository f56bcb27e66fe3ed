#pragma once
// A side channel for slow SSO requests: when a request of a listed command (or one marked 2)
// has waited `start` seconds for its answer, a copy of its SSO frame goes as a plain HTTP POST
// ("http://<ip>:<port>/", Content-Type application/x-www-form-urlencoded, 30-s time-out) to an
// HTTP server address of the current network, and again each time the wait crosses the next
// multiple of `interval` (buckets (elapsed + start) / interval). The answers are not used; a
// failed copy marks its address invalid. At most `maximum parallel` copies (15; at most 100)
// are in flight; a copy beyond them is dropped.
//
//   configuration  "enabled|carrierStartMs|carrierIntervalMs[|wifiStartMs|wifiIntervalMs
//                  [|maxParallel]]"; defaults on, 8 s / 15 s, 3 s / 3 s, 15
//
// Nothing wires the module in; it is a complete unit. Lives on "harlthread".

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/ServerListData.h"

namespace platform {
class Clock;
class HttpClient;
}  // namespace platform

namespace harl {

class CNetworkRequestSO;
class SidewayHttpNetworkModule;

// One side copy in flight.
class HarlHttpRequestItem {
 public:
  HarlHttpRequestItem(std::string url, std::string body, SidewayHttpNetworkModule* module,
                      platform::HttpClient& client);
  ~HarlHttpRequestItem();
  void start();

  std::string cmd;
  std::int64_t errorCode = 0;
  std::int32_t packetLen = 0;
  std::int32_t seqId = 0;
  std::int32_t times = 0;
  std::int64_t llSendTime = 0, llRecvTime = 0;  // wall-clock milliseconds
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::string body_;
  SidewayHttpNetworkModule* module_;
  platform::HttpClient& client_;
  std::uint64_t request_ = 0;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

class SidewayHttpNetworkModule {
 public:
  static constexpr int kSlots = 100;

  struct Neighbours {
    std::function<int()> netStatus;      // 0 none, 1 Wi-Fi, 2 WWAN
    std::function<bool()> mainLinkBusy;  // TCP link or HTTP channel connected or connecting
    // The request's SSO frame for the HTTP channel; false when it cannot be built.
    std::function<bool(const CNetworkRequestSO&, std::string* frame)> buildFrame;
    std::function<void(std::int32_t seq)> stampSendTime;  // the packet module's queue item
    std::function<bool()> hasValidAddressHttp;
    std::function<ServerAddress()> firstValidAddressHttp;
    std::function<void()> invalidateCurrAddrHttp;
    std::function<void()> resetAddressesHttp;  // ResetAddressValid_Http and ResetAddressIndex_Http
    platform::HttpClient* client = nullptr;    // default HttpClient::shared()
    platform::Clock* clock = nullptr;          // wall-clock milliseconds
  };

  explicit SidewayHttpNetworkModule(Neighbours n);
  ~SidewayHttpNetworkModule();

  void config(const std::string& text);
  void doSidewaySendIfApplicable(CNetworkRequestSO& request);
  void sendRequestItem(CNetworkRequestSO& request);
  void handleRequestItemFinished(HarlHttpRequestItem* item, std::int64_t statusCode);
  // The milliseconds from the first answered copy to now (-1 without one), when a copy went out
  // while the main link was busy; 0 otherwise (nothing logged).
  std::int64_t reportIntervalFromSuccess2reconnect();

  bool enabled() const { return enabled_; }
  int carrierStart() const { return carrierStart_; }
  int carrierInterval() const { return carrierInterval_; }
  int wifiStart() const { return wifiStart_; }
  int wifiInterval() const { return wifiInterval_; }
  int maxParallel() const { return maxParallel_; }
  int inFlightForTesting() const;
  static bool isListedCommand(const std::string& cmd);

 private:
  std::int64_t nowMs() const;

  Neighbours n_;
  std::array<std::unique_ptr<HarlHttpRequestItem>, kSlots> slots_;
  bool enabled_ = true;
  int carrierStart_ = 8, carrierInterval_ = 15, wifiStart_ = 3, wifiInterval_ = 3;
  int maxParallel_ = 15;
  int currentStart_ = 8, currentInterval_ = 15;
  std::int64_t firstSuccessMs_ = 0;
  bool reconnectPending_ = false;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
