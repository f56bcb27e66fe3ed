#include "harl/net/ServerListModule.h"

#include <cctype>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListSettings.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"

namespace harl {
namespace {

constexpr char kTagSl[] = "@SL";
constexpr char kTagXx[] = "@XX";

// "host:port" of a built-in entry: split at the first ':'; a part after it longer than 18
// characters is refused; the port is the first run of digits after the ':'.
bool ParseBuiltin(const std::string& text, ServerAddress* out) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string rest = text.substr(colon + 1);
  if (rest.size() > 18) return false;
  size_t digits = rest.find_first_of("0123456789");
  if (digits == std::string::npos) return false;
  std::int64_t port = 0;
  for (size_t i = digits; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]));
       ++i) {
    port = port * 10 + (rest[i] - '0');
    if (port > 65535) break;
  }
  std::string host = text.substr(0, colon);
  if (!IsAcceptableServerAddress(host, port)) return false;
  out->ip = host;
  out->port = static_cast<std::int32_t>(port);
  return true;
}

void AddUnique(std::vector<ServerAddress>& list, const ServerAddress& a) {
  for (const auto& e : list) {
    if (e.sameAddress(a)) return;
  }
  list.push_back(a);
}

void AddBuiltinGroup(std::vector<ServerAddress>& list, BuiltinGroup group) {
  for (const std::string& text : BuiltinServerGroup(group)) {
    ServerAddress a;
    if (!ParseBuiltin(text, &a)) {
      HARL_LOG(1, kTagSl, "built-in server address refused: %s", text.c_str());
      continue;
    }
    a.linkType = 1;
    a.proxy = true;
    a.protocolType = 0;
    a.valid = true;
    a.source = ServerAddress::kLocalIP;
    AddUnique(list, a);
  }
}

std::string Prefix(const std::string& s, size_t n) { return s.size() < n ? "" : s.substr(0, n); }

}  // namespace

CServerListModule::CServerListModule(Neighbours neighbours) : n_(std::move(neighbours)) {
  RegisterServerListSettings();
  if (!n_.imsi) n_.imsi = [] { return GetIMSI(); };
  if (!n_.draw) n_.draw = [] { return static_cast<int>(platform::crypto::randomU32() % 101); };
  if (!n_.hasTestServer) n_.hasTestServer = [] { return false; };
}

CServerListModule::~CServerListModule() = default;

ServerAddress CServerListModule::FallbackAddress() {
  ServerAddress a;
  if (!ParseBuiltin(FallbackServerAddress(), &a)) {
    HARL_LOG(1, kTagSl, "fallback server address refused: %s", FallbackServerAddress().c_str());
  }
  a.linkType = 0;
  a.proxy = false;
  a.protocolType = 0;
  a.timeout = 0;
  a.source = ServerAddress::kOther;
  a.valid = true;
  return a;
}

bool CServerListModule::CurrentIsWifi() const {
  return n_.networkMgr ? n_.networkMgr->IsWifi() : isWifi_;
}

std::string CServerListModule::NameString() const {
  return GetCurrentWifiName(n_.networkMgr, networkIdentity_);
}

ServerAddress CServerListModule::Pick(CServerListData& data, bool wifi) {
  auto& list = data.list(wifi);
  if (list.empty()) return FallbackAddress();
  data.lastPickWasWifi = wifi;
  for (size_t i = 0; i < list.size(); ++i) {
    const ServerAddress& a = list[i];
    if (!a.usable()) continue;
    float rate = n_.statsTable ? n_.statsTable->getFailRate(a.ip, a.port) : 0.0f;
    double factor = n_.draw() / 100.0;
    HARL_LOG(1, kTagXx, "server list fail factor:%f, fail rate:%f, ip:%s:%d, index:%d", factor,
             rate, a.ip.c_str(), a.port, static_cast<int>(i));
    if (factor > rate) {
      data.index(wifi) = static_cast<std::int32_t>(i);
      return a;
    }
  }
  return FirstValid(data, wifi);
}

ServerAddress CServerListModule::FirstValid(CServerListData& data, bool wifi) {
  auto& list = data.list(wifi);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].usable()) {
      data.index(wifi) = static_cast<std::int32_t>(i);
      return list[i];
    }
  }
  return FallbackAddress();
}

ServerAddress CServerListModule::GetConnectCarrierAddress() {
  LANTREL_DCHECK_ON(checker_);
  return Pick(tcpData_, false);
}
ServerAddress CServerListModule::GetConnectWifiAddress() {
  LANTREL_DCHECK_ON(checker_);
  return Pick(tcpData_, true);
}

