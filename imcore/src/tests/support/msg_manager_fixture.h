#pragma once
// The core started per case on a temporary data folder, a manual clock and the scripted
// environment served by an `ImServicePeer`, with the product's message manager registered and
// the other user parts faked. `Login` waits, pumping the main loop, until the manager is ready.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace imcore::testing {

class MsgManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
    InstallFakeParts(false);
    InstallMsgManager();
    UserParts::Update([](UserParts& p) {
      p.msg_builder = [](const std::string& id) { return std::make_unique<MsgBuilder>(id); };
    });
    peer_.Serve(*SharedEnv());
    IMCoreCtx::GetInstance().InitTarsk("", dir_.path(), SharedEnv(), "2.5.4", "10421.10420");
  }
  void TearDown() override {
    IMCoreCtx::GetInstance().Shutdown();
    // A logout's tear-down may still hold the timer queue, which reads `clock_`.
    IMCoreCtx::GetInstance().AwaitTeardownsForTesting();
  }

  bool Login(const std::string& id, const std::string& tinyid, bool storage = true) {
    UserConfig config;
    config.storage = storage;
    config.notify = notify_;
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    if (!ctx.InitUser(kSdkAppId, kAccountType, kAppIdAt3rd, id, tinyid, "a2", "10.0.0.1", "",
                      config, nullptr)) {
      return false;
    }
    return platform::MainLoop::instance().runUntil(
        [&] { return Manager(id) && Manager(id)->IsReady(); });
  }
  std::shared_ptr<MsgManager> Manager(const std::string& id) {
    return std::dynamic_pointer_cast<MsgManager>(
        IMCoreCtx::GetInstance().GetUserImp(id)->GetMsgManager());
  }
  // Waits until every job queued on the manager's IO queue before now has run.
  static bool DrainIO(MsgManager& mm) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!mm.PostIOTask(UserJob::Detached([done] { *done = true; }))) return false;
    return WaitFor([&] { return done->load(); });
  }
  static bool DrainTask(MsgManager& mm) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!mm.PostTask(UserJob::Detached([done] { *done = true; }))) return false;
    return WaitFor([&] { return done->load(); });
  }
  int64_t Now() { return IMCoreCtx::GetInstance().GetTime(); }

  struct RecordingNotify : INotify {
    std::mutex mu;
    std::vector<std::vector<MsgPtr>> fresh, changed;
    bool on_main = true;
    void OnNewMessage(const std::vector<MsgPtr>& msgs) override {
      std::lock_guard<std::mutex> lock(mu);
      on_main = on_main && platform::MainLoop::instance().isMainThread();
      fresh.push_back(msgs);
    }
    void OnMsgUpdate(const std::vector<MsgPtr>& msgs) override {
      std::lock_guard<std::mutex> lock(mu);
      on_main = on_main && platform::MainLoop::instance().isMainThread();
      changed.push_back(msgs);
    }
  };

  platform::ManualClock clock_;
  TempDir dir_;
  ImServicePeer peer_;
  std::shared_ptr<RecordingNotify> notify_ = std::make_shared<RecordingNotify>();
};

}  // namespace imcore::testing
