// Login end to end, one process per case: the SDK entry wired as at program start, the real
// access layer, framework transport, login SDK and core bridge, against the loopback
// messaging service on 127.0.0.1. Only the core's own neighbours (message manager, login-time
// tasks) are the core tests' registered parts. Waits end on events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/link/falmo_engine.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/falmoMgr/FalmoMgr.h"
#include "login/GantHelper.h"
#include "login/Tessel64_OstrelSdk.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/PushRelay.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "proto/imcore/msg_push.pb.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/sso/MsgPushBuilder.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
using peer::sso::SsoRequestFrame;
using peer::sso::StatusPeer;
using testing::of;
using testing::pointAccessLayerAt;
using testing::Relay;

constexpr int32_t kLoginSdkAppId = 1400000001;

struct Status final : VixUserStatusListener {
  std::atomic<int> offline{0};
  std::thread::id thread;
  void onForceOffline() override {
    thread = std::this_thread::get_id();
    ++offline;
  }
};

class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orlet_login_e2e_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    pointAccessLayerAt(service_.port(), reach_);
    imcore::testing::InstallFakeParts();
    registerOrletStartup();
    m().initLogSettings(false, (home_ / "logs").string() + "/");
    m().setIMPushHandler(relay_);
    m().setLogFunc([this](int64_t, const std::string& line) {
      if (line.find("Login|") == std::string::npos) return;
      std::lock_guard<std::mutex> lock(linesMu_);
      loginLines_.push_back(line);
    });
  }
  void TearDown() override { testing::endLoopbackCase(home_); }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  static VixManager& m() { return VixManager::sharedInstance(); }
  void init() {
    ASSERT_EQ(m().initSdk(kLoginSdkAppId, "36862"), 0);
    auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
    ASSERT_NE(sdk, nullptr);
    sdk->assignSSOSvr("127.0.0.1", service_.port(), 0);
    ASSERT_TRUE(service_.link().waitForPings(1));
  }
  // Logs in; the outcome (code 0 for success) and the thread it came on.
  std::pair<int32_t, std::string> login(const std::string& id, const std::string& sig) {
    std::vector<std::pair<int32_t, std::string>> answers;
    std::thread::id on;
    EXPECT_EQ(m().login(
                  id, sig,
                  [&] {
                    answers.emplace_back(0, "");
                    on = std::this_thread::get_id();
                  },
                  [&](int32_t c, const std::string& t) {
                    answers.emplace_back(c, t);
                    on = std::this_thread::get_id();
                  }),
              0);
    EXPECT_TRUE(main().runUntil([&] { return !answers.empty(); }, std::chrono::seconds(60)));
    if (answers.empty()) return {-1, "no answer"};
    EXPECT_EQ(on, std::this_thread::get_id());
    // No second answer arrives meanwhile.
    main().runPending();
    EXPECT_EQ(answers.size(), 1u);
    return answers[0];
  }
  std::string tiny() {
    auto issued = service_.issued();
    return issued.empty() ? "" : std::to_string(issued.back().tinyId);
  }
  std::vector<SsoRequestFrame> acks() { return of(service_.requests(), "im_open_push.msg_push"); }
  static std::string pushPayload(uint32_t type, uint32_t subtype, const std::string& content,
                                 const std::string& ack, std::optional<uint32_t> ackMode) {
    peer::MsgPushSpec spec;
    spec.msgType = type;
    spec.subtype = subtype;
    spec.content = content;
    spec.ackData = ack;
    spec.ackMode = ackMode;
    return peer::BuildMsgPushPayload(spec);
  }
  static std::string ackDataOf(const SsoRequestFrame& f) {
    morvane::im::im_service::msg_push::RspBody rsp;
    if (f.body.size() < 4 || !rsp.ParseFromString(f.body.substr(4))) return "<unparsable>";
    return rsp.bytes_push_token();
  }

  fs::path home_;
  std::shared_ptr<testing::ReachSwitch> reach_ = std::make_shared<testing::ReachSwitch>();
  peer::sso::LoopbackSsoService service_;
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::mutex linesMu_;
  std::vector<std::string> loginLines_;
};

