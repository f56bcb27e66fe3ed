// The ticket and signature queries, the refresh request and the forwarding entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "login/GantLoginHelper.h"
#include "login/Tessel64_MemUserAppidSig.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/tests/GantWorld.h"

namespace gant {
namespace {

using peer::login::LoginPayloads;
using testing::GantWorld;
using testing::RecordingListener;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kChildFlag = "LOGIN_TICKET_QUERY_CHILD";

std::vector<std::string> keysOf(const platform::ValueMap& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

class LoginTicketQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kChildFlag)) {
      // The restarted process: the parent's data folder, nothing new.
      installPrintGantLog();
      installSafeSingleItemWrapper();
      installTesselSocketAdapter();
    } else {
      GantWorld::prepareProcess("login_ticket_query");
    }
  }
  void SetUp() override {
    if (std::getenv(kChildFlag) &&
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
            "ChildReadsTheSameDictionary") {
      GTEST_SKIP();
    }
    world_ = std::make_unique<GantWorld>();
  }
  void TearDown() override {
    world_.reset();
    setTesselNowForTesting(std::nullopt);
  }
  GantHelper& helper() { return *world_->helper; }
  void exchange() {
    auto [id, sig] = world_->student();
    auto listener = std::make_shared<RecordingListener>();
    ASSERT_EQ(helper().GantExchangeTicket(id, sig, listener), 0);
    ASSERT_TRUE(listener->waitFor(1));
    ASSERT_EQ(listener->events()[0].message, "OnExchangeTicketSuccess");
    world_->sender->flush();
  }
  std::unique_ptr<GantWorld> world_;
};

TEST_F(LoginTicketQuery, CallsBeforeInitAreIgnoredNotFatal) {
  GantHelper fresh;  // never initialised: no run queue, no login state
  fresh.setTimeOut(30);
  fresh.setLogcat(true);
  EXPECT_TRUE(fresh.getSSOTicket("student").empty());
  EXPECT_TRUE(fresh.needLogin(std::string("student")));
  EXPECT_TRUE(fresh.getAllUserInfo().empty());
}

