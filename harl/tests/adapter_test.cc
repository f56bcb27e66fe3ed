/*
 * Drives HarlAdapter through its dictionary-based entry points and checks both ends: the requests
 * that reach a fake network layer below and the packet states that reach a recording object above.
 * The fixture installs the fake modules first, then builds and initialises the adapter over test
 * threads. Calls that change module state are posted to the harl loop and followed by a drain, so
 * that assertions read settled results. A last test outside the fixture checks a process exit
 * status.
 */
#include <gtest/gtest.h>

#include "harl/HarlSDK/source/HarlAdapter.h"
#include "harl/base/HarlCCrypt.h"
#include "harl/service/CAuthModule.h"
#include "harl/tests/HarlFakeModules.h"
#include "harl/tests/HarlTestThreads.h"
#include "harl/tests/TestSupport.h"
#include "platform/Crypto.h"

namespace harl {
namespace {

using testing::FakeLog;
using testing::FakeNetworkMgr;
using testing::RecordingUpper;
using testing::TestThreads;

class AdapterTest : public testing::HomeFixture {
 protected:
  // The fakes must be in place before the adapter is built and initialised, so that the modules it
  // works with are the fakes that write to log_.
  void SetUp() override {
    HomeFixture::SetUp();
    log_ = std::make_shared<FakeLog>();
    testing::InstallFakeModules(log_, &net_);
    upper_ = std::make_shared<RecordingUpper>(t_.main);
    adapter_ = std::make_unique<HarlAdapter>(537049206, &firstSeq_, t_.threads(), upper_, t_.clock);
    onHarl([&] { adapter_->doInitImpl(); });
  }
  void TearDown() override {
    // The adapter goes first and on the harl loop, where it was initialised, while the module
    // factory is still set.
    onHarl([&] { adapter_.reset(); });
    SetHarlModuleFactory(nullptr);
    HomeFixture::TearDown();
  }
  // Runs f on the harl loop and blocks until it returns, so lambdas may capture locals by
  // reference. The drain then lets work that f set off on the test threads finish.
  void onHarl(std::function<void()> f) {
    t_.harl.postAndWait(std::move(f));
    t_.drain();
  }
  std::vector<CNetworkRequestSO> requests() {
    std::lock_guard<std::mutex> lock(log_->mu);
    return log_->requests;
  }

  TestThreads t_;
  testing::LogCapture capture_;
  std::shared_ptr<FakeLog> log_;
  FakeNetworkMgr* net_ = nullptr;
  std::shared_ptr<RecordingUpper> upper_;
  std::int32_t firstSeq_ = 0;
  std::unique_ptr<HarlAdapter> adapter_;
};

// Numbers travel as decimal strings and only data as bytes. The default seq of 100 is what the
// table test looks for in requests and failure states.
Dict Request(int type, const std::string& cmd, const std::string& body, int timeout,
             int seq = 100) {
  return Dict{{"type", std::to_string(type)},
              {"uin", "1001"},
              {"cmd", cmd},
              {"data", ToBytes(body)},
              {"seqId", std::to_string(seq)},
              {"timeout", std::to_string(timeout)},
              {"sendPriority", "1"},
              {"answerFlag", "1"},
              {"resendNum", "0"},
              {"abortWhenNoNet", "0"},
              {"isNotResend", "0"}};
}

TEST_F(AdapterTest, StartUpWiresModules) {
  EXPECT_GT(firstSeq_, 10'000'000);
  EXPECT_EQ(log_->count("Init"), 1);
  EXPECT_EQ(log_->count("NetInit"), 1);
  EXPECT_TRUE(capture_.contains("harl sdk version:2.0.0.0319"));
  EXPECT_TRUE(capture_.contains("harl sdk init finished"));
}

// Types 1 and 3 go out, 0 and 5 vanish without a log line, and 4 is dropped with one. A timeout of
// 10 passes unchanged, 481 is cut to 480, and 1, 0 and -1 become 30. The -1 row also goes out with
// answerFlag 0 although the dictionary asks for 1. An empty cmd or body is answered upward as a
// failure.
TEST_F(AdapterTest, SendPacketTable) {
  struct Row {
    int type;
    std::string cmd;
    std::string body;
    int timeout;
    bool sent;
    int sentTimeout;
    int answerFlag;
    bool failed;  // answered with state 4, reason 3
    const char* line;
  } rows[] = {
      {1, "im.a", "x", 10, true, 10, 1, false, nullptr},
      {3, "im.a", "x", 10, true, 10, 1, false, nullptr},
      {0, "im.a", "x", 10, false, 0, 0, false, nullptr},
      {5, "im.a", "x", 10, false, 0, 0, false, nullptr},
      {4, "im.a", "x", 10, false, 0, 0, false, "sendPacketImpl, afterLogoutEnd"},
      {1, "im.a", "x", 1, true, 30, 1, false, nullptr},
      {1, "im.a", "x", 0, true, 30, 1, false, nullptr},
      {1, "im.a", "x", 481, true, 480, 1, false, nullptr},
      {1, "im.a", "x", -1, true, 30, 0, false, nullptr},
      {1, "im.a", "", 10, false, 0, 0, true, "send packet, param error: cmd or data is nil"},
      {1, "", "x", 10, false, 0, 0, true, "send packet, param error: cmd or data is nil"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " '" + r.cmd + "' '" + r.body + "' " +
                 std::to_string(r.timeout));
    log_->requests.clear();
    upper_->clear();
    capture_.clear();
    onHarl([&] { adapter_->sendPacketImpl(Request(r.type, r.cmd, r.body, r.timeout)); });
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), r.sent ? 1u : 0u);
    if (r.sent) {
      EXPECT_EQ(reqs[0].event.serviceCmd, r.cmd);
      EXPECT_EQ(reqs[0].event.uin.uin, "1001");
      EXPECT_EQ(reqs[0].event.data, r.body);
      EXPECT_EQ(reqs[0].seq, 100);
      EXPECT_EQ(reqs[0].timeout, r.sentTimeout);
      EXPECT_EQ(reqs[0].answerFlag, r.answerFlag);
      EXPECT_EQ(reqs[0].sendPriority, 1);
    }
    auto states = upper_->callsOf("onHarlPacketState");
    ASSERT_EQ(states.size(), r.failed ? 1u : 0u);
    if (r.failed) {
      EXPECT_EQ(DictString(states[0].info, "state"), "4");
      EXPECT_EQ(DictString(states[0].info, "failReason"), "3");
      EXPECT_EQ(DictString(states[0].info, "seq"), "100");
    }
    if (r.line) {
      EXPECT_TRUE(capture_.contains(r.line));
    }
    if (r.type == 0 || r.type == 5) {
      EXPECT_TRUE(capture_.lines().empty()) << "dropped silently";
    }
  }
}

