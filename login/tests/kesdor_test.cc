// Kesdor commands: frames and heads, reply handlers, result texts and the dispatch rules.
#include <gtest/gtest.h>

#include "login/GantKesdor.h"
#include "login/Tessel64_MemUserAppidSig.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_RegisterCmd.h"
#include "login/tests/GantWorld.h"
#include "proto/kesdor/cmd0xa0b.pb.h"
#include "proto/kesdor/kesdor_head.pb.h"

namespace gant {
namespace {

using peer::login::LoginPayloads;
using testing::GantWorld;
using testing::PeerSsoSender;
using testing::RecordingListener;
using Bytes = std::vector<std::uint8_t>;

// A listener that answers nothing.
class SilentListener : public GantExchangeTicketListener, public GantOpenQueryListener {};

class LoginKesdor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GantWorld::prepareProcess("login_kesdor"); }
  void SetUp() override { world_ = std::make_unique<GantWorld>(); }
  void TearDown() override {
    world_.reset();
    setTesselNowForTesting(std::nullopt);
  }
  GantHelper& helper() { return *world_->helper; }

  testing::ListenerEvent exchangeOnce(const std::string& id, const std::string& sig) {
    auto listener = std::make_shared<RecordingListener>();
    EXPECT_EQ(helper().GantExchangeTicket(id, sig, listener), 0);
    EXPECT_TRUE(listener->waitFor(1));
    world_->sender->flush();
    auto events = listener->events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? testing::ListenerEvent{} : events[0];
  }
  std::optional<Tessel64_MemUserAppidSig> storeOf(const std::string& id) {
    auto& sdk = helper().loginSdkForTesting();
    auto tiny = sdk.getTinyId(id);
    if (!tiny) return std::nullopt;
    return sdk.userSigStore(*tiny);
  }

  std::unique_ptr<GantWorld> world_;
};

TEST_F(LoginKesdor, RequestHeadsAndFrames) {
  auto [id, sig] = world_->student();
  exchangeOnce(id, sig);
  auto requests = world_->peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Bytes& frame = requests[0].data;
  ASSERT_GE(frame.size(), 15u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0x28, 0, 0, 0, 5}));
  EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 14), (Bytes{0x10, 0x8B, 0x14, 0x18, 0x02}));
  EXPECT_EQ(frame.back(), 0x29);
  morvane::im::kesdor::KESDORHead head;
  morvane::im::kesdor::cmd0xa0b::ReqBody body;
  ASSERT_TRUE(kesdorParse(frame, &head, &body));
  EXPECT_EQ(body.appid(), testing::kAppid);
  EXPECT_EQ(body.identifier(), id);
  EXPECT_EQ(body.user_sig(), sig);
  EXPECT_FALSE(body.has_open_appid());

  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper().GantOpenBind(id, sig, 3, "oappid", "oid", "token", listener), 0);
  ASSERT_TRUE(listener->waitFor(1));
  EXPECT_EQ(listener->events()[0].message, "OnOpenBindSuccess");
  requests = world_->peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Bytes(requests[1].data.begin() + 9, requests[1].data.begin() + 14),
            (Bytes{0x10, 0x81, 0x0C, 0x18, 0x03}));
  EXPECT_EQ(requests[1].role, 6161u);
}

TEST_F(LoginKesdor, FrameParseTableGivesSixteen) {
  using F = LoginPayloads::FrameFault;
  auto [id, sig] = world_->student();
  for (F fault : {F::kBadOpen, F::kBadClose, F::kBadLength}) {
    world_->payloads.setFrameFault(fault);
    testing::ListenerEvent e = exchangeOnce(id, sig);
    EXPECT_EQ(e.message, "OnExchangeTicketFail") << static_cast<int>(fault);
    EXPECT_EQ(e.err.dwErrorCode, 16) << static_cast<int>(fault);
    EXPECT_EQ(e.err.sErrorMsg, Tessel64_OstrelWording::singleton().wording(kWordingReturnPkgErr));
  }
  std::vector<std::uint8_t> good = LoginPayloads::kesdorFrame({0x10, 1}, {});
  morvane::im::kesdor::KESDORHead head;
  morvane::im::kesdor::cmd0xa0b::RspBody body;
  EXPECT_TRUE(kesdorParse(good, &head, &body));
  EXPECT_FALSE(kesdorParse(Bytes(good.begin(), good.end() - 1), &head, &body));
  EXPECT_FALSE(kesdorParse(LoginPayloads::kesdorFrame({0x10}, {}), &head, &body))
      << "a head that does not parse";
}

