#pragma once
// A room engine session on the test main thread with the registered doubles: scripted room
// logics (`SessionRoomLogicFactory`), recording media engines and QoS strategies, the node
// recorder, and a recording session sink. `Enter` takes the session into room state 1 with a
// request under way; the task thread has run the request when it returns.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "av/engine/Session/AVGSession.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/RecordingSessionSink.h"
#include "av/engine/tests/support/SessionRoomLogic.h"

namespace avengine_test {

// The engine's answer interfaces over closures (count 1 at creation, as every AVObject).
class FnRequestCallback final : public morvane::av::IAVGRoomRequestCallback {
 public:
  using Fn = std::function<void(std::int32_t result, std::int32_t retCode,
                                morvane::av::tagCsCmdDataReply* reply, std::uint32_t roomId,
                                const std::vector<morvane::av::tagRoomUserEntry>& users)>;
  explicit FnRequestCallback(Fn fn) : fn_(std::move(fn)) {}
  void OnRequestCallback(IAVGRoomRequestCallback*, std::int32_t eResult, std::int32_t nRetCode,
                         morvane::av::tagCsCmdDataReply* reply, std::uint32_t roomId, std::uint32_t,
                         std::uint32_t,
                         const std::vector<morvane::av::tagRoomUserEntry>& users) override {
    fn_(eResult, nRetCode, reply, roomId, users);
  }

 private:
  Fn fn_;
};
class FnCsCmdCallback final : public morvane::av::IAVGCsCmdCallback {
 public:
  using Fn = std::function<void(std::int32_t result, morvane::av::tagCsCmdDataReply* reply)>;
  explicit FnCsCmdCallback(Fn fn) : fn_(std::move(fn)) {}
  void OnCallback(std::int32_t eResult, morvane::av::tagCsCmdDataSend*,
                  morvane::av::tagCsCmdDataReply* reply) override {
    fn_(eResult, reply);
  }

 private:
  Fn fn_;
};
class FnViewCallback final : public morvane::av::IAVGRequestViewCallback {
 public:
  using Fn = std::function<void(std::int32_t result, morvane::av::Cs0x13_0x14::tagDataReply*)>;
  explicit FnViewCallback(Fn fn) : fn_(std::move(fn)) {}
  void OnRequestView(IAVGRequestViewCallback*, std::int32_t eResult,
                     morvane::av::Cs0x13_0x14::tagDataReply* reply) override {
    fn_(eResult, reply);
  }

 private:
  Fn fn_;
};
class FnAVStateCallback final : public morvane::av::IAVGChangeAVStateCallback {
 public:
  using Fn = std::function<void(std::int32_t result, std::uint32_t type, std::uint32_t state)>;
  explicit FnAVStateCallback(Fn fn) : fn_(std::move(fn)) {}
  void OnChangeAVState(std::int32_t eResult, morvane::av::Cs0x25_0x26::tagDataReply*,
                       std::uint32_t type, std::uint32_t state) override {
    fn_(eResult, type, state);
  }

 private:
  Fn fn_;
};

// Records request answers (result, server code, room id).
class RecordingRequestCallback final : public IAVGRoomRequestCallback {
 public:
  void OnRequestCallback(IAVGRoomRequestCallback*, std::int32_t eResult, std::int32_t nRetCode,
                         tagCsCmdDataReply*, std::uint32_t roomId, std::uint32_t bNewRoom,
                         std::uint32_t value, const std::vector<tagRoomUserEntry>&) override {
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
  // Waits for the teardown thread, then runs the task thread and the main loop until idle.
  void Settle();
  FakeMediaEngine* Engine() { return engines_->created.empty() ? nullptr : engines_->created[0]; }

  std::shared_ptr<SessionRoomLogicFactory> logics_;
  std::shared_ptr<SessionSinkLog> log_;
  IAVGSessionSink* sink_ = nullptr;
  CAVGSession* session_ = nullptr;
};

}  // namespace avengine_test
