#pragma once
// The ground of the friendship command tests: the core started with "alice" (tiny id 1000)
// logged in, the identifier conversion served from a table, the friendship service peer
// mounted, and callbacks that record what the caller heard (how often, on which thread).

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"

namespace imcore::testing {

struct FriendOutcome {
  std::atomic<int> calls{0};
  std::atomic<bool> off_main{false};
  bool ok = false;
  int32_t code = 0;
  std::string text;
  std::vector<FriendProfile> results;  // on `Fail`, what the callback's list held
  std::vector<FriendGroup> groups;

  void Heard() {
    if (!platform::MainLoop::instance().isMainThread()) off_main = true;
    ++calls;
  }
};

class RecordingActionCb final : public IFriendshipActionCallback {
 public:
  explicit RecordingActionCb(FriendOutcome* out) : out_(out) {}
  void Done(const std::vector<FriendProfile>& r) override {
    out_->ok = true;
    out_->results = r;
    out_->Heard();
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->results = results;
    out_->Heard();
    delete this;
  }

 private:
  FriendOutcome* out_;
};

class RecordingPlainCb final : public IFriendshipCallback {
 public:
  explicit RecordingPlainCb(FriendOutcome* out) : out_(out) {}
  void Done() override {
    out_->ok = true;
    out_->Heard();
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->Heard();
    delete this;
  }

 private:
  FriendOutcome* out_;
};

class RecordingGroupCb final : public IFriendGroupCallback {
 public:
  explicit RecordingGroupCb(FriendOutcome* out) : out_(out) {}
  void Done(const std::vector<FriendGroup>& g) override {
    out_->ok = true;
    out_->groups = g;
    out_->Heard();
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->Heard();
    delete this;
  }

 private:
  FriendOutcome* out_;
};

class FriendServiceTest : public ::testing::Test {
 protected:
  // Starts the core; `table` maps identifiers to tiny ids ("alice" is added).
  void StartWith(std::map<std::string, uint64_t> table) {
    platform::MainLoop::instance().setMainThread();
    InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
    });
    table["alice"] = 1000;
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion(std::move(table));
    MountSnsPeer(peer_, sns_);
    StartCore();
    ASSERT_TRUE(LoginReady("alice", "1000"));
    user_mgr_ = static_cast<FriendshipManager*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipMgr());
    ASSERT_NE(user_mgr_, nullptr);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  // Waits until the caller has heard.
  void Wait(const FriendOutcome& out) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.calls.load() > 0; }));
  }
  peer::sns::SnsPeer::Request LastRequest(const std::string& cmd) {
    std::vector<peer::sns::SnsPeer::Request> all = sns_.Received(cmd);
    return all.empty() ? peer::sns::SnsPeer::Request() : all.back();
  }

  FriendshipManager* user_mgr_ = nullptr;  // the logged-in user's own manager
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

}  // namespace imcore::testing
