/*
 * Runs the client's room operations on the audio/video SDK and answers them through stored success
 * and failure blocks. An entry goes from enterAvRoom through EntryDelegate to OnEnterRoomComplete,
 * which may still start the camera, and ends in completeEnter or failEnter. Entries and role
 * changes carry growing numbers, so a late result that does not match the pending number is
 * ignored. When the room goes, releaseGLResource and then releaseSrc clear the state and answer
 * what still waits. Room state belongs to one thread; mapsMu_ guards the frame dispatcher, the
 * member maps and the first-frame listener, and delegatesMu_ the video delegates.
 */
#include "kivra/KivraRoomAVManager.h"

#include <algorithm>
#include <cstdlib>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelParams.h"
#include "kivra/KivraDRApi.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraHelper.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomAVManagerLog.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace kivra {

namespace {

// startCamera counts this code as success: a request for a state the camera already has is treated
// as fulfilled.
constexpr int32_t kSdkJustInTheState = 1003;
// What a request still waiting for the SDK hears when the manager lets go of the room for
// another reason than a lost connection (an exit, a failed entry): the SDK's own answer to a
// room operation without a room.
constexpr int32_t kSdkRoomNotExist = 1201;
constexpr const char* kTextRoomNotExist = "room not exist";
// What a request hears when a newer one of its kind replaces it, or when it is refused because
// one of its kind still waits: the SDK's own code for an operation that excludes another.
constexpr int32_t kSdkExclusive = 1002;
constexpr const char* kTextEntryRunning = "a room entry is already running";
constexpr const char* kTextRoleRunning = "a role change is already running";
constexpr const char* kTextSwitchRunning = "a room switch is already running";

void reportDAU(int32_t id, int32_t code, const std::string& info) {
  KivraDRApi::kivraReportDAU(id, code, info, kDAUSdkId, KivraSDK::getVersion(),
                             KivraHelper::getExtInfo());
}

// Answers an SDK completion through the blocks stored for it, which it takes: a failure is
// logged with the SDK's code and reaches `failed` as a zuruv failure carrying `errinfo`.
void answerStoredBlocks(KivraSucc* storedSucc, KivraFail* storedFail, const char* tag,
                        const char* pos, int32_t code, const std::string& errinfo,
                        int64_t succLevel, const char* succText) {
  // Both blocks leave their slots before either is called. An answer can run at once and start the
  // next request of the same kind; switchAvRoom, for one, would refuse it while a slot is still
  // filled. The slots are set to null explicitly because a moved-from std::function has no
  // specified content.
  KivraSucc succ = std::move(*storedSucc);
  KivraFail failed = std::move(*storedFail);
  *storedSucc = nullptr;
  *storedFail = nullptr;
  if (code != 0) {
    roomav::avLog(tag, kLogError, pos, errinfo, roomav::zuruvExtra(code));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, errinfo);
    return;
  }
  roomav::avLog(tag, succLevel, pos, succText, "");
  KivraHelper::mainThreadSuccBlock(succ);
}

}  // namespace

// The SDK keeps the room delegate of an entry for the room's whole life and reports every room
// event through it; only the entry's own result needs the entry's number.
class KivraRoomAVManager::EntryDelegate final : public morvane::av::SorelRoomDelegate {
 public:
  // Holds the manager weakly, so an SDK that keeps this delegate does not keep the manager alive,
  // and an event that comes after the manager is gone does nothing.
  EntryDelegate(std::weak_ptr<KivraRoomAVManager> manager, uint64_t entry)
      : manager_(std::move(manager)), entry_(entry) {}
  void OnEnterRoomComplete(int32_t result, const std::string& errinfo) override {
    if (auto m = manager_.lock()) m->OnEnterRoomComplete(entry_, result, errinfo);
  }
  void OnSwitchRoomComplete(int32_t result, const std::string& errinfo) override {
    // The switch result is passed on without a number, which is why switchAvRoom lets one switch
    // wait at a time.
    if (auto m = manager_.lock()) m->OnSwitchRoomComplete(result, errinfo);
  }
  void OnExitRoomComplete() override {
    if (auto m = manager_.lock()) m->OnExitRoomComplete();
  }
  void OnRoomDisconnect(int32_t reason, const std::string& errinfo) override {
    if (auto m = manager_.lock()) m->OnRoomDisconnect(reason, errinfo);
  }
  void OnEndpointsUpdateInfo(
      int64_t eventId,
      const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) override {
    if (auto m = manager_.lock()) m->OnEndpointsUpdateInfo(eventId, list);
  }
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) override {
    if (auto m = manager_.lock()) m->OnSemiAutoRecvCameraVideo(identifiers);
  }

 private:
  std::weak_ptr<KivraRoomAVManager> manager_;
  const uint64_t entry_;
};

