#pragma once
// A room engine session on the test main thread with the registered doubles: scripted room
// logics (`SessionRoomLogicFactory`), recording media engines and QoS strategies, the node
// recorder, and a recording session sink. `Enter` takes the session into room state 1 with a
// request under way; the task thread has run the request when it returns.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/RecordingSessionSink.h"
#include "av/engine/tests/support/SessionRoomLogic.h"

namespace avengine_test {

// Records request answers (result, server code, room id).
class RecordingRequestCallback final : public IAVGRoomRequestCallback {
 public:
  void OnRequestCallback(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t roomId,
                         std::uint32_t, std::uint32_t) override {
    answers.push_back({eResult, nRetCode, static_cast<std::int32_t>(roomId)});
  }
  std::vector<std::vector<std::int32_t>> answers;
};

// Records quit answers (result, room id) and whether they came on the main thread.
class RecordingQuitCallback final : public IAVGRoomQuitCallback {
 public:
  void OnQuitCallback(std::int32_t eResult, tagCsCmdDataReply*, std::uint32_t roomId) override;
  std::vector<std::vector<std::int32_t>> answers;
  std::vector<bool> onMain;
};

class SessionFixture : public VideoFakesFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `Request` of a fresh option to room 7 on two servers; true when the session took it.
  bool Enter(CAVGSession* session, IAVGRoomRequestCallback* callback, bool withOption = true);
  bool Switch(CAVGSession* session, IAVGRoomRequestCallback* callback);
  // Runs the task thread and the main loop until both are idle.
  void Settle();
  FakeMediaEngine* Engine() { return engines_->created.empty() ? nullptr : engines_->created[0]; }

  std::shared_ptr<SessionRoomLogicFactory> logics_;
  std::shared_ptr<SessionSinkLog> log_;
  IAVGSessionSink* sink_ = nullptr;
  CAVGSession* session_ = nullptr;
};

}  // namespace avengine_test
