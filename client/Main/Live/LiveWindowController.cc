#include "client/Main/Live/LiveWindowController.h"

#include <algorithm>
#include <chrono>

#include "client/ClassStudentModel.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/Live/kivraCommand.h"
#include "client/StringHelpers.h"
#include "client/WebApi.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace lantrel {

namespace {

namespace cmd = kivraCommand;

bool hasPrefix(const std::string& text, const char* lead) { return text.rfind(lead, 0) == 0; }

std::string after(const std::string& text, const char* lead) {
  return text.substr(std::string(lead).size());
}

bool onlySpaces(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

bool isHexText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

void ignoreFailure(const std::string&, std::int32_t, const std::string&) {}

}  // namespace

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
  if (!heldMessages_.empty()) {
    // What came while re-entering: what is new (sent meanwhile) is acted on now.
    std::vector<LiveMessage> held;
    held.swap(heldMessages_);
    onNewMessage(held);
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
  lostRoomBefore_ = true;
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
  view_->setVisible(LiveElement::kFrozen, roomLost_ || teacherAway_ || stalled_);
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

// ---- leaving ----

void LiveWindowController::stepT() {
  leaveSteps_.push_back("T");
  cancel(heartTimer_);
  cancel(reConnectTimer_);
  cancel(pictureTimer_);
}

void LiveWindowController::stepC() {
  leaveSteps_.push_back("C");
  openCameraWithIsOpen(false);
}

void LiveWindowController::stepV() {
  leaveSteps_.push_back("V");
  placedCameras_.clear();
  if (!roomInfo_.teacherID.empty()) {
    RenderViewManager::shareInstance(context_.live, *view_)
        ->removeScreenRenderViewWithIdentifier(roomInfo_.teacherID);
  }
  // Hidden now, destroyed later: the home window comes back first.
  auto views = RenderViewManager::shareInstance(context_.live, *view_)->releaseManager();
  leftViews_.insert(leftViews_.end(), views.begin(), views.end());
  arm(releaseViewsTimer_, kReleaseLeftViewsMs, &LiveWindowController::releaseLeftViews);
}

void LiveWindowController::releaseLeftViews() {
  LANTREL_DCHECK_ON(mainChecker_);
  leftViews_.clear();
}

void LiveWindowController::stepQ() {
  leaveSteps_.push_back("Q");
  // The logout follows the quit's answer even when the window is gone by then.
  LiveServices* live = &context_.live;
  auto logout = [live] { live->logout([] {}, [](std::int32_t, const std::string&) {}); };
  live->quitRoom(logout,
                 [logout](const std::string&, std::int32_t, const std::string&) { logout(); });
}

void LiveWindowController::stepO() {
  leaveSteps_.push_back("O");
  if (closeObserver_ != 0) context_.center.removeObserver(closeObserver_);
  closeObserver_ = 0;
}

void LiveWindowController::stepN() {
  leaveSteps_.push_back("N");
  context_.center.post(kHomeWindowControllerNotification, kAppCloseId);
}

void LiveWindowController::stepH() {
  leaveSteps_.push_back("H");
  if (backHome_) backHome_();
}

void LiveWindowController::stepW() {
  leaveSteps_.push_back("W");
  view_->close();
}

void LiveWindowController::closeWindowWithNotification(const platform::Value& windowId) {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::int64_t* id = windowId.asInt();
  if (!id || *id != view_->windowId() || leaving_) return;
  sendC2CTextMessageWithUserID(roomInfo_.teacherID, cmd::kQuitRoom, nullptr);
  destroy();
}

void LiveWindowController::destroy() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  stepT();
  stepC();
  stepV();
  stepQ();
  stepO();
  stepN();
  stepH();
}

void LiveWindowController::onForceOffline() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  context_.live.quitRoom([] {}, ignoreFailure);
  std::weak_ptr<int> alive = alive_;
  view_->showSheet(kForceOfflineText, kForceOfflineButton, true, [this, alive] {
    if (!alive.lock()) return;
    stepT();
    stepC();
    stepV();
    stepQ();
    stepO();
    stepN();
    stepW();
    stepH();
  });
}