// One delegate is made per role change and carries that change's number, so OnChangeRoleDelegate
// can tell the answer it waits for from one to a change already given up.
class KivraRoomAVManager::RoleChangeDelegate final : public morvane::av::SorelChangeRoleDelegate {
 public:
  RoleChangeDelegate(std::weak_ptr<KivraRoomAVManager> manager, uint64_t change)
      : manager_(std::move(manager)), change_(change) {}
  void OnChangeRoleDelegate(int32_t code, const std::string& errinfo) override {
    if (auto m = manager_.lock()) m->OnChangeRoleDelegate(change_, code, errinfo);
  }

 private:
  std::weak_ptr<KivraRoomAVManager> manager_;
  const uint64_t change_;
};

KivraRoomAVManager& KivraRoomAVManager::getInstance() {
  // The manager must be owned by a shared_ptr, because weak_from_this and shared_from_this are
  // used throughout. The shared_ptr itself lives on the heap and is not deleted, so no destructor
  // runs at process exit while SDK callbacks might still arrive.
  static std::shared_ptr<KivraRoomAVManager>* instance =
      new std::shared_ptr<KivraRoomAVManager>(new KivraRoomAVManager());
  return **instance;
}

// Fetched anew for each use rather than stored, so each caller checks for null itself, even
// shortly after an earlier check.
std::shared_ptr<morvane::av::SorelContext> KivraRoomAVManager::context() const {
  return KivraSDK::getInstance().getAVContext();
}

// False guarantees that the option and its three parts can be dereferenced; OnEnterRoomComplete
// relies on that before it reads avOption.
bool KivraRoomAVManager::isInvalidRoomOption(const std::shared_ptr<KivraRoomOption>& option) {
  return !option || !option->avOption || !option->imOption || !option->rtOption;
}

std::shared_ptr<morvane::av::SorelMultiParam> KivraRoomAVManager::createRoomParam(
    int32_t roomId, const std::shared_ptr<KivraRoomOption>& option) {
  auto p = std::make_shared<morvane::av::SorelMultiParam>();
  // The cast wraps a negative id instead of refusing it: -1 becomes 4294967295.
  p->relationId = static_cast<uint32_t>(roomId);
  // Without an option the remaining fields keep the defaults of SorelMultiParam.
  if (!option) return p;
  p->controlRole = option->controlRole;
  if (const auto& av = option->avOption) {
    p->audioCategory = av->audioCategory;
    p->authBits = av->authBits;
    p->videoRecvMode = av->videoRecvMode;
    p->screenRecvMode = av->screenRecvMode;
    p->enableMic = av->autoMic;
    p->enableSpeaker = av->autoSpeaker;
    p->enableHdAudio = av->autoHdAudio;
  }
  // The room is to be created just when a non-empty host id is given; a missing rtOption, a
  // missing host id or an empty one gives false.
  p->createRoom =
      option->rtOption && option->rtOption->hostID && !option->rtOption->hostID->empty();
  return p;
}

// Stores the blocks, the option and a new entry number, then hands the entry to the SDK. The
// result comes back through EntryDelegate. The entry counts as pending until completeEnter,
// failEnter or takeWaitingFailures clears pendingEnter_, which includes the time a camera start
// takes.
void KivraRoomAVManager::enterAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>& option,
                                     KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (pendingEnter_ != 0) {
    // The SDK refuses an entry while one is pending and goes on with the first: the first
    // caller hears that one's real result, the newer one is refused here.
    roomav::avLog(kTagKey, kLogError, "enterAvRoom:", kTextEntryRunning,
                  "roomId:" + std::to_string(roomId));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, kSdkExclusive, kTextEntryRunning);
    return;
  }
  option_ = option;
  relationId_ = roomId;
  enterAvRoomSuccBlock_ = std::move(succ);
  enterAvRoomFailBlock_ = std::move(failed);
  // Numbers start above 0, since 0 means that no entry waits. If entry 1 is given up and entry 2
  // starts, a late result for 1 no longer matches.
  pendingEnter_ = ++lastEnter_;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    // emplace replaces maps left from before, so an entry starts with no members recorded. That
    // the maps exist at all is what lets applyMemberEvent record anything.
    memoMap_.emplace();
    firstFrameMap_.emplace();
    firstFrameListener_ =
        option ? option->firstFrameListener : std::weak_ptr<KivraFirstFrameListener>();
  }
  roomav::avLog(kTagKey, kLogInfo, "enterAvRoom:", "start enter",
                "roomId:" + std::to_string(roomId));
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx) {
    // Nothing would ever answer the entry without a context.
    failEnter(kModuleKivra, kErrObjectMissing, kTextAvContextNil);
    return;
  }
  // The fields above are set before this call, because a result may refer to them as soon as the
  // SDK has the delegate.
  ctx->enterRoom(createRoomParam(roomId, option),
                 std::make_shared<EntryDelegate>(weak_from_this(), pendingEnter_));
}

