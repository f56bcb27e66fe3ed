// The live window controller: its making, its timers, loading, joining the room, the room lost
// and entered again, and the watch over the teacher's picture.

#include "client/Main/Live/LiveWindowController.h"

#include <chrono>

#include "client/Main/App/AppContext.h"
#include "client/Main/Live/LiveWindowControllerDetail.h"
#include "client/Main/Live/kivraCommand.h"
#include "client/WebApi.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace lantrel {

namespace cmd = kivraCommand;
using live_window::ignoreFailure;

std::shared_ptr<LiveWindowController> LiveWindowController::create(AppContext& context,
                                                                   std::unique_ptr<LiveView> view,
                                                                   RoomInfo room,
                                                                   std::int64_t openCamera,
                                                                   std::function<void()> backHome) {
  return std::make_shared<LiveWindowController>(context, std::move(view), std::move(room),
                                                openCamera, std::move(backHome));
}

LiveWindowController::LiveWindowController(AppContext& context, std::unique_ptr<LiveView> view,
                                           RoomInfo room, std::int64_t openCamera,
                                           std::function<void()> backHome)
    : context_(context),
      view_(std::move(view)),
      roomInfo_(std::move(room)),
      openCamera_(openCamera),
      backHome_(std::move(backHome)),
      tool_(context.live, *view_),
      mainChecker_(context.loop) {
  view_->setController(this);
}

LiveWindowController::~LiveWindowController() {
  cancel(heartTimer_);
  cancel(reConnectTimer_);
  cancel(pictureTimer_);
  cancel(releaseViewsTimer_);
  if (closeObserver_ != 0) context_.center.removeObserver(closeObserver_);
  view_->setCourseware(nullptr);
  view_->setController(nullptr);
}

// ---- timers ----

LiveWindowController::Timer LiveWindowController::arm(Timer& slot, std::int64_t ms,
                                                      void (LiveWindowController::*action)()) {
  cancel(slot);
  slot = std::make_shared<bool>(true);
  std::weak_ptr<bool> token = slot;
  std::weak_ptr<int> alive = alive_;
  context_.loop.postDelayed(std::chrono::milliseconds(ms), [this, token, alive, action] {
    const auto live = token.lock();
    if (!alive.lock() || !live || !*live) return;
    *live = false;
    (this->*action)();
  });
  return slot;
}

void LiveWindowController::cancel(Timer& slot) {
  if (slot) *slot = false;
  slot.reset();
}

// ---- loading and joining ----

void LiveWindowController::showWindow() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (!loaded_) {
    loaded_ = true;
    windowDidLoad();
  }
  view_->center();
  view_->orderFront();
}

void LiveWindowController::windowDidLoad() {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->setTitle(kTitle);
  showHUD();
  requestStudentInfo();
  initUI();
  joinRoom();
  std::weak_ptr<int> alive = alive_;
  closeObserver_ = context_.center.addObserver(kWindowWillCloseNotification,
                                               [this, alive](const platform::Value& windowId) {
                                                 if (alive.lock())
                                                   closeWindowWithNotification(windowId);
                                               });
}

void LiveWindowController::initUI() {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->initUI("班级:" + roomInfo_.classNameTxt);
  initCoursewareView();
  view_->setVisible(LiveElement::kFunction, false);
  view_->setVisible(LiveElement::kColorSet, false);
}

void LiveWindowController::showHUD() {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->setVisible(LiveElement::kMessage, false);
  view_->setVisible(LiveElement::kIconImage, false);
  view_->setVisible(LiveElement::kWaiting, true);
  hud_ = true;
  view_->showHUD();
}

void LiveWindowController::hiddenHUD() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (hud_) view_->hiddenHUD();
  hud_ = false;
  view_->setVisible(LiveElement::kMessage, true);
  view_->setVisible(LiveElement::kFunction, true);
  view_->setVisible(LiveElement::kColorSet, true);
}

void LiveWindowController::requestStudentInfo() {
  LANTREL_DCHECK_ON(mainChecker_);
  std::weak_ptr<int> alive = alive_;
  context_.api.getClassStudent(roomInfo_.classID,
                               [this, alive](bool success, const platform::Value& reply) {
                                 if (alive.lock()) studentInfoReply(success, reply);
                               });
}

void LiveWindowController::studentInfoReply(bool success, const platform::Value& reply) {
  if (!success || !reply.asMap()) return;
  const auto result = WebApi::resultOf(reply);
  if (!result || result->find("classStudent") == result->end()) return;
  studentInfoDic_ = roomInfo_.configDic(platform::Value(*result));
  nameUnnamedLines();
}

void LiveWindowController::joinRoom() {
  LANTREL_DCHECK_ON(mainChecker_);
  RoomOption option =
      tool_.getKivraRoomOptionWithKivraVC(weak_from_this(), roomInfo_.studentDefinition);
  option.roomDisconnectListener = weak_from_this();
  std::weak_ptr<int> alive = alive_;
  context_.live.joinRoom(
      roomInfo_.classRoomID, option,
      [this, alive] {
        if (alive.lock()) joinRoomSucceeded();
      },
      [this, alive](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock()) joinRoomFailed();
      });
}

