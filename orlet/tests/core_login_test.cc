// The SDK entry over the real core bridge (registered as at program start) with the access
// layer and login SDK faked: initialisation starts the core, a login ends in the core user,
// a pushed message reaches the core (which acknowledges it) or the relay, and logout tears
// the core user down.
#include <gtest/gtest.h>

#include <filesystem>

#include "orlet/tests/support/RemoveTree.h"
#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/FakeVixServices.h"
#include "orlet/tests/support/OrletFakes.h"
#include "orlet/tests/support/PushRelay.h"
#include "platform/MainLoop.h"
#include "proto/imcore/msg_push.pb.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
namespace pb = morvane::im::im_service;
using testing::Relay;

std::string push(uint32_t type, uint32_t subtype, const std::string& content, uint32_t ackMode) {
  pb::msg_push::ReqBody req;
  auto* head = req.mutable_msg()->mutable_msg_head()->mutable_content_head();
  head->set_uint32_msg_type(type);
  head->set_uint32_sub_type(subtype);
  req.mutable_msg()->mutable_msg_body()->set_bytes_msg_content(content);
  req.set_bytes_push_token("X1");
  req.set_uint32_no_ack(ackMode);
  return testing::framed(req.SerializeAsString());
}

TEST(CoreLogin, InitLoginPushLogout) {
  const fs::path home = fs::temp_directory_path() / ("orlet_core_" + std::to_string(::getpid()));
  orlet::test::removeTree(home);
  setenv("LANTREL_HOME", home.c_str(), 1);
  platform::MainLoop& main = platform::MainLoop::instance();
  main.setMainThread();
  imcore::testing::FakeWorld& world = imcore::testing::InstallFakeParts();
  registerOrletClasses();
  auto ombra = std::make_shared<testing::FakeOmbra>();
  auto gant = std::make_shared<testing::FakeGant>();
  testing::acceptLogins(*gant, *ombra);
  setOrletOmbra(ombra);
  setOrletGant(gant);
  // The core's fire-and-forget sends (its acknowledgements) take the bridge's access layer.
  auto access = std::make_shared<testing::FakeAccessLayer>();
  setOrletAccessLayer(access);

  VixManager& m = VixManager::sharedInstance();
  ASSERT_TRUE(VixGlobalConfig::sharedInstance().enableIM());
  m.initLogSettings(false, (home / "logs").string() + "/");
  ASSERT_EQ(m.initSdk(1400000001, "0"), 0);
  EXPECT_NE(m.GetVersion().find(".10420"), std::string::npos) << m.GetVersion();
  auto relay = std::make_shared<Relay>();
  m.setIMPushHandler(relay);

  bool ok = false;
  std::vector<std::pair<int32_t, std::string>> fails;
  ASSERT_EQ(m.login(
                "alice", "sig", [&] { ok = true; },
                [&](int32_t c, const std::string& t) { fails.emplace_back(c, t); }),
            0);
  ASSERT_TRUE(main.runUntil([&] { return ok || !fails.empty(); }));
  ASSERT_TRUE(ok) << fails[0].first << " " << fails[0].second;
  EXPECT_EQ(m.getLoginStatus(), 1);
  EXPECT_NE(world.Manager("alice"), nullptr);

  // A C2C push: the core takes it and acknowledges it itself; nothing reaches the relay.
  ASSERT_EQ(ombra->pushListeners.size(), 1u);
  auto listener = ombra->pushListeners[0];
  auto acks = [&] {
    std::lock_guard<std::mutex> lock(access->mu);
    size_t n = 0;
    for (const auto& s : access->sent) n += s.cmd == "im_open_push.msg_push";
    for (const auto& s : ombra->sentCopy()) n += s.cmd == "im_open_push.msg_push";
    return n;
  };
  const std::string c2c = push(166, 6, "hello", 0);
  listener->onPushSucc(platform::Bytes(c2c.begin(), c2c.end()), "im_open_push.msg_push",
                       std::string("alice"));
  ASSERT_TRUE(main.runUntil([&] { return acks() == 1; }));
  pb::msg_push::RspBody rsp;
  std::string ack;
  {
    std::lock_guard<std::mutex> lock(access->mu);
    ASSERT_EQ(access->sent.size(), 1u);
    ack = access->sent.back().body;
    EXPECT_EQ(access->sent.back().identifier, "alice");
  }
  ASSERT_TRUE(rsp.ParseFromString(ack.substr(4)));
  EXPECT_EQ(rsp.bytes_push_token(), "X1");

  // An audio/video push the core does not know reaches the relay with its content.
  const std::string av = push(734, 0, std::string("\0sig", 4), 1);
  listener->onPushSucc(platform::Bytes(av.begin(), av.end()), "im_open_push.msg_push",
                       std::string("alice"));
  ASSERT_TRUE(main.runUntil([&] { return relay->count() == 1; }));
  EXPECT_EQ(relay->contents[0], std::string("\0sig", 4));
  EXPECT_EQ(acks(), 1u);

  bool out = false;
  m.logout([&] { out = true; }, nullptr);
  ASSERT_TRUE(main.runUntil([&] { return out; }));
  EXPECT_EQ(ombra->unbinds, (std::vector<std::string>{"alice"}));
  EXPECT_FALSE(m.isLogin());

  imcore::IMCoreCtx::GetInstance().Shutdown();
  setOrletOmbra(nullptr);
  setOrletGant(nullptr);
  setOrletAccessLayer(nullptr);
  orlet::test::removeTree(home);
}

}  // namespace
}  // namespace orlet
