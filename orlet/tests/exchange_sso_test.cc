// The ticket exchange over the real SSO link: the login SDK sends through the access layer,
// the framework's packet module, connection manager and TCP engine to the loopback messaging
// service; the tickets it stores then let a keyed request through under the issued D2 key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orlet/tests/support/LoginLinkFixture.h"

namespace gant {
namespace {

using testing::GantWorld;
using testing::RecordingListener;

class ExchangeSso : public testing::LoginLinkTest {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("orlet_exchange_sso"); }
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
  const std::vector<peer::sso::SsoRequestFrame> exchanges = framesOf("tessel64.trans_emp");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].encryptType, 2);
  EXPECT_EQ(exchanges[0].account, "0");

  auto expected = peer::login::LoginPayloads::accountFor(id);
  platform::ValueMap tickets = helper_->getSSOTicket(id);
  const std::string tiny = testing::ticketText(tickets["tinyID"]);
  EXPECT_EQ(tiny, std::to_string(expected.tinyId));
  EXPECT_EQ(*tickets["D2Key"].asBytes(), expected.d2Key);

  // The test hands the tickets to the framework, as binding does.
  const Keyed k = sendKeyed(id);
  EXPECT_EQ(k.tiny, tiny);
  EXPECT_EQ(k.answers, (std::vector<std::string>{"succ:" + k.echo}));
  const std::vector<peer::sso::SsoRequestFrame> keyed = framesOf("Demo.Keyed");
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