void LiveWindowController::destroy1() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  leaving_ = true;
  std::weak_ptr<int> alive = alive_;
  // The class ending is news, not a failure: no error icon.
  view_->showSheet(kClassOverText, kClassOverButton, false, [this, alive] {
    if (!alive.lock()) return;
    stepO();
    stepT();
    stepC();
    stepV();
    stepO();
    stepN();
    stepH();
    stepQ();
    stepW();
  });
}

void LiveWindowController::destroySDK() {
  LANTREL_DCHECK_ON(mainChecker_);
  context_.live.logout([] {}, [](std::int32_t, const std::string&) {});
}

// ---- camera, microphone, video views ----

void LiveWindowController::openCameraWithIsOpen(bool open) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (roomInfo_.openCamera != 1) return;
  std::weak_ptr<int> alive = alive_;
  context_.live.enableCamera(
      0, open,
      [this, alive, open] {
        if (!alive.lock()) return;
        studentCameraOn_ = open;
        if (open) {
          context_.live.setBeauty(kOpenCameraBeauty);
          context_.live.setWhite(kOpenCameraBeauty);
          showStudentCameraWithIsMaxCamera(false);
        } else {
          tool_.removeRenderViewWithIdentifier(roomInfo_.identifier, false);
          forgetCamera(roomInfo_.identifier);
        }
      },
      ignoreFailure);
}

void LiveWindowController::openMicWithIsOpen(bool open) {
  LANTREL_DCHECK_ON(mainChecker_);
  std::weak_ptr<int> alive = alive_;
  context_.live.enableMic(
      open,
      [this, alive, open] {
        if (!alive.lock()) return;
        micOpen_ = open;
        if (open) {
          startPushStream();
        } else {
          stopPushStream();
        }
      },
      ignoreFailure);
}

void LiveWindowController::startPushStream() {
  LANTREL_DCHECK_ON(mainChecker_);
  // One push stream: while one is live or starting, none other starts.
  if (pushLive_ || pushStarting_) return;
  PushOption option;
  option.channelName = roomInfo_.identifier;
  option.encodeType = 1;
  option.isAudioPush = true;
  option.recrodFileType = 0;
  pushStarting_ = true;
  std::weak_ptr<int> alive = alive_;
  context_.live.startPushStream(
      option,
      [this, alive](std::int64_t channelID) {
        if (!alive.lock()) return;
        pushStarting_ = false;
        if (channelID < 0) return;
        channelID_ = channelID;
        pushLive_ = true;
        if (!micOpen_) stopPushStream();  // the microphone closed while it started
      },
      [this, alive](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock()) pushStarting_ = false;
      });
}

void LiveWindowController::stopPushStream() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (channelID_ < 0 || !pushLive_) return;
  pushLive_ = false;
  context_.live.stopPushStreams(
      {channelID_}, [] {}, ignoreFailure);
}

void LiveWindowController::showStudentCameraWithIsMaxCamera(bool max) {
  LANTREL_DCHECK_ON(mainChecker_);
  // Without the camera on, its view would only be a dark box over the class.
  if (!studentCameraOn_) return;
  const LiveContainer container = max                              ? LiveContainer::kMaxCamera
                                  : !roomInfo_.assistantID.empty() ? LiveContainer::kThirdCamera
                                                                   : LiveContainer::kSecondCamera;
  placeCamera(roomInfo_.identifier, container);
}

void LiveWindowController::removeStudentCamera() {
  LANTREL_DCHECK_ON(mainChecker_);
  tool_.removeRenderViewWithIdentifier(roomInfo_.identifier, false);
  forgetCamera(roomInfo_.identifier);
}

void LiveWindowController::showTeacherCameraWithTeacherID(const std::string& id, bool max) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (id.empty()) return;
  if (id != knownTeacher()) {
    // Another member (the assistant): a view only once its camera is seen in the room, else it
    // would be an empty panel for someone who is not there.
    wantedCameras_[id] = max;
    if (camerasOn_.count(id) == 0) return;
  }
  const LiveContainer container = max                    ? LiveContainer::kMaxCamera
                                  : id == knownTeacher() ? LiveContainer::kFirstCamera
                                                         : LiveContainer::kSecondCamera;
  placeCamera(id, container);
}

