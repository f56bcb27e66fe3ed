#pragma once
// The audio/video half of a room. The room manager calls it to enter, switch and leave the
// audio/video room once the group step is done, and to change the control role. It hands the
// AV SDK a room delegate of each entry's own and a change-role delegate of each role change's
// own, is the SDK's authority-change delegate and, while in a room, the delegate of the video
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
// Every entry, switch, role or authority change the SDK has not answered yet is answered by the
// clean-up, after it: a lost room answers ("ZURUV", the SDK's reason, its text), any other
// release ("ZURUV", 1201, "room not exist"). The room manager runs its requests one at a time,
// so it depends on that answer to move on. An SDK result that arrives for an entry answered that
// way (the entry's own result, its automatic camera's) is logged and ignored.
//
// One answer per request: each entry and each role change is numbered and hands the SDK a
// delegate of its own that carries the number, so the SDK's result reaches the request that
// asked for it; a result for an entry or a role change that is no longer the pending one is
// logged and dropped. The SDK refuses a second entry or role change while one is pending and
// carries out the first, so a new one while one is pending is refused at once with ("ZURUV",
// 1002, "a room entry is already running" / "a role change is already running") and the first
// caller hears the real result. A switch while one is pending is refused alike with ("ZURUV",
// 1002, "a room switch is already running"): the SDK's switch result names no switch, so only
// one may wait for it.
//
// Devices: camera, microphone and speaker run on a later turn of the main loop (a microphone or
// speaker already in the asked state succeeds at once without the SDK); screen share calls the
// SDK at once. Device flags change only on the SDK's success (1003 counts for the camera).
//
// Frames: every frame the SDK hands over goes to the client's delegate for its kind (remote
// frames by source type: 1 remote, 2 screen, 3 media file delegate, others nobody); the local
// hooks for pre-processing and raw buffers stop there; local frames get the logged-in
// identifier; then the frame is counted per view key (the first calls the first-frame listener,
// every 50th after it is logged) and handed to the frame dispatcher.
//
// Thread: the main loop (the SDK delivers its room and change delegates there), except the
// frame methods, which run on the threads that produce frames. Frame threads read the client's
// delegates (guarded by delegatesMu_), the frame counters, the first-frame listener and the
// dispatcher (guarded by mapsMu_); both locks are released before any call out.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelRoomDelegate.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelVideoCtrl.h"
#include "kivra/KivraMemoItem.h"
#include "kivra/KivraRenderView.h"
#include "kivra/KivraResult.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {
class SorelContext;
class SorelMultiParam;
}  // namespace morvane::av

namespace kivra {

class KivraCameraPreviewOption;
class KivraFirstFrameListener;
class KivraFrameDispatcher;
class KivraMemoItem;
class KivraRoomOption;

// The client's receivers of remote screen and media-file frames.
class KivraScreenVideoDelegate {
 public:
  virtual ~KivraScreenVideoDelegate() = default;
  virtual bool answersScreenVideoPreview() const { return true; }
  virtual void onScreenVideoPreview(morvane::av::SorelVideoFrame* frame) {}
};

class KivraMediaVideoDelegate {
 public:
  virtual ~KivraMediaVideoDelegate() = default;
  virtual bool answersMediaVideoPreview() const { return true; }
  virtual void onMediaVideoPreview(morvane::av::SorelVideoFrame* frame) {}
};

// A snapshot of the room's quality figures, in the SDK's units; 0 for a figure it lacks.
struct KivraQualityData {
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t sendLossRate = 0;
  int64_t recvLossRate = 0;
  int64_t appCPURate = 0;
  int64_t sysCPURate = 0;
  int64_t interactiveSceneFPS = 0;
  int64_t sendRate = 0;
  int64_t recvRate = 0;
};

class KivraRoomAVManager final : public morvane::av::SorelChangeDelegate,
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

  // Not on this platform: ("KivraSDK", 8023, "not support macos platform") on the main loop.
  void setCameraParam(const std::shared_ptr<KivraCameraPreviewOption>& option, KivraSucc succ,
                      KivraFail failed);
  void enableCameraPreview(int64_t cameraPos, bool enable, KivraSucc succ, KivraFail failed);
  void requestVideoAuth(bool enable, KivraSucc succ, KivraFail failed);
  // Always ("ZURUV", 1, "MAC not support switch camera"), at once.
  void switchCamera(int64_t cameraPos, KivraFail failed);
  void enableScreenShare(bool enable, KivraSucc succ, KivraFail failed);
  // Raised to at least 192 × 144 (origin kept) before it reaches the SDK.
  void setScreenShareRect(const KivraRect& rect);
  void enableMic(bool enable, KivraSucc succ, KivraFail failed);
  void enableSpeaker(bool enable, KivraSucc succ, KivraFail failed);
  // 0 earphone, 1 speaker.
  void setAudioMode(int64_t mode);
  // Applied only with beauty support and the camera on; false (logged) otherwise.
  bool setBeauty(float level);
  bool setWhite(float level);
  // None without a context, a room or a quality dictionary.
  std::optional<KivraQualityData> getQualityData();
  int64_t getCurCameraPos() const { return 0; }
  bool getCurScreenState() const;
  int64_t getCurAudioMode() const;

