#pragma once
// The fixture of the tests that log in over the real SSO link: the login SDK sends through the
// access layer, the framework's packet module, connection manager and TCP engine to the
// loopback messaging service. After a login, `sendKeyed` hands the stored tickets to the
// framework as binding does and sends one keyed request the service echoes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

namespace gant::testing {

// The answers of one framework request, "succ:<body>" or "fail:<code>".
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

// A ticket as text, whether the store holds it as bytes or as a string.
inline std::string ticketText(const platform::Value& v) {
  if (const auto* b = v.asBytes()) return std::string(b->begin(), b->end());
  if (const auto* s = v.asString()) return *s;
  return {};
}

class LoginLinkTest : public ::testing::Test {
 protected:
  // What the keyed echo brought back.
  struct Keyed {
    std::string tiny;                  // the account the request went under
    std::vector<std::string> answers;  // the framework's answers
    std::string echo;                  // the body the service was told to answer
  };

  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    // Every built-in server address names the loopback service.
    orlet::testing::pointAccessLayerAt(service_.port());
    main_.setMainThread();
    platform::MainLoop::instance().setMainThread();
    harl::SetHarlEnvironment({&main_, &platform::Clock::real()});
    helper_ = std::make_unique<GantHelper>();
    harl::SetGantHelper(orlet::makeAccessLayerGantHelper(*helper_));
    setOmbraSDKProxy(orlet::makeLoginAccessLayer());
    // The access layer initialises the login SDK and connects at once.
    auto& proxy = harl::OmbraSDKProxy::sharedInstance();
    proxy.initWithAppid(0, kAppid, 1);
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
    platform::MainLoop::instance().runPending();
  }

  // Runs both loops (the framework's and the login messages') until `pred` holds.
  bool until(std::function<bool()> pred) {
    return main_.runUntil([&] {
      platform::MainLoop::instance().runPending();
      return pred();
    });
  }

  // The frames the service received under `command`, in order.
  std::vector<peer::sso::SsoRequestFrame> framesOf(const std::string& command) {
    return orlet::testing::of(service_.requests(), command);
  }

  // Hands `name`'s stored tickets to the framework and sends "Demo.Keyed" under them; answers
  // once the framework has answered.
  Keyed sendKeyed(const std::string& name) {
    Keyed out;
    platform::ValueMap tickets = helper_->getSSOTicket(name);
    out.tiny = ticketText(tickets["tinyID"]);
    auto& proxy = harl::OmbraSDKProxy::sharedInstance();
    proxy.harlSDK()->notifyLoginSuccess(harl::Dict{{"uin", out.tiny},
                                                   {"a2", *tickets["A2"].asBytes()},
                                                   {"d2", *tickets["D2"].asBytes()},
                                                   {"key", *tickets["D2Key"].asBytes()}});
    proxy.connDic().setObject(out.tiny, name);
    peer::sso::SsoScript echo;
    echo.body = std::string(
        "\x00\x00\x00\x0B"
        "ticket",
        10);
    out.echo = echo.body;
    service_.withRouter([&](peer::sso::SsoCommandRouter& r) {
      r.Script("Demo.Keyed", echo);
      return 0;
    });
    auto reply = std::make_shared<ReplyRecorder>();
    platform::Bytes body = {0, 0, 0, 4};
    EXPECT_GT(proxy.sendMsgWithID(name, "Demo.Keyed", body, 10, reply), 0);
    EXPECT_TRUE(until([&] { return !reply->answers().empty(); }));
    out.answers = reply->answers();
    return out;
  }

  peer::sso::LoopbackSsoService service_;
  platform::MainLoop main_{platform::Clock::real()};
  std::unique_ptr<GantHelper> helper_;
};

}  // namespace gant::testing
