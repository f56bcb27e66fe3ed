#pragma once
// Network diagnostics, complete units nothing in the system starts:
//
// NetworkTestModule times an HTTPS GET of a public site (NetworkTestByHttp, platform HTTP
// client) and a plain TCP connection to the same host (NetworkTestByTcp, platform stream
// socket) and gathers the intervals and outcome codes in `paramsToReport` ("connId",
// "HttpInterval", "HttpCode", "TcpInterval", "TcpCode"), handed over 20 s after the start.
//
// Test states: 1 connecting, 2 half open (TCP), 3 response received or connection open, 5
// connect failed, 7 receiving, 8 read time-out, 10 finished (TCP: more than 2,000 bytes read),
// 11 TCP end with at most 2,000 bytes, 13 socket error.
//
// The TCP test writes once, on its first space event:
//   "GET / HTTP/1.1", "Host: <host>[:<port> unless 80]", "User-Agent: IOSHarlClient",
//   "Connection: keep-alive", "Accept: */*", "Content-Type: application/x-www-form-urlencoded",
//   "Content-Length: 110", then an empty line (each line ends CR LF).
//
// Lives on "harlthread"; intervals run on the injected clock's monotonic time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"

namespace platform {
class Clock;
class HttpClient;
class StreamSocket;
}  // namespace platform

namespace harl {

class NetworkTestByHttp;
class NetworkTestByTcp;

class INetworkTestDelegate {
 public:
  virtual void NetworkTestByHttpState(NetworkTestByHttp& test, int state,
                                      const std::string& exParam) = 0;
  virtual void NetworkTestByTcpState(NetworkTestByTcp& test, int state,
                                     const std::string& exParam) = 0;

 protected:
  ~INetworkTestDelegate() = default;
};

class NetworkTestByHttp {
 public:
  NetworkTestByHttp(INetworkTestDelegate* delegate, platform::HttpClient& client);
  ~NetworkTestByHttp();
  void httpRequest(const std::string& url, int timeoutSec);
  int state() const { return state_; }
  std::size_t bodyLength() const { return rspData_.size(); }

 private:
  INetworkTestDelegate* delegate_;
  platform::HttpClient& client_;
  int state_ = 0;
  std::string rspData_;
  std::uint64_t request_ = 0;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

class NetworkTestByTcp {
 public:
  static constexpr int kEnoughBytes = 2000;
  explicit NetworkTestByTcp(INetworkTestDelegate* delegate);
  ~NetworkTestByTcp();
  void connect(const std::string& host, int port, int timeoutSec);
  int state() const { return state_; }
  int lenHaveRead() const { return lenHaveRead_; }
  // The request the test writes.
  static std::string BuildRequest(const std::string& host, int port, int length);

 private:
  void onEvent(unsigned event);
  void report(const std::string& ex) { delegate_->NetworkTestByTcpState(*this, state_, ex); }

  INetworkTestDelegate* delegate_;
  int state_ = 0;
  std::unique_ptr<platform::StreamSocket> socket_;
  std::string address_;
  int port_ = 0;
  int lenHaveRead_ = 0;
  bool written_ = false;
};

class NetworkTestModule final : public INetworkTestDelegate {
 public:
  static constexpr int kTimeoutSec = 20;
  using Params = std::map<std::string, std::int64_t>;

  // `siteUrl` empty: harl.net_test_site_url; `tcpPort` the TCP test's port (80).
  NetworkTestModule(platform::HttpClient& client, platform::Clock& clock,
                    std::string siteUrl = std::string(), int tcpPort = 80);
  ~NetworkTestModule();

  void startTestNetwork(std::int64_t connId);
  void NetworkTestByHttpState(NetworkTestByHttp& test, int state,
                              const std::string& exParam) override;
  void NetworkTestByTcpState(NetworkTestByTcp& test, int state,
                             const std::string& exParam) override;
  // What the last time-out handed over (nothing receives it).
  const Params& lastReportForTesting() const { return lastReport_; }
  const Params& paramsToReport() const { return params_; }

 private:
  static int OnTimeout(void* self);
  std::int64_t sinceStartMs() const;

  platform::Clock& clock_;
  std::string siteUrl_;
  std::string host_;
  int tcpPort_;
  NetworkTestByHttp http_;
  NetworkTestByTcp tcp_;
  Params params_;
  Params lastReport_;
  std::chrono::nanoseconds start_{0};
  TTimerCallBack timeoutCb_{&OnTimeout, this};
  std::unique_ptr<TimerHolder> timer_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