// Ends a failed entry at once. A successful one is completed here too, unless the option asks for
// a camera that is not yet on; then the entry keeps waiting for startCamera.
void KivraRoomAVManager::OnEnterRoomComplete(uint64_t entry, int32_t result,
                                             const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  if (pendingEnter_ == 0 || entry != pendingEnter_) {
    // That entry was answered already (the room was lost first, or a newer entry replaced it):
    // nothing is waiting for this, least of all a newer entry.
    roomav::avLog(kTagKey, kLogWarn, "OnEnterRoomComplete:", "entry not waiting, ignored",
                  roomav::zuruvExtra(result) + "|entry:" + std::to_string(entry));
    return;
  }
  if (result != 0) {
    roomav::avLog(kTagKey, kLogError, "OnEnterRoomComplete:", errinfo, roomav::zuruvExtra(result));
    KivraHelper::reportEvent(kEventEnterAvRoom, result, errinfo);
    reportDAU(kDAUEnterRoom, result, errinfo);
    failEnter(kModuleZuruv, result, errinfo);
    return;
  }
  roomav::avLog(kTagKey, kLogError, "OnEnterRoomComplete:", "enter succ", "");
  KivraHelper::reportEvent(kEventEnterAvRoom, 0, std::nullopt);
  reportDAU(kDAUEnterRoom, 0, "");
  // The order of the tests matters: avOption is read after isInvalidRoomOption has ruled out a
  // null.
  if (isInvalidRoomOption(option_) || !option_->avOption->autoCamera || isOpenCamera_) {
    // completeEnter overwrites isOpenCamera_ with autoCamera, so the old value is kept here: with
    // the camera on and autoCamera false, the flag would otherwise end up false.
    const bool cameraWasOn = isOpenCamera_;
    completeEnter();
    if (cameraWasOn) isOpenCamera_ = true;
    return;
  }
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  // The entry number goes along so that startCamera can drop the work if the room is lost in the
  // meantime. pendingEnter_ stays set until one of the two blocks runs, so another enterAvRoom is
  // refused during that time.
  startCamera(
      pendingEnter_, option_->avOption->cameraPos, true,
      [weak] {
        if (auto self = weak.lock()) self->completeEnter();
      },
      [weak](const std::string& module, int32_t code, const std::string& msg) {
        auto self = weak.lock();
        if (!self) return;
        // The SDK is in the room although the entry fails: leave it first.
        if (auto ctx = self->context()) {
          const int64_t exited = ctx->exitRoom();
          roomav::avLog(kTagKey, kLogError, "OnEnterRoomComplete:", "camera failed, exit avroom",
                        "errCode:" + std::to_string(exited));
        }
        self->failEnter(module, code, msg);
      });
}

// Last step of a successful entry. The device flags are taken from the option, not asked from the
// SDK; the microphone and speaker were requested through createRoomParam. Display and video
// delegates are in place before the client hears of the success.
void KivraRoomAVManager::completeEnter() {
  if (option_ && option_->avOption) {
    isOpenCamera_ = option_->avOption->autoCamera;
    isOpenMic_ = option_->avOption->autoMic;
    isOpenSpeaker_ = option_->avOption->autoSpeaker;
  }
  frameDispatcher().startDisplay();
  setVideoDelegates(true);
  // The slots and pendingEnter_ are cleared before the answer, so a client that starts another
  // entry from its success block is not refused.
  KivraSucc succ = std::move(enterAvRoomSuccBlock_);
  enterAvRoomSuccBlock_ = nullptr;
  enterAvRoomFailBlock_ = nullptr;
  pendingEnter_ = 0;
  KivraHelper::mainThreadSuccBlock(succ);
}

// Last step of a failed entry: takes the client's block, clears all room state, then answers. With
// the answer last, a new entry started from the failure block is not wiped by the release.
void KivraRoomAVManager::failEnter(const std::string& module, int32_t code,
                                   const std::string& msg) {
  // The block must be taken before releaseSrc runs, which would otherwise answer it with 1201
  // instead of the real cause.
  KivraFail failed = std::move(enterAvRoomFailBlock_);
  enterAvRoomFailBlock_ = nullptr;
  enterAvRoomSuccBlock_ = nullptr;
  pendingEnter_ = 0;
  releaseGLResource();
  releaseSrc();
  KivraHelper::mainThreadFailBlock(failed, module, code, msg);
}

