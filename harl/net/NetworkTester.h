#pragma once
// The connection checker for accounts on the network-test white list: an HTTPS GET of a small
// fixed image (harl.net_test_image_url) through the framework's HTTP engine, one result line
// per check. Gated by a process-wide enable flag that is clear at start; nothing in the system
// sets it, so the checker stays idle until a host enables it.
//
// White list file ".HarlNetTestWhileList.dat": JSON {"uin": text, "time": decimal seconds
// since 1970 as text}, written atomically, mode 0600; an entry holds for 604,799 s.
//
// Lives on "harlthread"; `setEnabled` from any thread.

#include <cstdint>
#include <map>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HarlTransportInterfaces.h"

namespace platform {
class Clock;
}

namespace harl {

class HarlNetTestWhiteList {
 public:
  static constexpr std::int64_t kValiditySec = 604'799;
  // `path` empty: GetNetTestWhiteListPath(); `clock` null: the real clock.
  explicit HarlNetTestWhiteList(std::string path = std::string(), platform::Clock* clock = nullptr);
  static HarlNetTestWhiteList& instance();
  bool isInWhiteList();
  void setInWhiteList(const std::string& uin);

 private:
  std::string path_;
  platform::Clock* clock_;
  bool isIn_ = false;
  bool isLoad_ = false;
};

class CHarlNetworkTester : public IHarlHttpSysEngineEvent {
 public:
  static void setEnabled(bool enabled);
  static bool enabled();

  // Everything is borrowed and outlives the tester; `imageUrl` empty: the setting.
  CHarlNetworkTester(IHarlHttpSysEngine* engine, HarlNetTestWhiteList* whiteList,
                     platform::Clock* clock, std::string imageUrl = std::string());

  void DoConnCheck(std::int32_t value, const std::string& account, std::int32_t value2);
  void onHttpSysEngineResponse(const CHttpResponseSO& response, int turnaroundMs, int tag) override;
  // The report text of check `seq`, or "" when none is due (see the late rule).
  std::string CheckResult(std::int32_t seq, bool late);

  std::int32_t lastSeqForTesting() const { return lastSeq_; }
  std::int32_t lastAnsweredForTesting() const { return lastAnswered_; }

 private:
  struct Record {
    std::int32_t value = 0;
    std::string account;
    std::int32_t value2 = 0;
    std::string startTimeStr;
    std::int64_t startSec = 0;
    std::int64_t lateSec = 0;
    bool lateMark = false;
    int turnaroundMs = 0;
    bool success = false;
  };

  IHarlHttpSysEngine* engine_;
  HarlNetTestWhiteList* whiteList_;
  platform::Clock* clock_;
  std::string imageUrl_;
  std::map<std::int32_t, Record> records_;
  std::int32_t lastSeq_ = 0;
  std::int32_t lastAnswered_ = 0;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
