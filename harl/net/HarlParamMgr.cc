#include "harl/net/HarlParamMgr.h"

#include "harl/base/HarlLog.h"

namespace harl {
namespace {

void StoreIn(std::int32_t* field, std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value >= low && value <= high) *field = value;
}

}  // namespace

void HarlParamMgr::HarlUpdateParams(std::int32_t connTimeout, std::int32_t pingTimeout,
                                    std::int32_t regInTimeNetErrorNum) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "update harl param, connTimeout:%d, pingTimeout:%d, regInTimeNetErrorNum:%d",
           connTimeout, pingTimeout, regInTimeNetErrorNum);
  StoreIn(&connTimeout_, connTimeout, 2, 300);
  StoreIn(&pingTimeout_, pingTimeout, 2, 300);
  StoreIn(&regInTimeNetErrorNum_, regInTimeNetErrorNum, 1, 100);
}

void HarlParamMgr::HarlUpdateConnTimeout(std::int32_t wifiConn, std::int32_t xgConn) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "update harl param, wifiConn:%d, xgConn:%d", wifiConn, xgConn);
  StoreIn(&wifiConnTimeout_, wifiConn, 2, 30);
  StoreIn(&xgConnTimeout_, xgConn, 2, 30);
}

void HarlParamMgr::HarlUpdateRecvPkgTimeout(std::int32_t wifiPkg, std::int32_t xgPkg) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "update harl param, wifiPkg:%d, xgPkg:%d", wifiPkg, xgPkg);
  StoreIn(&wifiPkgTimeout_, wifiPkg, 2, 120);
  StoreIn(&xgPkgTimeout_, xgPkg, 2, 120);
}

void HarlParamMgr::HarlUpdateTcpCheckParams(std::int32_t interval, std::int32_t okKeepTime) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "update harl param, tcpCheckInterval:%d, tcpCheckOkKeepTime:%d", interval,
           okKeepTime);
  StoreIn(&tcpCheckInterval_, interval, 10, 86400);
  StoreIn(&tcpCheckOkKeepTime_, okKeepTime, 10, 86400);
}

void HarlParamMgr::HarlUpdatePingBlockCheckTimeout(std::int32_t value) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "HarlUpdateBlockCheckTimeout:%d", value);
  StoreIn(&pingBlockCheckTimeout_, value, 2, 30);
}

void HarlParamMgr::HarlUpdateDelayNetworkChangeTimeout(std::int32_t value) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "HarlUpdateDelayNetworkChangeTimeout:%d", value);
  StoreIn(&networkChangeTimeout_, value, 2, 300);
}

void HarlParamMgr::HarlUpdateOpenQuickHttp(std::int32_t value) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "HarlUpdateOpenQuickHttp:%d", value);
  openQuickHttp_ = value > 0;
}

void HarlParamMgr::HarlUpdateTelephonyNetworkInfoInstance(std::int32_t value) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, "@XX", "HarlUpdateTelephonyNetworkInfoInstance:%d", value);
  updateTelephonyNetworkInfo_ = value > 0;
}

}  // namespace harl