ServerAddress CServerListModule::GetCurrentUsingAddress() {
  LANTREL_DCHECK_ON(checker_);
  if (currentAddress_.ip.empty()) GetCurrAddressAndRecordIt();
  HARL_LOG(1, kTagXx, "get curr addr:%s , port:%d, isValid:%d, supportMerge:%d",
           currentAddress_.ip.c_str(), currentAddress_.port, currentAddress_.valid ? 1 : 0,
           currentAddress_.supportMerge ? 1 : 0);
  return currentAddress_;
}

ServerAddress CServerListModule::GetCurrAddressAndRecordIt() {
  LANTREL_DCHECK_ON(checker_);
  bool wifi = CurrentIsWifi();
  currentAddress_ = Pick(tcpData_, wifi);
  HARL_LOG(1, kTagXx, "GetCurrAddressAndRecordIt, wifi index:%d , 2g3g index:%d, isWifi(y/n):%d",
           tcpData_.wifiIndex, tcpData_.carrierIndex, wifi ? 1 : 0);
  return currentAddress_;
}

ServerAddress CServerListModule::GetFirstValidAddress() {
  LANTREL_DCHECK_ON(checker_);
  bool wifi = CurrentIsWifi();
  ServerAddress a = FirstValid(tcpData_, wifi);
  HARL_LOG(1, kTagXx,
           "GetFirstValidAddress, iswifi:%d , address:%s, port:%d, isValid:%d, isSupportMerge:%d",
           wifi ? 1 : 0, a.ip.c_str(), a.port, a.valid ? 1 : 0, a.supportMerge ? 1 : 0);
  return a;
}

void CServerListModule::InvalidateCurrAddr() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTagXx, "invalid curr addr, wifi index:%d, 2g3g index:%d", tcpData_.wifiIndex,
           tcpData_.carrierIndex);
  tcpData_.InvalidateAddr(CurrentIsWifi());
}
void CServerListModule::InvalidateCurrentCarrierAddr() {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.InvalidateAddr(false);
}
void CServerListModule::InvalidateCurrentWifiAddr() {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.InvalidateAddr(true);
}
void CServerListModule::ResetAddressValid() {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.ResetValid();
}
bool CServerListModule::HasValidAddress() {
  LANTREL_DCHECK_ON(checker_);
  return tcpData_.HasValid(CurrentIsWifi());
}
bool CServerListModule::HasValidCarrierAddress() {
  LANTREL_DCHECK_ON(checker_);
  return tcpData_.HasValid(false);
}
bool CServerListModule::HasValidWifiAddress() {
  LANTREL_DCHECK_ON(checker_);
  return tcpData_.HasValid(true);
}

bool CServerListModule::IsServerListUpdated() {
  LANTREL_DCHECK_ON(checker_);
  std::int64_t nowMs = n_.clock ? n_.clock->wallMs() : platform::Clock::real().wallMs();
  std::int64_t now = nowMs / 1000;
  std::int64_t last = storedData_.lastUpdateTime;
  std::int32_t interval = storedData_.ClampedUpdateInterval();
  HARL_LOG(1, kTagSl,
           "IsServerListUpdated ? now:%d, last local update time:%d, cur interval:%d, next "
           "update time interval:%d",
           static_cast<int>(now), static_cast<int>(last), static_cast<int>(now - last), interval);
  if (now - last >= interval || n_.hasTestServer()) return false;
  return n_.imsi() == storedData_.operatorId;
}

void CServerListModule::SetOperatorId(const std::string& operatorId) {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.operatorId = operatorId;
  httpData_.operatorId = operatorId;
  storedData_.operatorId = operatorId;
}

void CServerListModule::ResetAddressIndex() {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.carrierIndex = -1;
  tcpData_.wifiIndex = -1;
}

void CServerListModule::HandlePushServerList(const HarlSsoList& list) {
  LANTREL_DCHECK_ON(checker_);
  Install(list, false);
}
void CServerListModule::HandleHttpServerList(const HarlSsoList& list) {
  LANTREL_DCHECK_ON(checker_);
  Install(list, true);
}

void CServerListModule::RemoveWifiServerListInfos() {
  if (n_.ssidMgr) n_.ssidMgr->removeServerListInfos();
  if (n_.statsTable) n_.statsTable->Clear();
  if (n_.connMode) n_.connMode->ResetConnMode();
}