void LiveWindowController::placeCamera(const std::string& id, LiveContainer container) {
  const auto at = placedCameras_.find(id);
  if (at != placedCameras_.end() && at->second == container &&
      context_.live.getRenderView(id, kSrcTypeCamera)) {
    return;  // already there: taking it out and in again would only make it flash
  }
  tool_.removeRenderViewWithIdentifier(id, false);
  placedCameras_.erase(id);
  if (!context_.live.getRenderView(id, kSrcTypeCamera)) {
    tool_.initRenderViewWithIdentifier(id, container);
  }
  if (context_.live.getRenderView(id, kSrcTypeCamera)) placedCameras_[id] = container;
}

void LiveWindowController::forgetCamera(const std::string& id) { placedCameras_.erase(id); }

void LiveWindowController::cameraSeen(const std::string& id) {
  if (!camerasOn_.insert(id).second || leaving_ || roomLost_) return;
  const auto wanted = wantedCameras_.find(id);
  if (wanted != wantedCameras_.end() && id != knownTeacher()) {
    showTeacherCameraWithTeacherID(id, wanted->second);
  }
}

std::string LiveWindowController::knownTeacher() const {
  if (!roomInfo_.teacherID.empty()) return roomInfo_.teacherID;
  return roomInfo_.classTeacherIDs.empty() ? std::string() : roomInfo_.classTeacherIDs.front();
}

void LiveWindowController::showScreenRenderViewWithIdentifier(const std::string& id) {
  LANTREL_DCHECK_ON(mainChecker_);
  // The panel shows with the screen's first frame (onFirstFrameRecved); until then the board
  // stays in sight.
  tool_.removeRenderViewWithIdentifier(id, true);
  if (!context_.live.getRenderView(id, kSrcTypeScreen)) {
    tool_.initScreenRenderViewWithIdentifier(id, LiveContainer::kShareScreen);
  }
  if (screensSeen_.count(id) != 0) view_->setVisible(LiveElement::kShareScreen, true);
}

void LiveWindowController::removeScreenRenderViewWithIdentifier(const std::string& id) {
  LANTREL_DCHECK_ON(mainChecker_);
  view_->setVisible(LiveElement::kShareScreen, false);
  tool_.removeRenderViewWithIdentifier(id, true);
}

bool LiveWindowController::onEndpointsUpdateInfo(int event, const std::vector<LiveEndpoint>& list) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (list.empty()) return false;
  isFirst_ = false;
  if (event == kEventCameraOff) downCameraVideoWithEndpoints(list);
  for (const LiveEndpoint& endpoint : list) {
    if (event == kEventCameraOff) camerasOn_.erase(endpoint.identifier);
    if (event == kEventCameraOn) cameraSeen(endpoint.identifier);
  }
  const std::string teacher = knownTeacher();
  const bool aboutTeacher =
      !teacher.empty() && std::any_of(list.begin(), list.end(), [&](const LiveEndpoint& e) {
        return e.identifier == teacher;
      });
  if (aboutTeacher && (event == kEventCameraOff || event == kEventCameraOn)) {
    const bool back = event == kEventCameraOn && teacherAway_;
    teacherAway_ = event == kEventCameraOff;
    updateNotice();
    // The teacher's camera is on: its view goes up now, not when a command next names it; back
    // after being away, it is asked for anew (the earlier request found no camera).
    if (event == kEventCameraOn && !leaving_ && !roomLost_ &&
        (back || placedCameras_.count(teacher) == 0)) {
      if (back) forgetCamera(teacher);
      showTeacherCameraWithTeacherID(teacher, false);
    }
  }
  return true;
}

void LiveWindowController::downCameraVideoWithEndpoints(const std::vector<LiveEndpoint>& list) {
  LANTREL_DCHECK_ON(mainChecker_);
  for (const LiveEndpoint& endpoint : list) {
    if (auto view = context_.live.getRenderView(endpoint.identifier, kSrcTypeCamera)) {
      view_->removeFromSuperview(view);
    }
    forgetCamera(endpoint.identifier);
  }
}

// ---- live commands ----

bool LiveWindowController::acceptsCommandFrom(const LiveMessage& message) const {
  const auto& ids = roomInfo_.classTeacherIDs;
  const bool teacher =
      !message.sender.empty() && (std::find(ids.begin(), ids.end(), message.sender) != ids.end() ||
                                  namedTeachers_.count(message.sender) != 0);
  if (!teacher) return false;
  if (message.conversation == LiveMessage::Conversation::kC2C) return true;
  if (message.conversation == LiveMessage::Conversation::kGroup) {
    // The room's group now, else the class's group as the last entry knew it (the facade names
    // none while the room is being entered again).
    const auto group = context_.live.getIMGroupId();
    const std::string& ours = group && !group->empty() ? *group : classGroup_;
    return !ours.empty() && ours == message.peer;
  }
  return false;
}