void LiveWindowController::joinRoomSucceeded() {
  if (leaving_) return;
  isJoinRoom_ = 2;
  enteredBefore_ = true;
  if (const auto group = context_.live.getIMGroupId(); group && !group->empty()) {
    classGroup_ = *group;
  }
  cancel(reConnectTimer_);
  hiddenHUD();
  openCameraWithIsOpen(false);
  openMicWithIsOpen(false);
  arm(heartTimer_, kHeartBeatMs, &LiveWindowController::onPostHeartBeat);
  stillChecks_ = 0;
  arm(pictureTimer_, kPictureCheckMs, &LiveWindowController::watchPicture);
  setMorvaneDelegate();
  view_->setVisible(LiveElement::kIconImage, false);
  view_->setVisible(LiveElement::kWaiting, false);
  view_->setVisible(LiveElement::kMessage, true);
  sendGroupTextMessageWithText(std::string(cmd::kImReady) + cmd::kVersionSuffix, nullptr);
  if (roomLost_) {
    // The views went with the lost room: the teacher's camera is asked for again (and once
    // more when the teacher's camera is seen on, should the teacher not be back yet).
    roomLost_ = false;
    updateNotice();
    const std::string teacher = knownTeacher();
    if (!teacher.empty()) showTeacherCameraWithTeacherID(teacher, false);
  }
  if (!held_.empty()) {
    // What came while re-entering: what is new (sent meanwhile) is acted on now.
    onNewMessage(held_.take());
  }
}

void LiveWindowController::joinRoomFailed() {
  if (leaving_) return;
  isJoinRoom_ = 1;
  if (enteredBefore_) {
    // Entering again after a lost room: the class stays on screen (board, chat) under the
    // notice while the next attempt waits.
    arm(reConnectTimer_, kReJoinMs, &LiveWindowController::reConnectSDK);
    return;
  }
  hiddenHUD();
  view_->setVisible(LiveElement::kIconImage, true);
  view_->setVisible(LiveElement::kWaiting, true);
  view_->setVisible(LiveElement::kMessage, false);
  arm(reConnectTimer_, kReJoinMs, &LiveWindowController::reConnectSDK);
}

void LiveWindowController::onRoomDisconnect(std::int32_t) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_ || isJoinRoom_ != 2) return;  // a join in progress answers for itself
  isJoinRoom_ = 1;
  roomLost_ = true;
  camerasOn_.clear();
  // Whoever was in the room is not seen until the room is entered again.
  teacherAway_ = !knownTeacher().empty();
  placedCameras_.clear();
  cancel(heartTimer_);
  cancel(pictureTimer_);
  stalled_ = false;  // the lost room says more
  updateNotice();
  arm(reConnectTimer_, kReJoinMs, &LiveWindowController::reConnectSDK);
}

void LiveWindowController::updateNotice() {
  view_->setNotice(roomLost_ ? kRoomLostNotice : teacherAway_ ? kTeacherAwayNotice : "");
  // The teacher's picture keeps its last frame meanwhile: it is marked as standing still.
  view_->markStillPicture(roomLost_ || teacherAway_ || stalled_ ? knownTeacher() : std::string());
}

void LiveWindowController::watchPicture() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_ || isJoinRoom_ != 2) return;
  arm(pictureTimer_, kPictureCheckMs, &LiveWindowController::watchPicture);
  // The teacher's picture stands still when its view is up, its frames came before and none
  // came for kStillChecks checks, whatever the room and the teacher's camera say.
  const std::string teacher = knownTeacher();
  const std::uint64_t frames =
      teacher.empty() ? 0 : context_.live.framesReceived(teacher, kSrcTypeCamera);
  const bool shown = !teacher.empty() && placedCameras_.count(teacher) != 0;
  if (frames != lastFrames_ || !shown) {
    lastFrames_ = frames;
    stillChecks_ = 0;
  } else if (frames > 0 && stillChecks_ < kStillChecks) {
    ++stillChecks_;
  }
  const bool stalled = shown && frames > 0 && stillChecks_ >= kStillChecks;
  if (stalled != stalled_) {
    stalled_ = stalled;
    updateNotice();
  }
}

void LiveWindowController::reConnectSDK() {
  LANTREL_DCHECK_ON(mainChecker_);
  isJoinRoom_ = 0;
  joinRoom();
}

void LiveWindowController::onPostHeartBeat() {
  LANTREL_DCHECK_ON(mainChecker_);
  context_.live.enableScreenShare(
      false, [] {}, ignoreFailure);
}

void LiveWindowController::setMorvaneDelegate() {
  LANTREL_DCHECK_ON(mainChecker_);
  context_.live.setMessageListener(weak_from_this());
  context_.live.setUserStatusListener(weak_from_this());
  context_.live.installVideoForwarding();
}

void LiveWindowController::onFirstFrameRecved(std::int32_t, std::int32_t,
                                              const std::string& identifier, int srcType) {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->setVisible(LiveElement::kIconImage, false);
  view_->setVisible(LiveElement::kWaiting, false);
  view_->setVisible(LiveElement::kMessage, true);
  // The shared screen's panel covers the board only once it has a picture to show.
  if (srcType == kSrcTypeScreen) screensSeen_.insert(identifier);
  if (!leaving_ && srcType == kSrcTypeScreen && roomInfo_.is_open_screen &&
      identifier == roomInfo_.shareTeacherID) {
    view_->setVisible(LiveElement::kShareScreen, true);
  }
  if (srcType == kSrcTypeCamera && !identifier.empty()) cameraSeen(identifier);
  // The teacher's video is here: its view need not wait for a command.
  if (!leaving_ && srcType == kSrcTypeCamera && !identifier.empty() &&
      identifier == knownTeacher() && placedCameras_.count(identifier) == 0) {
    showTeacherCameraWithTeacherID(identifier, false);
  }
}

}  // namespace lantrel