void CServerListModule::Install(const HarlSsoList& list, bool fetched) {
  HARL_LOG(1, kTagSl,
           fetched ? "Http Get server list:iTimeout=%d,tcplist_size=%d,httplist_size=%d"
                   : "Push server list:iTimeout=%d,tcplist_size=%d,httplist_size=%d",
           list.iTimeout, static_cast<int>(list.tcpList.size()),
           static_cast<int>(list.httpList.size()));
  std::vector<ServerAddress> entries;
  auto take = [&](const std::vector<HarlSsoAddress>& from, bool http) {
    for (size_t i = 0; i < from.size(); ++i) {
      const HarlSsoAddress& e = from[i];
      HARL_LOG(
          1, kTagSl,
          fetched
              ? (http ? "Get http list:%d:%s-%d,timeout:%d" : "Get tcp list:%d:%s-%d,timeout:%d")
              : (http ? "Push http list:%d:%s-%d,timeout:%d" : "Push tcp list:%d:%s-%d,timeout:%d"),
          static_cast<int>(i), e.ip.c_str(), e.port, list.iTimeout);
      if (!IsAcceptableServerAddress(e.ip, e.port)) {
        HARL_LOG(1, kTagSl, "server address refused: %s-%d", e.ip.c_str(), e.port);
        continue;
      }
      ServerAddress a;
      a.ip = e.ip;
      a.port = e.port;
      a.linkType = http ? 2 : 1;
      a.proxy = false;
      a.protocolType = http ? ServerAddress::kProtocolHttp : 0;
      a.timeout = list.iTimeout;
      a.supportMerge = false;
      a.valid = true;
      a.source = ServerAddress::kPushIP;
      entries.push_back(std::move(a));
    }
  };
  take(list.tcpList, false);
  take(list.httpList, true);
  if (entries.empty()) {
    // Nothing to install: keep the lists and the statistics as they are.
    HARL_LOG(1, kTagSl, "server list without usable entries, nothing changed");
    return;
  }
  RemoveWifiServerListInfos();
  if (fetched) {
    std::int64_t nowMs = n_.clock ? n_.clock->wallMs() : platform::Clock::real().wallMs();
    storedData_.lastUpdateTime = static_cast<std::uint32_t>(nowMs / 1000);
  }
  bool wifi = CurrentIsWifi();
  storedData_.list(wifi) = std::move(entries);
  wifiListReplaced_ = wifi;
  carrierListReplaced_ = !wifi;
  BuildServerListImpl(true, false);
  BuildServerListImpl(true, true);
  NotifyHttpList();
  SaveServerList();
}

bool CServerListModule::IsCurrAddrReplaced() {
  LANTREL_DCHECK_ON(checker_);
  bool wifi = CurrentIsWifi();
  bool& flag = wifi ? wifiListReplaced_ : carrierListReplaced_;
  if (!flag) return false;
  flag = false;
  const auto& stored = storedData_.list(wifi);
  if (stored.empty()) return false;
  return !currentAddress_.sameAddress(stored.front());
}

void CServerListModule::LogImsi() const {
  std::string imsi = n_.imsi();
  HARL_LOG(1, kTagSl, "imsi: %s, countryCode: %s, countryCodeAndNetworkCode: %s", imsi.c_str(),
           Prefix(imsi, 3).c_str(), Prefix(imsi, 5).c_str());
}

void CServerListModule::DoReBuildServerList(bool isWifi, const std::string& networkName,
                                            const std::string& networkIdentity, bool* rebuilt) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTagSl, "rebuild server list check, isWifi = %d, ssid = %s", isWifi ? 1 : 0,
           networkName.c_str());
  LogImsi();
  if (tcpData_.carrierList.empty() || tcpData_.wifiList.empty() || isWifi != isWifi_ ||
      networkIdentity != networkIdentity_) {
    isWifi_ = isWifi;
    networkName_ = networkName;
    networkIdentity_ = networkIdentity;
    if (n_.statsTable) n_.statsTable->SetNetworkIdentity(networkIdentity);
    if (n_.connMode) n_.connMode->SetNetworkIdentity(networkIdentity);
    Load();
    if (rebuilt) *rebuilt = true;
    return;
  }
  HARL_LOG(1, kTagSl, "no need to rebuild server list");
  if (rebuilt) *rebuilt = false;
}

std::int32_t CServerListModule::GetMultiConn() const {
  LANTREL_DCHECK_ON(checker_);
  std::int32_t v = storedData_.iMultiConn;
  if (v <= 1) return 1;
  if (v >= 10) return 3;
  return v;
}

std::int32_t CServerListModule::GetConnFailRateWeight() const {
  LANTREL_DCHECK_ON(checker_);
  std::int32_t v = storedData_.iConnFailRateWeight;
  return (v >= 2 && v <= 9999) ? v : 5;
}