void LiveWindowController::onNewMessage(const std::vector<LiveMessage>& messages) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (leaving_) return;
  if (isJoinRoom_ != 2) {
    // Entering the room again: kept for the join's success (the commands need the room), the
    // oldest dropped first.
    for (const LiveMessage& m : messages) heldMessages_.push_back(m);
    if (heldMessages_.size() > kMaxHeldMessages) {
      heldMessages_.erase(heldMessages_.begin(),
                          heldMessages_.end() - static_cast<std::ptrdiff_t>(kMaxHeldMessages));
    }
    return;
  }
  // The past's chat lines wait for the end of the past, so they read with the names its latest
  // ClassTeacher gave.
  std::vector<std::pair<std::string, std::string>> pastLines;
  const auto showPast = [this, &pastLines] {
    applyPastState();
    for (const auto& [text, sender] : pastLines) onNewTextMessageWithText(text, sender);
    pastLines.clear();
  };
  for (const LiveMessage& message : messages) {
    // A class being left (a class over among these, the window closing) takes no more messages:
    // they are not for it, and its group is already gone.
    if (leaving_) break;
    // Each message is taken once, however often and by whichever way it comes again.
    if (!message.key.empty() && !takenKeys_.insert(message.key).second) continue;
    if (message.markRead) message.markRead();
    if (message.elem0 != LiveMessage::Elem::kText || !message.text) continue;
    const std::string& text = *message.text;
    const bool past = message.held || (message.joinHistory && !lostRoomBefore_);
    if (!past) showPast();  // the past comes before what happens now
    if (leaving_) break;
    if (refuseMessageWithText(text)) {
      if (!acceptsCommandFrom(message)) {
        // The student's own commands come back in the class's latest messages at a join: not
        // news.
        if (message.sender != roomInfo_.identifier) {
          clientLog("live command dropped: sender \"" + message.sender + "\" may not command");
        }
      } else if (past) {
        takePastCommand(text);
      } else {
        acceptCommandWithText(text);
      }
    } else if (past) {
      pastLines.emplace_back(text, message.sender);
    } else {
      onNewTextMessageWithText(text, message.sender);
    }
  }
  if (!leaving_) showPast();
}

void LiveWindowController::takePastCommand(const std::string& text) {
  if (hasPrefix(text, cmd::kClassTeacher)) {
    // The names now (the chat lines that follow use them), the views once.
    if (takeClassTeacherWithText(text)) pastTeachers_ = true;
  } else if (hasPrefix(text, cmd::kCourseware)) {
    pastCourseware_ = text;
  } else if (hasPrefix(text, cmd::kShowShareScreen) || hasPrefix(text, cmd::kHideShareScreen)) {
    pastShare_ = text;
  } else if (hasPrefix(text, cmd::kCurve) || hasPrefix(text, cmd::kText) ||
             hasPrefix(text, cmd::kErase) || hasPrefix(text, cmd::kPenColor) ||
             text == cmd::kClearScreen || text == cmd::kUndo || text == cmd::kRedo ||
             text == cmd::kOpenPen || text == cmd::kClosePen) {
    acceptCommandWithText(text);  // the board as the class left it
  }
  // Anything else had its moment and is over.
}

void LiveWindowController::applyPastState() {
  if (pastTeachers_) {
    pastTeachers_ = false;
    showClassTeachers();
  }
  if (pastCourseware_) {
    const std::string text = std::move(*pastCourseware_);
    pastCourseware_.reset();
    if (coursewareView_) coursewareView_->updateFrameByCommandTextWithText(text);
  }
  if (pastShare_) {
    const std::string text = std::move(*pastShare_);
    pastShare_.reset();
    acceptCommandWithText(text);
  }
}

DrawingView* LiveWindowController::whiteboard() {
  return coursewareView_ ? coursewareView_->drawingView.get() : nullptr;
}

