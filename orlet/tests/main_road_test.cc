// The main road over real sockets: the SDK entry, wired as at program start (neighbours, the
// core's access layer, the core classes, the access layer and login SDK bridged to each other,
// the framework's product transport), against the loopback messaging service on 127.0.0.1.
// Login exchanges the user signature for tickets, binds and registers the user status; a core
// task converts an identifier over the link; a pushed message reaches the core and is
// acknowledged; logout unregisters. Waits end on events; the core's message manager is a
// recording fake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tests/support/child_driver.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/user_parts.h"
#include "orlet/OrletStartup.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/VixManager.h"
#include "orlet/tests/support/LoopbackLogin.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "orlet/tests/support/PushRelay.h"
#include "orlet/tests/support/RemoveTree.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "proto/imcore/msg_push.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/sso/MsgPushBuilder.h"

namespace orlet {
namespace {

namespace fs = std::filesystem;
namespace u2t = morvane::im::im_service::im_open::userid_to_tinyid;
using peer::sso::SsoRequestFrame;
using testing::framed;
using testing::of;
using testing::pointAccessLayerAt;

constexpr int32_t kSdkAppId = 1400000001;

// The user's message manager: real "Task" and "IO" queues, ready at once; records the
// one-to-one push notices with the thread they ran on.
class RoadMsgManager final : public imcore::testing::QueuedMsgManager {
 public:
  ~RoadMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  void OnPushC2CNotify(const imcore::WireMsg&) override {
    std::lock_guard<std::mutex> lock(mu_);
    c2cThreads_.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> c2cThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    return c2cThreads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::thread::id> c2cThreads_;
};

TEST(MainRoad, LoginRegistersConvertsTakesAPushAndUnregisters) {
  const fs::path home =
      fs::temp_directory_path() / ("orlet_main_road_" + std::to_string(::getpid()));
  orlet::test::removeTree(home);
  setenv("LANTREL_HOME", home.c_str(), 1);
  platform::MainLoop& main = platform::MainLoop::instance();
  main.setMainThread();

  peer::sso::LoopbackSsoService service;
  ASSERT_TRUE(service.ok());
  // Identifier conversion on the service: "dave" is 4004.
  service.withRouter([](peer::sso::SsoCommandRouter& r) {
    r.Register("tarsk.pbuseridtotinyid", [&r](const SsoRequestFrame& req) {
      u2t::ReqBody in;
      u2t::RspBody out;
      if (req.body.size() >= 4 && in.ParseFromString(req.body.substr(4))) {
        for (const auto& u : in.rpt_msg_user_id()) {
          auto* a = out.add_rpt_msg_user_id();
          a->set_bytes_identifier(u.bytes_identifier());
          a->set_uint64_tinyid(u.bytes_identifier() == "dave" ? 4004 : 0);
        }
      }
      peer::sso::SsoScript script;
      script.body = framed(out.SerializeAsString());
      return peer::sso::SsoAnswer{{r.Reply(req, script)}, 0};
    });
    return 0;
  });
  pointAccessLayerAt(service.port());

  // The core's message manager records pushes; the other parts are the core tests' fakes.
  imcore::testing::InstallFakeParts();
  std::mutex managerMu;
  std::shared_ptr<RoadMsgManager> manager;
  imcore::UserParts::Update([&](imcore::UserParts& p) {
    p.msg_manager = [&](const std::string&) {
      auto m = std::make_shared<RoadMsgManager>();
      std::lock_guard<std::mutex> lock(managerMu);
      manager = m;
      return m;
    };
  });

  // Program start.
  registerOrletStartup();
  VixManager& m = VixManager::sharedInstance();
  m.initLogSettings(false, (home / "logs").string() + "/");
  ASSERT_EQ(m.initSdk(kSdkAppId, "36862"), 0);
  auto sdk = harl::OmbraSDKProxy::sharedInstance().harlSDK();
  ASSERT_NE(sdk, nullptr);
  sdk->assignSSOSvr("127.0.0.1", service.port(), 0);
  ASSERT_TRUE(service.link().waitForPings(1)) << "the access layer connects at once";

  // Login: ticket exchange, binding, status registration, core user.
  const std::string id = "10086";
  const std::string sig = service.userSigOf(id);
  ASSERT_FALSE(sig.empty());
  bool ok = false;
  std::vector<std::pair<int32_t, std::string>> fails;
  ASSERT_EQ(m.login(
                id, sig, [&] { ok = true; },
                [&](int32_t c, const std::string& t) { fails.emplace_back(c, t); }),
            0);
  ASSERT_TRUE(main.runUntil([&] { return ok || !fails.empty(); }));
  ASSERT_TRUE(ok) << fails[0].first << " " << fails[0].second;
  EXPECT_EQ(m.getLoginStatus(), 1);

  const auto issued = service.issued();
  ASSERT_EQ(issued.size(), 1u);
  const std::string tiny = std::to_string(issued[0].tinyId);
  const std::string a2(issued[0].a2.begin(), issued[0].a2.end());
  const std::string d2(issued[0].d2.begin(), issued[0].d2.end());
  auto requests = service.requests();
  auto regs = of(requests, "im_open_status.stat_reg");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].encryptType, 1);
  EXPECT_EQ(regs[0].account, tiny);
  EXPECT_EQ(regs[0].ticket, d2);
  EXPECT_EQ(regs[0].a2, a2);
  auto registrations = service.status().registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].cmd, 11u);
  EXPECT_EQ(registrations[0].status, 1u);
  EXPECT_FALSE(registrations[0].deviceId.empty());
  EXPECT_EQ(std::to_string(registrations[0].tinyId), tiny);
  // One user-data report, ahead of the first login request.
  size_t userData = 0, firstUserData = requests.size(), firstLogin = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].command == "ombra.userdata" && userData++ == 0) firstUserData = i;
    if (requests[i].command == "tessel64.trans_emp" && firstLogin == requests.size())
      firstLogin = i;
  }
  EXPECT_EQ(of(requests, "tessel64.trans_emp").size(), 1u);
  EXPECT_EQ(userData, 1u);
  EXPECT_LT(firstUserData, firstLogin);

  // A core task converts an uncached identifier over the link and resumes on the user's
  // "Task" thread.
  std::shared_ptr<RoadMsgManager> mm;
  {
    std::lock_guard<std::mutex> lock(managerMu);
    mm = manager;
  }
  ASSERT_NE(mm, nullptr);
  std::atomic<bool> taskThreadKnown{false};
  std::thread::id taskThread;
  mm->PostTask(imcore::UserJob::Detached([&] {
    taskThread = std::this_thread::get_id();
    taskThreadKnown = true;
  }));
  std::atomic<bool> converted{false};
  std::thread::id resumedOn;
  std::map<std::string, uint64_t> result;
  auto* convert = new imcore::testing::ChildDriver<imcore::U2TTask>(id, [&](imcore::U2TTask& done) {
    result = done.result;
    resumedOn = std::this_thread::get_id();
    converted = true;
  });
  convert->child.identifiers = {"dave"};
  convert->work();
  ASSERT_TRUE(main.runUntil([&] { return converted.load() && taskThreadKnown.load(); }));
  EXPECT_EQ(result["dave"], 4004u);
  EXPECT_EQ(resumedOn, taskThread);
  auto conversions = of(service.requests(), "tarsk.pbuseridtotinyid");
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].account, tiny);
  EXPECT_EQ(conversions[0].encryptType, 1);

  // A pushed one-to-one message reaches the core, which acknowledges it.
  peer::MsgPushSpec spec;
  spec.msgType = 561;
  spec.subtype = 6;
  spec.content = "hello";
  spec.ackData = "ack-me";
  ASSERT_TRUE(service.push(tiny, "im_open_push.msg_push", peer::BuildMsgPushPayload(spec)));
  auto acks = [&] { return of(service.requests(), "im_open_push.msg_push"); };
  ASSERT_TRUE(main.runUntil([&] { return !acks().empty(); }));
  {
    auto ack = acks();
    ASSERT_EQ(ack.size(), 1u);
    morvane::im::im_service::msg_push::RspBody rsp;
    ASSERT_GE(ack[0].body.size(), 4u);
    ASSERT_TRUE(rsp.ParseFromString(ack[0].body.substr(4)));
    EXPECT_EQ(rsp.bytes_push_token(), "ack-me");
  }
  // The core takes the push on the user's "Task" thread, right after acknowledging it.
  std::atomic<bool> drained{false};
  mm->PostTask(imcore::UserJob::Detached([&] { drained = true; }));
  ASSERT_TRUE(main.runUntil([&] { return drained.load(); }));
  EXPECT_EQ(mm->c2cThreads(), std::vector<std::thread::id>{taskThread});

  // Logout unbinds: the unregistration (21, 0) reaches the service.
  bool out = false;
  m.logout([&] { out = true; }, nullptr);
  ASSERT_TRUE(main.runUntil([&] { return out && service.status().registrations().size() == 2; }));
  registrations = service.status().registrations();
  EXPECT_EQ(registrations[1].cmd, 21u);
  EXPECT_EQ(registrations[1].status, 0u);
  EXPECT_TRUE(registrations[1].hasStatus);
  EXPECT_TRUE(
      service.withRouter([](peer::sso::SsoCommandRouter& r) { return r.errors(); }).empty());

  testing::endLoopbackCase(home);
}

}  // namespace
}  // namespace orlet