TEST_F(LoginKesdor, ResultCodeTableToWording) {
  struct Case {
    std::uint32_t code;
    const char* key;
  } cases[] = {
      {70001, "Tessel64_kWordingInvalidUsersig"},
      {70008, "Tessel64_kWordingInvalidUsersig"},
      {70010, "Tessel64_kWordingInvalidUsersig"},
      {70014, "Tessel64_kWordingInvalidUsersig"},
      {70009, "Tessel64_kWordingBadPublicKey"},
      {70016, "Tessel64_kWordingBadPublicKey"},
      {70015, "Tessel64_kWordingBadConfig"},
      {70017, "Tessel64_kWordingInvalidAccessToken"},
      {70018, "Tessel64_kWordingInvalidAccessToken"},
      {70216, "Tessel64_kWordingHasBind"},
      {70000, "Tessel64_kWordingSvrBusyAndTry"},
      {70019, "Tessel64_kWordingSvrBusyAndTry"},
      {1, "Tessel64_kWordingSvrBusyAndTry"},
  };
  auto& info = platform_info_shared();
  std::int32_t saved = info.lang();
  for (int lang : {1033, 2052}) {
    info.setLang(lang);
    for (const Case& c : cases) {
      EXPECT_STREQ(kesdorErrorWordingKey(c.code), c.key) << c.code;
      std::string text = KESDORErrorCode2Msg(c.code);
      EXPECT_EQ(text, Tessel64_OstrelWording::singleton().wordingForLang(c.key, lang)) << c.code;
      EXPECT_NE(text, c.key) << "a real text for " << c.code;
    }
  }
  info.setLang(saved);
}

TEST_F(LoginKesdor, TicketRepliesCreateThenUpdateTheStoreInPlace) {
  auto [id, sig] = world_->student();
  setTesselNowForTesting(1000);
  ASSERT_EQ(exchangeOnce(id, sig).message, "OnExchangeTicketSuccess");
  auto first = storeOf(id);
  ASSERT_TRUE(first);
  auto expected = LoginPayloads::accountFor(id);
  EXPECT_EQ(first->userUin(), expected.tinyId);
  for (const char* name : {"TGT", "D2", "GANT_TICKET"}) {
    ASSERT_NE(first->sigByAppid(testing::kAppid, name), nullptr) << name;
    EXPECT_EQ(first->sigByAppid(testing::kAppid, name)->dwSigTime, 1000u) << name;
    EXPECT_EQ(first->sigByAppid(testing::kAppid, name)->sigDesc, name);
  }
  EXPECT_EQ(first->sigByAppid(testing::kAppid, "D2")->sigKey, expected.d2Key);

  // Change the stored D2 so the second reply is seen replacing it; drop field 4 from the reply.
  first->sigByAppid(testing::kAppid, "D2")->sig = Bytes{'o', 'l', 'd'};
  helper().onRunQueueForTesting([&] {
    helper().loginSdkForTesting().setUserSigStore(std::to_string(expected.tinyId), *first);
  });
  world_->payloads.setOmitD2Key(true);
  setTesselNowForTesting(2000);
  ASSERT_EQ(exchangeOnce(id, sig).message, "OnExchangeTicketSuccess");
  auto second = storeOf(id);
  ASSERT_TRUE(second);
  const Tessel64_MemSig* d2 = second->sigByAppid(testing::kAppid, "D2");
  EXPECT_EQ(d2->sig, expected.d2);
  EXPECT_EQ(d2->sigKey, expected.d2Key) << "an empty field 4 keeps the key";
  EXPECT_EQ(d2->dwSigTime, 2000u);
  EXPECT_EQ(second->sigByAppid(testing::kAppid, "TGT")->dwSigTime, 2000u);
  EXPECT_EQ(platform_info_shared().sigDictionary().size(), 1u) << "one store for the account";
}

