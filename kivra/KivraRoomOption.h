#pragma once
// The room option: how the room manager creates, joins or switches a room. Three parts (the
// messaging group, the audio/video room, run-time switches), the control role, the caller's
// group-id generator and four client listeners. Plain records: parts are shared objects (a
// preset always makes new ones), texts are values (so copied), listeners are held weakly (the
// option never keeps one alive; a released listener reads as null). Each listener operation is
// optional: callers test `answers…` first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::av {
class SorelEndpoint;
}  // namespace morvane::av

namespace kivra {

class KivraMemStatusListener {
 public:
  virtual ~KivraMemStatusListener() = default;
  virtual bool answersEndpointsUpdateInfo() const { return true; }
  // The SDK's event id (3/4 camera on/off, 7/8 screen, 9/10 media file) and member list.
  virtual void onEndpointsUpdateInfo(
      int64_t eventId, const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) {}
};

class KivraRoomDisconnectListener {
 public:
  virtual ~KivraRoomDisconnectListener() = default;
  virtual bool answersRoomDisconnect() const { return true; }
  virtual void onRoomDisconnect(int32_t code) {}
};

class KivraFirstFrameListener {
 public:
  virtual ~KivraFirstFrameListener() = default;
  virtual bool answersFirstFrameRecved() const { return true; }
  virtual void onFirstFrameRecved(int32_t width, int32_t height, const std::string& identifier,
                                  int64_t srcType) {}
};

class KivraSemiAutoRecvCameraVideoListener {
 public:
  virtual ~KivraSemiAutoRecvCameraVideoListener() = default;
  virtual bool answersSemiAutoRecvCameraVideo() const { return true; }
  virtual void onSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {}
};

// The messaging-group part.
class KivraRoomIMOption {
 public:
  bool imSupport = false;
  // The group id to use; none or empty: a generator makes it.
  std::optional<std::string> imGroupId;
  // The type a created group gets.
  std::optional<std::string> groupType;

  // imSupport on, group type "AVChatRoom".
  static std::shared_ptr<KivraRoomIMOption> defaultRoomIMOption();
};

// The audio/video part. A plain record is all 0, false and none.
class KivraRoomAVOption {
 public:
  bool avSupport = false;
  int32_t audioCategory = 0;
  uint64_t authBits = 0;
  std::optional<std::vector<uint8_t>> authBuffer;  // kept, never passed on
  bool autoCamera = false;
  bool autoMic = false;
  bool autoSpeaker = false;
  int64_t cameraPos = 0;
  bool autoHdAudio = false;
  int64_t videoRecvMode = 0;
  int64_t screenRecvMode = 0;

  bool operator==(const KivraRoomAVOption&) const = default;

  static std::shared_ptr<KivraRoomAVOption> defaultHostLiveOption();
  static std::shared_ptr<KivraRoomAVOption> defaultGuestLiveOption();
  static std::shared_ptr<KivraRoomAVOption> defaultInteractUserLiveOption();
  static std::shared_ptr<KivraRoomAVOption> defaultAudioOption();
};

// Run-time switches.
class KivraRoomRunTimeOption {
 public:
  std::function<void()> exceptionListener;  // kept; the facade never calls it
  bool bgMode = false;                      // kept; the facade never reads it
  // Not empty: the room request creates the room.
  std::optional<std::string> hostID;
  // Remember members that start video and request their views.
  bool autoRequestView = false;

  // bgMode and autoRequestView on.
  static std::shared_ptr<KivraRoomRunTimeOption> defaultRoomRunTimeOption();
};

class KivraCameraPreviewOption {
 public:
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
};

class KivraRoomOption {
 public:
  std::shared_ptr<KivraRoomIMOption> imOption = KivraRoomIMOption::defaultRoomIMOption();
  std::shared_ptr<KivraRoomAVOption> avOption = KivraRoomAVOption::defaultGuestLiveOption();
  std::shared_ptr<KivraRoomRunTimeOption> rtOption =
      KivraRoomRunTimeOption::defaultRoomRunTimeOption();
  // The role in the audio/video role configuration; the room parameters' control role.
  std::optional<std::string> controlRole;
  // The caller's group-id generator (room id → group id), used when `imGroupId` is empty.
  std::function<std::string(int32_t roomId)> generateImGroupFunc;
  std::weak_ptr<KivraMemStatusListener> memberStatusListener;
  std::weak_ptr<KivraRoomDisconnectListener> roomDisconnectListener;
  std::weak_ptr<KivraFirstFrameListener> firstFrameListener;
  std::weak_ptr<KivraSemiAutoRecvCameraVideoListener> autoRecvListener;

  // A new option whose AV part is the preset of the same name, with new default IM and
  // run-time parts; role, generator and listeners unset.
  static std::shared_ptr<KivraRoomOption> defaultHostLiveOption();
  static std::shared_ptr<KivraRoomOption> defaultGuestLiveOption();
  static std::shared_ptr<KivraRoomOption> defaultInteractUserLiveOption();
  static std::shared_ptr<KivraRoomOption> defaultAudioOption();
};

}  // namespace kivra
