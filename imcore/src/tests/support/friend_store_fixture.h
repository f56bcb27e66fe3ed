#pragma once
// The set-up the friend cache's tests share: a user whose friendship manager and proxy are the
// real ones and whose message manager hands out a real store file in a temporary home.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/store/sqlite_store.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/user_parts.h"
#include "platform/MainLoop.h"

namespace imcore::testing {

// A message manager whose store is the given one; its queues run and its initialisation is
// ready at once.
class StoreMsgManager final : public QueuedMsgManager {
 public:
  explicit StoreMsgManager(std::shared_ptr<MsgStore> store) : store_(std::move(store)) {}
  ~StoreMsgManager() override { StopQueues(); }
  bool Init(bool, std::function<void()> on_ready, Fail) override {
    StartQueues();
    PostReady(std::move(on_ready));
    return true;
  }
  std::shared_ptr<MsgStore> GetMsgStore() override { return store_; }

 private:
  std::shared_ptr<MsgStore> store_;
};

// Points LANTREL_HOME at `home`, opens "alice"'s store in `home`/data (left in `*data` and
// `*store`) and installs the fake parts with the real friendship manager and proxy and a
// `StoreMsgManager` over that store. The core is not started.
inline void MountFriendshipOverStore(const std::string& home, std::string* data,
                                     std::shared_ptr<SqliteMsgStore>* store) {
  setenv("LANTREL_HOME", home.c_str(), 1);
  *data = home + "/data";
  std::filesystem::create_directories(*data);
  platform::MainLoop::instance().setMainThread();
  InstallFakeParts();
  *store = OpenUserMsgStore(*data, "alice");
  ASSERT_NE(*store, nullptr);
  UserParts::Update([s = *store](UserParts& p) {
    p.friendship_manager = [](const std::string& id) {
      return std::make_unique<FriendshipManager>(id);
    };
    p.friendship_proxy = [] { return std::make_unique<FriendshipProxy>(); };
    p.msg_manager = [s](const std::string&) { return std::make_shared<StoreMsgManager>(s); };
  });
}

// Sets the flag when answered, either way; deletes itself.
class AnsweredFlagCb final : public IFriendshipCallback {
 public:
  explicit AnsweredFlagCb(std::atomic<bool>* done) : done_(done) {}
  void Done() override {
    *done_ = true;
    delete this;
  }
  void Fail(int32_t, const std::string&) override {
    *done_ = true;
    delete this;
  }

 private:
  std::atomic<bool>* done_;
};

}  // namespace imcore::testing
