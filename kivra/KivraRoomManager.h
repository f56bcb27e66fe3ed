#pragma once
// The client's room object. A live room has two halves, the messaging group (KivraRoomIMManager)
// and the audio/video room (KivraRoomAVManager). The manager checks the request, chooses and
// checks the group id, runs the halves group first, audio/video second, undoes the group step
// when the audio/video step fails (a created group is deleted, a joined one quit, without
// waiting or reporting), keeps the current room and answers each request once on the main loop.
//
// Requests (create, join, switch, quit) run one at a time in arrival order: each starts when
// the previous one delivered its result. `roomDisconnect` is not queued.
//
// States: no room (option none, room id 0, not host) and in a room (the option, room id and host
// flag of the last successful request). A request in progress leaves the stored room as it is;
// a quit drops it at once, before its group step answers; a dropped audio/video room drops it.
//
// Group id rule: the IM part's non-empty `imGroupId`, else the option's generator, else the IM
// manager's default rule. A group id is invalid when it holds a byte >= 0x80, begins with
// "@BRY#", holds a character outside 32..126 or is longer than 48; the empty id is valid.
//
// Controls: the device, view, role and message calls forward to the audio/video and IM
// managers; "relayed" ones bring the result to the main loop, the others hand the caller's
// blocks down. Push streams and recordings check their options and run with the room id as room
// and relation id; their state (push state and response, record state and room info) is set on
// the relay's thread when a request succeeds, then the result hops to the main loop. A request
// the stream classes already refused with 8053 is not reported a second time.
//
// Thread: the main loop; the stream state is guarded by streamMu_.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivra/KivraPushStream.h"
#include "kivra/KivraRecordStream.h"
#include "kivra/KivraRenderView.h"
#include "kivra/KivraResult.h"
#include "orlet/OrletIntRecords.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {
class SorelLocalVideoDelegate;
class SorelRemoteVideoDelegate;
class SorelLocalScreenVideoDelegate;
}  // namespace morvane::av

namespace orlet {
class VixMessage;
}  // namespace orlet

namespace kivra {

class KivraCameraPreviewOption;
class KivraFrameDispatcher;
class KivraMediaVideoDelegate;
class KivraRoomOption;
class KivraScreenVideoDelegate;
struct KivraQualityData;

class KivraRoomManager {
 public:
  static KivraRoomManager& getInstance();