void KivraRoomAVManager::enableCamera(int64_t cameraPos, bool enable, KivraSucc succ,
                                      KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // Entry 0 marks a request the client made itself. answeredEntry is false for it, so the loss of
  // a room entry does not silence its answer.
  startCamera(0, cameraPos, enable, std::move(succ), std::move(failed));
}

// Switches the camera in a later turn of the main loop. A non-zero entry ties the work to that
// room entry; it is checked before the start and again on the result, because the room can go away
// at either point.
void KivraRoomAVManager::startCamera(uint64_t entry, int64_t cameraPos, bool enable, KivraSucc succ,
                                     KivraFail failed) {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->videoCtrl()) {
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrVideoCtlNil);
    return;
  }
  std::weak_ptr<KivraRoomAVManager> weak = weak_from_this();
  platform::MainLoop::instance().post([weak, entry, cameraPos, enable, succ, failed] {
    auto self = weak.lock();
    if (!self) return;
    const std::string flag = "enable:" + std::to_string(enable ? 1 : 0);
    // Example: entry 1 posts this task, then the room is lost and pendingEnter_ becomes 0. Since 1
    // differs from 0, the camera is not started, and no block is called because the entry was
    // answered when its blocks were taken.
    if (self->answeredEntry(entry)) {
      roomav::avLog(kTagDev, kLogWarn, "enableCamera:", "entry already answered, not started",
                    flag);
      return;
    }
    roomav::avLog(kTagDev, kLogInfo, "enableCamera:", "enable camera start", flag);
    // Shared by two paths: the SDK calls it as the completion, and the code below calls it when
    // enableCamera itself returns an error. Both therefore record, report and answer alike.
    auto done = [weak, entry, enable, succ, failed, flag](int32_t code) {
      auto me = weak.lock();
      if (!me) return;
      if (me->answeredEntry(entry)) {
        // The room went away while the camera was starting; the entry has its answer.
        roomav::avLog(kTagDev, kLogWarn, "enableCamera:", "entry already answered, ignored",
                      roomav::zuruvExtra(code) + "|" + flag);
        return;
      }
      if (code == 0 || code == kSdkJustInTheState) {
        roomav::avLog(kTagDev, kLogError, "enableCamera:", "enable camera succ", flag);
        me->isOpenCamera_ = enable;
        reportDAU(kDAUCamera, 0, "");
        KivraHelper::mainThreadSuccBlock(succ);
        return;
      }
      roomav::avLog(kTagDev, kLogError, "enableCamera:", "enable camera fail",
                    roomav::zuruvExtra(code) + "|" + flag);
      reportDAU(kDAUCamera, code, "enable camera fail|" + flag);
      // The text is left empty, so the client has to go by the code; the wording goes to the log
      // and the usage report.
      KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, code, "");
    };
    // Looked up again because the context or its video control may have gone between the post and
    // this turn.
    std::shared_ptr<morvane::av::SorelContext> c = self->context();
    std::shared_ptr<morvane::av::SorelVideoCtrl> video = c ? c->videoCtrl() : nullptr;
    if (!video) {
      KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                       kTextContextOrVideoCtlNil);
      return;
    }
    const int32_t r = video->enableCamera(static_cast<int32_t>(cameraPos), enable, done);
    // A non-zero return is taken as a refusal and answered here; on 0 the answer is left to the
    // completion.
    if (r != 0) done(r);
  });
}

void KivraRoomAVManager::switchAvRoom(int32_t roomId, const std::shared_ptr<KivraRoomOption>&,
                                      KivraSucc succ, KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  // Either stored block marks a switch as waiting; answerStoredBlocks and takeWaitingFailures
  // empty both.
  if (switchAvRoomSuccBlock_ || switchAvRoomFailBlock_) {
    // The SDK's switch result names no switch: a second one waiting would take the first's.
    roomav::avLog(kTagKey, kLogError, "switchAvRoom:", kTextSwitchRunning,
                  "roomId:" + std::to_string(roomId));
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, kSdkExclusive, kTextSwitchRunning);
    return;
  }
  relationId_ = roomId;
  switchAvRoomSuccBlock_ = std::move(succ);
  switchAvRoomFailBlock_ = std::move(failed);
  roomav::avLog(kTagKey, kLogInfo, "switchAvRoom:", "start switch",
                "roomId:" + std::to_string(roomId));
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  if (!ctx || !ctx->room()) {
    // Without an entered room the SDK has no delegate to answer the switch through.
    KivraFail f = std::move(switchAvRoomFailBlock_);
    switchAvRoomSuccBlock_ = nullptr;
    switchAvRoomFailBlock_ = nullptr;
    KivraHelper::mainThreadFailBlock(f, kModuleKivra, kErrObjectMissing, kTextContextOrRoomNil);
    return;
  }
  // The result arrives at OnSwitchRoomComplete through the delegate handed over when the room was
  // entered.
  ctx->switchRoom(roomId);
}

