#pragma once
// The client's one port to the live-room facade, the messaging SDK and the audio/video SDK. The
// windows call only this; the program binds it to the facade at start-up (client/Main/Live/) and
// tests hand in a fake.
//
// Main thread: every operation is called there, and every callback is delivered there, exactly
// once (one of the pair), never inside the call. Listeners are held weakly: one that is gone is
// not called.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace lantrel {

// A rectangle in a container's coordinates (origin bottom-left, y up, as the window's layout).
struct LiveRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const LiveRect&) const = default;
};

// Video source types as the client passes them: 1 camera, 2 screen.
inline constexpr int kSrcTypeCamera = 1;
inline constexpr int kSrcTypeScreen = 2;

// Member-update events as the audio/video room reports them.
inline constexpr int kEventCameraOn = 3;
inline constexpr int kEventCameraOff = 4;
inline constexpr int kEventScreenOn = 7;
inline constexpr int kEventScreenOff = 8;
inline constexpr int kEventMediaOn = 9;
inline constexpr int kEventMediaOff = 10;

// A room member as a member update carries it.
struct LiveEndpoint {
  std::string identifier;
  bool isCameraVideo = false;
  bool isScreenVideo = false;
};

// The facade's render view of one member and source type: a widget that draws its frames. The
// frame dispatcher owns the registration; the window only places the widget in containers.
class RenderView {
 public:
  virtual ~RenderView() = default;
  virtual const std::string& identifier() const = 0;
  virtual int srcType() const = 0;
  virtual LiveRect frame() const = 0;
  // The widget to place; null where no widget exists (a test's view).
  virtual QWidget* widget() = 0;
};

// Member-status and first-frame listener of a room.
class LiveRoomListener {
 public:
  virtual ~LiveRoomListener() = default;
  virtual bool onEndpointsUpdateInfo(int event, const std::vector<LiveEndpoint>& list) = 0;
  virtual void onFirstFrameRecved(std::int32_t width, std::int32_t height,
                                  const std::string& identifier, int srcType) = 0;
};

// The loss of the room the student is in (its server gone, or the link to it broken), as the
// facade reports it: the room is left and a new join is needed.
class LiveRoomDisconnectListener {
 public:
  virtual ~LiveRoomDisconnectListener() = default;
  virtual void onRoomDisconnect(std::int32_t code) = 0;
};

// The options of a join: the host preset (`defaultHostLiveOption`) with the client's fields.
struct RoomOption {
  bool avSupport = true;
  std::int32_t audioCategory = 1;
  std::uint64_t authBits = ~std::uint64_t{0};
  bool autoCamera = true;
  bool autoMic = true;
  bool autoSpeaker = true;
  std::int64_t cameraPos = 0;
  bool autoHdAudio = false;
  std::int64_t videoRecvMode = 1;
  std::int64_t screenRecvMode = 1;
  std::string controlRole;
  std::weak_ptr<LiveRoomListener> memberStatusListener;
  std::weak_ptr<LiveRoomListener> firstFrameListener;
  std::weak_ptr<LiveRoomDisconnectListener> roomDisconnectListener;

  static RoomOption defaultHostLiveOption() { return RoomOption(); }
};

// A push (relay) stream of the current room.
struct PushOption {
  std::string channelName;
  std::int32_t encodeType = 0;
  bool isAudioPush = false;
  std::int32_t recrodFileType = 0;
};

// An arrived message as the window reads it.
struct LiveMessage {
  enum class Conversation { kNone, kC2C, kGroup };
  enum class Elem { kNone, kText, kOther };
  // The message's sender, else its sender profile's identifier; empty when it names none.
  std::string sender;
  Conversation conversation = Conversation::kNone;
  std::string peer;                 // the other user (one-to-one) or the group id
  Elem elem0 = Elem::kNone;         // kNone: the message has no elements
  std::optional<std::string> text;  // element 0's text, when it is a text element with text
  // Tells this message apart from every other of the session, whichever way it came (push, poll
  // or sync) and however often; empty when the message names nothing to tell it by.
  std::string key;
  // It arrived while no listener was set (before the window that hears it had entered its
  // class's room).
  bool held = false;
  // It is of its group's history as the first join of the group in this login found it (the
  // first answer of the group's polling, whenever that answer arrived, or the same messages a
  // later join's polling handed over again): the class's past. A group message without it was
  // said after that join.
  bool joinHistory = false;
  // Marks the conversation read up to this message, then wholly (both read marks).
  std::function<void()> markRead;
};

class LiveMessageListener {
 public:
  virtual ~LiveMessageListener() = default;
  virtual void onNewMessage(const std::vector<LiveMessage>& messages) = 0;
};

class LiveUserStatusListener {
 public:
  virtual ~LiveUserStatusListener() = default;
  virtual void onForceOffline() = 0;
  virtual void onReConnFailed(std::int32_t code, const std::string& err) = 0;
  virtual void onUserSigExpired() = 0;
};