  void createRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                  KivraFail failed);
  void joinRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                KivraFail failed);
  void switchRoom(int32_t roomId, std::shared_ptr<KivraRoomOption> option, KivraSucc succ,
                  KivraFail failed);
  void quitRoom(KivraSucc succ, KivraFail failed) {
    quitRoom(true, std::move(succ), std::move(failed));
  }
  // The flag changes nothing.
  void quitRoom(bool flag, KivraSucc succ, KivraFail failed);
  // The audio/video room dropped: leave the group and drop the room.
  void roomDisconnect();

  // ---- controls (forwarded) ----
  void enableCamera(int64_t cameraPos, bool enable, KivraSucc succ, KivraFail failed);
  void enableCameraPreview(int64_t cameraPos, bool enable, KivraSucc succ, KivraFail failed);
  void setCameraPreviewParam(const std::shared_ptr<KivraCameraPreviewOption>& option,
                             KivraSucc succ, KivraFail failed);
  void requestVideoAuth(bool enable, KivraSucc succ, KivraFail failed);
  void enableScreenShare(bool enable, KivraSucc succ, KivraFail failed);
  void setScreenShareRect(const KivraRect& rect);
  void enableMic(bool enable, KivraSucc succ, KivraFail failed);
  void enableSpeaker(bool enable, KivraSucc succ, KivraFail failed);
  void setAudioMode(int64_t mode);
  bool setBeauty(float level);
  bool setWhite(float level);
  void setRemoteVideoDelegate(std::weak_ptr<morvane::av::SorelRemoteVideoDelegate> d);
  void setLocalVideoDelegate(std::weak_ptr<morvane::av::SorelLocalVideoDelegate> d);
  void setScreenVideoDelegate(std::weak_ptr<KivraScreenVideoDelegate> d);
  void setLocalScreenVideoDelegate(std::weak_ptr<morvane::av::SorelLocalScreenVideoDelegate> d);
  void setMediaVideoDelegate(std::weak_ptr<KivraMediaVideoDelegate> d);
  void requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                       const std::optional<std::vector<int64_t>>& srcTypes, KivraSucc succ,
                       KivraFail failed);
  void cancelViewList(const std::optional<std::vector<std::string>>& identifiers,
                      const std::optional<std::vector<int64_t>>& srcTypes, KivraSucc succ,
                      KivraFail failed);
  void cancelAllView(KivraSucc succ, KivraFail failed);
  void changeRole(const std::optional<std::string>& role, KivraSucc succ, KivraFail failed);
  int64_t getCurCameraPos() const;
  bool getCurCameraState() const;
  bool getCurScreenState() const;
  bool getCurMicState() const;
  bool getCurSpeakerState() const;
  int64_t getCurAudioMode() const;
  std::optional<KivraQualityData> getQualityData() const;
  KivraFrameDispatcher& getFrameDispatcher() const;
  std::optional<std::string> getIMGroupId() const;
  int32_t bindIMGroupId(const std::string& groupId);
  void sendC2CMessage(const std::string& receiver, const std::shared_ptr<orlet::VixMessage>& msg,
                      KivraSucc succ, KivraFail failed);
  void sendOnlineC2CMessage(const std::string& receiver,
                            const std::shared_ptr<orlet::VixMessage>& msg, KivraSucc succ,
                            KivraFail failed);
  void sendGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg, KivraSucc succ,
                        KivraFail failed);
  void sendOnlineGroupMessage(const std::shared_ptr<orlet::VixMessage>& msg, KivraSucc succ,
                              KivraFail failed);

  // ---- controls decided here ----
  // Always ("KivraSDK", 8022, "MAC Not support this API").
  void switchCamera(KivraSucc succ, KivraFail failed);
  // Always refused: 8021 for bad arguments, 8005 outside an audio/video room, else 8022.
  void linkRoom(int32_t roomId, const std::optional<std::string>& identifier,
                const std::optional<std::string>& authBuff, KivraSucc succ, KivraFail failed);
  void unLinkRoom(KivraSucc succ, KivraFail failed);
  void startPushStream(const std::shared_ptr<KivraPushOption>& option,
                       KivraPushStream::StreamerSucc succ, KivraFail failed);
  void stopPushStreams(const std::optional<std::vector<uint64_t>>& channelIds, KivraSucc succ,
                       KivraFail failed);
  void startRecordVideo(const std::shared_ptr<KivraRecordOption>& option, KivraSucc succ,
                        KivraFail failed);
  void stopRecordVideo(KivraRecordStream::NamesSucc succ, KivraFail failed);
  static bool isInvalidPushOption(const std::shared_ptr<KivraPushOption>& option);
  static bool isInvalidRecordOption(const std::shared_ptr<KivraRecordOption>& option);
  // Encode type → push state: 1 → 2, 4 → 8, 5 → 4, 6 → 6, any other → -1.
  static int64_t getVailedPushState(int64_t encodeType);

  std::string getGroupId(const std::shared_ptr<KivraRoomOption>& option, int32_t roomId) const;
  static bool isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option);
  static bool isInvalidGroupId(const std::string& groupId);
  void releaseSrc();

  int32_t getRoomId() const;
  bool getIsHost() const;
  std::shared_ptr<KivraRoomOption> option() const;
  int64_t pushState() const;
  int64_t recordState() const;
  std::optional<orlet::AVStreamerResp> streamerResp() const;
  std::optional<orlet::OMAVRoomInfo> recordRoomInfo() const;

 private:
  // The one answer of a request: delivered on the main loop, then the next request starts.
  struct Reply;
  KivraRoomManager() = default;
  void enqueue(std::function<void()> start);
  void finishRequest();
  std::shared_ptr<Reply> makeReply(KivraSucc succ, KivraFail failed);
  void answer(const std::shared_ptr<Reply>& reply);
  void answer(const std::shared_ptr<Reply>& reply, const std::string& module, int32_t code,
              const std::string& msg);
  void storeRoom(const std::shared_ptr<Reply>& reply, int32_t roomId,
                 std::shared_ptr<KivraRoomOption> option, bool isHost);

  void runEnter(bool create, int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                const std::shared_ptr<Reply>& reply);
  void runSwitch(int32_t roomId, std::shared_ptr<KivraRoomOption> option,
                 const std::shared_ptr<Reply>& reply);
  void runQuit(const std::shared_ptr<Reply>& reply);

  platform::ThreadChecker thread_;
  bool isHost_ = false;
  int32_t roomId_ = 0;
  mutable std::mutex streamMu_;
  int64_t pushState_ = -1;                             // guarded by streamMu_
  std::optional<orlet::AVStreamerResp> streamerResp_;  // guarded by streamMu_
  int64_t recordState_ = -1;                           // guarded by streamMu_
  std::optional<orlet::OMAVRoomInfo> recordRoomInfo_;  // guarded by streamMu_
  std::shared_ptr<KivraRoomOption> option_;
  std::deque<std::function<void()>> pending_;
  bool running_ = false;
};

}  // namespace kivra
