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
#include "harl/net/HarlNetReachability.h"
#include "harl/net/HarlWifiWebAuthDetector.h"
#include "harl/net/HttpEngineEx.h"
#include "harl/net/TcpChecker.h"
#include "harl/net/networkChecker.h"
#include "harl/net/NetworkMgrModule.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ServerListModule.h"
#include "harl/net/WifiInfoProvider.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/TestSupport.h"
#include "platform/MainLoop.h"
#include "tests/peer/sso/SsoCommandRouter.h"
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
  auto stateOf = [&]() -> std::string {
    for (const auto& c : upper_->callsOf("onHarlPacketState")) {
      auto it = c.info.find("seq");
      if (it != c.info.end() && it->second.asString() &&
          *it->second.asString() == std::to_string(seq)) {
        return *c.info.at("state").asString();
      }
    }
    return {};
  };
  ASSERT_TRUE(main_.runUntil([&] { return !stateOf().empty(); }));
  EXPECT_EQ(stateOf(), std::to_string(kPacketSuccess));
  {
    std::lock_guard<std::mutex> lock(routerMu);
    ASSERT_FALSE(router.requests().empty());
    EXPECT_EQ(router.requests().back().command, "Heartbeat.Alive");
  }
  // TearDown releases the framework with the link up.
}

}  // namespace
}  // namespace harl
