#pragma once
// The framework's tunable values. The server side updates them through the parameter record
// (`UpdateHarlParamImpl`); a value outside a field's accepted range is ignored.
//
//   field                        default  accepted   key
//   connTimeout (s)              10       2..300     "connTimeout"
//   pingTimeout (s)              20       2..300     "pingTimeout"
//   pingBlockCheckTimeout (s)    5        2..30      "pingBlockCheckTimeout"
//   regInTimeNetErrorNum         5        1..100     "param3"
//   wifiConnTimeout (s)          10       2..30      "wifiConnTimeout"
//   xgConnTimeout (s)            10       2..30      "xgConnTimeout"
//   wifiPkgTimeout (s)           30       2..120     "wifiPkgTimeout"
//   xgPkgTimeout (s)             30       2..120     "xgPkgTimeout"
//   tcpCheckInterval (s)         300      10..86400  "tcpCheck1"
//   tcpCheckOkKeepTime (s)       60       10..86400  "tcpCheck2"
//   networkChangeTimeout (s)     60       2..300     "networkChangeTimeout"
//   openQuickHttp (0/1)          0        any, > 0   "openQuickHttp"
//   updateTelephonyInfo (0/1)    0        any, > 0   "updateTelephonyNetworkInfoInstance"
//
// Lives on "harlthread".

#include <cstdint>

#include "harl/base/HarlThreadChecker.h"

namespace harl {

class HarlParamMgr {
 public:
  void HarlUpdateParams(std::int32_t connTimeout, std::int32_t pingTimeout,
                        std::int32_t regInTimeNetErrorNum);
  void HarlUpdateConnTimeout(std::int32_t wifiConn, std::int32_t xgConn);
  void HarlUpdateRecvPkgTimeout(std::int32_t wifiPkg, std::int32_t xgPkg);
  void HarlUpdateTcpCheckParams(std::int32_t interval, std::int32_t okKeepTime);
  void HarlUpdatePingBlockCheckTimeout(std::int32_t value);
  void HarlUpdateDelayNetworkChangeTimeout(std::int32_t value);
  void HarlUpdateOpenQuickHttp(std::int32_t value);
  void HarlUpdateTelephonyNetworkInfoInstance(std::int32_t value);

  std::int32_t connTimeout() const { return connTimeout_; }
  std::int32_t pingTimeout() const { return pingTimeout_; }
  std::int32_t pingBlockCheckTimeout() const { return pingBlockCheckTimeout_; }
  std::int32_t regInTimeNetErrorNum() const { return regInTimeNetErrorNum_; }
  std::int32_t wifiConnTimeout() const { return wifiConnTimeout_; }
  std::int32_t xgConnTimeout() const { return xgConnTimeout_; }
  std::int32_t wifiPkgTimeout() const { return wifiPkgTimeout_; }
  std::int32_t xgPkgTimeout() const { return xgPkgTimeout_; }
  std::int32_t tcpCheckInterval() const { return tcpCheckInterval_; }
  std::int32_t tcpCheckOkKeepTime() const { return tcpCheckOkKeepTime_; }
  std::int32_t networkChangeTimeout() const { return networkChangeTimeout_; }
  bool openQuickHttp() const { return openQuickHttp_; }
  bool updateTelephonyNetworkInfo() const { return updateTelephonyNetworkInfo_; }

 private:
  std::int32_t connTimeout_ = 10;
  std::int32_t pingTimeout_ = 20;
  std::int32_t pingBlockCheckTimeout_ = 5;
  std::int32_t regInTimeNetErrorNum_ = 5;
  std::int32_t wifiConnTimeout_ = 10;
  std::int32_t xgConnTimeout_ = 10;
  std::int32_t wifiPkgTimeout_ = 30;
  std::int32_t xgPkgTimeout_ = 30;
  std::int32_t tcpCheckInterval_ = 300;
  std::int32_t tcpCheckOkKeepTime_ = 60;
  std::int32_t networkChangeTimeout_ = 60;
  bool openQuickHttp_ = false;
  bool updateTelephonyNetworkInfo_ = false;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