// With d2 empty the packet is refused as a whole: the log gives the three lengths (2, 0 and 16),
// nothing is sent, no account is stored, and one packet state goes up. Once d2 is filled in, the
// same dictionary both sends the packet and stores the account.
TEST_F(AdapterTest, TypeTwoCarriesCredentials) {
  Dict bad = Request(2, "im.a", "x", 10);
  bad["a2"] = ToBytes("A2");
  bad["d2"] = ToBytes("");
  bad["key"] = ToBytes("0123456789abcdef");
  onHarl([&] { adapter_->sendPacketImpl(bad); });
  EXPECT_TRUE(capture_.contains("send packet with uin, auth error, a2:2, d2:0, key:16"));
  EXPECT_TRUE(requests().empty());
  onHarl([&] { EXPECT_EQ(adapter_->modules().authModule->FindAccount("1001"), nullptr); });
  EXPECT_EQ(upper_->callsOf("onHarlPacketState").size(), 1u);

  Dict good = bad;
  good["d2"] = ToBytes("D2");
  onHarl([&] { adapter_->sendPacketImpl(good); });
  EXPECT_EQ(requests().size(), 1u);
  onHarl([&] {
    const AuthAccount* acc = adapter_->modules().authModule->FindAccount("1001");
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->d2, "D2");
  });
}

// Zero, non-numeric and empty app ids leave the earlier value in place. The language id keeps its
// low 16 bits, so 70000 becomes 70000 - 65536 = 4464.
TEST_F(AdapterTest, OpenAppidAndLanguage) {
  onHarl([&] { adapter_->setOpenAppidImpl("1400001"); });
  EXPECT_EQ(adapter_->openAppId(), 1400001u);
  for (const char* keep : {"0", "abc", ""}) {
    onHarl([&] { adapter_->setOpenAppidImpl(keep); });
    EXPECT_EQ(adapter_->openAppId(), 1400001u) << keep;
  }
  EXPECT_EQ(adapter_->languageId(), 2052);
  onHarl([&] { adapter_->setLanguageLCIDImpl("70000"); });
  EXPECT_EQ(adapter_->languageId(), 70000 & 0xffff);
}

