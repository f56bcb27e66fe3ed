// The manager's bridge to the core: a forwarded call runs with no lock of the wrapper held, so
// a call that waits on another thread's call through the same wrapper finishes. One process per
// case (the core class is process-wide).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "orlet/VixClassRegistry.h"
#include "orlet/VixIMCoreWapper.h"

namespace orlet {
namespace {

// `loginSyncMsg` waits until a `manualPush` from another thread has gone through.
class CwWaitingBridge final : public VixIMCoreBridge {
 public:
  explicit CwWaitingBridge(std::shared_future<void> pushed) : pushed_(std::move(pushed)) {}
  std::promise<void> entered;
  void update(const VixUserConfig&, const VixInnerUser&) override {}
  int32_t initUser(const std::string&, Success, Failure) override { return 0; }
  void loginSyncMsg() override {
    entered.set_value();
    waited_ = pushed_.wait_for(std::chrono::seconds(20));
  }
  void logoutSdk() override {}
  int32_t manualPush(const std::string&) override { return 0; }
  void runOnTaskThread(std::function<void()>) override {}

  std::future_status waited_ = std::future_status::deferred;

 private:
  std::shared_future<void> pushed_;
};

TEST(CoreWrapper, ForwardedCallHoldsNoLockOtherThreadsNeed) {
  std::promise<void> pushed;
  std::shared_future<void> pushed_f = pushed.get_future().share();
  CwWaitingBridge* bridge = nullptr;
  auto cls = std::make_shared<VixIMCoreClass>();
  cls->create = [&](const VixUserConfig&, const VixInnerUser&) {
    auto b = std::make_unique<CwWaitingBridge>(pushed_f);
    bridge = b.get();
    return b;
  };
  VixClassRegistry::registerIMCore(cls);
  VixIMCoreWapper w([] { return std::make_pair(VixUserConfig{}, VixInnerUser{}); });
  ASSERT_TRUE(w.hasCore());
  std::future<void> entered = bridge->entered.get_future();
  std::thread syncing([&] { w.loginSyncMsg(); });
  entered.wait();  // the forwarded call is running
  std::thread pushing([&] {
    w.manualPush("x");
    pushed.set_value();
  });
  pushing.join();
  syncing.join();
  EXPECT_EQ(bridge->waited_, std::future_status::ready)
      << "the push waited for the other thread's forwarded call";
  VixClassRegistry::registerIMCore(nullptr);
}

}  // namespace
}  // namespace orlet
