#pragma once
// The connection-and-receive measurement: how long the framework takes from starting to build
// a TCP link to the first SSO reply. While it waits it samples the network environment (five
// samples, a second apart, from each start); each finished measurement becomes one
// Request.Conn record (Morvane.Ombra.Monitor) in the connection report file ".connreport". A
// measurement still open 480 s after its start, with fewer network-error ends than the
// framework's regInTimeNetErrorNum, asks for the HTTP server list as a connectivity check and
// records that check's outcome instead.
//
// Report file (plain data file), read back with ReadConnReports:
//   repeated: varint record length, then the serialized Request.Conn
// At most kMaxConnReports records are kept; the oldest go first.
//
// States: no event → start → open (times refreshed by the TCP engine and the packet module)
// → closed by the first reply (end), a cancelling disconnect, the time-out when connecting
// never started, or the connectivity check's result.
//
// Lives on "harlthread": timers run on the run loop current at `startConnAndRecvEvent`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"

namespace platform {
class Clock;
class RunLoopThread;
}  // namespace platform

namespace harl {

class HarlParamMgr;
class SSIDMgr;

// The records of a connection report file, oldest first. Returns false when the content ends
// in a malformed or cut record; `records` then holds the records before it.
bool ReadConnReports(const std::string& content, std::vector<std::string>* records);

struct HarlHavrelEvent {
  double startTime = 0;  // seconds since 1970
  std::string eventName;
};

class HarlHavrelEventReporter : public IHarlEventReporter {
 public:
  static constexpr int kConnAndRecvTimeoutSec = 480;
  static constexpr int kGatherSamples = 5;
  static constexpr size_t kMaxConnReports = 200;
  static constexpr int kNetErrorEndState = 5;

  struct Neighbours {
    std::function<int()> phoneNetworkType;                // getPhoneNetworkTypeImpl (1 Wi-Fi)
    SSIDMgr* ssidMgr = nullptr;                           // SSID and BSSID of the samples
    const HarlParamMgr* params = nullptr;                 // regInTimeNetErrorNum (5 without)
    std::function<void(int kind)> requestHttpServerList;  // CConfigModule::RequestHttpServerList
    std::function<std::string()> gatewayIp;               // the current TCP connection's address
    std::function<bool()> isForeground;                   // the framework's foreground flag
    platform::Clock* clock = nullptr;                     // wall time; default the real clock
  };

  struct Sample {
    std::string apn;
    int networkType = 0;
    std::string ssid;
    std::string bssid;
  };

  explicit HarlHavrelEventReporter(Neighbours neighbours);
  ~HarlHavrelEventReporter() override;
  HarlHavrelEventReporter(const HarlHavrelEventReporter&) = delete;
  HarlHavrelEventReporter& operator=(const HarlHavrelEventReporter&) = delete;

  void setUin(const std::string& uin) { LANTREL_DCHECK_ON(checker_); }
  void startConnAndRecvEvent(int flag);
  void updateConnAndRecvEvent_Info1(const std::string& text) {
    LANTREL_DCHECK_ON(checker_);
    info1_ = text;
  }
  void updateConnAndRecvEvent_ToConnTime();
  // A connection ended in `endState` (above 1); state 5 is the network-error end.
  void updateConnAndRecvEvent(int endState, const std::string& info2, bool ipEnd);
  void updateConnAndRecvEvent_ConnSuccessTime();
  void updateConnAndRecvEvent_PacketTime(std::uint64_t sendTimeMs,
                                         std::uint64_t recvTimeMs) override;
  void endConnAndRecvEvent(int result) override;
  void cancelConnAndRecvEvent();
  void onConnAndRecvTimeout();
  void updateConnAndRecvEvent_HttpRequestRes(std::uint8_t result) override;
  void onGatherInfo();
  void saveConnReportInfo(const std::string& record);

  bool eventOpenForTesting() const { return event_.has_value(); }
  const std::vector<Sample>& samplesForTesting() const { return samples_; }
  std::int64_t sendTimeForTesting() const { return sendTime_; }
  std::int64_t recvTimeForTesting() const { return recvTime_; }

 private:
  std::int64_t NowMs() const;
  void StopTimers();
  // Serializes a record of the open measurement's data.
  std::string BuildRecord(std::int32_t costTime, int result, bool osVersionAlways) const;

  platform::ThreadChecker checker_ = HarlThreadChecker();
  Neighbours n_;
  platform::RunLoopThread* loop_ = nullptr;
  std::optional<HarlHavrelEvent> event_;
  int type_ = 0;
  std::string info1_;
  std::string info2_;
  std::int64_t toConnTime_ = 0;
  std::int64_t connSuccessTime_ = 0;
  std::int64_t sendTime_ = 0;
  std::int64_t recvTime_ = 0;
  int netErrorCount_ = 0;
  bool httpRequestRunning_ = false;
  std::uint64_t connAndRecvTimer_ = 0;
  std::uint64_t gatherInfoTimer_ = 0;
  int gatherInfoCount_ = 0;
  std::vector<Sample> samples_;
  // Timer tasks hold a weak handle: after destruction they do nothing.
  std::shared_ptr<HarlHavrelEventReporter*> alive_;
};

}  // namespace harl
