// The SDK's surface end to end, one process per case: the entry wired as at program start, the
// real access layer, framework transport, login SDK and core bridge, against the loopback
// messaging service on 127.0.0.1 (pass-through and status services). Waits end on events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "orlet/VixRelay.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
using peer::sso::PassthroughPeer;

// Given to initSdk and expected back in the status request the service receives.
constexpr int32_t kSurfaceAppId = 1400000001;

class SurfaceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps cases running in parallel out of each other's home; the removal below
    // clears what an earlier process with the same id left behind.
    home_ = fs::temp_directory_path() / ("orlet_surface_e2e_" + std::to_string(::getpid()));
    orlet::test::removeTree(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());
    // The addresses and the transport factory are set before initSdk, so that the access layer it
    // starts finds the loopback service.
    testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    registerOrletStartup();
    m().initLogSettings(false, (home_ / "logs").string() + "/");
    ASSERT_EQ(m().initSdk(kSurfaceAppId, "36862"), 0);
    // Stays last: a fatal failure inside loginThrough returns only from that function, and any
    // step after it would still run.
    testing::loginThrough(service_, "10086", service_.userSigOf("10086"));
  }
  void TearDown() override {
    // Runs while service_ still exists, since the fixture's members are destroyed after TearDown;
    // the link therefore closes against a live peer.
    testing::endLoopbackCase(home_);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }
  static VixManager& m() { return VixManager::sharedInstance(); }

  // What one relay call brought back; a success leaves code at 0 and text empty, a failure leaves
  // data empty.
  struct Outcome {
    bool answered = false;
    std::string data;
    int32_t code = 0;
    std::string text;
    bool onMain = false;
  };
  // Sends data over the encrypted or the plain command and pumps the main loop until a callback
  // fires. The callbacks write to the local o, so the wait must end before it returns. The checks
  // are EXPECT because ASSERT cannot be used in a function that returns a value; without an answer
  // the result has answered false.
  Outcome relay(bool encrypted, const std::string& data) {
    Outcome o;
    auto succ = [&](const std::string& d) { o = {true, d, 0, "", main().isMainThread()}; };
    auto fail = [&](int32_t c, const std::string& t) {
      o = {true, "", c, t, main().isMainThread()};
    };
    VixRelay& r = VixRelay::sharedInstance();
    EXPECT_EQ(encrypted ? r.SendDataWithEncryption(data, 5, succ, fail)
                        : r.SendDataWithoutEncryption(data, 5, succ, fail),
              0);
    EXPECT_TRUE(main().runUntil([&] { return o.answered; }, std::chrono::seconds(30)));
    return o;
  }

  fs::path home_;
  peer::sso::LoopbackSsoService service_;
};

TEST_F(SurfaceE2E, RelayRoundTrips) {
  // The length is given because the data holds a zero byte, where a plain literal would end: 3
  // escaped bytes and 7 letters make 10.
  const std::string data("\x01\x00\xffpayload", 10);
  Outcome a = relay(true, data);
  Outcome b = relay(false, "plain");
  EXPECT_EQ(a.data, data);
  EXPECT_EQ(b.data, "plain");
  EXPECT_TRUE(a.onMain && b.onMain);
  auto got = service_.passthrough().received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, PassthroughPeer::kEncryptedCmd);
  // The length in front counts its own 4 bytes: 4 + 10 is 14, or 0x0e.
  EXPECT_EQ(got[0].body, std::string("\x00\x00\x00\x0e", 4) + data);
  EXPECT_EQ(got[1].command, PassthroughPeer::kPlainCmd);

  service_.passthrough().SetAnswer(PassthroughPeer::Answer::kCanned);
  // A whole frame: 4 length bytes and 3 of text make 7, and the caller gets only "abc". The
  // literal is split because a, b and c are hex digits and would be read as part of the \x07
  // escape.
  service_.passthrough().SetCanned(
      std::string("\x00\x00\x00\x07"
                  "abc",
                  7));
  EXPECT_EQ(relay(true, "x").data, "abc");
  // An answer the SDK cannot parse ends in the fail callback with the SDK's own code, not in an
  // empty success.
  service_.passthrough().SetAnswer(PassthroughPeer::Answer::kShort);
  Outcome s = relay(true, "x");
  EXPECT_EQ(s.code, 6001);
  EXPECT_EQ(s.text, "parse rsp failed");
}