bool CServerListModule::InStoredList(const std::string& ip, std::int32_t port, std::int8_t source) {
  for (const auto& a : storedData_.list(CurrentIsWifi())) {
    if (a.ip == ip && a.port == port && a.source == source) return true;
  }
  return false;
}

bool CServerListModule::IsPushAddress(const std::string& ip, std::int32_t port) {
  LANTREL_DCHECK_ON(checker_);
  return InStoredList(ip, port, ServerAddress::kPushIP);
}

bool CServerListModule::IsHttpListAddress(const std::string& ip, std::int32_t port) {
  LANTREL_DCHECK_ON(checker_);
  return InStoredList(ip, port, ServerAddress::kHttpIP);
}

ServerAddress CServerListModule::GetAddressAndRecordIt_Http() {
  LANTREL_DCHECK_ON(checker_);
  bool wifi = CurrentIsWifi();
  ServerAddress a = Pick(httpData_, wifi);
  HARL_LOG(1, kTagXx, "get curr addr http, wifi index:%d , 2g3g index:%d, isWifi(y/n):%d",
           httpData_.wifiIndex, httpData_.carrierIndex, wifi ? 1 : 0);
  return a;
}

ServerAddress CServerListModule::GetFirstValidAddress_Http() {
  LANTREL_DCHECK_ON(checker_);
  bool wifi = CurrentIsWifi();
  ServerAddress a = FirstValid(httpData_, wifi);
  HARL_LOG(1, kTagXx,
           "GetFirstValidAddress_Http, iswifi:%d , address:%s, port:%d, isValid:%d, "
           "isSupportMerge:%d",
           wifi ? 1 : 0, a.ip.c_str(), a.port, a.valid ? 1 : 0, a.supportMerge ? 1 : 0);
  return a;
}

void CServerListModule::InvalidateCurrAddr_Http() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTagXx, "invalid curr addr http, wifi index:%d, 2g3g index:%d", httpData_.wifiIndex,
           httpData_.carrierIndex);
  httpData_.InvalidateAddr(CurrentIsWifi());
}
void CServerListModule::ResetAddressValid_Http() {
  LANTREL_DCHECK_ON(checker_);
  httpData_.ResetValid();
}
bool CServerListModule::HasValidAddress_Http() {
  LANTREL_DCHECK_ON(checker_);
  return httpData_.HasValid(CurrentIsWifi());
}
void CServerListModule::ResetAddressIndex_Http() {
  LANTREL_DCHECK_ON(checker_);
  httpData_.carrierIndex = -1;
  httpData_.wifiIndex = -1;
}

void CServerListModule::Load() {
  LANTREL_DCHECK_ON(checker_);
  tcpData_.Reset();
  httpData_.Reset();
  storedData_.Reset();
  if (!LoadFromFile()) {
    HARL_LOG(6, kTagSl, "load from memory!");
    LoadFromInit();
  }
}

bool CServerListModule::LoadFromFile() {
  LANTREL_DCHECK_ON(checker_);
  std::string nameString = NameString();
  if (n_.ssidMgr) n_.ssidMgr->saveSSID(networkName_, nameString);
  std::string bytes;
  CServerListData loaded;
  if (DeSerializeFromFile(GetHttpServerListPath(nameString), &bytes) &&
      DeSerializeFromString(loaded, bytes)) {
    storedData_ = std::move(loaded);
    HARL_LOG(1, kTagSl, "load server list from file, 2g3g server count %d, wifi server count %d",
             static_cast<int>(storedData_.carrierList.size()),
             static_cast<int>(storedData_.wifiList.size()));
    for (bool wifi : {false, true}) {
      const auto& l = storedData_.list(wifi);
      for (size_t i = 0; i < l.size(); ++i) {
        HARL_LOG(1, kTagSl,
                 wifi ? "Wifi:%d:ip=%s, port=%d, linkType=%d, proxy=%d, pt=%d, timeout=%d"
                      : "2G3G:%d:ip=%s, port=%d, linkType=%d, proxy=%d, pt=%d, timeout=%d",
                 static_cast<int>(i), l[i].ip.c_str(), l[i].port, l[i].linkType, l[i].proxy ? 1 : 0,
                 l[i].protocolType, l[i].timeout);
      }
    }
    HARL_LOG(1, kTagSl, "load from file, iMultiConn=%d, iConnFailRateWeight=%d",
             storedData_.iMultiConn, storedData_.iConnFailRateWeight);
    BuildServerListImpl(false, false);
    BuildServerListImpl(false, true);
    NotifyHttpList();
  }
  return !tcpData_.carrierList.empty() && !tcpData_.wifiList.empty();
}