TEST_F(LoginKesdor, OpenQueryEntriesTable) {
  for (int entries : {0, 1, 2}) {
    world_->payloads.setOpenQueryEntries(entries);
    auto listener = std::make_shared<RecordingListener>();
    ASSERT_EQ(helper().GantOpenQuery(1, "oappid", "oid", "token", listener), 0);
    ASSERT_TRUE(listener->waitFor(1));
    world_->sender->flush();
    auto e = listener->events()[0];
    if (entries == 1) {
      EXPECT_EQ(e.message, "OnOpenQuerySuccess");
      EXPECT_EQ(e.value, 1u);
    } else {
      EXPECT_EQ(e.message, "OnOpenQueryFail") << entries;
      EXPECT_EQ(e.err.dwErrorCode, 16) << entries;
    }
  }
}

TEST_F(LoginKesdor, AccessTokenExpiresTwoHoursOn) {
  setTesselNowForTesting(1'700'000'000);
  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper().GantOpenAccessToken(9, "auth-code", listener), 0);
  ASSERT_TRUE(listener->waitFor(1));
  auto e = listener->events()[0];
  ASSERT_EQ(e.message, "OnOpenAccessTokenSuccess");
  EXPECT_EQ(e.token.expireTime, 1'700'000'000 + 7200);
  EXPECT_EQ(e.token.accessToken, "access-token-auth-code");
  EXPECT_EQ(e.token.openid, "openid-1");
  EXPECT_EQ(e.token.unionid, "unionid-1");
  EXPECT_EQ(world_->peer.requests().back().role, 5970u);
}

TEST_F(LoginKesdor, OpenLoginMapsTheIdentifier) {
  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper().GantOpenLogin(7, "20001", "oappid", "token", listener), 0);
  ASSERT_TRUE(listener->waitFor(1));
  auto e = listener->events()[0];
  ASSERT_EQ(e.message, "OnOpenLoginSuccess");
  EXPECT_EQ(e.user.identifier, "open_20001");
  auto& info = platform_info_shared();
  EXPECT_EQ(*info.getOpenIDDictionary()["20001"].asString(), "open_20001");
  EXPECT_EQ(info.lastLoginUserAccount(), "open_20001");
  platform::ValueMap tickets = helper().getSSOTicket("20001");
  EXPECT_EQ(*tickets["identifier"].asString(), "open_20001");
}

TEST_F(LoginKesdor, BusyKeepsTheFirstListener) {
  world_->sender->setFault(PeerSsoSender::Fault::kHold, 1);
  auto [id, sig] = world_->student();
  auto first = std::make_shared<RecordingListener>();
  auto second = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper().GantExchangeTicket(id, sig, first), 0);
  EXPECT_EQ(helper().GantExchangeTicket(id, sig, second), GantHelper::kBusyLogin);
  EXPECT_EQ(helper().GantOpenLogin(1, "o", "a", "t", second), GantHelper::kBusyLogin);
  EXPECT_EQ(helper().GantOpenQuery(1, "a", "o", "t", second), GantHelper::kBusyOpen);
  EXPECT_EQ(helper().GantOpenBind(id, sig, 1, "a", "o", "t", second), GantHelper::kBusyOpen);
  EXPECT_EQ(helper().GantOpenAccessToken(1, "c", second), GantHelper::kBusyOpen);
  EXPECT_EQ(helper().GantRefreshTicket(id, second), GantHelper::kBusyLogin);
  world_->sender->release();
  ASSERT_TRUE(first->waitFor(1));
  world_->sender->flush();
  EXPECT_EQ(first->events()[0].message, "OnExchangeTicketSuccess");
  EXPECT_TRUE(second->events().empty());
  // Refusals without a listener.
  EXPECT_EQ(helper().GantExchangeTicket(id, sig, nullptr), GantHelper::kInvalidLogin);
  EXPECT_EQ(helper().GantOpenQuery(1, "a", "o", "t", nullptr), GantHelper::kInvalidOpen);
}