  // The client's video delegates, held weakly.
  void setLocalVideoDelegate(std::weak_ptr<morvane::av::SorelLocalVideoDelegate> d);
  void setRemoteVideoDelegate(std::weak_ptr<morvane::av::SorelRemoteVideoDelegate> d);
  void setScreenVideoDelegate(std::weak_ptr<KivraScreenVideoDelegate> d);
  void setLocalScreenVideoDelegate(std::weak_ptr<morvane::av::SorelLocalScreenVideoDelegate> d);
  void setMediaVideoDelegate(std::weak_ptr<KivraMediaVideoDelegate> d);

  // Frame delegates (any thread).
  void OnLocalVideoPreview(morvane::av::SorelVideoFrame* frame) override;
  void OnLocalVideoPreProcess(morvane::av::SorelVideoFrame* frame) override;
  void OnLocalVideoRawSampleBuf(void* sample, void** result) override;
  // Remote camera, screen and media-file frames alike, routed by source type.
  void OnVideoPreview(morvane::av::SorelVideoFrame* frame) override;
  void OnLocalScreenVideoPreview(morvane::av::SorelVideoFrame* frame) override;
  // Member views. Each request sends the room the whole set of wanted views: the memo map's
  // members (not the logged-in user) with the asked pairs added. A cancel sends the memo map's
  // set without the cancelled keys (`cancelAllview` when nothing remains) and forgets them on
  // success. Argument and state refusals answer at once on the caller's thread.
  void requestViewList(const std::optional<std::vector<std::string>>& identifiers,
                       const std::optional<std::vector<int64_t>>& srcTypes, KivraSucc succ,
                       KivraFail failed);
  void cancelViewList(const std::optional<std::vector<std::string>>& identifiers,
                      const std::optional<std::vector<int64_t>>& srcTypes, KivraSucc succ,
                      KivraFail failed);
  // Empties the memo map whatever the room answers.
  void cancelAllView(KivraSucc succ, KivraFail failed);
  // Requests the memo map's members; one at a time (a later one waits up to 5 seconds on the
  // process clock for the previous result, then goes on anyway). Only logged.
  void autoRequestMemoMapView();
  // A copy of the memo map (empty outside a room).
  std::map<std::string, KivraMemoItem> memoMapForTesting() const;

  // First-frame counting of one frame (any thread).
  void onFrameCallback(int32_t width, int32_t height, const std::string& identifier,
                       int64_t srcType);

  // Stops and drops the frame dispatcher, drops the memo and frame-counter maps and clears the
  // video controller's delegates.
  void releaseGLResource();
  // Drops the option and the client's video delegates, zeroes the room id and the device flags,
  // and answers the requests still waiting for the SDK with ("ZURUV", 1201, "room not exist").
  void releaseSrc();

  int32_t getRelationId() const;
  bool getCurCameraState() const;
  bool getCurMicState() const;
  bool getCurSpeakerState() const;
  std::shared_ptr<KivraRoomOption> option() const;
  // Created on first read.
  KivraFrameDispatcher& frameDispatcher();
  bool hasFrameDispatcherForTesting() const;
  bool hasMapsForTesting() const;

  // morvane::av::SorelChangeDelegate
  void OnChangeAuthority(int32_t code, const std::string& errinfo) override;

 private:
  // The SDK's room delegate of one entry and the change-role delegate of one role change; each
  // carries its request's number to the manager.
  class EntryDelegate;
  class RoleChangeDelegate;

