// Key agreement and the set-up of GantHelper. Each case runs in a process of its own: the
// platform information keeps the first keys it is given.
#include <gtest/gtest.h>

#include "login/Tessel64_OstrelTranSdk.h"
#include "login/TesselHelpers.h"
#include "login/tests/GantWorld.h"
#include "platform/Settings.h"

namespace gant {
namespace {

using testing::GantWorld;
using testing::PeerSsoSender;
using testing::RecordingListener;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text) {
  Bytes out(text.size() / 2);
  std::uint32_t cap = static_cast<std::uint32_t>(out.size());
  hex_to_bytes(text.data(), text.size(), out.data(), &cap);
  out.resize(cap);
  return out;
}

class LoginKeyAgreement : public ::testing::Test {
 protected:
  void SetUp() override { GantWorld::prepareProcess("login_key_agreement"); }
};

TEST_F(LoginKeyAgreement, CompressedKeyAndTheShareKeyThePeerDerives) {
  std::uint8_t share[16];
  std::uint8_t pub[128];
  std::uint32_t len = sizeof pub;
  ASSERT_EQ(GantHelper::initECDHShareKey(share, pub, &len), 0);
  EXPECT_EQ(len, 25u);
  EXPECT_TRUE(pub[0] == 0x02 || pub[0] == 0x03);
  std::uint8_t share2[16];
  std::uint8_t pub2[128];
  std::uint32_t len2 = sizeof pub2;
  ASSERT_EQ(GantHelper::initECDHShareKey(share2, pub2, &len2), 0);
  EXPECT_NE(Bytes(pub, pub + 25), Bytes(pub2, pub2 + 25)) << "a fresh pair per call";

  GantWorld world;
  Bytes cliPub = platform_info_shared().ecdhCliPubKey();
  Bytes shareKey = platform_info_shared().ecdhShareKey();
  ASSERT_EQ(cliPub.size(), 25u);
  ASSERT_EQ(shareKey.size(), 16u);
  EXPECT_NE(cliPub, hex(platform::Settings::getString("login.fallback_pub_key")));
  auto [id, sig] = world.student();
  auto listener = std::make_shared<RecordingListener>();
  world.peer.setReplyUnderShareKey(true);  // only a client holding the same key reads this
  ASSERT_EQ(world.helper->GantExchangeTicket(id, sig, listener), 0);
  ASSERT_TRUE(listener->waitFor(1));
  EXPECT_EQ(listener->events()[0].message, "OnExchangeTicketSuccess");
  auto requests = world.peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].clientPub, cliPub);
  EXPECT_EQ(requests[0].shareKey, shareKey);
  world.sender->flush();
}

TEST_F(LoginKeyAgreement, ASecondInitChangesNothing) {
  GantHelper helper;
  helper.init(111, "3.0");
  Bytes pub = platform_info_shared().ecdhCliPubKey();
  Bytes share = platform_info_shared().ecdhShareKey();
  EXPECT_EQ(helper.country(), 86u);
  EXPECT_EQ(helper.language(), 2052u);
  EXPECT_EQ(platform_info_shared().dwMyVer(), 3u);
  EXPECT_EQ(platform_info_shared().dwEcdhSvrEnable(), 1u);
  helper.init(222, 5, "7.0");
  EXPECT_EQ(helper.appidForTesting(), 111u);
  EXPECT_EQ(platform_info_shared().dwMyVer(), 3u);
  EXPECT_EQ(platform_info_shared().ecdhCliPubKey(), pub);
  EXPECT_EQ(platform_info_shared().ecdhShareKey(), share);
}

TEST_F(LoginKeyAgreement, AnUnreadableServicePointHandsTheFallbackOn) {
  platform::Settings::set("login.service_point", "04zz");
  std::uint8_t share[16];
  std::uint8_t pub[128];
  std::uint32_t len = sizeof pub;
  EXPECT_NE(GantHelper::initECDHShareKey(share, pub, &len), 0);

  GantWorld world;
  Bytes fallbackPub = hex(platform::Settings::getString("login.fallback_pub_key"));
  Bytes fallbackShare = hex(platform::Settings::getString("login.fallback_share_key"));
  ASSERT_EQ(fallbackPub.size(), 25u);
  ASSERT_EQ(fallbackShare.size(), 16u);
  EXPECT_EQ(platform_info_shared().ecdhCliPubKey(), fallbackPub);
  EXPECT_EQ(platform_info_shared().ecdhShareKey(), fallbackShare);
  // The fallback pair belongs to the peer's point: the peer derives the same share key.
  auto [id, sig] = world.student();
  auto listener = std::make_shared<RecordingListener>();
  world.peer.setReplyUnderShareKey(true);
  ASSERT_EQ(world.helper->GantExchangeTicket(id, sig, listener), 0);
  ASSERT_TRUE(listener->waitFor(1));
  EXPECT_EQ(listener->events()[0].message, "OnExchangeTicketSuccess");
  EXPECT_EQ(world.peer.requests()[0].shareKey, fallbackShare);
  world.sender->flush();
}

TEST_F(LoginKeyAgreement, SendTransTable) {
  GantWorld world;
  GantHelper& h = *world.helper;
  // 17: nothing to send; the failure type is set and the object stays idle.
  EXPECT_EQ(h.SendTrans({}, GantHelper::kRoleTicket, 1, 9), 17);
  EXPECT_FALSE(h.inProgressForTesting());
  EXPECT_EQ(h.operationTypeForTesting(), 9);
  // 0: under way with the success type.
  world.sender->setFault(PeerSsoSender::Fault::kHold, 1);
  EXPECT_EQ(h.SendTrans({1, 2, 3}, GantHelper::kRoleTicket, 1), 0);
  EXPECT_TRUE(h.inProgressForTesting());
  EXPECT_EQ(h.operationTypeForTesting(), 1);
  // 6: a transfer is under way; the flag is unchanged, the failure type (0) set.
  EXPECT_EQ(h.SendTrans({4, 5, 6}, GantHelper::kRoleTicket, 3), 6);
  EXPECT_TRUE(h.inProgressForTesting());
  EXPECT_EQ(h.operationTypeForTesting(), 0);
  world.sender->release();
  world.sender->flush();
}

}  // namespace
}  // namespace gant
