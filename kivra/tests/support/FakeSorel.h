#pragma once
// The audio/video SDK's stand-in for the facade's tests, made by `SorelContext::CreateContext`
// once `installFakeSorel` registered it. One shared state scripts every answer and records
// every call (name, arguments, whether it ran on the main loop).
//
// Like the SDK, the fake answers room entry and switch (immediate refusals too) through the room
// delegate on the main loop after the call returned; camera, screen, microphone and speaker
// calls either return an immediate code (no completion) or complete later on the main loop.
// As the SDK does, it refuses an entry while one is pending or the room is entered (1003 "just
// in the state"; a loss or an exit ends the pending one, although its answer still comes) and a
// role change while one is pending (1001 "repetitive operation"), and goes on with the first.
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
  bool holdCamera = false;  // keep accepted camera completions until `releaseCamera`
  int32_t screenImmediate = 0;
  int32_t screenResult = 0;
  bool micAccept = true;
  int32_t micResult = 0;
  bool speakerAccept = true;
  int32_t speakerResult = 0;
  int32_t roleResult = 0;
  std::string roleText = "";
  bool noVideoCtrl = false;
  bool noAudioCtrl = false;
  std::optional<platform::Value> quality;
  bool enableBeauty = false;  // the real SDK says false on this platform
  // Results of the room's view requests and cancel-alls, one per call in order; (0, "") once
  // a list is used up.
  std::vector<std::pair<int32_t, std::string>> viewResults;
  std::vector<std::pair<int32_t, std::string>> cancelAllResults;
  // Keep view-request answers until `releaseViews`.
  bool holdViewResults = false;
};

// An I420 picture with its frame record. `frame.data` points into `bytes`.
struct FakeVideoFrame {
  std::vector<uint8_t> bytes;
  morvane::av::SorelVideoFrame frame;
  FakeVideoFrame() = default;
  FakeVideoFrame(const FakeVideoFrame&) = delete;
  FakeVideoFrame& operator=(const FakeVideoFrame&) = delete;
};

// A w × h I420 frame of one colour (chroma planes ⌈w/2⌉ × ⌈h/2⌉); `dataSize` is the byte count
// unless `shortBy` bytes are cut off the end.
std::unique_ptr<FakeVideoFrame> makeI420Frame(const std::string& identifier, uint32_t width,
                                              uint32_t height, int64_t srcType, int32_t rotate,
                                              uint8_t y, uint8_t u, uint8_t v, size_t shortBy = 0);

// Runs `body` on a new worker thread and waits for it (frames come from the SDK's threads).
void onWorkerThread(const std::function<void()>& body);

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
  bool enterPending = false;  // an accepted entry not answered yet
  uint64_t enterNumber = 0;   // the last accepted entry
  bool rolePending = false;   // an accepted role change not answered yet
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

  // Posts the held camera completions with `code`, in order.
  void releaseCamera(int32_t code);
  std::vector<std::function<void(int32_t)>> heldCamera;

  // Posts the held view-request answers, in order.
  void releaseViews();
  std::vector<std::function<void()>> heldViews;
  // The lists of the room's view requests ("a,b|1,2" per call).
  std::vector<std::string> viewRequests() const;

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
