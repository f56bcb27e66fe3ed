#pragma once
// The audio/video half of a room. The room manager calls it to enter, switch and leave the
// audio/video room once the group step is done, and to change the control role. It is the AV
// SDK's room delegate, its change delegates and, while in a room, the delegate of the video
// controller's five frame streams. It turns every SDK result into one facade result, reports
// entry (event 10014, DAU 1101), logs each step and calls the client's room listeners held in
// the room option.
//
// Entry: store option, room id and blocks, make new memo and frame-counter maps, enter with the
// parameters of `createRoomParam`. A failure (any code, immediate refusals too) answers
// ("ZURUV", code, message) and cleans up. A success opens the camera first when the option asks
// for it; the camera failing makes the entry fail with the camera's result, and the SDK room,
// already entered, is exited before that failure is delivered. Otherwise the device flags take
// the option's values, the display starts, the manager becomes the video delegate and the
// success block runs.
//
// Clean-up (`releaseGLResource` then `releaseSrc`) follows every entry failure, disconnect and
// exit. States: outside a room (no option, no maps, no blocks, device flags off) and in a room.
//
// Thread: the main loop (the SDK delivers its room and change delegates there).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelRoomDelegate.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelVideoCtrl.h"
#include "kivra/KivraResult.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {
class SorelContext;
class SorelMultiParam;
}  // namespace morvane::av

namespace kivra {

class KivraFrameDispatcher;
class KivraMemoItem;
class KivraRoomOption;

class KivraRoomAVManager final : public morvane::av::SorelRoomDelegate,
                                 public morvane::av::SorelChangeRoleDelegate,
                                 public morvane::av::SorelChangeDelegate,
                                 public morvane::av::SorelLocalVideoDelegate,
                                 public morvane::av::SorelRemoteVideoDelegate,
                                 public morvane::av::SorelScreenVideoDelegate,
                                 public morvane::av::SorelMediaVideoDelegate,
                                 public morvane::av::SorelLocalScreenVideoDelegate,
                                 public std::enable_shared_from_this<KivraRoomAVManager> {
 public:
  static KivraRoomAVManager& getInstance();

  void enterAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>& option, KivraSucc succ,
                   KivraFail failed);
  // The option is not used.
  void switchAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>& option, KivraSucc succ,
                    KivraFail failed);
  // Always succeeds; the failure block is never called.
  void exitAVRoom(KivraSucc succ, KivraFail failed);
  void changeRole(const std::optional<std::string>& role, KivraSucc succ, KivraFail failed);

  static bool isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option);
  static std::shared_ptr<morvane::av::SorelMultiParam> createRoomParam(
      int32_t roomId, const std::shared_ptr<KivraRoomOption>& option);

  // Camera on or off at `cameraPos`, always through the SDK, on a later turn of the main loop.
  void enableCamera(int64_t cameraPos, bool enable, KivraSucc succ, KivraFail failed);

  // Stops and drops the frame dispatcher, drops the memo and frame-counter maps and clears the
  // video controller's delegates.
  void releaseGLResource();
  // Drops the option and the blocks, zeroes the room id and the device flags.
  void releaseSrc();

  int32_t getRelationId() const;
  bool getCurCameraState() const;
  bool getCurMicState() const;
  bool getCurSpeakerState() const;
  std::shared_ptr<KivraRoomOption> option() const;
  // Created on first read.
  KivraFrameDispatcher& frameDispatcher();
  bool hasFrameDispatcherForTesting() const { return frameDispatcher_ != nullptr; }
  bool hasMapsForTesting() const;

  // morvane::av::SorelRoomDelegate
  void OnEnterRoomComplete(int32_t result, const std::string& errinfo) override;
  void OnSwitchRoomComplete(int32_t result, const std::string& errinfo) override;
  void OnExitRoomComplete() override;
  void OnRoomDisconnect(int32_t reason, const std::string& errinfo) override;
  void OnEndpointsUpdateInfo(
      int64_t eventId,
      const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) override;
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) override;
  // morvane::av::SorelChangeRoleDelegate, morvane::av::SorelChangeDelegate
  void OnChangeRoleDelegate(int32_t code, const std::string& errinfo) override;
  void OnChangeAuthority(int32_t code, const std::string& errinfo) override;

 private:
  KivraRoomAVManager() = default;
  // The rest of a successful entry: device flags, display, video delegates, success block.
  void completeEnter();
  // Delivers the pending entry failure and cleans up.
  void failEnter(const std::string& module, int32_t code, const std::string& msg);
  void closeCameraWithoutWaiting(const char* pos, int64_t failLevel);
  void setVideoDelegates(bool set);
  std::shared_ptr<morvane::av::SorelContext> context() const;

  platform::ThreadChecker thread_;
  int32_t relationId_ = 0;
  std::shared_ptr<KivraRoomOption> option_;
  bool isOpenCamera_ = false;
  bool isOpenMic_ = false;
  bool isOpenSpeaker_ = false;
  std::unique_ptr<KivraFrameDispatcher> frameDispatcher_;
  // Frame counters per view key; also written by frame threads, so guarded by mapsMu_.
  mutable std::mutex mapsMu_;
  std::optional<std::map<std::string, int64_t>> firstFrameMap_;
  std::optional<std::map<std::string, std::shared_ptr<KivraMemoItem>>> memoMap_;
  KivraSucc enterAvRoomSuccBlock_;
  KivraFail enterAvRoomFailBlock_;
  KivraSucc switchAvRoomSuccBlock_;
  KivraFail switchAvRoomFailBlock_;
  KivraSucc changeRoleSuccBlock_;
  KivraFail changeRoleFailBlock_;
  KivraSucc changeAuthSuccBlock_;
  KivraFail changeAuthFailBlock_;
  KivraSucc exitAvRoomCompleteBlock_;
};

}  // namespace kivra
