// A password login over the real SSO link: the login SDK's "tessel64.login" packets travel as
// zero-key frames through the access layer, the framework's packet module, connection manager
// and TCP engine to the loopback messaging service; the tickets it issues then let a keyed
// request through under the issued D2 key. A string account registered over
// "tessel64.trans_emp" then logs in the same way.
#include <gtest/gtest.h>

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
#include "platform/Crypto.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace gant {
namespace {

using testing::GantWorld;

class SsoLoginListener : public GantPwdLoginListener, public GantStrAccountRegListener {
 public:
  bool OnPwdLoginSuccess(const GantUserInfo& u) override { return add("LoginOk:" + u.identifier); }
  bool OnPwdLoginFail(const GantErrInfo& e) override {
    return add("LoginFail:" + std::to_string(e.dwErrorCode));
  }
  bool OnPwdLoginTimeout(const GantErrInfo& e) override {
    return add("LoginTimeout:" + std::to_string(e.dwErrorCode));
  }
  bool OnStrAccountRegSuccess(const GantUserInfo& u) override {
    return add("RegOk:" + u.identifier);
  }
  bool OnStrAccountRegFail(const GantErrInfo* e) override {
    return add("RegFail:" + std::to_string(e ? e->dwErrorCode : 0));
  }
  bool OnStrAccountRegTimeout(const GantErrInfo&) override { return add("RegTimeout"); }
  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_;
  }

 private:
  bool add(std::string m) {
    std::lock_guard<std::mutex> lock(mu_);
    heard_.push_back(std::move(m));
    return true;
  }
  std::mutex mu_;
  std::vector<std::string> heard_;
};

class InteractiveSso : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("orlet_interactive_sso"); }

  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    orlet::testing::pointAccessLayerAt(service_.port());
    main_.setMainThread();
    platform::MainLoop::instance().setMainThread();
    harl::SetHarlEnvironment({&main_, &platform::Clock::real()});
    helper_ = std::make_unique<GantHelper>();
    harl::SetGantHelper(orlet::makeAccessLayerGantHelper(*helper_));
    setOmbraSDKProxy(orlet::makeLoginAccessLayer());
    auto& proxy = harl::OmbraSDKProxy::sharedInstance();
    proxy.initWithAppid(0, testing::kAppid, 1);
    proxy.harlSDK()->assignSSOSvr("127.0.0.1", service_.port(), 0);

    peer::login::LoginAccount carol;
    carol.name = "carol";
    carol.uin = 144115000000040001ull;
    carol.salt = 0x0A0B0C0D0E0F1011ull;
    auto d = platform::crypto::md5(std::string("carolpass"));
    carol.pwdMd5.assign(d.begin(), d.end());
    service_.loginService().addAccount(carol);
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

  // Hands the account's tickets to the framework as binding does and sends a keyed request.
  void keyedRequestPasses(const std::string& name) {
    platform::ValueMap tickets = helper_->getSSOTicket(name);
    ASSERT_TRUE(tickets["tinyID"].asString());
    const std::string tiny = *tickets["tinyID"].asString();
    auto& proxy = harl::OmbraSDKProxy::sharedInstance();
    proxy.harlSDK()->notifyLoginSuccess(harl::Dict{{"uin", tiny},
                                                   {"a2", *tickets["A2"].asBytes()},
                                                   {"d2", *tickets["D2"].asBytes()},
                                                   {"key", *tickets["D2Key"].asBytes()}});
    proxy.connDic().setObject(tiny, name);
    peer::sso::SsoScript echo;
    echo.body = std::string(
        "\x00\x00\x00\x0B"
        "ticket",
        10);
    service_.withRouter([&](peer::sso::SsoCommandRouter& r) {
      r.Script("Demo.Keyed", echo);
      return 0;
    });
    struct Reply : harl::OmbraReqCallbackProtocol {
      std::mutex mu;
      std::vector<std::string> answers;
      void onReqSucc(const platform::Bytes& b) override {
        std::lock_guard<std::mutex> lock(mu);
        answers.push_back("succ:" + std::string(b.begin(), b.end()));
      }
      void onReqFail(int code) override {
        std::lock_guard<std::mutex> lock(mu);
        answers.push_back("fail:" + std::to_string(code));
      }
      std::size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return answers.size();
      }
    };
    auto reply = std::make_shared<Reply>();
    platform::Bytes body = {0, 0, 0, 4};
    EXPECT_GT(proxy.sendMsgWithID(name, "Demo.Keyed", body, 10, reply), 0);
    ASSERT_TRUE(until([&] { return reply->size() > 0; }));
    EXPECT_EQ(reply->answers, (std::vector<std::string>{"succ:" + echo.body}));
    auto issued = service_.loginService().issued().back();
    std::vector<peer::sso::SsoRequestFrame> keyed;
    for (const auto& r : service_.requests()) {
      if (r.command == "Demo.Keyed") keyed.push_back(r);
    }
    ASSERT_FALSE(keyed.empty());
    EXPECT_EQ(keyed.back().encryptType, 1);
    EXPECT_EQ(keyed.back().account, tiny);
    EXPECT_EQ(keyed.back().ticket, std::string(issued.d2.begin(), issued.d2.end()));
  }

  peer::sso::LoopbackSsoService service_;
  platform::MainLoop main_{platform::Clock::real()};
  std::unique_ptr<GantHelper> helper_;
};

TEST_F(InteractiveSso, PasswordLoginTicketsLetAKeyedRequestThrough) {
  auto listener = std::make_shared<SsoLoginListener>();
  ASSERT_EQ(helper_->GantPwdLogin("Carol", "carolpass", listener), 0);
  ASSERT_TRUE(until([&] { return !listener->heard().empty(); }));
  EXPECT_EQ(listener->heard(), (std::vector<std::string>{"LoginOk:carol"}));
  // The lookup and the login went over the link as zero-key frames without an account.
  std::vector<peer::sso::SsoRequestFrame> logins;
  for (const auto& r : service_.requests()) {
    if (r.command == "tessel64.login") logins.push_back(r);
  }
  ASSERT_EQ(logins.size(), 2u);
  for (const auto& r : logins) {
    EXPECT_EQ(r.encryptType, 2);
    EXPECT_EQ(r.account, "0");
  }
  keyedRequestPasses("carol");
}

TEST_F(InteractiveSso, StringAccountRegisteredOverTheLinkLogsIn) {
  auto listener = std::make_shared<SsoLoginListener>();
  ASSERT_EQ(helper_->GantStrAccountReg("Dave", "davepass1", listener), 0);
  ASSERT_TRUE(until([&] { return !listener->heard().empty(); }));
  EXPECT_EQ(listener->heard(), (std::vector<std::string>{"RegOk:dave"}));
  ASSERT_EQ(helper_->GantPwdLogin("dave", "davepass1", listener), 0);
  ASSERT_TRUE(until([&] { return listener->heard().size() == 2; }));
  EXPECT_EQ(listener->heard().back(), "LoginOk:dave");
  keyedRequestPasses("dave");
}

}  // namespace
}  // namespace gant
