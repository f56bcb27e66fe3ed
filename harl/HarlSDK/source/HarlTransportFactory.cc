#include "harl/HarlSDK/source/HarlTransportFactory.h"

#include <utility>
#include <vector>

#include "harl/HarlSDK/source/HarlCallbackAdapter.h"
#include "harl/HarlSDK/source/HarlDataAdapter.h"
#include "harl/HarlSDK/source/HarlNetworkMgrNotices.h"
#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/HarlWifiWebAuthDetector.h"
#include "harl/net/HavrelEventReporter.h"
#include "harl/net/HttpEngineEx.h"
#include "harl/net/HttpSysEngine.h"
#include "harl/net/NetworkEnv.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/PacketModule.h"
#include "harl/net/SSIDMgr.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/TcpChecker.h"
#include "harl/net/TcpConnect.h"
#include "harl/net/TcpEngine.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/net/networkChecker.h"
#include "harl/service/CAuthModule.h"
#include "platform/Http.h"
#include "platform/RunLoopThread.h"

namespace harl {

namespace {

constexpr char kTransportFactoryTag[] = "@PK";

// What the transport half keeps besides the three modules the set owns. Destroyed after them
// (`HarlAdapter` tears the transport down in that order).
struct ProductTransport {
  HarlModuleSet* set = nullptr;
  std::unique_ptr<SSIDMgr> ownSsid;
  SSIDMgr* ssid = nullptr;
  CHarlConnModeInfo connMode;
  std::unique_ptr<CHarlServerListInfoTable> stats;
  std::unique_ptr<HarlHavrelEventReporter> reporter;
  std::unique_ptr<HarlNetworkEnv> env;
  std::unique_ptr<IHarlTcpEngineNeighbours> engineNeighbours;
  std::unique_ptr<HarlNetworkMgrNotices> notices;
  std::unique_ptr<IHarlNetworkMgr> wifiView;
  std::unique_ptr<IHarlHttpIpListObserver> httpIpList;
  // The HTTP channel and the two TCP checkers, handed to the manager (which borrows them).
  std::unique_ptr<HarlProductLinkNeighbours> linkNeighbours;
  std::unique_ptr<HarlHttpEngineEx> httpChannel;
  std::unique_ptr<HarlTcpChecker> tcpChecker;
  std::unique_ptr<HarlNetworkChecker> networkChecker;
  std::unique_ptr<HarlWifiWebAuthDetector> portal;
  // Set once the modules exist; the neighbours' callbacks read them on "harlthread".
  CServerListModule* servers = nullptr;
  HarlNetworkMgrModule* mgr = nullptr;

  ~ProductTransport() {
    portal.reset();
    if (env) env->setEvent(nullptr);
  }
};

// The server lists ask whether the network is Wi-Fi before the manager exists: the
// environment answers, as the manager itself does.
class EnvWifiView : public IHarlNetworkMgr {
 public:
  explicit EnvWifiView(ProductTransport& t) : t_(t) {}
  bool IsWifi() override { return t_.env != nullptr && t_.env->netStatus() == 1; }
  void onPacketTimeout() override {
    if (t_.mgr) t_.mgr->onPacketTimeout();
  }

 private:
  ProductTransport& t_;
};

// The current network's HTTP address list goes up through the callback adapter.
class HttpIpListToCallback : public IHarlHttpIpListObserver {
 public:
  explicit HttpIpListToCallback(HarlCallbackAdapter& callback) : callback_(callback) {}
  void NotifyHttpIPList(const CServerListData& httpList, bool isWifi) override {
    callback_.NotifyHttpIPList(Convert(httpList.wifiList), Convert(httpList.carrierList), isWifi);
  }

 private:
  static std::vector<HarlSsoAddress> Convert(const std::vector<ServerAddress>& list) {
    std::vector<HarlSsoAddress> out;
    out.reserve(list.size());
    for (const auto& a : list) out.push_back({a.ip, a.port});
    return out;
  }
  HarlCallbackAdapter& callback_;
};

// The engine's neighbours; the test server comes from the configuration module, which the
// set creates after the transport half.
class EngineNeighbours : public HarlTcpEngineModules {
 public:
  EngineNeighbours(Modules modules, HarlModuleSet& set)
      : HarlTcpEngineModules(modules), set_(set) {}
  bool LoadTestServerConfig(std::string* ip, std::uint32_t* port, std::uint8_t* protocol) override {
    return set_.configModule != nullptr &&
           set_.configModule->LoadTestServerConfig(ip, port, protocol);
  }