TEST_F(SurfaceE2E, PeerReturnCodeReachesFail) {
  service_.passthrough().SetAnswer(PassthroughPeer::Answer::kReturnCode);
  // Neither this code nor its text reaches the caller; the checks below expect the SDK's mapped
  // pair instead.
  service_.passthrough().SetReturnCode(1002, "back-end refused");
  Outcome o = relay(true, "x");
  ASSERT_TRUE(o.answered);
  EXPECT_TRUE(o.data.empty());
  // The access layer reports a service return code as its SSO error, which the SDK maps.
  EXPECT_EQ(o.code, 6124);
  EXPECT_EQ(o.text, "packet failed: sso err");
  EXPECT_TRUE(o.onMain);
}

TEST_F(SurfaceE2E, UserDefinedStatusReachesThePeer) {
  bool succ = false, onMain = false;
  int32_t failed = 0;
  EXPECT_EQ(m().setUserDefinedStatus(
                std::string("in class"),
                [&] {
                  succ = true;
                  onMain = main().isMainThread();
                },
                [&](int32_t c, const std::string&) { failed = c; }),
            0);
  // Either callback ends the wait, so a refusal shows its code at once instead of running into the
  // time limit.
  ASSERT_TRUE(main().runUntil([&] { return succ || failed != 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(succ) << failed;
  EXPECT_TRUE(onMain);
  auto got = service_.status().userDefined();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, "in class");
  EXPECT_EQ(got[0].sdkAppId, static_cast<uint32_t>(kSurfaceAppId));
  EXPECT_EQ(got[0].fields, (std::vector<uint32_t>{1, 47}));
}

TEST_F(SurfaceE2E, UserDefinedStatusOfTwoUsers) {
  // The SDK is asked by name but queries by number, so the service must know both: bob is 2002 and
  // carol 3003, the ids checked at the end.
  service_.groups().AddUser("bob", 2002);
  service_.groups().AddUser("carol", 3003);
  service_.status().SetStatusOf(2002, 3, "in class");
  service_.status().SetStatusOf(3003, 5, "away");
  std::vector<VixUserDefinedStatus> got;
  bool answered = false, onMain = false;
  int32_t failed = 0;
  EXPECT_EQ(m().getUserDefinedStatus(
                std::vector<std::string>{"bob", "carol"},
                [&](const std::vector<VixUserDefinedStatus>& s) {
                  got = s;
                  answered = true;
                  onMain = main().isMainThread();
                },
                [&](int32_t c, const std::string&) { answered = true, failed = c; }),
            0);
  ASSERT_TRUE(main().runUntil([&] { return answered; }, std::chrono::seconds(30)));
  ASSERT_EQ(failed, 0);
  EXPECT_TRUE(onMain);
  ASSERT_EQ(got.size(), 2u);
  // Keyed by identifier so that the order of the answer does not matter.
  std::map<std::string, VixUserDefinedStatus> byId;
  for (const auto& s : got) byId[s.identifier] = s;
  // Indexing the map makes an empty entry for a missing bob, so the size is asserted before the
  // first element is read; for carol, at(0) throws instead, which also fails the case.
  ASSERT_EQ(byId["bob"].uints.size(), 1u);
  EXPECT_EQ(byId["bob"].uints[0].clientType, 3);
  EXPECT_EQ(byId["bob"].uints[0].status, "in class");
  EXPECT_EQ(byId["carol"].uints.at(0).status, "away");
  auto queried = service_.status().queriedTinyIds();
  // Sorted because the order of the query is not part of the check; the comparison still catches
  // an id that is missing or asked twice.
  std::sort(queried.begin(), queried.end());
  EXPECT_EQ(queried, (std::vector<uint64_t>{2002, 3003}));
}

}  // namespace
}  // namespace orlet
