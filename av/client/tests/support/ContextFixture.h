/*
 * Runs a client context on a fake engine and records what its room reports, so a test can drive
 * start and entry and then check the callbacks. SetUp installs the engine before the context is
 * created. Start and Enter issue calls that complete on the main loop and drain it before
 * returning; Enter begins with Start. TearDown destroys the context before it removes the engine.
 */
#pragma once
// A context over the fake engine on the test's main loop: created, optionally started and in a
// room, with a recording room delegate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelContext.h"
#include "av/client/tests/support/FakeEngine.h"
#include "avbase/tests/support/TestMainThread.h"

namespace avclient_test {

// Turns callbacks into short strings in arrival order, so a test can compare whole sequences.
// Endpoint lists and event data are kept separately.
class RecordingRoomDelegate : public morvane::av::SorelRoomDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<morvane::av::SorelRoomEventData> events;
  std::vector<std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>> endpointLists;

  void OnEnterRoomComplete(std::int32_t r, const std::string& m) override {
    // An empty message adds no trailing space, so a plain success is exactly "enter 0", the text
    // Enter compares with.
    calls.push_back("enter " + std::to_string(r) + (m.empty() ? "" : " " + m));
  }
  void OnSwitchRoomComplete(std::int32_t r, const std::string& m) override {
    calls.push_back("switch " + std::to_string(r) + (m.empty() ? "" : " " + m));
  }
  void OnExitRoomComplete() override { calls.push_back("exit"); }
  void OnRoomDisconnect(std::int32_t r, const std::string&) override {
    calls.push_back("disconnect " + std::to_string(r));
  }
  void OnEndpointsUpdateInfo(
      std::int64_t id, const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& l) override {
    calls.push_back("endpoints " + std::to_string(id));
    endpointLists.push_back(l);
  }
  void OnRoomEvent(std::int32_t type, std::int32_t,
                   const morvane::av::SorelRoomEventData* d) override {
    calls.push_back("event " + std::to_string(type));
    // An event without data still adds to `calls`, so `events` may be shorter than the number of
    // recorded events.
    if (d != nullptr) events.push_back(*d);
  }
};

class ContextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    FakeEngine::Install();
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    context_ = std::static_pointer_cast<morvane::av::SorelContextImpl>(
        morvane::av::SorelContext::CreateContext());
    ASSERT_NE(context_, nullptr);
    // Read only after the context exists, since the current fake belongs to that creation.
    engine_ = FakeEngine::Current();
  }
  void TearDown() override {
    if (context_) {
      context_->destroy();
      context_.reset();
    }
    // Runs what destroying the context left queued while the fake engine is still installed.
    main_->drain();
    morvane::av::SorelAppChannelMgr::ResetForTesting();
    FakeEngine::Uninstall();
  }

  static std::shared_ptr<morvane::av::SorelContextStartParam> GoodStartParam() {
    auto p = std::make_shared<morvane::av::SorelContextStartParam>();
    p->sdkAppId = 1400000001;
    p->accountType = "884";
    p->appidAt3rd = "1400000001";
    p->identifier = "student";
    return p;
  }

  // Starts and waits for the completion.
  void Start() {
    bool done = false;
    context_->startWithParam(GoodStartParam(), [&](std::int32_t r, const auto&) {
      EXPECT_EQ(r, 0);
      done = true;
    });
    // The completion captures `done` by reference, so it has to run before this function returns.
    main_->drain();
    ASSERT_TRUE(done);
  }

  // Starts and enters room `roomId`; the delegate has seen "enter 0".
  void Enter(std::uint32_t roomId = 1234) {
    Start();
    auto param = std::make_shared<morvane::av::SorelMultiParam>();
    param->relationId = roomId;
    context_->enterRoom(param, delegate_);
    main_->drain();
    ASSERT_EQ(delegate_->calls.back(), "enter 0");
  }

  avbase_test::TestMainThread* main_ = nullptr;
  std::shared_ptr<morvane::av::SorelContextImpl> context_;
  FakeContextProxy* engine_ = nullptr;
  std::shared_ptr<RecordingRoomDelegate> delegate_ = std::make_shared<RecordingRoomDelegate>();
};

}  // namespace avclient_test
