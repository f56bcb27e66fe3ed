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

#include "orlet/tests/support/LoginLinkFixture.h"
#include "platform/Crypto.h"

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

class InteractiveSso : public testing::LoginLinkTest {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("orlet_interactive_sso"); }

  void SetUp() override {
    LoginLinkTest::SetUp();
    peer::login::LoginAccount carol;
    carol.name = "carol";
    carol.uin = 144115000000040001ull;
    carol.salt = 0x0A0B0C0D0E0F1011ull;
    auto d = platform::crypto::md5(std::string("carolpass"));
    carol.pwdMd5.assign(d.begin(), d.end());
    service_.loginService().addAccount(carol);
  }

  // The account's tickets let a keyed request through under its issued D2 key.
  void keyedRequestPasses(const std::string& name) {
    ASSERT_TRUE(helper_->getSSOTicket(name)["tinyID"].asString());
    const Keyed k = sendKeyed(name);
    EXPECT_EQ(k.answers, (std::vector<std::string>{"succ:" + k.echo}));
    auto issued = service_.loginService().issued().back();
    const std::vector<peer::sso::SsoRequestFrame> keyed = framesOf("Demo.Keyed");
    ASSERT_FALSE(keyed.empty());
    EXPECT_EQ(keyed.back().encryptType, 1);
    EXPECT_EQ(keyed.back().account, k.tiny);
    EXPECT_EQ(keyed.back().ticket, std::string(issued.d2.begin(), issued.d2.end()));
  }
};

TEST_F(InteractiveSso, PasswordLoginTicketsLetAKeyedRequestThrough) {
  auto listener = std::make_shared<SsoLoginListener>();
  ASSERT_EQ(helper_->GantPwdLogin("Carol", "carolpass", listener), 0);
  ASSERT_TRUE(until([&] { return !listener->heard().empty(); }));
  EXPECT_EQ(listener->heard(), (std::vector<std::string>{"LoginOk:carol"}));
  // The lookup and the login went over the link as zero-key frames without an account.
  const std::vector<peer::sso::SsoRequestFrame> logins = framesOf("tessel64.login");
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