void KivraRoomAVManager::OnSwitchRoomComplete(int32_t result, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  answerStoredBlocks(&switchAvRoomSuccBlock_, &switchAvRoomFailBlock_, kTagKey,
                     "OnSwitchRoomComplete:", result, errinfo, kLogInfo, "switch succ");
}

// Answers nobody: exitAVRoom has already released the state and called the client without waiting
// for this event.
void KivraRoomAVManager::OnExitRoomComplete() {
  LANTREL_DCHECK_ON(thread_);
  roomav::avLog(kTagKey, kLogInfo, "OnExitRoomComplete:", "this interface discard", "");
}

// Asks the SDK to close the camera and just logs the outcome, at failLevel if it fails.
// isOpenCamera_ is left for releaseSrc to clear. The callback keeps the pointer pos and may run
// after the return, so pos must be a string literal or live as long.
void KivraRoomAVManager::closeCameraWithoutWaiting(const char* pos, int64_t failLevel) {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) return;
  auto logResult = [pos, failLevel](int32_t code) {
    if (code == 0) {
      roomav::avLog(kTagKey, kLogInfo, pos, "close camera succ", "");
    } else {
      roomav::avLog(kTagKey, failLevel, pos, "close camera fail", roomav::zuruvExtra(code));
    }
  };
  const int32_t r = video->enableCamera(0, false, logResult);
  if (r != 0) logResult(r);
}

// Handles a lost connection in a fixed order: take the waiting failures, close the camera, tell
// the listener, release the state, answer the failures. Taken early, they carry the SDK's reason;
// left in place, releaseSrc would answer them with 1201.
void KivraRoomAVManager::OnRoomDisconnect(int32_t reason, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "OnRoomDisconnect:";
  roomav::avLog(kTagKey, kLogWarn, pos, errinfo, "errCode:" + std::to_string(reason));
  // Requests the room would have answered hear of the loss itself, once the manager is clean,
  // so a next request the answer starts finds it outside a room.
  std::vector<KivraFail> waiting = takeWaitingFailures();
  // A local copy keeps the option, and with it the way to the listener, even if option_ is reset
  // before the listener is looked up.
  std::shared_ptr<KivraRoomOption> option = option_;
  KivraRoomManager::getInstance().roomDisconnect();
  // Must come before releaseSrc, which sets the flag to false and would leave the camera open.
  if (isOpenCamera_) closeCameraWithoutWaiting(pos, kLogInfo);
  std::shared_ptr<KivraRoomDisconnectListener> l =
      option ? option->roomDisconnectListener.lock() : nullptr;
  if (l && l->answersRoomDisconnect()) {
    // Called before the release below, so the listener does not depend on releaseSrc having run.
    l->onRoomDisconnect(reason);
  } else {
    roomav::avLog(kTagKey, kLogWarn, pos, "not set roomDisconnectListener", "");
  }
  releaseGLResource();
  releaseSrc();
  for (const KivraFail& failed : waiting)
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, reason, errinfo);
}

// Updates the member map first, then requests views, then tells the client's listener, so the
// listener runs on a map that already includes the event.
void KivraRoomAVManager::OnEndpointsUpdateInfo(
    int64_t eventId, const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "OnEndpointsUpdateInfo:";
  for (const auto& endpoint : list) {
    const std::string id = endpoint ? endpoint->identifier().value_or("") : std::string();
    roomav::avLog(kTagDev, kLogDebug, pos, "endpoints",
                  "evenId:" + std::to_string(eventId) + "|identifier:" + id);
    applyMemberEvent(eventId, id);
  }
  // These are the ids that applyMemberEvent treats as a start; the two lists have to stay in step.
  // The views are requested once for the whole list, not per member.
  const bool videoStarts = eventId == 3 || eventId == 7 || eventId == 9;
  if (videoStarts && option_ && option_->rtOption && option_->rtOption->autoRequestView)
    autoRequestMemoMapView();
  std::shared_ptr<KivraMemStatusListener> l =
      option_ ? option_->memberStatusListener.lock() : nullptr;
  if (l && l->answersEndpointsUpdateInfo()) {
    l->onEndpointsUpdateInfo(eventId, list);
  } else {
    roomav::avLog(kTagDev, kLogWarn, pos, "not set listener", "");
  }
}

