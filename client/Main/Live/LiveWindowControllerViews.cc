// The live window controller: the student's camera and microphone, the push stream, and the
// camera and screen views of the room's members.

#include <algorithm>

#include "client/Main/App/AppContext.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowControllerDetail.h"

namespace lantrel {

using live_window::ignoreFailure;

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

}  // namespace lantrel