// Initialisation runs once: a second call opens no second connection and leaves the login SDK
// as the first set it up, for the SDK app id and application version "1.0".
TEST_F(LoginE2E, InitialisesOnce) {
  init();
  EXPECT_EQ(m().initSdk(kLoginSdkAppId + 1, "36862"), 0);
  EXPECT_EQ(m().getCurrentUser().sdkAppId, kLoginSdkAppId);
  ASSERT_TRUE(service_.link().waitForPings(1));
  EXPECT_EQ(service_.link().acceptedCount(), 1u);
  auto& gant = gant::GantHelper::getInstance();
  EXPECT_EQ(gant.appidForTesting(), static_cast<uint32_t>(kLoginSdkAppId));
  // "1.0" sets both the SDK version and the publication number the login packets carry.
  EXPECT_EQ(gant.loginSdkForTesting().sdkVerForApp(), 1u);
  EXPECT_EQ(gant.loginSdkForTesting().sdkPubNoForApp(), 1u);
}

TEST_F(LoginE2E, LoginPushesLogoutAndForcedOffline) {
  init();
  const std::string id = "10086";
  const std::string sig = service_.userSigOf(id);
  ASSERT_FALSE(sig.empty());
  ASSERT_EQ(login(id, sig), std::make_pair(int32_t{0}, std::string()));
  EXPECT_EQ(m().getLoginStatus(), 1);
  EXPECT_EQ(service_.link().acceptedCount(), 1u) << "one connection, opened at initialisation";

  // The exchange, then the registration under the issued tiny id.
  auto requests = service_.requests();
  size_t trans = requests.size(), reg = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].command == "tessel64.trans_emp" && trans == requests.size()) trans = i;
    if (requests[i].command == "im_open_status.stat_reg" && reg == requests.size()) reg = i;
  }
  ASSERT_LT(trans, requests.size());
  ASSERT_LT(reg, requests.size());
  EXPECT_LT(trans, reg);
  EXPECT_EQ(requests[reg].account, tiny());

  // The five stage lines, in order (they come back from the core's log thread).
  const char* stages[] = {"Login|1-Begin|Succ", "Login|2-Ticket|Succ", "Login|3-Online|Succ",
                          "Login|4-InitIMCore|Succ", "Login|5-Callback|Succ"};
  ASSERT_TRUE(main().runUntil([&] {
    std::lock_guard<std::mutex> lock(linesMu_);
    for (const std::string& l : loginLines_)
      if (l.find(stages[4]) != std::string::npos) return true;
    return false;
  }));
  {
    std::lock_guard<std::mutex> lock(linesMu_);
    size_t at = 0;
    for (const char* stage : stages) {
      while (at < loginLines_.size() && loginLines_[at].find(stage) == std::string::npos) ++at;
      EXPECT_LT(at, loginLines_.size()) << stage << " missing or out of order";
    }
  }

  // A one-to-one push is acknowledged exactly once, by the core; with ack_mode 1 it is not
  // (the following acknowledged push shows the first left nothing behind).
  ASSERT_TRUE(service_.push(tiny(), "im_open_push.msg_push",
                            pushPayload(561, 6, "hello", "X1", std::nullopt)));
  ASSERT_TRUE(main().runUntil([&] { return acks().size() == 1; }));
  EXPECT_EQ(ackDataOf(acks()[0]), "X1");
  ASSERT_TRUE(
      service_.push(tiny(), "im_open_push.msg_push", pushPayload(561, 6, "quiet", "X2", 1u)));
  ASSERT_TRUE(
      service_.push(tiny(), "im_open_push.msg_push", pushPayload(561, 6, "again", "X3", 0u)));
  ASSERT_TRUE(main().runUntil([&] { return acks().size() >= 2; }));
  main().runPending();
  auto all = acks();
  std::string seen;
  for (const auto& a : all) {
    seen += "[" + ackDataOf(a) + "|";
    for (unsigned char c : a.body) seen += std::to_string(c) + ",";
    seen += "]";
  }
  ASSERT_EQ(all.size(), 2u) << seen;
  EXPECT_EQ(ackDataOf(all[1]), "X3") << seen;

  // Logout: the service sees the unregistration; success on the main loop.
  const size_t regsBefore = service_.status().registrations().size();
  bool out = false;
  std::thread::id outOn;
  m().logout(
      [&] {
        out = true;
        outOn = std::this_thread::get_id();
      },
      nullptr);
  ASSERT_TRUE(main().runUntil(
      [&] { return out && service_.status().registrations().size() == regsBefore + 1; }));
  EXPECT_EQ(outOn, std::this_thread::get_id());
  EXPECT_EQ(service_.status().registrations().back().cmd, 21u);

  // Log in again, then a forced offline pushed twice: the listener hears it once.
  ASSERT_EQ(login(id, sig).first, 0);
  auto status = std::make_shared<Status>();
  m().setUserStatusListener(status);
  ASSERT_TRUE(
      service_.push(tiny(), "im_open_status.stat_forceoffline", StatusPeer::ForceOfflineBody()));
  ASSERT_TRUE(main().runUntil([&] { return status->offline.load() == 1; }));
  EXPECT_EQ(status->thread, std::this_thread::get_id());
  EXPECT_EQ(m().getLoginStatus(), 3);
  ASSERT_TRUE(
      service_.push(tiny(), "im_open_status.stat_forceoffline", StatusPeer::ForceOfflineBody()));
  // Bounded by an event: a request after the second push is refused as not logged in.
  int32_t code = 0;
  VixInnerRequest::request("im_open_status.stat_foreground", std::string("\0\0\0\4", 4), 5, nullptr,
                           [&](int32_t c, const std::string&) { code = c; });
  ASSERT_TRUE(main().runUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 6014);
  ASSERT_TRUE(service_.link().waitForPings(1));
  main().runPending();
  EXPECT_EQ(status->offline.load(), 1);
}

