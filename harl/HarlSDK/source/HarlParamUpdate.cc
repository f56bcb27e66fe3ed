#include "harl/HarlSDK/source/HarlParamUpdate.h"

#include <cstdlib>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/SpecialCmdSets.h"

namespace harl {
namespace {

std::int32_t IntOf(const platform::ValueMap& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return 0;
  const platform::Value& v = it->second;
  if (auto* i = v.asInt()) return static_cast<std::int32_t>(*i);
  if (auto* d = v.asDouble()) return static_cast<std::int32_t>(*d);
  if (auto* b = v.asBool()) return *b ? 1 : 0;
  if (auto* s = v.asString()) return static_cast<std::int32_t>(std::atoi(s->c_str()));
  return 0;
}

bool Has(const platform::ValueMap& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && !it->second.isNull();
}

std::string TextOf(const platform::Value& v) {
  if (auto* s = v.asString()) return *s;
  if (auto* i = v.asInt()) return std::to_string(*i);
  if (auto* b = v.asBytes()) return std::string(b->begin(), b->end());
  return v.toJson();
}

}  // namespace

void UpdateHarlParamImpl(const platform::ValueMap& p, HarlParamMgr& mgr,
                         IHarlNetworkMgr* networkMgr, IHarlPacketInterface* packetModule) {
  std::int32_t conn = IntOf(p, "connTimeout");
  std::int32_t ping = IntOf(p, "pingTimeout");
  std::int32_t param3 = IntOf(p, "param3");
  if (conn + ping + param3 > 0) mgr.HarlUpdateParams(conn, ping, param3);

  std::int32_t wifiConn = IntOf(p, "wifiConnTimeout");
  std::int32_t xgConn = IntOf(p, "xgConnTimeout");
  if (wifiConn + xgConn > 0) mgr.HarlUpdateConnTimeout(wifiConn, xgConn);

  std::int32_t wifiPkg = IntOf(p, "wifiPkgTimeout");
  std::int32_t xgPkg = IntOf(p, "xgPkgTimeout");
  if (wifiPkg + xgPkg > 0) mgr.HarlUpdateRecvPkgTimeout(wifiPkg, xgPkg);

  std::int32_t tcp1 = IntOf(p, "tcpCheck1");
  std::int32_t tcp2 = IntOf(p, "tcpCheck2");
  if (tcp1 + tcp2 > 0) mgr.HarlUpdateTcpCheckParams(tcp1, tcp2);

  std::int32_t blockCheck = IntOf(p, "pingBlockCheckTimeout");
  if (blockCheck > 0) mgr.HarlUpdatePingBlockCheckTimeout(blockCheck);
  std::int32_t netChange = IntOf(p, "networkChangeTimeout");
  if (netChange > 0) mgr.HarlUpdateDelayNetworkChangeTimeout(netChange);

  if (Has(p, "openQuickHttp")) mgr.HarlUpdateOpenQuickHttp(IntOf(p, "openQuickHttp"));
  if (Has(p, "updateTelephonyNetworkInfoInstance")) {
    mgr.HarlUpdateTelephonyNetworkInfoInstance(IntOf(p, "updateTelephonyNetworkInfoInstance"));
  }

  if (networkMgr && Has(p, "networkDelayConfig")) {
    networkMgr->config(TextOf(p.at("networkDelayConfig")));
  }
  if (packetModule) {
    if (Has(p, "packageCombineConfig")) {
      packetModule->SetPackageCombineConfig(TextOf(p.at("packageCombineConfig")));
    }
    if (Has(p, "packageCombineCmdList")) {
      packetModule->SetPackageCombineCmdList(TextOf(p.at("packageCombineCmdList")));
    }
    if (Has(p, "packageCombineSwitch")) {
      packetModule->SetPackageCombineSwitch(TextOf(p.at("packageCombineSwitch")));
    }
  }
  // "loginOptimizationConfig", "loginOptimizationWhiteList", "updateHarlSidewayConfig" and
  // "disasterToleranceConfig" are accepted and have no effect.
}

void UpdateVoDataInHarlImpl(const platform::ValueMap* commands, SpecialCmdSets& sets) {
  if (commands == nullptr || commands->empty()) {
    HARL_LOG(1, "@XX", "FATAL ERROR: regProxy Dictionary is nil!!!!!");
    return;
  }
  for (const auto& [cmd, value] : *commands) {
    const std::string* kind = value.asString();
    if (kind && *kind == "TCP") {
      sets.AddTcpOnly(cmd);
    } else if (kind && *kind == "HTTP") {
      sets.AddHttpOnly(cmd);
    } else {
      HARL_LOG(1, "@XX", "unknown type!!!!!");
    }
  }
}

}  // namespace harl