void LiveWindowController::acceptCommandWithText(const std::string& text) {
  LANTREL_DCHECK_ON(mainChecker_);
  DrawingView* board = whiteboard();
  if (text == cmd::kOpenMic) {
    openMicWithIsOpen(true);
  } else if (text == cmd::kCloseMic) {
    openMicWithIsOpen(false);
  } else if (hasPrefix(text, cmd::kPenColor)) {
    const size_t lead = std::string(cmd::kPenColor).size();
    if (text.size() < lead + 6) return;
    const std::string color = text.substr(text.size() - 6);
    if (!isHexText(color) || !board) return;
    board->pointColor = color;
    if (!board->lineArray.empty()) board->setNeedsDisplay();
  } else if (text == cmd::kOpenCamera) {
    openCameraWithIsOpen(true);
  } else if (text == cmd::kCloseCamera) {
    openCameraWithIsOpen(false);
  } else if (text == cmd::kClearScreen) {
    if (coursewareView_) coursewareView_->clearScreen();
  } else if (text == cmd::kUndo) {
    if (board) board->undoAction();
  } else if (text == cmd::kRedo) {
    // Recognised; no effect.
  } else if (text == cmd::kOpenPen) {
    if (!roomInfo_.is_open_screen && board) board->orShow = true;
  } else if (text == cmd::kClosePen) {
    if (board) board->orShow = false;
  } else if (hasPrefix(text, cmd::kCurve)) {
    if (board) board->addLinesWithMessage(text);
  } else if (text == cmd::kClassIsOver) {
    destroy1();
  } else if (hasPrefix(text, cmd::kText)) {
    if (coursewareView_) coursewareView_->showTextFromTeacherWithText(text);
  } else if (hasPrefix(text, cmd::kMaxTeacherCamera)) {
    showTeacherCameraWithTeacherID(roomInfo_.teacherID, true);
  } else if (text == cmd::kNormalTeacherCamera) {
    showTeacherCameraWithTeacherID(roomInfo_.teacherID, false);
  } else if (text == cmd::kMaxStudentCamera) {
    showStudentCameraWithIsMaxCamera(true);
  } else if (text == cmd::kNormalStudentCamera) {
    showStudentCameraWithIsMaxCamera(false);
  } else if (hasPrefix(text, cmd::kShowShareScreen)) {
    if (coursewareView_) coursewareView_->hiddenDrawingView();
    if (board) {
      board->orShow = false;
      board->hidden = true;
    }
    roomInfo_.is_open_screen = true;
    const std::string id = after(text, cmd::kShowShareScreen);
    roomInfo_.shareTeacherID = id;
    showScreenRenderViewWithIdentifier(id);
  } else if (hasPrefix(text, cmd::kHideShareScreen)) {
    roomInfo_.is_open_screen = false;
    if (coursewareView_) coursewareView_->showDrawingView();
    if (board) board->hidden = false;
    roomInfo_.shareTeacherID.clear();
    // The panel goes also when no teacher is named yet: an empty panel must not hide the board.
    view_->setVisible(LiveElement::kShareScreen, false);
    for (const std::string* id : {&roomInfo_.teacherID, &roomInfo_.assistantID}) {
      if (!id->empty()) tool_.removeRenderViewWithIdentifier(*id, true);
    }
  } else if (hasPrefix(text, cmd::kClassTeacher)) {
    classTeacherWithText(text);
  } else if (hasPrefix(text, cmd::kTeacherEnter)) {
    sendC2CTextMessageWithUserID(after(text, cmd::kTeacherEnter),
                                 std::string(cmd::kImHere) + cmd::kVersionSuffix, nullptr);
  } else if (hasPrefix(text, cmd::kCourseware)) {
    if (coursewareView_) coursewareView_->updateFrameByCommandTextWithText(text);
  } else if (hasPrefix(text, cmd::kErase)) {
    if (coursewareView_) coursewareView_->removeTextFromTeacherWithText(text);
  }
}

void LiveWindowController::classTeacherWithText(const std::string& text) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (takeClassTeacherWithText(text)) showClassTeachers();
}

