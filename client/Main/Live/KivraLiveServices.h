#pragma once
// The port's binding to the live-room facade and the messaging SDK: initialisation through
// `kivra::KivraSDK` (after the messaging SDK's start-up registration), the login through
// `kivra::KivraLoginManager`; the room (join, quit, devices, view lists, beauty and white, push
// streams, group id) through `kivra::KivraRoomManager`; the render views through its
// `kivra::KivraFrameDispatcher`; the user-status listener and the logout through
// `orlet::VixManager`.
//
// Render views: a `RenderView` handle wraps the dispatcher's view (its widget is the view itself
// when the view is a widget, as the OpenGL views are). The binding keeps one handle per
// registered view, so the same view always comes back as the same handle; a handle stops being
// kept once the dispatcher no longer holds its view.
//
// Video forwarding: the binding's video delegate takes the remote camera, screen and media
// frames from the audio/video context's video control, on the frame's thread, and hands each to
// the facade's frame path, which counts first frames and calls `dispatchVideoFrame` under the
// facade's own guard (the dispatcher may be released on the main loop meanwhile).
//
// Listeners: the member-status listener of a join is called on the main loop as the room
// reports member events; first frames, reported on a frame thread, reach the window's listener
// through the main loop.
//
// Messages: each incoming message becomes a `LiveMessage` on the messaging SDK's thread (the
// sender, else its sender profile's identifier; the conversation's kind and id; element 0's kind
// and text; its key from the conversation, sender, sequence, random and time; whether it is of
// its group's history as the first join found it, `joinHistory`; `markRead` marks the
// conversation read up to the message, then wholly) and reaches the window's message listener on
// the main loop. The binding listens from `initSdk` on: messages that come while no window listens
// (handed over by the SDK before the window was set as listener, also when they reach the loop
// after it) are held on the loop for the next listener, marked `held`, and reach it before anything
// that came after them. A window set again (each entry into its room) is the same listener.
//
// The facade may answer inside the call; the binding hands every answer to the main loop, so
// the port answers as it promises: once, on the loop, never inside the call. A push that started
// without a channel in its reply answers the channel id -1. Main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/Live/LiveServices.h"

namespace platform {
class MainLoop;
}

namespace kivra {
class KivraRenderView;
}

namespace orlet {
class VixMessage;
class VixMessageListener;
}  // namespace orlet

namespace lantrel {

class KivraLiveServices : public LiveServices {
 public:
  explicit KivraLiveServices(platform::MainLoop& loop);
  ~KivraLiveServices() override;

  std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) override;
  void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                  Failure failed) override;
  std::uint64_t signIns() const override;

  void joinRoom(std::int32_t roomId, const RoomOption& option, Success succ,
                Failure failed) override;
  void quitRoom(Success succ, Failure failed) override;
  void enableCamera(std::int32_t cameraPos, bool enable, Success succ, Failure failed) override;
  void enableMic(bool enable, Success succ, Failure failed) override;
  void enableScreenShare(bool enable, Success succ, Failure failed) override;
  void requestViewList(const std::vector<std::string>& identifiers,
                       const std::vector<int>& srcTypes, Success succ, Failure failed) override;
  bool setBeauty(float level) override;
  bool setWhite(float level) override;
  std::optional<std::string> getIMGroupId() override;
  void startPushStream(const PushOption& option, PushSuccess succ, Failure failed) override;
  void stopPushStreams(const std::vector<std::int64_t>& channelIDs, Success succ,
                       Failure failed) override;
  void sendC2CMessage(const std::string& user, const std::string& text, Success succ,
                      Failure failed) override;
  void sendGroupMessage(const std::string& text, Success succ, Failure failed) override;

  std::shared_ptr<RenderView> getRenderView(const std::string& identifier, int srcType) override;
  std::shared_ptr<RenderView> addRenderAt(const LiveRect& frame, const std::string& identifier,
                                          int srcType) override;
  std::shared_ptr<RenderView> removeRenderViewFor(const std::string& identifier,
                                                  int srcType) override;
  std::vector<std::shared_ptr<RenderView>> removeAllRenderViews() override;
  void installVideoForwarding() override;
  std::uint64_t framesReceived(const std::string& identifier, int srcType) override;

  void setMessageListener(std::weak_ptr<LiveMessageListener> listener) override;
  void setUserStatusListener(std::weak_ptr<LiveUserStatusListener> listener) override;
  void logout(Success succ, LogoutFailure fail) override;
  void afterAnswers(std::chrono::milliseconds within, std::function<void()> then) override;
  std::vector<std::string> awaitAnswers(std::chrono::milliseconds within) override;

  // What the window is handed for one incoming message.
  static LiveMessage liveMessageOf(const std::shared_ptr<orlet::VixMessage>& msg);
  // The listener this binding registers with the messaging SDK.
  std::shared_ptr<orlet::VixMessageListener> messageListenerForTesting() const;

 private:
  struct Adapters;
  std::shared_ptr<RenderView> handleFor(const std::shared_ptr<kivra::KivraRenderView>& view,
                                        const std::string& identifier, int srcType);
  // One request asked of the facade or the SDKs: answered once its answer ran on the loop.
  // Main loop only; the facade may hold (and release) the token on any thread. Its release
  // looks again at what waits for answers, on the loop.
  struct Asked {
    ~Asked();
    std::string name;
    bool answered = false;
    std::function<void()> released;  // set at the ask; any thread
  };
  // A job of `afterAnswers`, with the requests it waits for.
  struct Deferred {
    std::vector<std::weak_ptr<Asked>> awaited;
    std::function<void()> then;
  };
  std::shared_ptr<Asked> ask(std::string name);
  // Runs the deferred jobs whose requests have all been answered (all of them when `all`).
  void settleDeferred(bool all = false);
  // The caller's callback, handed to the loop and marking `asked` answered there.
  Success post(const std::shared_ptr<Asked>& asked, Success succ);
  Failure post(const std::shared_ptr<Asked>& asked, Failure failed);
  // The names of the requests asked and not answered, in the order asked. A request whose
  // callbacks the facade dropped unanswered is no longer awaited: nothing can answer it.
  std::vector<std::string> unanswered() const;

  platform::MainLoop& loop_;
  std::unique_ptr<Adapters> adapters_;
  std::vector<std::weak_ptr<Asked>> asked_;          // main loop
  std::vector<std::shared_ptr<Deferred>> deferred_;  // main loop, in the order asked
  std::uint64_t signIns_ = 0;                        // main loop
  // Open while this binding lives: an `Asked` released on any thread posts to the loop only then.
  struct ReleaseToken {
    std::mutex mu;
    bool open = true;  // guarded by mu
  };
  std::shared_ptr<ReleaseToken> releaseToken_ = std::make_shared<ReleaseToken>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lantrel
