// Friendship task objects: who frees a finished task, the teardown order of the friend cache's
// sync task, reuse of cleared request items, and the init task's hand-back from the friend
// cache. One process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_group_task.h"
#include "imcore/src/friendship/friendship_list_task.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_profile_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/friendship/friendship_proxy_callback.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;

std::mutex fob_mu;
std::vector<const Task*> fob_gone;  // guarded by fob_mu

void FobNoteGone(const Task* t) {
  std::lock_guard<std::mutex> lock(fob_mu);
  fob_gone.push_back(t);
}

std::vector<const Task*> FobGone() {
  std::lock_guard<std::mutex> lock(fob_mu);
  return fob_gone;
}

// The friend cache switched on, answering `Init` only when the test says so.
class FobProxy final : public IFriendshipProxy {
 public:
  void ApplySettings(bool, uint64_t, const std::vector<std::string>&,
                     std::shared_ptr<IFriendshipProxyListener>) override {}
  bool IsEnabled() override { return enabled; }
  void Init(const std::string& identifier, IFriendshipCallback* cb) override {
    EXPECT_EQ(identifier, "alice");
    pending = cb;
  }
  std::atomic<bool> enabled{false};
  std::atomic<IFriendshipCallback*> pending{nullptr};
};
FobProxy* fob_proxy = nullptr;

// A parent that embeds one task, steps it to its end and keeps it for the test to read.
template <class Child>
class FobParent final : public IMCoreTask {
 public:
  FobParent(std::atomic<bool>* finished, std::function<void(Child&)> done)
      : IMCoreTask("alice"), child_("alice"), finished_(finished), done_(std::move(done)) {}
  int run() override {
    child_.set_parent(this);
    if (!child_.step()) return kRunSuspended;
    done_(child_);
    finished_->store(true);
    return Finish();
  }

 private:
  Child child_;
  std::atomic<bool>* finished_;
  std::function<void(Child&)> done_;
};

class FriendObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
      p.friendship_proxy = [] {
        auto proxy = std::make_unique<FobProxy>();
        fob_proxy = proxy.get();
        return proxy;
      };
    });
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
    Task::SetTeardownObserverForTesting(&FobNoteGone);
  }
  void TearDown() override {
    Task::SetTeardownObserverForTesting(nullptr);
    IMCoreCtx::GetInstance().Shutdown();
  }
  ImServicePeer peer_;
  peer::sns::SnsPeer sns_;
};

TEST_F(FriendObjectsTest, EmbeddedTaskOutlivesItsFinishARootOneFreesItself) {
  sns_.AddFriend(1000, 2002, {"", {"work"}, {}, "", "", 0, 0});
  std::atomic<bool> finished{false};
  std::vector<FriendGroup> groups;
  const Task* child = nullptr;
  (new FobParent<GetFriendGroupTask>(&finished, [&](GetFriendGroupTask& t) {
    child = &t;
    // Finished, yet still here for its parent, with its results.
    EXPECT_TRUE(t.done());
    EXPECT_EQ(t.error_code(), 0);
    groups = t.groups;
    auto gone = FobGone();
    EXPECT_EQ(std::count(gone.begin(), gone.end(), &t), 0);
  }))->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return finished.load(); }));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "work");
  EXPECT_EQ(groups[0].members, (std::vector<std::string>{"bob"}));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    auto gone = FobGone();
    return std::count(gone.begin(), gone.end(), child) == 1;
  }));

  // The same task on its own frees itself once it has answered.
  struct Answer final : IFriendGroupCallback {
    explicit Answer(std::atomic<bool>* done) : done_(done) {}
    void Done(const std::vector<FriendGroup>&) override { *done_ = true; }
    void Fail(int32_t, const std::string&) override { *done_ = true; }
    std::atomic<bool>* done_;
  };
  std::atomic<bool> answered{false};
  Answer cb(&answered);
  auto* root = new GetFriendGroupTask("alice");
  root->cb = &cb;
  const Task* root_address = root;
  root->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] {
    auto gone = FobGone();
    return answered.load() && std::count(gone.begin(), gone.end(), root_address) == 1;
  }));
}