bool LiveWindowController::takeClassTeacherWithText(const std::string& text) {
  const std::string lead = std::string(cmd::kClassTeacher) + "_";
  if (!hasPrefix(text, lead.c_str())) return false;
  const std::string payload = text.substr(lead.size());
  if (payload.empty()) return false;
  const std::string before = knownTeacher();
  const std::vector<std::string> fields = cmd::parseLiveCommandWithCommand(text, payload);
  std::string* targets[8] = {&roomInfo_.teacherID,       &roomInfo_.teacherName,
                             &roomInfo_.teacherImageUrl, &roomInfo_.assistantID,
                             &roomInfo_.assistantName,   &roomInfo_.assistantImageUrl,
                             &roomInfo_.maxTeacherID,    &roomInfo_.shareTeacherID};
  for (size_t i = 0; i < fields.size() && i < 8; ++i) *targets[i] = fields[i];
  ClassStudentModel teacher;
  teacher.teacherID = roomInfo_.teacherID;
  teacher.teacherName = roomInfo_.teacherName;
  teacher.userPhotoURL = roomInfo_.teacherImageUrl;
  ClassStudentModel assistant;
  assistant.teacherID = roomInfo_.assistantID;
  assistant.teacherName = roomInfo_.assistantName;
  assistant.userPhotoURL = roomInfo_.assistantImageUrl;
  teacherInfoDic_ = roomInfo_.configTeacherDicWithArray({teacher, assistant});
  nameUnnamedLines();
  namedTeachers_.clear();
  wantedCameras_.clear();  // the views asked for follow the new names
  if (!roomInfo_.teacherID.empty()) namedTeachers_.insert(roomInfo_.teacherID);
  if (!roomInfo_.assistantID.empty()) namedTeachers_.insert(roomInfo_.assistantID);
  // A view placed for the class's teacher before another was named goes.
  if (!before.empty() && before != knownTeacher() && placedCameras_.count(before) != 0) {
    tool_.removeRenderViewWithIdentifier(before, false);
    forgetCamera(before);
  }
  return true;
}

void LiveWindowController::showClassTeachers() {
  showTeacherCameraWithTeacherID(roomInfo_.teacherID, false);
  if (String::characterCount(roomInfo_.assistantID) >= 1) {
    showTeacherCameraWithTeacherID(roomInfo_.assistantID, false);
  }
  if (String::characterCount(roomInfo_.maxTeacherID) >= 2) {
    showTeacherCameraWithTeacherID(roomInfo_.maxTeacherID, true);
  }
  if (String::characterCount(roomInfo_.shareTeacherID) >= 2) {
    roomInfo_.is_open_screen = true;
    showScreenRenderViewWithIdentifier(roomInfo_.shareTeacherID);
  }
}

void LiveWindowController::sendC2CTextMessageWithUserID(const std::string& user,
                                                        const std::string& text,
                                                        std::function<void(bool)> block) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (onlySpaces(text)) {
    view_->setMessageText(std::string());
    return;
  }
  std::weak_ptr<int> alive = alive_;
  context_.live.sendC2CMessage(
      user, text,
      [alive, block] {
        if (alive.lock() && block) block(true);
      },
      [alive, block](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock() && block) block(false);
      });
}

void LiveWindowController::sendGroupTextMessageWithText(const std::string& text,
                                                        std::function<void(bool)> block) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (onlySpaces(text)) {
    view_->setMessageText(std::string());
    return;
  }
  std::weak_ptr<int> alive = alive_;
  context_.live.sendGroupMessage(
      text,
      [alive, block] {
        if (alive.lock() && block) block(true);
      },
      [alive, block](const std::string&, std::int32_t, const std::string&) {
        if (alive.lock() && block) block(false);
      });
}

bool LiveWindowController::refuseMessageWithText(const std::string& text) {
  return hasPrefix(text, cmd::kLiveCommand);
}

// ---- chat and panels ----

void LiveWindowController::onNewTextMessageWithText(const std::string& text,
                                                    const std::string& identifier) {
  LANTREL_DCHECK_ON(mainChecker_);
  if (refuseMessageWithText(text)) return;
  const std::optional<std::string> name = nameOf(identifier);
  insertChatLine(name ? *name + ": " + text : text, name ? std::string() : identifier, text, false);
}

std::optional<std::string> LiveWindowController::nameOf(const std::string& identifier) const {
  if (teacherInfoDic_) {
    const auto found = teacherInfoDic_->find(identifier);
    if (found != teacherInfoDic_->end()) {
      const auto name = found->second.find("teacherName");
      return name != found->second.end() ? name->second : std::string();
    }
  }
  if (studentInfoDic_) {
    const auto found = studentInfoDic_->find(identifier);
    if (found != studentInfoDic_->end()) {
      const auto name = found->second.find("studentName");
      return name != found->second.end() ? name->second : std::string();
    }
  }
  return std::nullopt;
}

