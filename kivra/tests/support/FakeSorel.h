#pragma once
// The audio/video SDK's stand-in for the facade's tests, made by `SorelContext::CreateContext`
// once `installFakeSorel` registered it. One shared state scripts every answer and records
// every call (name, arguments, whether it ran on the main loop).
//
// Like the SDK, the fake answers room entry and switch (immediate refusals too) through the room
// delegate on the main loop after the call returned; camera, screen, microphone and speaker
// calls either return an immediate code (no completion) or complete later on the main loop.
// Room events (members, disconnection) are pushed by the test.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelVideoCtrl.h"
#include "platform/Value.h"

namespace kivra::testing {

struct SorelCall {
  std::string name;  // "stop", "start", "enterRoom", "enableCamera" ...
  std::string args;  // readable arguments
  bool onMain = false;
};

struct FakeSorelScript {
  int32_t startCode = 0;
  std::string startText = "started";
  bool holdStart = false;  // keep the start completion until `releaseStart`
  int64_t stopResult = 0;
  int32_t enterCode = 0;
  std::string enterText = "";
  int32_t switchCode = 0;
  std::string switchText = "";
  int64_t exitResult = 0;
  int32_t cameraImmediate = 0;  // non-zero: returned at once, no completion
  int32_t cameraResult = 0;
  int32_t screenImmediate = 0;
  int32_t screenResult = 0;
  bool micAccept = true;
  int32_t micResult = 0;
  bool speakerAccept = true;
  int32_t speakerResult = 0;
  int32_t roleResult = 0;
  std::string roleText = "";
  bool noVideoCtrl = false;
  std::optional<platform::Value> quality;
};

class FakeSorelState : public std::enable_shared_from_this<FakeSorelState> {
 public:
  FakeSorelScript script;

  std::vector<SorelCall> calls() const;
  std::vector<std::string> callNames() const;
  int count(const std::string& name) const;
  void record(const std::string& name, const std::string& args);

  int contextsCreated = 0;
  std::shared_ptr<morvane::av::SorelMultiParam> lastEnterParam;
  std::shared_ptr<morvane::av::SorelContextStartParam> lastStartParam;
  std::shared_ptr<morvane::av::SorelRoomDelegate> roomDelegate;
  bool inRoom = false;
  bool sharingScreen = false;

  // The video delegates the facade set (null when cleared).
  std::shared_ptr<morvane::av::SorelLocalVideoDelegate> localVideo;
  std::shared_ptr<morvane::av::SorelRemoteVideoDelegate> remoteVideo;
  std::shared_ptr<morvane::av::SorelScreenVideoDelegate> screenVideo;
  std::shared_ptr<morvane::av::SorelMediaVideoDelegate> mediaVideo;
  std::shared_ptr<morvane::av::SorelLocalScreenVideoDelegate> localScreenVideo;

  // Runs a held start completion.
  void releaseStart();
  // Room events, delivered at once on the calling (main) thread.
  void memberEvent(int64_t eventId, const std::vector<std::string>& identifiers);
  void disconnect(int32_t code, const std::string& text);

  std::function<void()> heldStart;

 private:
  mutable std::mutex mu_;
  std::vector<SorelCall> calls_;
};

// Registers the fake with `SorelContext::setFactory`; every new context shares the state.
std::shared_ptr<FakeSorelState> installFakeSorel();

class FakeSorelEndpoint final : public morvane::av::SorelEndpoint {
 public:
  explicit FakeSorelEndpoint(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> identifier() const override { return id_; }

 private:
  std::string id_;
};

}  // namespace kivra::testing