  KivraRoomAVManager() = default;
  // Room events, through the delegate of the entry that entered the room.
  void OnEnterRoomComplete(uint64_t entry, int32_t result, const std::string& errinfo);
  void OnSwitchRoomComplete(int32_t result, const std::string& errinfo);
  void OnExitRoomComplete();
  void OnRoomDisconnect(int32_t reason, const std::string& errinfo);
  void OnEndpointsUpdateInfo(int64_t eventId,
                             const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list);
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers);
  void OnChangeRoleDelegate(uint64_t change, int32_t code, const std::string& errinfo);
  // The rest of a successful entry: device flags, display, video delegates, success block.
  void completeEnter();
  // Delivers the pending entry failure and cleans up.
  void failEnter(const std::string& module, int32_t code, const std::string& msg);
  void closeCameraWithoutWaiting(const char* pos, int64_t failLevel);
  // The camera operation; `entry` (0 for the client's own calls) names the entry it belongs to,
  // whose answer it then must not overtake: once that entry is answered the step is dropped.
  void startCamera(uint64_t entry, int64_t cameraPos, bool enable, KivraSucc succ,
                   KivraFail failed);
  bool answeredEntry(uint64_t entry) const;
  // Takes the failure blocks of the requests the SDK has not answered, dropping their success
  // blocks; the caller answers them once it holds no state that the answer could disturb.
  std::vector<KivraFail> takeWaitingFailures();
  void setVideoDelegates(bool set);
  // The memo map's change for one endpoint of a member event.
  void applyMemberEvent(int64_t eventId, const std::string& identifier);
  // The automatic request's parts: its turn came (`permit`: it holds the semaphore's count).
  void runAutoRequest();
  void signalAutoRequest();
  void checkAutoRequestWaiters();
  // The wanted views as (identifier, type) pairs, from the memo map without `skip` and the
  // logged-in user; `mu` held.
  std::map<std::string, int64_t> wantedViewsLocked(const std::string& loginId) const;
  // Microphone and speaker alike.
  void enableAudioDevice(bool speaker, bool enable, KivraSucc succ, KivraFail failed);
  // Local frames: the client's hook first, then the logged-in identifier, counting, drawing.
  void countAndDispatch(morvane::av::SorelVideoFrame* frame);
  std::shared_ptr<morvane::av::SorelContext> context() const;
  // The room a view operation works on; without one, `failed` hears of the missing object at
  // once and the answer is null.
  std::shared_ptr<morvane::av::SorelRoomMulti> viewRoomOrFail(const KivraFail& failed) const;
  // The same for a view-list operation, whose lists must also be present, non-empty and of one
  // length (an invalid-argument failure otherwise).
  std::shared_ptr<morvane::av::SorelRoomMulti> viewListRoomOrFail(
      const std::optional<std::vector<std::string>>& identifiers,
      const std::optional<std::vector<int64_t>>& srcTypes, const KivraFail& failed) const;

  platform::ThreadChecker thread_;
  int32_t relationId_ = 0;
  std::shared_ptr<KivraRoomOption> option_;
  bool isOpenCamera_ = false;
  bool isOpenMic_ = false;
  bool isOpenSpeaker_ = false;
  bool isEarPhoneMode_ = false;
  // Frame counters per view key, the dispatcher and the first-frame listener are also read or
  // written by frame threads, so guarded by mapsMu_.
  mutable std::mutex mapsMu_;
  std::shared_ptr<KivraFrameDispatcher> frameDispatcher_;
  std::weak_ptr<KivraFirstFrameListener> firstFrameListener_;
  std::optional<std::map<std::string, int64_t>> firstFrameMap_;
  std::optional<std::map<std::string, std::shared_ptr<KivraMemoItem>>> memoMap_;
  // The entry waiting for its answer (0: none) and the last one started; entries count from 1.
  uint64_t pendingEnter_ = 0;
  uint64_t lastEnter_ = 0;
  KivraSucc enterAvRoomSuccBlock_;
  KivraFail enterAvRoomFailBlock_;
  KivraSucc switchAvRoomSuccBlock_;
  KivraFail switchAvRoomFailBlock_;
  KivraSucc changeRoleSuccBlock_;
  KivraFail changeRoleFailBlock_;
  // The role change waiting for its answer (0: none), the last one started (they count from 1)
  // and the delegate the SDK answers it through (it holds that one weakly).
  uint64_t pendingRole_ = 0;
  uint64_t lastRole_ = 0;
  std::shared_ptr<RoleChangeDelegate> roleDelegate_;
  KivraSucc changeAuthSuccBlock_;
  KivraFail changeAuthFailBlock_;
  KivraSucc exitAvRoomCompleteBlock_;

  // The automatic request's semaphore (count 1): the count and the waiting requests' deadlines
  // on the process clock, in arrival order; main loop only.
  int autoRequestPermits_ = 1;
  std::deque<int64_t> autoRequestWaiters_;  // deadlines, process-clock nanoseconds
  uint64_t clockObserver_ = 0;

  mutable std::mutex delegatesMu_;  // guards the five client delegates
  std::weak_ptr<morvane::av::SorelLocalVideoDelegate> localVideoDelegate_;
  std::weak_ptr<morvane::av::SorelRemoteVideoDelegate> remoteVideoDelegate_;
  std::weak_ptr<KivraScreenVideoDelegate> screenVideoDelegate_;
  std::weak_ptr<morvane::av::SorelLocalScreenVideoDelegate> localScreenVideoDelegate_;
  std::weak_ptr<KivraMediaVideoDelegate> mediaVideoDelegate_;
};

}  // namespace kivra