// Keeps memoMap_ in line with the members' video. Events 3 and 4 start and stop source 1 (camera),
// 7 and 8 source 2 (screen), 9 and 10 source 3 (media); other ids change nothing. With auto
// request on, event 7 for member u1 adds an item with isScreenVideo set; event 8 clears that flag
// and removes the item if no other flag is left.
void KivraRoomAVManager::applyMemberEvent(int64_t eventId, const std::string& identifier) {
  int64_t srcType = 0;
  bool starts = false;
  switch (eventId) {
    case 3:
      srcType = 1;
      starts = true;
      break;
    case 4:
      srcType = 1;
      break;
    case 7:
      srcType = 2;
      starts = true;
      break;
    case 8:
      srcType = 2;
      break;
    case 9:
      srcType = 3;
      starts = true;
      break;
    case 10:
      srcType = 3;
      break;
    default:
      return;
  }
  const std::string key = KivraHelper::encodeKey(identifier, srcType);
  // Read before the lock is taken: option_ belongs to the manager's thread and is not covered by
  // mapsMu_.
  const bool autoRequest = option_ && option_->rtOption && option_->rtOption->autoRequestView;
  std::lock_guard<std::mutex> lock(mapsMu_);
  // No maps means no room: enterAvRoom creates them and releaseGLResource drops them, so a late
  // event leaves no record.
  if (!memoMap_) return;
  auto it = memoMap_->find(key);
  if (starts) {
    if (it == memoMap_->end()) {
      // Without auto request a start does not add a member; it just updates an item that is
      // already there.
      if (!autoRequest) return;
      auto item = std::make_shared<KivraMemoItem>();
      item->identifier = identifier;
      it = memoMap_->emplace(key, std::move(item)).first;
    }
    bool& flag = srcType == 1   ? it->second->isCameraVideo
                 : srcType == 2 ? it->second->isScreenVideo
                                : it->second->isMediaVideo;
    flag = true;
    return;
  }
  if (it == memoMap_->end()) return;
  KivraMemoItem& item = *it->second;
  (srcType == 1   ? item.isCameraVideo
   : srcType == 2 ? item.isScreenVideo
                  : item.isMediaVideo) = false;
  // Dropped together with the stream, so a later start of the same source does not find the old
  // record.
  if (firstFrameMap_) firstFrameMap_->erase(key);
  // An item with isAudio set stays although its video has ended. The erase comes last because item
  // refers to the object the map may own.
  if (!item.isAudio && !item.isCameraVideo && !item.isScreenVideo && !item.isMediaVideo)
    memoMap_->erase(it);
}

void KivraRoomAVManager::OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {
  LANTREL_DCHECK_ON(thread_);
  // The option holds its listener weakly, so it can be gone while the room is still open; the
  // event is then logged and dropped.
  std::shared_ptr<KivraSemiAutoRecvCameraVideoListener> l =
      option_ ? option_->autoRecvListener.lock() : nullptr;
  if (l && l->answersSemiAutoRecvCameraVideo()) {
    l->onSemiAutoRecvCameraVideo(identifiers);
  } else {
    roomav::avLog(kTagDev, kLogWarn, "OnSemiAutoRecvCameraVideo:", "not set listener", "");
  }
}

// Checks the role, the room and a running change, in that order, before storing anything, so a
// refused call leaves the waiting change and its blocks untouched.
void KivraRoomAVManager::changeRole(const std::optional<std::string>& role, KivraSucc succ,
                                    KivraFail failed) {
  LANTREL_DCHECK_ON(thread_);
  if (!role || role->empty()) {
    if (failed) failed(kModuleZuruv, kErrInvalid, kTextRoleNil);
    return;
  }
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelRoomMulti> room = ctx ? ctx->room() : nullptr;
  if (!room) {
    // No room would ever answer the change.
    KivraHelper::mainThreadFailBlock(failed, kModuleKivra, kErrObjectMissing,
                                     kTextContextOrRoomNil);
    return;
  }
  if (pendingRole_ != 0) {
    // The SDK's room refuses a change while one is pending and carries out the first: the first
    // caller hears that one's real result, the newer one is refused here.
    roomav::avLog(kTagDev, kLogError, "changeRole:", kTextRoleRunning, "roleStr:" + *role);
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, kSdkExclusive, kTextRoleRunning);
    return;
  }
  changeRoleSuccBlock_ = std::move(succ);
  changeRoleFailBlock_ = std::move(failed);
  pendingRole_ = ++lastRole_;
  // The member keeps the delegate alive while the change waits. It stays after the answer until
  // the next change replaces it or takeWaitingFailures drops it.
  roleDelegate_ = std::make_shared<RoleChangeDelegate>(weak_from_this(), pendingRole_);
  roomav::avLog(kTagDev, kLogInfo, "changeRole:", "start change", "roleStr:" + *role);
  room->ChangeAVControlRole(role, roleDelegate_);
}