 private:
  HarlModuleSet& set_;
};

// The packet module as the framework adapter sees it: its start wires in the configuration
// module and the TCP block check.
class ProductPacketModule : public HarlPacketModule {
 public:
  ProductPacketModule(Deps deps, HarlModuleSet& set) : HarlPacketModule(deps), set_(set) {}
  ~ProductPacketModule() override {
    if (blockCheckInstalled_) HarlTcpConnect::setBlockCheckHandler(nullptr);
  }
  void Init() override {
    HarlPacketModule::Init();
    SetConfigModule(set_.configModule.get());
    HarlPacketModule* self = this;
    HarlTcpConnect::setBlockCheckHandler([self] { self->StartBlockCheck(); });
    blockCheckInstalled_ = true;
  }

 private:
  HarlModuleSet& set_;
  bool blockCheckInstalled_ = false;
};

HarlTransportModules Build(HarlModuleSet& set, const HarlTransportOptions& options) {
  auto t = std::make_shared<ProductTransport>();
  ProductTransport* tp = t.get();
  t->set = &set;
  if (options.wifiInfo) {
    t->ownSsid = std::make_unique<SSIDMgr>(options.wifiInfo());
    t->ssid = t->ownSsid.get();
  } else {
    t->ssid = &SSIDMgr::instance();
  }
  HarlCallbackAdapter* callback = set.callbackAdapter.get();
  HarlDataAdapter* data = set.dataAdapter.get();

  // Environment: reachability changes go to the manager (set below).
  HarlNetworkEnv::Hooks hooks;
  hooks.notifyPhoneNetworkType = [callback](int type) { callback->NotifyPhoneNetworkType(type); };
  hooks.setClockChangedMark = [tp] { tp->set->lastSend.clockChanged = true; };
  hooks.sendCorrectTimeRequest = [tp](bool force) {
    if (tp->set->configModule) tp->set->configModule->SendCorrectTimeRequest(force);
  };
  hooks.ssidMgr = t->ssid;
  hooks.startPortalDetect = [tp] {
    if (tp->portal) tp->portal->start();
  };
  std::unique_ptr<HarlNetReachability> reach;
  if (options.reachabilitySource) {
    reach = HarlNetReachability::reachabilityForInternetConnection(options.reachabilitySource());
  }
  t->env = std::make_unique<HarlNetworkEnv>(std::move(hooks), std::move(reach));
  t->wifiView = std::make_unique<EnvWifiView>(*t);

  // Server statistics and lists.
  CHarlServerListInfoTable::Neighbours tn;
  tn.nameString = [tp](const std::string& id) {
    return GetCurrentWifiName(tp->wifiView.get(), id);
  };
  tn.failRateWeight = [tp] { return tp->servers ? tp->servers->GetConnFailRateWeight() : 5; };
  tn.clock = set.clock;
  t->stats = std::make_unique<CHarlServerListInfoTable>(tn);
  t->httpIpList = std::make_unique<HttpIpListToCallback>(*callback);
  CServerListModule::Neighbours sn;
  sn.networkMgr = t->wifiView.get();
  sn.statsTable = t->stats.get();
  sn.connMode = &t->connMode;
  sn.ssidMgr = t->ssid;
  sn.httpIpList = t->httpIpList.get();
  sn.hasTestServer = [tp] {
    return tp->set->configModule != nullptr && tp->set->configModule->HasTestServerConfig();
  };
  sn.clock = set.clock;
  auto servers = std::make_unique<CServerListModule>(sn);
  t->servers = servers.get();

  // Event reporter.
  HarlHavrelEventReporter::Neighbours rn;
  rn.phoneNetworkType = [data] { return data->getPhoneNetworkTypeImpl(); };
  rn.ssidMgr = t->ssid;
  rn.params = set.paramMgr.get();
  rn.requestHttpServerList = [tp](int kind) {
    if (tp->set->configModule) tp->set->configModule->RequestHttpServerList(kind);
  };
  rn.gatewayIp = [tp] { return tp->mgr ? tp->mgr->connIP() : std::string(); };
  rn.isForeground = [tp] { return !tp->mgr || tp->mgr->GetBgConnState() != 2; };
  rn.clock = set.clock;
  t->reporter = std::make_unique<HarlHavrelEventReporter>(rn);

  // Connection manager over the TCP engine.
  HarlTcpEngineModules::Modules em;
  em.servers = t->servers;
  em.stats = t->stats.get();
  em.reporter = t->reporter.get();
  em.env = t->env.get();
  em.appId = &set.appIds;
  t->engineNeighbours = std::make_unique<EngineNeighbours>(em, set);
  t->notices = std::make_unique<HarlNetworkMgrNotices>(callback, data, t->reporter.get());
  HarlNetworkMgrModule::Deps md;
  md.clock = set.clock;
  md.params = set.paramMgr.get();
  md.env = t->env.get();
  md.connModeInfo = &t->connMode;
  md.lastSend = &set.lastSend;
  md.notices = t->notices.get();
  md.engineNeighbours = t->engineNeighbours.get();
  t->linkNeighbours = std::make_unique<HarlProductLinkNeighbours>(*t->servers, *set.seqMgr);
  t->linkNeighbours->setTestServer([tp](std::string* ip, std::uint32_t* port) {
    std::uint8_t protocol = 0;
    return tp->set->configModule != nullptr &&
           tp->set->configModule->LoadTestServerConfig(ip, port, &protocol);
  });
  t->httpChannel =
      std::make_unique<HarlHttpEngineEx>(t->linkNeighbours.get(), set.paramMgr.get(), set.clock);
  t->tcpChecker =
      std::make_unique<HarlTcpChecker>(t->linkNeighbours.get(), set.paramMgr.get(), set.clock);
  t->networkChecker =
      std::make_unique<HarlNetworkChecker>(t->linkNeighbours.get(), set.paramMgr.get(), set.clock);
  md.httpEngine = t->httpChannel.get();
  md.tcpChecker = t->tcpChecker.get();
  md.networkChecker = t->networkChecker.get();
  auto mgr = std::make_unique<HarlNetworkMgrModule>(md);
  t->mgr = mgr.get();
  t->linkNeighbours->setManager(mgr.get());
  t->env->setEvent(mgr.get());

  // Packet module.
  HarlPacketModule::Deps pd;
  pd.clock = set.clock;
  pd.auth = set.authModule.get();
  pd.seqMgr = set.seqMgr.get();
  pd.params = set.paramMgr.get();
  pd.cmdSets = set.cmdSets.get();
  pd.networkMgr = mgr.get();
  pd.networkMgrBase = mgr.get();
  pd.networkEnv = t->env.get();
  pd.serverList = t->servers;
  pd.ssidMgr = t->ssid;
  pd.eventReporter = t->reporter.get();
  pd.callback = callback;
  pd.dataAdapter = data;
  pd.lastSend = &set.lastSend;
  pd.appId = &set.appIds;
  auto packet = std::make_unique<ProductPacketModule>(pd, set);
  t->linkNeighbours->setPacketModule(packet.get());

  // Captive-portal detection and the connection-report upload.
  HarlWifiWebAuthDetector::Neighbours wn;
  wn.ssidMgr = t->ssid;
  wn.isPingSuccess = [data] { return data->isPingSuccess(); };
  wn.notifyNetworkState = [callback](int reason, int channel, int state) {
    callback->NotifyNetworkState(reason, channel, state, std::string(), 0, 0);
  };
  wn.clock = set.clock;
  wn.packets = packet.get();
  wn.seq = set.seqMgr.get();
  wn.currentUin = [tp] {
    return tp->set->authModule ? tp->set->authModule->currentUin() : std::string();
  };
  t->portal = std::make_unique<HarlWifiWebAuthDetector>(wn);
  HarlWifiWebAuthDetector::setInstance(t->portal.get());

  HarlTransportModules m;
  m.packetModule = std::move(packet);
  m.networkMgr = std::move(mgr);
  m.serverList = std::move(servers);
  m.httpEngine = std::make_unique<HarlHttpSysEngine>(platform::HttpClient::shared(), set.clock);
  m.eventReporter = t->reporter.get();
  m.setForceHttp = [tp](bool flag) { tp->connMode.SetForceHttp(flag); };
  m.keepAlive = std::move(t);
  return m;
}

}  // namespace

HarlModuleFactory MakeHarlTransportFactory(HarlTransportOptions options) {
  return [options = std::move(options)](HarlModuleSet& set) {
    platform::RunLoopThread* harl = HarlThread();
    if (harl == nullptr || harl->isCurrent()) return Build(set, options);
    HarlTransportModules m;
    if (!harl->postAndWait([&] { m = Build(set, options); })) {
      HARL_LOG(1, kTransportFactoryTag, "framework thread gone: no transport");
    }
    return m;
  };
}

}  // namespace harl