void LiveWindowController::insertMessageToUIWithMessage(const std::string& line, bool ownLine) {
  LANTREL_DCHECK_ON(mainChecker_);
  insertChatLine(line, std::string(), line, ownLine);
}

void LiveWindowController::insertChatLine(const std::string& line, const std::string& unnamedSender,
                                          const std::string& text, bool ownLine) {
  if (messageCount_ < kMaxChatLines) {
    const std::string chat = view_->chatText();
    view_->setChatText(chat.empty() ? line : chat + "\n" + line);
  } else {
    view_->setChatText(line);
    messageCount_ = 0;
    chatLines_.clear();
  }
  chatLines_.push_back(ChatLine{line, unnamedSender, text});
  if (ownLine) view_->setMessageText(std::string());
  ++messageCount_;
}

void LiveWindowController::nameUnnamedLines() {
  bool renamed = false;
  for (ChatLine& line : chatLines_) {
    if (line.unnamedSender.empty()) continue;
    const std::optional<std::string> name = nameOf(line.unnamedSender);
    if (!name) continue;
    line.shown = *name + ": " + line.text;
    line.unnamedSender.clear();
    renamed = true;
  }
  if (!renamed) return;
  std::string chat;
  for (const ChatLine& line : chatLines_)
    chat = chat.empty() ? line.shown : chat + "\n" + line.shown;
  view_->setChatText(chat);
}

void LiveWindowController::onSendMessage() {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::string typed = view_->messageText();
  if (typed.empty()) return;
  std::weak_ptr<int> alive = alive_;
  sendGroupTextMessageWithText(typed, [this, alive](bool ok) {
    if (!alive.lock() || !ok) return;
    insertMessageToUIWithMessage(kOwnLinePrefix + view_->messageText(), true);
  });
}

void LiveWindowController::functionAction(int tag) {
  LANTREL_DCHECK_ON(mainChecker_);
  static const char* const kTexts[] = {cmd::kRaiseHand, cmd::kAnswerA, cmd::kAnswerB, cmd::kAnswerC,
                                       cmd::kAnswerD,   cmd::kAnswerE, cmd::kAnswerF};
  static const char* const kShown[] = {"举手",   "答案 A", "答案 B", "答案 C",
                                       "答案 D", "答案 E", "答案 F"};
  const bool known = tag >= 300 && tag <= 306;
  const std::string text = known ? kTexts[tag - 300] : cmd::kAnswerG;
  const std::string shown = known ? kShown[tag - 300] : "答案 G";
  // The student sees the hand or the answer go out as a line of their own.
  std::weak_ptr<int> alive = alive_;
  sendC2CTextMessageWithUserID(roomInfo_.teacherID, text, [this, alive, shown](bool ok) {
    if (!alive.lock()) return;
    insertMessageToUIWithMessage(ok ? kOwnLinePrefix + shown : kNotSentPrefix + shown, false);
  });
  if (String::characterCount(roomInfo_.assistantID) >= 1) {
    sendC2CTextMessageWithUserID(roomInfo_.assistantID, text, nullptr);
  }
}

void LiveWindowController::changeColorAction(int tag) {
  LANTREL_DCHECK_ON(mainChecker_);
  const std::string color = tag == 400 ? "FF0000" : tag == 401 ? "FFC000" : "0000FF";
  DrawingView* board = whiteboard();
  if (!board) return;
  board->pointColor = color;
  if (!board->lineArray.empty()) board->setNeedsDisplay();
}

void LiveWindowController::initCoursewareView() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (coursewareView_) return;
  coursewareView_ = std::make_unique<CoursewareView>();
  const LiveRect book = view_->bookBounds();
  coursewareView_->initUIWithBackViewWithBackView(book.width, book.height);
  std::weak_ptr<int> alive = alive_;
  coursewareView_->drawingView->finishBlock = [this, alive](const std::string& stroke) {
    if (alive.lock()) sendGroupTextMessageWithText(stroke, nullptr);
  };
  view_->setCourseware(coursewareView_.get());
}

}  // namespace lantrel