void KivraRoomAVManager::OnChangeRoleDelegate(uint64_t change, int32_t code,
                                              const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  // Example: change 1 is given up when the room is lost and change 2 starts later. An answer to 1
  // must not use up the blocks of 2, so it ends here.
  if (pendingRole_ == 0 || change != pendingRole_) {
    roomav::avLog(kTagDev, kLogWarn, "OnChangeRoleDelegate:", "change not waiting, ignored",
                  roomav::zuruvExtra(code) + "|change:" + std::to_string(change));
    return;
  }
  // Cleared before the answer, so the client can start another role change from within its block.
  pendingRole_ = 0;
  answerStoredBlocks(&changeRoleSuccBlock_, &changeRoleFailBlock_, kTagDev,
                     "OnChangeRoleDelegate:", code, errinfo, kLogError, "ChangeRole succ");
}

void KivraRoomAVManager::OnChangeAuthority(int32_t code, const std::string& errinfo) {
  LANTREL_DCHECK_ON(thread_);
  answerStoredBlocks(&changeAuthSuccBlock_, &changeAuthFailBlock_, kTagDev,
                     "OnChangeAuthority:", code, errinfo, kLogInfo, "ChangeAuth succ");
}

// Exits without waiting for the SDK: camera, screen sharing and exit results are just logged, and
// the client's success block runs in any case, even without a context.
void KivraRoomAVManager::exitAVRoom(KivraSucc succ, KivraFail) {
  LANTREL_DCHECK_ON(thread_);
  const char* pos = "exitAVRoom:";
  releaseGLResource();
  exitAvRoomCompleteBlock_ = succ;
  roomav::avLog(kTagKey, kLogInfo, pos, "start exit", "");
  // Has to happen while the flag is still valid and the room still open, so before exitRoom and
  // releaseSrc.
  if (isOpenCamera_) closeCameraWithoutWaiting(pos, kLogError);
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  // The manager keeps no flag of its own for screen sharing, so the SDK's state decides.
  if (video && video->isSharingScreen) {
    auto logResult = [pos](int32_t code) {
      if (code == 0) {
        roomav::avLog(kTagKey, kLogInfo, pos, "close sharescreen succ", "");
      } else {
        roomav::avLog(kTagKey, kLogError, pos, "close sharescreen fail",
                      roomav::zuruvExtra(code) + "|");
      }
    };
    const int32_t r = video->enableScreen(false, logResult);
    if (r != 0) logResult(r);
  }
  if (ctx) {
    const int64_t exited = ctx->exitRoom();
    roomav::avLog(kTagKey, kLogInfo, pos, "exit avroom", "errCode:" + std::to_string(exited));
  }
  // A request still waiting, such as an entry not yet completed, is answered with 1201 here,
  // before the exit's own success.
  releaseSrc();
  KivraHelper::mainThreadSuccBlock(succ);
}

// Makes the manager the receiver of all five video streams, or detaches it by passing null. It
// acts on the current context, and without a video control nothing happens.
void KivraRoomAVManager::setVideoDelegates(bool set) {
  std::shared_ptr<morvane::av::SorelContext> ctx = context();
  std::shared_ptr<morvane::av::SorelVideoCtrl> video = ctx ? ctx->videoCtrl() : nullptr;
  if (!video) return;
  std::shared_ptr<KivraRoomAVManager> self = set ? shared_from_this() : nullptr;
  video->setLocalVideoDelegate(self);
  video->setRemoteVideoDelegate(self);
  video->setScreenVideoDelegate(self);
  video->setMediaVideoDelegate(self);
  video->setLocalScreenVideoDelegate(self);
}

// Ends display and drops the member maps. It comes before releaseSrc on each path that uses both,
// and a call outside a room finds no dispatcher to stop.
void KivraRoomAVManager::releaseGLResource() {
  LANTREL_DCHECK_ON(thread_);
  std::shared_ptr<KivraFrameDispatcher> dispatcher;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    // Moved out under the lock but stopped after it is released: mapsMu_ is not recursive, so a
    // call from the dispatcher back into frameDispatcher() would hang if it were still held.
    dispatcher = std::move(frameDispatcher_);
    frameDispatcher_.reset();
    memoMap_.reset();
    firstFrameMap_.reset();
  }
  if (dispatcher) {
    dispatcher->stopDisplay();
    dispatcher->removeAllRenderViews();
  }
  setVideoDelegates(false);
}