// The digest is md5 over the lowercase hex md5 of the uin followed by the uin itself. Two
// different a2 values give the same result, so a2 must be present but does not enter the hash;
// without it ret is not set.
TEST_F(AdapterTest, ClientSecurityDigest) {
  const std::string uin = "144115198012345678";
  const std::string inner = platform::crypto::hexLower(platform::crypto::md5(uin));
  const std::string expected = platform::crypto::hexLower(platform::crypto::md5(inner + uin));
  for (const char* a2 : {"first-a2", "another a2 entirely"}) {
    Dict d{{"uin", uin}, {"a2", ToBytes(a2)}};
    adapter_->getClientSecurityImpl(d);
    EXPECT_EQ(DictString(d, "ret"), expected);
  }
  Dict none{{"uin", uin}};
  adapter_->getClientSecurityImpl(none);
  EXPECT_FALSE(DictHas(none, "ret"));
  EXPECT_TRUE(capture_.contains("getClientSecurityImpl,param error,uin len:18, a2 len:0"));
}

TEST_F(AdapterTest, LoginSuccessNeedsEveryField) {
  const Dict full{{"uin", "1001"},
                  {"a2", ToBytes("A2")},
                  {"d2", ToBytes("D2")},
                  {"key", ToBytes("0123456789abcdef")}};
  for (const char* missing : {"uin", "a2", "d2", "key"}) {
    Dict d = full;
    // The emptied value keeps its type, text for uin and bytes for the others, so the refusal
    // comes from emptiness and not from a wrong type.
    d[missing] = std::string(missing) == "uin" ? platform::Value("") : platform::Value(Bytes{});
    onHarl([&] { adapter_->notifyLoginSuccessImpl(d); });
    onHarl([&] { EXPECT_EQ(adapter_->modules().authModule->FindAccount("1001"), nullptr); });
    EXPECT_EQ(log_->count("OnLoginSuccess"), 0) << missing;
  }
  onHarl([&] { adapter_->notifyLoginSuccessImpl(full); });
  EXPECT_EQ(log_->count("OnLoginSuccess"), 1);
  onHarl([&] { EXPECT_NE(adapter_->modules().authModule->FindAccount("1001"), nullptr); });
}

TEST_F(AdapterTest, LogoutFailsQueuedRequests) {
  // One post holds both sends and the logout, with no drain in between, so the logout has to fail
  // each of the two requests.
  onHarl([&] {
    adapter_->sendPacketImpl(Request(1, "im.a", "x", 10, 201));
    adapter_->sendPacketImpl(Request(1, "im.b", "y", 10, 202));
    adapter_->notifyLogoutImpl();
  });
  auto states = upper_->callsOf("onHarlPacketState");
  ASSERT_EQ(states.size(), 2u);
  for (const auto& s : states) {
    EXPECT_EQ(DictString(s.info, "state"), "4");
    EXPECT_EQ(DictString(s.info, "failReason"), "3");
  }
  EXPECT_TRUE(capture_.contains("notifyLogoutImpl"));
}

TEST_F(AdapterTest, ConnectionControlFollowsOwner) {
  onHarl([&] { adapter_->connectImpl(); });
  EXPECT_EQ(log_->count("HarlConnect:fg"), 1);
  onHarl([&] {
    adapter_->bgConnectImpl();     // the foreground owns the link
    adapter_->bgDisconnectImpl();  // likewise
  });
  EXPECT_EQ(log_->count("HarlConnect:bg"), 0);
  EXPECT_EQ(log_->count("HarlDisConnect"), 0);
  // Switching to HTTP while the foreground owns the link forces the mode, drops the link and
  // connects again, which is why the foreground connect count reaches 2.
  onHarl([&] { adapter_->switchHttpConnImpl(Dict{{"isHttp", "1"}}); });
  EXPECT_EQ(log_->count("ForceHttp:1"), 1);
  EXPECT_EQ(log_->count("HarlDisConnect"), 1);
  EXPECT_EQ(log_->count("HarlConnect:fg"), 2);
  // An owner of 2 makes the IP switch a no-op.
  net_->owner = 2;
  onHarl([&] { adapter_->switchIPConnectImpl(); });
  EXPECT_EQ(log_->count("HarlSwitchIPConnect"), 0);
  Dict count;
  onHarl([&] { adapter_->getBlockPakcetCountImpl(count); });
  EXPECT_EQ(DictString(count, "ret"), "7");
  EXPECT_EQ(adapter_->GetClientIPImpl(), "192.168.1.9");
  Dict sigs;
  onHarl([&] { adapter_->checkHarlHistorySigsImpl(sigs); });
  EXPECT_EQ(DictString(sigs, "ret"), "0");
}

// An exit status keeps only the low 8 bits, so -1 is seen as 255. The threadsafe style runs the
// test binary afresh for the child, which matters once other threads exist.
TEST(SSOPushCrashDeathTest, OhNoExitsWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SSOPushCrash::ohNo(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace harl
