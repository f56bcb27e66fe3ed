// Safe adapters and the object API's completion adapters.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/AVCallbackSafe.h"
#include "av/client/SorelCallback.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using morvane::av::SorelCallback;
using morvane::av::SorelDelegate;

// An API object with a holder of each adapter kind.
struct AdapterOwner {
  std::vector<std::string> calls;
  void OnEnable(bool enable, std::int32_t result, const std::string& message) {
    calls.push_back("enable " + std::to_string(enable) + " " + std::to_string(result) + " " +
                    message);
  }
  void OnSwitch(std::int32_t camera, std::int32_t result, const std::string& message) {
    calls.push_back("switch " + std::to_string(camera) + " " + std::to_string(result));
  }
};

TEST(LifetimeAdapters, ACompletionAfterTheOwnerWentCallsNothing) {
  AdapterOwner owner;
  auto enable = std::make_unique<morvane::av::AVAudioEnableDelegate<AdapterOwner>>(
      &owner, &AdapterOwner::OnEnable);
  auto sw = std::make_unique<morvane::av::AVSwitchDelegate<AdapterOwner>>(&owner,
                                                                          &AdapterOwner::OnSwitch);
  // The engine keeps its own references while the operations are pending.
  morvane::av::AVEnableCallbackSafe* pendingEnable = enable->get();
  morvane::av::AVSwitchCallbackSafe* pendingSwitch = sw->get();
  pendingEnable->AddRef();
  pendingSwitch->AddRef();

  pendingEnable->OnComplete(true, 0, "ok");
  pendingSwitch->OnComplete(1, 0, "");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"enable 1 0 ok", "switch 1 0"}));

  enable.reset();
  sw.reset();
  pendingEnable->OnComplete(false, 3, "late");
  pendingSwitch->OnComplete(0, 3, "late");
  EXPECT_EQ(owner.calls.size(), 2u);
  EXPECT_TRUE(pendingEnable->Release());  // the disarmed adapter lived only on the engine's ref
  EXPECT_TRUE(pendingSwitch->Release());
}

struct DelegateTarget {
  bool implements = true;
  std::vector<std::pair<std::int32_t, std::string>> got;
};

SorelDelegate* MakeTargetDelegate(const std::shared_ptr<DelegateTarget>& target, bool post) {
  return SorelDelegate::Create<DelegateTarget>(
      target, [](DelegateTarget& t) { return t.implements; },
      [](DelegateTarget& t, std::int32_t code, const std::string& m) {
        t.got.emplace_back(code, m);
      },
      post);
}

TEST(LifetimeSorelDelegate, ACompletionDuringTheCallArrivesAfterItLaterOnesAtOnce) {
  auto& main = avbase_test::TestMainThread::get();
  auto target = std::make_shared<DelegateTarget>();

  // The originating call: the engine completes before the call returns.
  SorelDelegate* during = MakeTargetDelegate(target, /*post=*/true);
  during->OnComplete(1003, "just in the state");
  EXPECT_TRUE(target->got.empty());
  during->SetPostToMain(false);  // the call returns (the delegate may already be consumed)
  main.drain();
  ASSERT_EQ(target->got.size(), 1u);
  EXPECT_EQ(target->got[0], std::make_pair(1003, std::string("just in the state")));

  SorelDelegate* later = MakeTargetDelegate(target, /*post=*/true);
  later->SetPostToMain(false);
  later->OnComplete(0, "");
  ASSERT_EQ(target->got.size(), 2u);  // in place, no loop turn needed
  EXPECT_EQ(target->got[1].first, 0);
}

TEST(LifetimeSorelDelegate, ADelegateWithNobodyToTellIsFreed) {
  // Under LeakSanitizer: each delegate below must give back its creation reference.
  auto& main = avbase_test::TestMainThread::get();
  auto gone = std::make_shared<DelegateTarget>();
  SorelDelegate* toGone = MakeTargetDelegate(gone, /*post=*/true);
  gone.reset();
  toGone->OnComplete(0, "");

  auto silent = std::make_shared<DelegateTarget>();
  silent->implements = false;
  MakeTargetDelegate(silent, /*post=*/false)->OnComplete(1, "x");
  EXPECT_TRUE(silent->got.empty());

  // The target goes between the post and its turn: nothing is called, the reference is freed.
  auto leaving = std::make_shared<DelegateTarget>();
  MakeTargetDelegate(leaving, /*post=*/true)->OnComplete(2, "y");
  std::weak_ptr<DelegateTarget> watch = leaving;
  leaving.reset();
  main.drain();
  EXPECT_TRUE(watch.expired());
}

TEST(LifetimeSorelCallback, SuccessCarriesNoMessage) {
  std::vector<std::pair<std::int32_t, std::optional<std::string>>> got;
  auto* cb = new SorelCallback(
      [&](std::int32_t code, const std::optional<std::string>& m) { got.emplace_back(code, m); });
  cb->OnComplete(0, "ignored");
  cb->OnComplete(1004, "invalid sdk_app_id");
  EXPECT_TRUE(cb->Release());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, std::nullopt);
  EXPECT_EQ(got[1].second, std::optional<std::string>("invalid sdk_app_id"));

  auto* empty = new SorelCallback(nullptr);
  empty->OnComplete(1, "nobody");
  EXPECT_TRUE(empty->Release());
}

}  // namespace