// The device's network as the access layer sees it selects the transfer engine's segment
// configuration: the type known before the login reaches the user's engine at its start, and
// each later change of reachability reaches it on the way (no network is the engine's type 9).
TEST_F(LoginE2E, NetworkChangesReachTheTransferEngine) {
  init();
  const std::string id = "10087";
  ASSERT_EQ(login(id, service_.userSigOf(id)), std::make_pair(int32_t{0}, std::string()));
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(id);
  ASSERT_NE(user, nullptr);
  auto* engine = dynamic_cast<imcore::FalmoTransferEngine*>(user->GetFalmoMgr().get());
  ASSERT_NE(engine, nullptr) << "start-up installs the real transfer engine";
  // A table with rows for Wi-Fi and for no network; the type stays as it is.
  engine->manager().setNetSegConf({{1, 16384, 8, 3}, {9, 4096, 2, 1}}, -1);
  const openfalmo::NetSegConf& conf = openfalmo::NetSegConf::instance();
  EXPECT_EQ(conf.getNetType(), 1u) << "the Wi-Fi the access layer found at its start";
  EXPECT_EQ(conf.getSegSize(), 16384u);

  reach_->set(0);
  ASSERT_TRUE(main().runUntil([&] { return conf.getNetType() == 9; }, std::chrono::seconds(10)));
  EXPECT_EQ(conf.getSegSize(), 4096u);
  EXPECT_EQ(conf.getConnNum(), 1u);

  reach_->set(harl::kReachFlagReachable | harl::kReachFlagIsDirect);
  ASSERT_TRUE(main().runUntil([&] { return conf.getNetType() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(conf.getSegSize(), 16384u);
  EXPECT_EQ(conf.getConnNum(), 3u);
}

TEST_F(LoginE2E, InvalidSignature) {
  init();
  const auto r = login("10086", "not-a-signature");
  EXPECT_EQ(r.first, 70001);
  EXPECT_NE(r.second.find("UserSig"), std::string::npos) << r.second;
  EXPECT_EQ(m().getLoginStatus(), 3);
}

TEST_F(LoginE2E, RegistrationOnAnotherDevice) {
  service_.status().SetRegAnswer(StatusPeer::RegAnswer::k1002);
  init();
  const auto r = login("10086", service_.userSigOf("10086"));
  EXPECT_EQ(r, std::make_pair(int32_t{6208},
                              std::string("Kicked off by other device, please login again")));
  EXPECT_EQ(m().getLoginStatus(), 3);
}

// The framework's request time-outs run on a manual clock, handed to it before anything starts
// its threads; the clock outlives them, as they live as long as the process.
class LoginE2EManualClock : public LoginE2E {
 protected:
  static platform::ManualClock& clock() {
    static auto* c = new platform::ManualClock();
    return *c;
  }
  void SetUp() override {
    harl::SetHarlEnvironment({&main(), &clock()});
    LoginE2E::SetUp();
  }
};

// A login peer that never answers: the exchange is sent twice, each attempt ends on its request
// time-out, and the caller hears one 6012.
TEST_F(LoginE2EManualClock, SilentLoginPeerTimesOutOnce) {
  // Past the login SDK's 10 s, which the framework lengthens by 5 s.
  constexpr auto kPastRequestTimeout = std::chrono::seconds(20);
  service_.loginPeer().setScript(peer::login::LoginPeer::Script::kDropAll);
  init();
  auto trans = [&] { return of(service_.requests(), "tessel64.trans_emp").size(); };
  std::vector<std::pair<int32_t, std::string>> answers;
  ASSERT_EQ(m().login(
                "10086", service_.userSigOf("10086"), [&] { answers.emplace_back(0, ""); },
                [&](int32_t c, const std::string& t) { answers.emplace_back(c, t); }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return trans() == 1; }));
  clock().advance(kPastRequestTimeout);
  ASSERT_TRUE(main().runUntil([&] { return trans() == 2; }));
  EXPECT_TRUE(answers.empty());
  clock().advance(kPastRequestTimeout);
  ASSERT_TRUE(main().runUntil([&] { return !answers.empty(); }));
  // No third attempt and no second answer once the clock moves on.
  clock().advance(kPastRequestTimeout);
  main().runPending();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 6012) << answers[0].second;
  EXPECT_EQ(trans(), 2u);
  EXPECT_EQ(m().getLoginStatus(), 3);
}

TEST_F(LoginE2E, CoreDisabledSdkAcknowledgesAndRelays) {
  m().disableIM();
  init();
  const std::string id = "10086";
  ASSERT_EQ(login(id, service_.userSigOf(id)).first, 0);
  ASSERT_TRUE(service_.push(tiny(), "im_open_push.msg_push",
                            pushPayload(734, 0, std::string("\0av", 3), "X1", std::nullopt)));
  ASSERT_TRUE(main().runUntil([&] { return relay_->count() == 1 && acks().size() == 1; }));
  EXPECT_EQ(relay_->contents[0], std::string("\0av", 3));
  EXPECT_EQ(ackDataOf(acks()[0]), "X1");
  // A second, acknowledged push shows the first was acknowledged once.
  ASSERT_TRUE(service_.push(tiny(), "im_open_push.msg_push",
                            pushPayload(734, 0, "next", "X2", std::nullopt)));
  ASSERT_TRUE(main().runUntil([&] { return acks().size() >= 2; }));
  main().runPending();
  EXPECT_EQ(acks().size(), 2u);
}

}  // namespace
}  // namespace orlet