TEST_F(LoginTicketQuery, BeforeAndAfterTheExchange) {
  if (std::getenv(kChildFlag)) return;
  auto [id, sig] = world_->student();
  EXPECT_TRUE(helper().getSSOTicket(id).empty());
  EXPECT_EQ(helper().getLastRefreshTime(id), 0u);
  EXPECT_EQ(helper().getGantUserSig(id), std::nullopt);
  EXPECT_TRUE(helper().needLogin(id));
  EXPECT_TRUE(helper().needLogin(std::nullopt));

  setTesselNowForTesting(1'700'000'123);
  exchange();
  auto expected = LoginPayloads::accountFor(id);
  struct Case {
    std::string identifier;
    bool found;
  } cases[] = {{id, true}, {" " + id + "\t", true}, {"\t " + id, true}, {id + "\n", false}};
  for (const Case& c : cases) {
    platform::ValueMap t = helper().getSSOTicket(c.identifier);
    if (!c.found) {
      EXPECT_TRUE(t.empty()) << "[" << c.identifier << "]";
      continue;
    }
    EXPECT_EQ(keysOf(t), (std::vector<std::string>{"A2", "D2", "D2Key", "tinyID"}));
    EXPECT_EQ(testing::TicketText(t["A2"]), "A2-" + id);
    EXPECT_EQ(testing::TicketText(t["D2"]), "D2-" + id);
    EXPECT_EQ(*t["D2Key"].asBytes(), expected.d2Key);
    EXPECT_EQ(*t["tinyID"].asString(), std::to_string(expected.tinyId));
  }
  EXPECT_EQ(helper().getLastRefreshTime(" " + id), 1'700'000'123u);
  EXPECT_EQ(helper().getGantUserSig(id), "GANT-" + id);
  EXPECT_TRUE(helper().needLogin(id)) << "an exchange alone stores no no-picture signature";
  EXPECT_EQ(helper().getLastUserInfo().accountType, 0u);
}

TEST_F(LoginTicketQuery, WithoutATgtTheD2EntriesRemain) {
  if (std::getenv(kChildFlag)) return;
  exchange();
  auto [id, sig] = world_->student();
  auto& sdk = helper().loginSdkForTesting();
  auto tiny = sdk.getTinyId(id);
  ASSERT_TRUE(tiny);
  auto full = sdk.userSigStore(*tiny);
  Tessel64_MemUserAppidSig noTgt = sdk.newMemUserAppidSig();
  noTgt.setUserUin(full->userUin());
  noTgt.setSig(*full->sigByAppid(testing::kAppid, "D2"));
  Tessel64_MemSig keyOnly;
  keyOnly.sigName = "GANT_TICKET";
  keyOnly.dwAppid = testing::kAppid;
  keyOnly.sigKey = Bytes{1, 2};
  noTgt.setSig(keyOnly);
  helper().onRunQueueForTesting([&] { sdk.setUserSigStore(*tiny, noTgt); });
  platform::ValueMap t = helper().getSSOTicket(id);
  EXPECT_EQ(keysOf(t), (std::vector<std::string>{"D2", "D2Key", "tinyID"}));
  EXPECT_EQ(helper().getGantUserSig(id), "") << "a key without a ticket gives an empty ticket";
}

TEST_F(LoginTicketQuery, NeedLoginFollowsTheRememberedSignatures) {
  if (std::getenv(kChildFlag)) return;
  exchange();
  auto [id, sig] = world_->student();
  auto& sdk = helper().loginSdkForTesting();
  auto tiny = sdk.getTinyId(id);
  std::uint64_t uin = std::strtoull(tiny->c_str(), nullptr, 10);
  auto store = sdk.userSigStore(*tiny);
  auto& info = platform_info_shared();
  Bytes key = info.tgtgtKeyFromKeyChain();
  Tessel64_MemSig pwd;
  pwd.sigName = "PWD";
  pwd.sig = Bytes{9, 9, 9};
  Bytes packed;
  ASSERT_TRUE(store->encodeUserPwdSig(pwd, &key, &packed));
  ASSERT_TRUE(info.setSavePwdSigToConfig(packed, Bytes{7, 7}, uin));
  EXPECT_FALSE(helper().needLogin(id)) << "password and no-picture signatures stored";
  ASSERT_TRUE(info.setSavePwdSigToConfig(Bytes(24, 1), Bytes{7, 7}, uin));
  EXPECT_TRUE(helper().needLogin(id)) << "a password signature that does not decode";
  EXPECT_TRUE(helper().clearUserInfo(id, 0));
  EXPECT_EQ(info.pwdSigUser(uin), std::nullopt);
  EXPECT_EQ(info.noPicSigUser(uin), std::nullopt) << "both remembered signatures go";
  EXPECT_TRUE(helper().needLogin(id));
  EXPECT_TRUE(helper().clearUserInfo(id, 1));
  EXPECT_TRUE(helper().getSSOTicket(id).empty());
}

TEST_F(LoginTicketQuery, RefreshRequest) {
  if (std::getenv(kChildFlag)) return;
  auto [id, sig] = world_->student();
  auto listener = std::make_shared<RecordingListener>();
  EXPECT_EQ(helper().GantRefreshTicket(id, nullptr), GantHelper::kNoListener);
  // An account the name map does not know: the exchange step refuses at once, nothing under way.
  EXPECT_EQ(helper().GantRefreshTicket(id, listener), Tessel64_OstrelSdk::kStepInvalid);
  EXPECT_FALSE(helper().inProgressForTesting());

  std::vector<Tessel64_OstrelSdk::ExchangeSigRequest> recorded;
  helper().loginSdkForTesting().setExchangeStepForTesting(
      [&](const Tessel64_OstrelSdk::ExchangeSigRequest& r, std::int32_t* tag) {
        recorded.push_back(r);
        *tag = 4;
        return 0;
      });
  EXPECT_EQ(helper().GantRefreshTicket("  " + id, listener), 0);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].account, id);
  EXPECT_EQ(recorded[0].appid, testing::kAppid);
  EXPECT_EQ(recorded[0].forAppid, testing::kAppid);
  EXPECT_EQ(recorded[0].sigBitmap, 0x40040u);
  EXPECT_EQ(recorded[0].accType, 0u);
  Tessel64_TesselCustomDataForV2* data = nullptr;
  helper().onRunQueueForTesting([&] { data = helper().loginSdkForTesting().customDataByTag(4); });
  EXPECT_TRUE(data->isInProcoess_v2);
  EXPECT_EQ(data->loginUserAccount, id);
  EXPECT_EQ(data->dwLoginAppid, testing::kAppid);
  EXPECT_EQ(data->dwLoginBitmap, 0x40040u);
  EXPECT_EQ(data->loginType, 3);
  EXPECT_EQ(data->loginDelegate.get(),
            static_cast<void*>(static_cast<GantRefreshTicketListener*>(listener.get())));
  EXPECT_TRUE(helper().inProgressForTesting());
  EXPECT_EQ(helper().GantRefreshTicket(id, listener), GantHelper::kBusyLogin);
  EXPECT_EQ(helper().GantExchangeTicket(id, sig, listener), GantHelper::kBusyLogin);
}

TEST_F(LoginTicketQuery, TheForwardingEntryIsOneObject) {
  if (std::getenv(kChildFlag)) return;
  GantLoginHelper& a = GantLoginHelper::getInstance();
  GantLoginHelper& b = GantLoginHelper::getInstance();
  EXPECT_EQ(&a, &b);
  a.init(testing::kAppid, 5, "1.0");
  exchange();
  auto [id, sig] = world_->student();
  EXPECT_EQ(a.getSSOTicket(id), helper().getSSOTicket(id));
  EXPECT_EQ(a.getGantUserSig(id), "GANT-" + id);
  EXPECT_EQ(a.getSDKVersion(), helper().getSDKVersion());
  EXPECT_EQ(a.dwFailedCount(), 0u);
}

TEST_F(LoginTicketQuery, TheSameDictionaryAfterARestart) {
  if (std::getenv(kChildFlag)) return;
  exchange();
  auto [id, sig] = world_->student();
  std::string before = platform::Value(helper().getSSOTicket(id)).toJson();
  world_.reset();
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ::setenv(kChildFlag, "1", 1);
  ::setenv("LOGIN_TICKET_QUERY_EXPECTED", before.c_str(), 1);
  std::string command = std::string("'") + self +
                        "' --gtest_filter=LoginTicketQuery.ChildReadsTheSameDictionary > /dev/null";
  int rc = std::system(command.c_str());
  ::unsetenv(kChildFlag);
  EXPECT_EQ(rc, 0);
}

TEST_F(LoginTicketQuery, ChildReadsTheSameDictionary) {
  if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs in the restarted process only";
  auto [id, sig] = world_->student();
  std::string now = platform::Value(helper().getSSOTicket(id)).toJson();
  EXPECT_EQ(now, std::getenv("LOGIN_TICKET_QUERY_EXPECTED"));
  EXPECT_FALSE(helper().getSSOTicket(id).empty());
}

}  // namespace
}  // namespace gant
