// The product's transport half as the framework builds it: installed by default, its modules
// handed to each other, a link to the assigned server that carries a request, and a clean
// tear-down of a live link.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/net/HarlNetReachability.h"
#include "harl/net/HarlWifiWebAuthDetector.h"
#include "harl/net/HttpEngineEx.h"
#include "harl/net/TcpChecker.h"
#include "harl/net/networkChecker.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListData.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/PortGate.h"
#include "harl/tests/TestSupport.h"
#include "platform/MainLoop.h"
#include "tests/peer/sso/ServerListFixture.h"
#include "tests/peer/sso/SsoCommandRouter.h"
#include "tests/peer/sso/SsoHttpServer.h"
#include "tests/peer/sso/SsoLinkServer.h"

namespace harl {
namespace {

class Reachable : public IReachabilitySource {
 public:
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(std::uint32_t* flags) override {
    *flags = kReachFlagReachable | kReachFlagIsDirect;
    return true;
  }
};

class FactoryNoWifi : public WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    ssid->clear();
    bssid->clear();
  }
};

class TransportFactoryTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    main_.setMainThread();
    SetHarlEnvironment({&main_, &platform::Clock::real()});
    upper_ = std::make_shared<testing::RecordingUpper>(main_);
  }
  void TearDown() override {
    HarlSDK::resetForTesting();
    SetHarlModuleFactory(MakeHarlTransportFactory());
    SetHarlEnvironment({});
    HomeFixture::TearDown();
  }

  // The state the upper layer was told for request `seq`, or "" before it is told.
  std::string StateOf(int seq) const {
    for (const auto& c : upper_->callsOf("onHarlPacketState")) {
      auto it = c.info.find("seq");
      if (it != c.info.end() && it->second.asString() &&
          *it->second.asString() == std::to_string(seq)) {
        return *c.info.at("state").asString();
      }
    }
    return {};
  }

  platform::MainLoop main_{platform::Clock::real()};
  std::shared_ptr<testing::RecordingUpper> upper_;
};

// First in the file: nothing has replaced the factory yet.
TEST_F(TransportFactoryTest, TheProductModulesAreInstalledByDefault) {
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  HarlModuleSet& set = sdk->adapterForTesting().modules();
  EXPECT_NE(dynamic_cast<HarlPacketModule*>(set.transport.packetModule.get()), nullptr);
  auto* mgr = dynamic_cast<HarlNetworkMgrModule*>(set.transport.networkMgr.get());
  ASSERT_NE(mgr, nullptr);
  // The HTTP fallback's parts are the product's, not the manager's idle stand-ins, and the
  // captive-portal detector is in place.
  EXPECT_NE(dynamic_cast<HarlHttpEngineEx*>(mgr->httpEngineForTesting()), nullptr);
  EXPECT_NE(dynamic_cast<HarlTcpChecker*>(mgr->tcpCheckerForTesting()), nullptr);
  EXPECT_NE(dynamic_cast<HarlNetworkChecker*>(mgr->networkCheckerForTesting()), nullptr);
  EXPECT_NE(HarlWifiWebAuthDetector::instance(), nullptr);
  EXPECT_NE(dynamic_cast<CServerListModule*>(set.transport.serverList.get()), nullptr);
  EXPECT_NE(set.transport.eventReporter, nullptr);
  EXPECT_TRUE(set.transport.setForceHttp);
  EXPECT_EQ(sdk->getCurrentConnMode(), 0) << "nothing connected before connect()";
}

TEST_F(TransportFactoryTest, LinksToTheAssignedServerCarriesARequestAndTearsDownWhileLive) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return platform::Clock::real().wallMs(); });
  std::mutex routerMu;
  peer::sso::SsoLinkServer link({}, [&](std::size_t, const std::string& frame) {
    std::lock_guard<std::mutex> lock(routerMu);
    return router.Handle(frame).frames;
  });
  ASSERT_TRUE(link.ok());
  HarlTransportOptions options;
  options.reachabilitySource = [] { return std::make_unique<Reachable>(); };
  options.wifiInfo = [] { return std::make_unique<FactoryNoWifi>(); };
  SetHarlModuleFactory(MakeHarlTransportFactory(options));

  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  sdk->assignSSOSvr("127.0.0.1", link.port(), 0);
  sdk->connect();
  ASSERT_TRUE(main_.runUntil([&] { return sdk->isConnected(); }));
  EXPECT_TRUE(link.waitForPings(1));
  EXPECT_EQ(sdk->getCurrentConnMode(), 1);

  // A plain request reaches the server through the packet module and its reply comes back up.
  const int seq = sdk->sendPacket(Dict{{"type", "1"},
                                       {"uin", "0"},
                                       {"cmd", "Heartbeat.Alive"},
                                       {"data", ToBytes(std::string("\x00\x00\x00\x04", 4))},
                                       {"timeout", "10"},
                                       {"answerFlag", "1"}});
  auto stateOf = [&] { return StateOf(seq); };
  ASSERT_TRUE(main_.runUntil([&] { return !stateOf().empty(); }));
  EXPECT_EQ(stateOf(), std::to_string(kPacketSuccess));
  {
    std::lock_guard<std::mutex> lock(routerMu);
    ASSERT_FALSE(router.requests().empty());
    EXPECT_EQ(router.requests().back().command, "Heartbeat.Alive");
  }
  // TearDown releases the framework with the link up.
}

