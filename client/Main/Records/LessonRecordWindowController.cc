/*
 * Fetches the recordings of one class, turns them into row texts and switches between the list and
 * a single player window. dataArray_ is the shared state: the reply fills it, the rows are made
 * from it, and beginPlay indexes it. Cancelling and the window's own close notification both end
 * in leave(), whose steps take effect once. The request's and the player's callbacks test life_
 * before touching the controller.
 */
#include "client/Main/Records/LessonRecordWindowController.h"

#include <cstdio>
#include <utility>

#include "client/Main/Player/VideoPlayView.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/Records/LessonRecordView.h"
#include "client/Tool.h"
#include "client/WebApi.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Value.h"

namespace lantrel {

// checker_ is declared before services_, so it reads the loop before the parameter is moved from.
LessonRecordWindowController::LessonRecordWindowController(Services services,
                                                           std::unique_ptr<LessonRecordView> view,
                                                           std::string classID,
                                                           std::function<void()> closed)
    : checker_(services.loop),
      services_(std::move(services)),
      view_(std::move(view)),
      classID_(std::move(classID)),
      closed_(std::move(closed)) {
  view_->setController(this);
}

LessonRecordWindowController::~LessonRecordWindowController() {
  LANTREL_DCHECK_ON(checker_);
  if (willCloseToken_) services_.center.removeObserver(willCloseToken_);
  videoPlayVC_.reset();
  // The view is destroyed after this body, with the other members; clearing its pointer first
  // keeps a late click from reaching a controller that is going away.
  view_->setController(nullptr);
}

void LessonRecordWindowController::windowDidLoad() {
  LANTREL_DCHECK_ON(checker_);
  view_->initUI();
  view_->configTableView();
  getClassRecord();
  // The observer hears other windows too, so the handler compares ids. A non-zero token also means
  // "still observing" for leave() and the destructor.
  willCloseToken_ = services_.center.addObserver(
      kWindowWillCloseNotification,
      [this](const platform::Value& object) { closeWindowWithNotification(object); });
}

void LessonRecordWindowController::getClassRecord() {
  LANTREL_DCHECK_ON(checker_);
  const std::string studentID = Tool::getUserModel(services_.defaults).studentID;
  // life_ dies with the controller, so a failed lock means `this` must not be used.
  std::weak_ptr<bool> weak = life_;
  services_.api.getClassVideo(classID_, studentID,
                              [weak, this](bool success, const platform::Value& reply) {
                                if (weak.lock()) classRecordReply(success, reply);
                              });
}

void LessonRecordWindowController::classRecordReply(bool success, const platform::Value& reply) {
  LANTREL_DCHECK_ON(checker_);
  if (!success || !reply.asMap()) return;
  const std::optional<platform::ValueMap> result = WebApi::resultOf(reply);
  if (!result) return;
  auto entry = result->find("classVideo");
  if (entry == result->end() || !entry->second.asList()) return;
  for (const platform::Value& element : *entry->second.asList()) {
    std::printf("%s\n", element.toJson().c_str());
  }
  std::fflush(stdout);
  // The list is read from the whole reply; the map above serves only the checks and the trace. Row
  // numbers follow this list, which can be shorter than the traced array.
  dataArray_ = WebApi::classVideosFromReply(reply);
  // One clock reading serves the whole list, so rows cannot disagree about "today" if midnight
  // passes meanwhile.
  const std::int64_t now = services_.loop.clock().wallMs();
  std::vector<RecordRow> rows;
  rows.reserve(dataArray_.size());
  for (const ClassVideo& video : dataArray_) rows.push_back({video.lessonID, rowText(video, now)});
  view_->reloadTable(rows);
}

// With courseName "Maths" and lessonName "Unit 1" the text ends in "  Maths_Unit 1"; with an empty
// lessonName it ends in "  Maths_", because the course name alone decides the first case.
std::string LessonRecordWindowController::rowText(const ClassVideo& video, std::int64_t nowWallMs) {
  std::string text = Tool::getMonthAndDayAndHourAndMinuteWithDate(video.startTime, nowWallMs);
  if (!video.courseName.empty()) return text + "  " + video.courseName + "_" + video.lessonName;
  if (!video.lessonName.empty()) return text + "  " + video.lessonName;
  if (!video.classNameTxt.empty()) return text + "  " + video.classNameTxt;
  return text;
}

void LessonRecordWindowController::beginPlay(int row) {
  LANTREL_DCHECK_ON(checker_);
  if (row < 0 || static_cast<size_t>(row) >= dataArray_.size()) return;
  if (videoPlayVC_) return;
  std::weak_ptr<bool> weak = life_;
  videoPlayVC_ = services_.players([weak, this] {
    if (weak.lock()) playerClosed();
  });
  // Without a player the list stays on screen, since hiding it is the last step.
  if (!videoPlayVC_) return;
  videoPlayVC_->setVideoUrl(dataArray_[static_cast<size_t>(row)].videoUrl);
  videoPlayVC_->windowDidLoad();
  videoPlayVC_->view().center();
  videoPlayVC_->view().orderFront();
  view_->orderOut();
}

void LessonRecordWindowController::playerClosed() {
  // The player is inside its own close steps: it is released on a later turn.
  auto player = std::shared_ptr<VideoPlayWindowController>(std::move(videoPlayVC_));
  // The empty task only holds the player's last reference until the loop runs it. videoPlayVC_ is
  // already null, so beginPlay accepts another row at once.
  services_.loop.post([player] {});
  view_->makeKeyAndOrderFront();
}

void LessonRecordWindowController::cancelAction() {
  LANTREL_DCHECK_ON(checker_);
  // Leaving first removes the observer, so the close below cannot come back through
  // closeWindowWithNotification. `closed` may give up the controller's owner, which must defer the
  // release, because view_ is still used afterwards.
  leave();
  view_->close();
}

void LessonRecordWindowController::closeWindowWithNotification(const platform::Value& object) {
  LANTREL_DCHECK_ON(checker_);
  const std::int64_t* id = object.asInt();
  if (!id || *id != view_->windowId()) return;
  leave();
}

void LessonRecordWindowController::leave() {
  if (willCloseToken_) {
    services_.center.removeObserver(willCloseToken_);
    willCloseToken_ = 0;
  }
  if (closed_) {
    // The callback is moved to a local so that a nested leave() finds closed_ empty, and so that
    // the callable stays alive while it runs.
    auto closed = std::move(closed_);
    closed_ = nullptr;
    closed();
  }
}

LessonRecordView& LessonRecordWindowController::view() {
  LANTREL_DCHECK_ON(checker_);
  return *view_;
}

const std::string& LessonRecordWindowController::classID() const {
  LANTREL_DCHECK_ON(checker_);
  return classID_;
}

const std::vector<ClassVideo>& LessonRecordWindowController::dataArray() const {
  LANTREL_DCHECK_ON(checker_);
  return dataArray_;
}

VideoPlayWindowController* LessonRecordWindowController::videoPlayVC() const {
  LANTREL_DCHECK_ON(checker_);
  return videoPlayVC_.get();
}

}  // namespace lantrel
