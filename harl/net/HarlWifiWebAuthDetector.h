#pragma once
// Captive-portal detection and the connection-report upload.
//
// Whenever reachability changes to Wi-Fi or to none, `start` fetches the probe page twice in
// parallel (GET, 30-s time-out, HTTPS with verification on) for the current Wi-Fi name (""
// off Wi-Fi). A probe reports 0 when the page's first 8 bytes are "RovidaRi", 1 for any other
// page, 3 when the request failed. The second result decides:
//   0                    the name passes; it is not probed again for 7,199 s (a recorded pass
//                        later than now also counts as recent); retries back to 3
//   both 1, no TCP ping  NotifyNetworkState(14, 1, 7): a portal is in the way; retries to 3
//   anything else        with the TCP ping succeeding: nothing; else a retry after 5 s while
//                        retries remain, then NotifyNetworkState(11, 1, 6)
// A detection whose Wi-Fi name changed meanwhile is dropped.
//
// `onReportConn` uploads the connection report file (".connreport") as one
// "CliLogSvc.OmbraUpload" request (no answer awaited): body = BE32 (size + 4), then a
// Request whose `conn` entries carry only the upload's fields; the file is emptied when it held
// more than 20 records.
//
// The detector keeps the framework's foreground flag, set and cleared by the application
// lifecycle calls. Lives on "harlthread"; the flag may be read anywhere.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/base/HarlTimer.h"

namespace platform {
class Clock;
class HttpClient;
}  // namespace platform

namespace harl {

class HarlWifiWebAuthDetector;
class IHarlPacketInterface;
class ISSIDMgr;
class NetSeqIdMgr;

// One probe of one Wi-Fi name.
class HarlWifiWebAuthDetectorInternal {
 public:
  static constexpr int kTimeoutSec = 30;
  HarlWifiWebAuthDetectorInternal(HarlWifiWebAuthDetector* delegate, std::string ssid,
                                  std::string url, platform::HttpClient& client);
  ~HarlWifiWebAuthDetectorInternal();
  void start();
  const std::string& ssid() const { return ssid_; }

 private:
  HarlWifiWebAuthDetector* delegate_;
  std::string ssid_;
  std::string url_;
  platform::HttpClient& client_;
  std::uint64_t request_ = 0;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

struct HarlWifiWebAuthDetectorItem {
  std::unique_ptr<HarlWifiWebAuthDetectorInternal> detector1, detector2;
  int lastResult = -1;
};

class HarlWifiWebAuthDetector {
 public:
  static constexpr std::int64_t kPassValiditySec = 7199;
  static constexpr int kRestartCount = 3;
  static constexpr double kRetryDelaySec = 5;
  static constexpr double kLifecycleDelaySec = 1;
  static constexpr std::size_t kKeepRecords = 20;

  struct Neighbours {
    ISSIDMgr* ssidMgr = nullptr;
    std::function<bool()> isPingSuccess;  // HarlDataAdapter::isPingSuccess
    std::function<void(int reason, int channel, int state)> notifyNetworkState;
    platform::HttpClient* client = nullptr;   // default HttpClient::shared()
    platform::Clock* clock = nullptr;         // wall time of passes
    IHarlPacketInterface* packets = nullptr;  // QueueRequest
    NetSeqIdMgr* seq = nullptr;
    std::function<std::string()> currentUin;  // CAuthModule::currentUin
    std::function<long()> random;             // default the secure source
    std::string probeUrl;                     // default harl.portal_probe_url
  };

  explicit HarlWifiWebAuthDetector(Neighbours n);
  ~HarlWifiWebAuthDetector();

  // The live detector (set by the framework at start-up), or null. Read on "harlthread".
  static HarlWifiWebAuthDetector* instance();
  static void setInstance(HarlWifiWebAuthDetector* detector);
  // The framework's foreground flag.
  static bool isForeground();

  void start();
  void startDetect();
  void onProbeResult(HarlWifiWebAuthDetectorInternal* probe, int result);
  void onReportConn();
  void applicationDidFinishLaunching();
  void applicationWillEnterForeground();
  void applicationWillEnterBackground();

  int lastResult() const { return lastResult_; }
  int restartCountForTesting() const { return restartCount_; }
  bool inProgressForTesting(const std::string& ssid) const { return inprogress_.count(ssid) != 0; }
  void setPassTimeForTesting(const std::string& ssid, std::int64_t sec) { timemap_[ssid] = sec; }

 private:
  std::string currentSsid(std::string* bssid = nullptr);
  std::string probeUrlFor(long r) const;
  std::int64_t nowSec() const;
  void scheduleStart(double delaySec);
  static int OnDelayedStart(void* self);

  Neighbours n_;
  std::map<std::string, std::int64_t> timemap_;
  std::map<std::string, HarlWifiWebAuthDetectorItem> inprogress_;
  int restartCount_ = kRestartCount;
  bool foreground_ = false;
  int lastResult_ = 0;
  TTimerCallBack delayCb_{&OnDelayedStart, this};
  std::unique_ptr<TimerHolder> delayTimer_;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
