// The ticket exchange over the real SSO link: the login SDK sends through the access layer,
// the framework's packet module, connection manager and TCP engine to the loopback messaging
// service; the tickets it stores then let a keyed request through under the issued D2 key.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/HarlSDK/source/HarlTransportFactory.h"
#include "harl/OMBRASDK/IGantHelper.h"
#include "harl/OMBRASDK/OmbraProtocols.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "login/tests/GantWorld.h"
#include "orlet/OrletStartup.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace gant {
namespace {

using testing::GantWorld;
using testing::RecordingListener;

std::string text(const platform::Value& v) {
  if (const auto* b = v.asBytes()) return std::string(b->begin(), b->end());
  if (const auto* s = v.asString()) return *s;
  return {};
}

class ReplyRecorder : public harl::OmbraReqCallbackProtocol {
 public:
  void onReqSucc(const platform::Bytes& body) override {
    add("succ:" + std::string(body.begin(), body.end()));
  }
  void onReqFail(int code) override { add("fail:" + std::to_string(code)); }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }

 private:
  void add(std::string a) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(a));
  }
  std::mutex mu_;
  std::vector<std::string> answers_;
};

class ExchangeSso : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("orlet_exchange_sso"); }

  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    // Every built-in server address names the loopback service.
    orlet::testing::pointAccessLayerAt(service_.port());
    main_.setMainThread();
    harl::SetHarlEnvironment({&main_, &platform::Clock::real()});
    helper_ = std::make_unique<GantHelper>();
    harl::SetGantHelper(orlet::makeAccessLayerGantHelper(*helper_));
    setOmbraSDKProxy(orlet::makeLoginAccessLayer());

    // The access layer initialises the login SDK and connects at once.
    auto& proxy = harl::OmbraSDKProxy::sharedInstance();
    proxy.initWithAppid(0, testing::kAppid, 1);
    proxy.harlSDK()->assignSSOSvr("127.0.0.1", service_.port(), 0);
  }

  void TearDown() override {
    harl::OmbraSDKProxy::resetForTesting();
    harl::SetGantHelper(nullptr);
    setOmbraSDKProxy(nullptr);
    helper_.reset();
    harl::SetHarlModuleFactory(harl::MakeHarlTransportFactory());
    harl::SetHarlEnvironment({});
    platform::Settings::clearOverrides();
  }

  // Runs the main loop until `pred` holds; answers reach the access layer's listeners there.
  bool until(std::function<bool()> pred) { return main_.runUntil(std::move(pred)); }

  peer::sso::LoopbackSsoService service_;
  platform::MainLoop main_{platform::Clock::real()};
  std::unique_ptr<GantHelper> helper_;
};

TEST_F(ExchangeSso, TicketsFromTheLinkLetAKeyedRequestThroughUnderTheIssuedKey) {
  EXPECT_EQ(helper_->appidForTesting(), testing::kAppid) << "initialised by the access layer";
  const std::string id = "10086";
  const std::string sig = service_.userSigOf(id);
  ASSERT_FALSE(sig.empty());

  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper_->GantExchangeTicket(id, sig, listener), 0);
  ASSERT_TRUE(until([&] { return !listener->events().empty(); }));
  ASSERT_EQ(listener->events().size(), 1u);
  EXPECT_EQ(listener->events()[0].message, "OnExchangeTicketSuccess");

  // The exchange went over the link as a zero-key frame without an account.
  ASSERT_GE(service_.link().pings().size(), 1u);
  std::vector<peer::sso::SsoRequestFrame> exchanges;
  for (const auto& r : service_.requests()) {
    if (r.command == "tessel64.trans_emp") exchanges.push_back(r);
  }
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].encryptType, 2);
  EXPECT_EQ(exchanges[0].account, "0");

  auto expected = peer::login::LoginPayloads::accountFor(id);
  platform::ValueMap tickets = helper_->getSSOTicket(id);
  const std::string tiny = text(tickets["tinyID"]);
  EXPECT_EQ(tiny, std::to_string(expected.tinyId));
  EXPECT_EQ(*tickets["D2Key"].asBytes(), expected.d2Key);

  // The test hands the tickets to the framework, as binding does.
  auto& proxy = harl::OmbraSDKProxy::sharedInstance();
  proxy.harlSDK()->notifyLoginSuccess(harl::Dict{{"uin", tiny},
                                                 {"a2", *tickets["A2"].asBytes()},
                                                 {"d2", *tickets["D2"].asBytes()},
                                                 {"key", *tickets["D2Key"].asBytes()}});
  proxy.connDic().setObject(tiny, id);
  peer::sso::SsoScript echo;
  echo.body = std::string(
      "\x00\x00\x00\x0B"
      "ticket",
      10);
  service_.withRouter([&](peer::sso::SsoCommandRouter& r) {
    r.Script("Demo.Keyed", echo);
    return 0;
  });
  auto reply = std::make_shared<ReplyRecorder>();
  platform::Bytes body = {0, 0, 0, 4};
  EXPECT_GT(proxy.sendMsgWithID(id, "Demo.Keyed", body, 10, reply), 0);
  ASSERT_TRUE(until([&] { return !reply->answers().empty(); }));
  EXPECT_EQ(reply->answers(), (std::vector<std::string>{"succ:" + echo.body}));

  std::vector<peer::sso::SsoRequestFrame> keyed;
  for (const auto& r : service_.requests()) {
    if (r.command == "Demo.Keyed") keyed.push_back(r);
  }
  ASSERT_EQ(keyed.size(), 1u);
  EXPECT_EQ(keyed[0].encryptType, 1);
  EXPECT_EQ(keyed[0].account, tiny);
  EXPECT_EQ(keyed[0].ticket, std::string(expected.d2.begin(), expected.d2.end()));
  EXPECT_EQ(keyed[0].a2, std::string(expected.a2.begin(), expected.a2.end()));
  EXPECT_TRUE(
      service_.withRouter([](peer::sso::SsoCommandRouter& r) { return r.errors(); }).empty());
}

}  // namespace
}  // namespace gant