TEST_F(FriendObjectsTest, SyncTaskTearsDownGroupStepThenProfileStep) {
  auto* sync = new FriendshipProxySyncTask("alice");
  const auto* base = reinterpret_cast<const char*>(sync);
  const auto* profile = static_cast<const char*>(sync->ProfileStepForTesting());
  const auto* group = static_cast<const char*>(sync->GroupStepForTesting());
  ASSERT_LT(profile, group);
  {
    std::lock_guard<std::mutex> lock(fob_mu);
    fob_gone.clear();
  }
  delete sync;
  // Only what lay inside the sync task (the login's own tasks may end meanwhile).
  std::vector<const char*> gone;
  for (const Task* t : FobGone()) {
    const auto* at = reinterpret_cast<const char*>(t);
    if (at >= base && at < base + sizeof(FriendshipProxySyncTask)) gone.push_back(at);
  }
  // Group step: the read's conversion (with its own SSO task) and SSO task, the read, the step;
  // then the profile step: the list's conversion (with its SSO task), the page's SSO task, the
  // page, the list, the step; then the root.
  ASSERT_EQ(gone.size(), 12u);
  const char* group_end = group + sizeof(FriendshipProxyGroupSyncTask);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_GE(gone[i], group) << i;
    EXPECT_LT(gone[i], group_end) << i;
  }
  EXPECT_EQ(gone[4], group);
  for (size_t i = 5; i < 11; ++i) {
    EXPECT_GE(gone[i], profile) << i;
    EXPECT_LT(gone[i], group) << i;
  }
  EXPECT_EQ(gone[10], profile);
  EXPECT_EQ(gone[11], base);
  // Members go in reverse declaration order, each after what it holds: addresses only fall.
  for (size_t i = 1; i < gone.size(); ++i) EXPECT_LT(gone[i], gone[i - 1]) << i;
}

TEST_F(FriendObjectsTest, RefillingAClearedRequestReusesItsItems) {
  SetProfileTask task("alice");
  task.change.flags = kProfileFlagNick | kProfileFlagLanguage;
  task.change.nickname = "Alice";
  task.change.language = 7;
  std::string first;
  ASSERT_TRUE(task.BuildRequest(1000, &first));
  const void* item0 = task.RequestItemForTesting(0);
  const void* item1 = task.RequestItemForTesting(1);
  ASSERT_NE(item0, nullptr);
  ASSERT_NE(item1, nullptr);  // two fields, two items
  EXPECT_NE(item0, item1);
  EXPECT_EQ(task.RequestItemForTesting(2), nullptr);
  std::string second;
  ASSERT_TRUE(task.BuildRequest(1000, &second));
  EXPECT_EQ(task.RequestItemForTesting(0), item0);
  EXPECT_EQ(task.RequestItemForTesting(1), item1);
  EXPECT_EQ(first, second);
}

TEST_F(FriendObjectsTest, InitTaskWaitsForTheCacheAndTakesItsFailure) {
  ASSERT_NE(fob_proxy, nullptr);
  const int live_before = FriendshipProxyCallback::LiveCountForTesting();
  struct Case {
    bool enabled;
    bool fail;
    int32_t code;
  } cases[] = {{false, false, 0}, {true, false, 0}, {true, true, 6015}};
  for (const Case& c : cases) {
    fob_proxy->enabled = c.enabled;
    fob_proxy->pending = nullptr;
    std::atomic<bool> finished{false};
    int32_t code = -1;
    std::string text;
    (new FobParent<FriendProxyInitTask>(&finished, [&](FriendProxyInitTask& t) {
      code = t.error_code();
      text = t.error_message();
    }))->work();
    if (c.enabled) {
      ASSERT_TRUE(platform::MainLoop::instance().runUntil(
          [&] { return fob_proxy->pending.load() != nullptr; }));
      EXPECT_FALSE(finished.load());  // waits for the cache
      IFriendshipCallback* cb = fob_proxy->pending.exchange(nullptr);
      if (c.fail) {
        cb->Fail(6015, "other friendproxy sync operation is in progressing...");
      } else {
        cb->Done();
      }
    }
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return finished.load(); }));
    EXPECT_EQ(fob_proxy->pending.load(), nullptr) << c.enabled;
    EXPECT_EQ(code, c.code);
    if (c.fail) EXPECT_EQ(text, "other friendproxy sync operation is in progressing...");
  }
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return FriendshipProxyCallback::LiveCountForTesting() == live_before; }));
}

}  // namespace
}  // namespace imcore