TEST_F(LoginKesdor, ANonAnsweringListenerGivesTheLogLine) {
  auto [id, sig] = world_->student();
  auto silent = std::make_shared<SilentListener>();
  ASSERT_EQ(helper().GantExchangeTicket(id, sig, silent), 0);
  for (int i = 0; i < 200 && !world_->sender->logged("need OnExchangeTicketSuccess"); ++i) {
    world_->sender->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(world_->sender->logged("need OnExchangeTicketSuccess"));
  world_->payloads.setForcedResult(70015);
  ASSERT_EQ(helper().GantExchangeTicket(id, sig, silent), 0);
  for (int i = 0; i < 200 && !world_->sender->logged("OnExchangeTicketFail: result=70015"); ++i) {
    world_->sender->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(world_->sender->logged("OnExchangeTicketFail: result=70015"));
}

TEST_F(LoginKesdor, GuestRegistrationReplies) {
  for (std::uint8_t code : {0, 3}) {
    world_->payloads.setGuestResult(code);
    auto listener = std::make_shared<RecordingListener>();
    helper().setListenerForTesting(listener);
    Tessel64_RegisterCmd_0x76 cmd;
    cmd.wVer = 1;
    Bytes pkg;
    ASSERT_EQ(cmd.encode(&pkg), 0);
    ASSERT_EQ(helper().SendTrans(pkg, GantHelper::kRoleRegister, 20), 0);
    ASSERT_TRUE(listener->waitFor(1));
    auto e = listener->events()[0];
    if (code == 0) {
      EXPECT_EQ(e.message, "OnGuestRegSuccess");
      EXPECT_EQ(e.user.identifier.rfind("guest_", 0), 0u);
      EXPECT_EQ(platform_info_shared().ddwSmsVerifyLoginMUin(), 0x1122334455667788ull);
      EXPECT_EQ(platform_info_shared().ddwRegTime(), 1700000000u);
    } else {
      EXPECT_EQ(e.message, "OnGuestRegFail");
      ASSERT_TRUE(e.hasErr);
      EXPECT_EQ(e.err.dwErrorCode, 3);
      EXPECT_EQ(e.err.sErrorMsg, "registration refused");
    }
    world_->sender->flush();
  }
}

// A reply without a payload, a refused resend and quick replies each end the operation once and
// leave the helper idle.
TEST_F(LoginKesdor, NoPayloadFailsWithSixteen) {
  auto listener = std::make_shared<RecordingListener>();
  helper().setListenerForTesting(listener);
  // A frame the peer cannot read: it answers code 0 with no data.
  ASSERT_EQ(helper().SendTrans(Bytes{1, 2, 3}, GantHelper::kRoleTicket, 1), 0);
  ASSERT_TRUE(listener->waitFor(1));
  auto e = listener->events()[0];
  EXPECT_EQ(e.message, "OnExchangeTicketFail");
  EXPECT_EQ(e.err.dwErrorCode, 16);
  EXPECT_EQ(e.err.sErrorMsg, Tessel64_OstrelWording::singleton().wording(kWordingReturnPkgErr));
  world_->sender->flush();
  EXPECT_FALSE(helper().inProgressForTesting());
}

TEST_F(LoginKesdor, ARefusedResendSendsTheFailMessage) {
  world_->payloads.setRefuseKeyAgreement(true);
  world_->sender->setFault(PeerSsoSender::Fault::kHold, 1);
  auto [id, sig] = world_->student();
  auto listener = std::make_shared<RecordingListener>();
  ASSERT_EQ(helper().GantExchangeTicket(id, sig, listener), 0);
  // No adapter can be made for the resend: the transfer SDK refuses it with 18.
  setTesselSocketAdapterFactory(nullptr);
  world_->sender->release();
  ASSERT_TRUE(listener->waitFor(1));
  installTesselSocketAdapter();
  auto e = listener->events()[0];
  EXPECT_EQ(e.message, "OnExchangeTicketFail");
  EXPECT_EQ(e.err.dwErrorCode, 18);
  world_->sender->flush();
  EXPECT_FALSE(helper().inProgressForTesting());
  EXPECT_EQ(helper().operationTypeForTesting(), 0);
}

TEST_F(LoginKesdor, AQuickReplyLeavesTheObjectIdle) {
  auto [id, sig] = world_->student();
  for (int i = 0; i < 3; ++i) {
    auto listener = std::make_shared<RecordingListener>();
    ASSERT_EQ(helper().GantExchangeTicket(id, sig, listener), 0) << i;
    ASSERT_TRUE(listener->waitFor(1));
    world_->sender->flush();
    EXPECT_FALSE(helper().inProgressForTesting()) << i;
  }
}

}  // namespace
}  // namespace gant
