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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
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

namespace harl {

// Packs a keyed list into one text and back:
//   "<count>#" then per entry "<key>#<type>#<value>#", type "n" (decimal integer) or "s" (text);
//   entries of other kinds are left out and not counted. Reading stops at the end of the text
//   (a count above the entries, a missing "#", an unknown letter) and never reads past it.
class HarlHavrelParamPacker {
 public:
  // A number, a text, or anything else (left out).
  using Entry = std::variant<std::monostate, std::int64_t, std::string>;
  using Dict = std::vector<std::pair<std::string, Entry>>;

  std::string pack(const Dict& dict);
  Dict unpack(const std::string& text);
  static bool getInt(const std::string& text, std::size_t pos, std::int64_t* out,
                     std::size_t* nextPos);
  static bool getString(const std::string& text, std::size_t pos, std::string* out,
                        std::size_t* nextPos);
  static bool getChar(const std::string& text, std::size_t pos, char* out, std::size_t* nextPos);

  std::string str;
  Dict dict;
};

// Report texts go into a keyed record no one receives; the last one is kept for inspection.
using HarlHavrelReport = std::map<std::string, std::string>;

struct HarlHavrelTcpConnEvent {
  std::int64_t toConnTime = 0, connSuccessTime = 0, firstSendTime = 0, firstRecvTime = 0;
  double startTime = 0;
  std::string startTimeStr, ip, netip;
  std::int32_t port = 0, netport = 0, sendPacketCnt = 0, recvPacketCnt = 0, timeoutPacketCnt = 0;
  std::string firstTimeoutTimeStr;
  bool isCookieOK = false;
  void clear() { *this = HarlHavrelTcpConnEvent(); }
};

// The switch from HTTP back to TCP. Lives on "harlthread".
class HarlHavrelEvent_ConnHttpToTcp {
 public:
  explicit HarlHavrelEvent_ConnHttpToTcp(platform::Clock* clock = nullptr);
  static HarlHavrelEvent_ConnHttpToTcp& instance();
  void startEvent(bool isWifi, const std::string& netName, const std::string& httpIP,
                  std::int32_t httpPort);
  void updateEventHttp_SetNetIP(const std::string& netIP, std::int32_t port);
  void updateEventHttp(std::int32_t sendNum, std::int32_t recvNum, std::int32_t dt);
  void updateEventTcpCheckOk();
  void updateEventTcp(const std::string& tcpIP, std::int32_t tcpPort);
  void cancelEvent();

  std::string eventName;
  double startTime = 0;
  bool isWifi = false;
  std::string netName, httpIP, httpNetIP;
  std::int32_t httpPort = 0, httpNetPort = 0, sendNum = 0, recvNum = 0, dt = 0;
  bool isTcpCheck = false;
  HarlHavrelReport lastReport;

 private:
  platform::Clock* clock_;
};

// The switch from TCP to HTTP. Lives on "harlthread".
class HarlHavrelEvent_ConnTcpToHttp {
 public:
  static constexpr std::int32_t kFailCodeStart = 170;
  explicit HarlHavrelEvent_ConnTcpToHttp(platform::Clock* clock = nullptr);
  static HarlHavrelEvent_ConnTcpToHttp& instance();
  void startEvent(bool isWifi, const std::string& netName);
  void updateEvent_Info1(const std::string& info1);
  void updateEvent(std::int32_t state, const std::string& info2, bool ipEnd);
  void updateEvent_HttpIP(const std::string& httpIP, std::int32_t httpPort);
  void updateEvent_SetNetIP(const std::string& netIP, std::int32_t port);
  void cancelEvent();

  std::string eventName;
  double startTime = 0;
  bool isWifi = false;
  std::string netName, info1, info2, httpIP;
  std::int32_t httpPort = 0, failCode = kFailCodeStart, netErrorCount = 0;
  HarlHavrelReport lastReport;

 private:
  platform::Clock* clock_;
};

// Daily counters of SSO decode outcomes, kept in ".HarlDecPackReport.plist" (JSON with the keys
// "EventDate", "TotalCount", "KeyFailCount1", "KeyFailCount2", "NullKeyFailCount",
// "KeySuccessCount2", written atomically, mode 0600). Lives on "harlthread".
class HarlHavrelEvent_DecPack {
 public:
  static constexpr std::int64_t kSaveIntervalSec = 600;
  // `path` empty: GetDecPackReportPath(); `clock` null: the real clock (local dates).
  explicit HarlHavrelEvent_DecPack(std::string path = std::string(),
                                   platform::Clock* clock = nullptr);
  static HarlHavrelEvent_DecPack& instance();
  void incTotalCount();
  void incKeyFailCount1();
  void incKeyFailCount2();
  void incNullKeyFailCount();
  void incKeySuccessCount2();

  std::string eventDate;
  std::int32_t totalCount = 0, keyFailCount1 = 0, keyFailCount2 = 0, nullKeyFailCount = 0,
               keySuccessCount2 = 0;
  HarlHavrelReport lastReport;

 private:
  void increment(std::int32_t* counter);
  void load();
  void save();
  std::string today() const;

  std::string path_;
  platform::Clock* clock_;
  std::int64_t lastSaveSec_ = 0;
  bool loaded_ = false;
};

}  // namespace harl