// The fallback as the product builds it: every TCP listener refuses (the built-in addresses
// and the stored list's TCP entry), the stored list of this network names an SSO-over-HTTP
// listener, and nothing but the factory wires the modules. The link comes up over HTTP and a
// request makes the round trip as an HTTP POST.
TEST_F(TransportFactoryTest, WithTcpRefusedTheFactoryBuiltLinkExchangesOverHttp) {
  peer::sso::SsoPeerAccounts accounts;
  peer::sso::SsoCommandRouter router(accounts, [] { return platform::Clock::real().wallMs(); });
  std::mutex routerMu;
  auto handler = [&](const std::string& frame) {
    std::lock_guard<std::mutex> lock(routerMu);
    return router.Handle(frame).frames;
  };
  peer::sso::SsoLinkServer tcp({}, [&](std::size_t, const std::string& f) { return handler(f); });
  ASSERT_TRUE(tcp.ok());
  testing::PortGate gate(tcp.port());
  gate.Close();  // connects are refused
  peer::sso::SsoHttpServer http({}, handler);
  peer::sso::ServerListFixture builtins("127.0.0.1", std::vector<int>{gate.port()});

  // The list the framework stored for this network (no network name: either kind of link).
  ServerAddress tcpEntry;
  tcpEntry.ip = "127.0.0.1";
  tcpEntry.port = gate.port();
  tcpEntry.proxy = false;
  tcpEntry.timeout = 10;
  tcpEntry.source = ServerAddress::kPushIP;
  ServerAddress httpEntry = tcpEntry;
  httpEntry.port = http.port();
  httpEntry.linkType = 2;
  httpEntry.protocolType = ServerAddress::kProtocolHttp;
  CServerListData stored;
  stored.carrierList = {tcpEntry, httpEntry};
  stored.wifiList = {tcpEntry, httpEntry};
  for (const char* network : {"nossid_wifi", "nossid_2g3g"}) {
    ASSERT_TRUE(SerializeToFile(GetHttpServerListPath(network), SerializeToString(stored)));
  }

  HarlTransportOptions options;
  options.reachabilitySource = [] { return std::make_unique<Reachable>(); };
  options.wifiInfo = [] { return std::make_unique<FactoryNoWifi>(); };
  SetHarlModuleFactory(MakeHarlTransportFactory(options));
  // The account is logged in: the peer knows its keys, the framework is handed them.
  const std::string uin = "10001";
  const std::string a2 = "A2-ticket-of-10001", d2 = "D2-ticket-of-10001";
  const std::string key = "0123456789abcdef", ksid = "ksid-10001";
  accounts.Bind(uin, {a2, d2, key, "", false});
  auto sdk = HarlSDK::initWithAppId(537049206, upper_);
  sdk->notifyLoginSuccess(Dict{{"uin", uin},
                               {"a2", ToBytes(a2)},
                               {"d2", ToBytes(d2)},
                               {"key", ToBytes(key)},
                               {"ksid", ToBytes(ksid)}});
  sdk->connect();
  ASSERT_TRUE(main_.runUntil([&] { return sdk->getCurrentConnMode() == 2; },
                             std::chrono::seconds(30)));

  peer::sso::SsoScript echo;
  echo.body = std::string("\x00\x00\x00\x0Bpeer!!!", 11);
  {
    std::lock_guard<std::mutex> lock(routerMu);
    router.Script("Demo.Echo", echo);
  }
  const int seq = sdk->sendPacket(Dict{{"type", "1"},
                                       {"uin", uin},
                                       {"cmd", "Demo.Echo"},
                                       {"data", ToBytes(std::string("\x00\x00\x00\x04", 4))},
                                       {"timeout", "10"},
                                       {"answerFlag", "1"}});
  auto stateOf = [&] { return StateOf(seq); };
  ASSERT_TRUE(main_.runUntil([&] { return !stateOf().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(stateOf(), std::to_string(kPacketSuccess));
  EXPECT_FALSE(http.frames().empty());
  EXPECT_EQ(tcp.acceptedCount(), 0u);
  {
    std::lock_guard<std::mutex> lock(routerMu);
    bool echoed = false;
    for (const auto& r : router.requests()) echoed |= r.command == "Demo.Echo";
    EXPECT_TRUE(echoed);
  }
}

}  // namespace
}  // namespace harl