class LiveServices {
 public:
  using Success = std::function<void()>;
  // (module, code, message), as the facade reports a failure.
  using Failure =
      std::function<void(const std::string& module, std::int32_t code, const std::string& message)>;
  using PushSuccess = std::function<void(std::int64_t channelID)>;
  using LogoutFailure = std::function<void(std::int32_t code, const std::string& message)>;

  virtual ~LiveServices() = default;

  // Initialises the facade with the platform application id and account type; returns the
  // facade's result code (0 on success).
  virtual std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) = 0;

  // Signs `identifier` in to the live platform with its user signature.
  virtual void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                          Failure failed) = 0;
  // The sign-ins asked so far: each `kivraLogin` counts as it is called, whatever its answer.
  // What a class left waiting for its session (a leave's logout) tells by it whether a new
  // sign-in has begun since, and so whose the session is now.
  virtual std::uint64_t signIns() const = 0;

  // ---- the room ----
  virtual void joinRoom(std::int32_t roomId, const RoomOption& option, Success succ,
                        Failure failed) = 0;
  virtual void quitRoom(Success succ, Failure failed) = 0;
  virtual void enableCamera(std::int32_t cameraPos, bool enable, Success succ, Failure failed) = 0;
  virtual void enableMic(bool enable, Success succ, Failure failed) = 0;
  virtual void enableScreenShare(bool enable, Success succ, Failure failed) = 0;
  virtual void requestViewList(const std::vector<std::string>& identifiers,
                               const std::vector<int>& srcTypes, Success succ, Failure failed) = 0;
  virtual bool setBeauty(float level) = 0;
  virtual bool setWhite(float level) = 0;
  // The room's messaging group; nullopt when no room group is bound.
  virtual std::optional<std::string> getIMGroupId() = 0;
  virtual void startPushStream(const PushOption& option, PushSuccess succ, Failure failed) = 0;
  virtual void stopPushStreams(const std::vector<std::int64_t>& channelIDs, Success succ,
                               Failure failed) = 0;
  // A one-element text message, one-to-one or to the room's group.
  virtual void sendC2CMessage(const std::string& user, const std::string& text, Success succ,
                              Failure failed) = 0;
  virtual void sendGroupMessage(const std::string& text, Success succ, Failure failed) = 0;

  // ---- the frame dispatcher (at most 10 render views, keyed by identifier and type) ----
  virtual std::shared_ptr<RenderView> getRenderView(const std::string& identifier, int srcType) = 0;
  // The registered view of the pair unchanged, else a new one with `frame`; null when 10 are
  // registered.
  virtual std::shared_ptr<RenderView> addRenderAt(const LiveRect& frame,
                                                  const std::string& identifier, int srcType) = 0;
  virtual std::shared_ptr<RenderView> removeRenderViewFor(const std::string& identifier,
                                                          int srcType) = 0;
  virtual std::vector<std::shared_ptr<RenderView>> removeAllRenderViews() = 0;
  // From now on every remote, screen and media frame goes to the dispatcher (on the frame's
  // thread); the window never sees frames.
  virtual void installVideoForwarding() = 0;
  // The remote frames of the member's source (camera or screen) forwarded so far: what tells a
  // picture that moves from one that stands still.
  virtual std::uint64_t framesReceived(const std::string& identifier, int srcType) = 0;

  // ---- messaging ----
  // Messages that arrive while no listener is set (none yet, or the last one gone) are held,
  // the latest 200, and handed to the next listener set, on the loop after the call, marked
  // `held`, before any message that arrives after them; a logout drops them. Setting the
  // listener that is set already changes nothing.
  virtual void setMessageListener(std::weak_ptr<LiveMessageListener> listener) = 0;
  virtual void setUserStatusListener(std::weak_ptr<LiveUserStatusListener> listener) = 0;
  virtual void logout(Success succ, LogoutFailure fail) = 0;
  // Runs `then` once, on the loop and never inside the call, when every request asked of this
  // port before the call has been answered (one whose callbacks the facade dropped is awaited no
  // more), or once `within` has passed on the loop's clock, or when the application's end stops
  // waiting for answers (`awaitAnswers`), whichever comes first. A class's leave logs out so:
  // after its last messages were answered, unless a new sign-in has begun by then.
  virtual void afterAnswers(std::chrono::milliseconds within, std::function<void()> then) = 0;

  // ---- the application's end ----
  // Runs the main loop until every request asked of this port has been answered, or until
  // `within` has passed on the loop's clock, and names the requests still unanswered then, in
  // the order asked ("quitRoom", "sendC2CMessage to t1"). The end asks it after the event loop
  // stopped: the leave under way (the room's quit with its group quit, the texts, the logout)
  // is done before the SDKs stop, also when it waited behind a class's entry. What waits in
  // `afterAnswers` counts as unanswered; when the time is up it runs before this returns.
  virtual std::vector<std::string> awaitAnswers(std::chrono::milliseconds within) = 0;
};

}  // namespace lantrel