bool KivraRoomAVManager::answeredEntry(uint64_t entry) const {
  // With entry 2 pending, entry 2 gives false; once pendingEnter_ is 0 or 3, entry 2 gives true.
  // Entry 0 gives false in either case.
  return entry != 0 && entry != pendingEnter_;
}

// Empties the slots for entry, switch, role and authority and returns the failure blocks in that
// order. The caller must call them, since nothing else will answer those requests. Resetting the
// two numbers makes later SDK results for them count as not waiting.
std::vector<KivraFail> KivraRoomAVManager::takeWaitingFailures() {
  std::vector<KivraFail> waiting;
  for (auto [succ, failed] : {std::pair{&enterAvRoomSuccBlock_, &enterAvRoomFailBlock_},
                              std::pair{&switchAvRoomSuccBlock_, &switchAvRoomFailBlock_},
                              std::pair{&changeRoleSuccBlock_, &changeRoleFailBlock_},
                              std::pair{&changeAuthSuccBlock_, &changeAuthFailBlock_}}) {
    // A request without a failure block adds nothing to the list and simply ends.
    if (*failed) waiting.push_back(std::move(*failed));
    *failed = nullptr;
    *succ = nullptr;
  }
  pendingEnter_ = 0;
  pendingRole_ = 0;
  roleDelegate_.reset();
  return waiting;
}

// Returns the manager to its state outside a room. Blocks are taken first and called last, so an
// answer that starts a new request meets a clean manager. The two mutexes are taken one after the
// other, never nested, and neither is held while client blocks run.
void KivraRoomAVManager::releaseSrc() {
  LANTREL_DCHECK_ON(thread_);
  std::vector<KivraFail> waiting = takeWaitingFailures();
  option_.reset();
  relationId_ = 0;
  isOpenCamera_ = false;
  isOpenMic_ = false;
  isOpenSpeaker_ = false;
  exitAvRoomCompleteBlock_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(mapsMu_);
    firstFrameListener_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(delegatesMu_);
    localVideoDelegate_.reset();
    remoteVideoDelegate_.reset();
    screenVideoDelegate_.reset();
    localScreenVideoDelegate_.reset();
    mediaVideoDelegate_.reset();
  }
  // Blocks that failEnter or OnRoomDisconnect took beforehand are not in this list, so they are
  // not answered twice.
  for (const KivraFail& failed : waiting)
    KivraHelper::mainThreadFailBlock(failed, kModuleZuruv, kSdkRoomNotExist, kTextRoomNotExist);
}

// Gives 0 once releaseSrc has run, for example after an exit or a failed entry.
int32_t KivraRoomAVManager::getRelationId() const {
  LANTREL_DCHECK_ON(thread_);
  return relationId_;
}

// The value the manager last recorded, not a query to the SDK; a camera start still under way does
// not show yet.
bool KivraRoomAVManager::getCurCameraState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenCamera_;
}

bool KivraRoomAVManager::getCurMicState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenMic_;
}

bool KivraRoomAVManager::getCurSpeakerState() const {
  LANTREL_DCHECK_ON(thread_);
  return isOpenSpeaker_;
}

// Null after releaseSrc. The caller shares the option object with the manager, so changes to it
// are seen by both.
std::shared_ptr<KivraRoomOption> KivraRoomAVManager::option() const {
  LANTREL_DCHECK_ON(thread_);
  return option_;
}

// Creates the dispatcher on first use. The reference is good until releaseGLResource drops the
// dispatcher, so it should be fetched for each use and not kept across an exit.
KivraFrameDispatcher& KivraRoomAVManager::frameDispatcher() {
  LANTREL_DCHECK_ON(thread_);
  std::lock_guard<std::mutex> lock(mapsMu_);
  if (!frameDispatcher_) frameDispatcher_ = std::make_shared<KivraFrameDispatcher>();
  return *frameDispatcher_;
}

// Looks without creating, unlike frameDispatcher(), so a test can see that a release really
// dropped the dispatcher.
bool KivraRoomAVManager::hasFrameDispatcherForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  return frameDispatcher_ != nullptr;
}

bool KivraRoomAVManager::hasMapsForTesting() const {
  std::lock_guard<std::mutex> lock(mapsMu_);
  return memoMap_.has_value() && firstFrameMap_.has_value();
}

}  // namespace kivra