void CServerListModule::LoadFromInit() {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTagSl, "load default server list");
  if (!tcpData_.carrierList.empty() && tcpData_.wifiList.size() > 1) return;
  LogImsi();
  if (tcpData_.carrierList.empty()) {
    std::string imsi = n_.imsi();
    std::string country = Prefix(imsi, 3);
    std::string network = Prefix(imsi, 5);
    BuiltinGroup group = BuiltinGroup::kGroupA;
    if (country != "460") {
      group = BuiltinGroup::kForeign;
    } else if (network == "46001" || network == "46006" || network == "46010") {
      group = BuiltinGroup::kGroupB;
    } else if (network == "46003" || network == "46005") {
      group = BuiltinGroup::kGroupC;
    }
    AddBuiltinGroup(tcpData_.carrierList, group);
  }
  if (tcpData_.wifiList.empty()) AddBuiltinGroup(tcpData_.wifiList, BuiltinGroup::kWifi);
}

void CServerListModule::BuildServerListImpl(bool keepState, bool isHttp) {
  LANTREL_DCHECK_ON(checker_);
  CServerListData& target = isHttp ? httpData_ : tcpData_;
  std::vector<ServerAddress> invalid;
  ServerAddress remembered;
  bool rememberedWifi = target.lastPickWasWifi;
  if (keepState) {
    for (const auto* l : {&target.carrierList, &target.wifiList}) {
      for (const auto& a : *l) {
        if (!a.valid) invalid.push_back(a);
      }
    }
    const auto& l = target.list(rememberedWifi);
    std::int32_t i = target.index(rememberedWifi);
    if (i >= 0 && static_cast<size_t>(i) < l.size()) remembered = l[i];
  }
  target.carrierList.clear();
  target.wifiList.clear();
  for (bool wifi : {false, true}) {
    for (const auto& a : storedData_.list(wifi)) {
      if ((a.protocolType == ServerAddress::kProtocolHttp) != isHttp) continue;
      if (!IsAcceptableServerAddress(a.ip, a.port)) continue;
      ServerAddress copy = a;
      copy.valid = true;
      AddUnique(target.list(wifi), copy);
    }
  }
  if (!isHttp) {
    if (target.carrierList.empty()) AddBuiltinGroup(target.carrierList, BuiltinGroup::kGroupA);
    if (target.wifiList.empty()) AddBuiltinGroup(target.wifiList, BuiltinGroup::kWifi);
    ServerAddress common;
    if (ParseBuiltin(CommonServerAddress(), &common)) {
      common.linkType = 1;
      common.proxy = true;
      common.source = ServerAddress::kLocalIP;
      AddUnique(target.carrierList, common);
      AddUnique(target.wifiList, common);
    } else {
      HARL_LOG(1, kTagSl, "common server address refused: %s", CommonServerAddress().c_str());
    }
  }
  target.carrierIndex = -1;
  target.wifiIndex = -1;
  if (keepState) {
    for (auto* l : {&target.carrierList, &target.wifiList}) {
      for (auto& a : *l) {
        for (const auto& bad : invalid) {
          if (a.sameAddress(bad)) a.valid = false;
        }
      }
    }
    if (!remembered.ip.empty() && remembered.port > 0) {
      const auto& l = target.list(rememberedWifi);
      for (size_t i = 0; i < l.size(); ++i) {
        if (l[i].sameAddress(remembered)) {
          target.index(rememberedWifi) = static_cast<std::int32_t>(i);
          break;
        }
      }
    }
  }
  HARL_LOG(1, kTagSl, "Build server list result(isHttp:%d), wifi ip num:%d, 2g3g ip num:%d",
           isHttp ? 1 : 0, static_cast<int>(target.wifiList.size()),
           static_cast<int>(target.carrierList.size()));
}

void CServerListModule::NotifyHttpList() {
  if (n_.httpIpList) n_.httpIpList->NotifyHttpIPList(httpData_, CurrentIsWifi());
}

void CServerListModule::SaveServerList() {
  LANTREL_DCHECK_ON(checker_);
  if (n_.hasTestServer()) {
    HARL_LOG(1, kTagXx, "Test Env, no need to save server list");
    return;
  }
  std::string path = GetHttpServerListPath(NameString());
  if (!SerializeToFile(path, SerializeToString(storedData_))) {
    HARL_LOG(1, kTagXx, "save server list failed: %s", path.c_str());
  }
}

}  // namespace harl
