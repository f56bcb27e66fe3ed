#pragma once
// The lesson records window: lists the recorded lessons of one class and plays one of them.
//
// Course of a window:
//   windowDidLoad     initUI, configTableView, getClassRecord (one request per window, no
//                     overlay, never retried), then it observes every window's will-close
//                     notification.
//   classRecordReply  a failed request, a reply that is not a dictionary or has no "result"
//                     dictionary, no "classVideo" entry or one that is not an array: nothing
//                     changes. Otherwise the list becomes the array's recordings, in order
//                     (elements that are not objects left out; each element written to standard
//                     output as a trace line), and the table reloads.
//   beginPlay(r)      row r's recording opens in a player (its address set before the player's
//                     window loads); this window hides. Ignored while a player is open.
//   the player closes this window comes back, key and in front; the player is released on a
//                     later turn of the loop.
//   cancelAction      the will-close observation stops, `closed` runs (home clears its records
//                     window and comes back, key and in front), this window closes.
//   its own close     the same without closing again; another window's close changes nothing.
//
// Main thread (asserted at each public call in debug builds).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ClassVideo.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Defaults;
class MainLoop;
class Value;
}  // namespace platform

namespace lantrel {

class LessonRecordView;
class VideoPlayWindowController;
class WebApi;

class LessonRecordWindowController {
 public:
  // Makes a player window controller whose `closed` runs at its close steps; its window is not
  // loaded yet.
  using PlayerFactory =
      std::function<std::unique_ptr<VideoPlayWindowController>(std::function<void()> closed)>;

  struct Services {
    WebApi& api;
    platform::Defaults& defaults;  // the signed-in user's stored UserModel
    platform::MainLoop& loop;      // its clock's wall time dates the rows
    platform::NotificationCenter& center;
    PlayerFactory players;
  };

  // `closed` runs once, when the window is left. `classID` is set before the window loads.
  LessonRecordWindowController(Services services, std::unique_ptr<LessonRecordView> view,
                               std::string classID, std::function<void()> closed);
  ~LessonRecordWindowController();
  LessonRecordWindowController(const LessonRecordWindowController&) = delete;
  LessonRecordWindowController& operator=(const LessonRecordWindowController&) = delete;

  void windowDidLoad();
  void getClassRecord();
  void classRecordReply(bool success, const platform::Value& reply);
  void beginPlay(int row);
  void cancelAction();
  void closeWindowWithNotification(const platform::Value& object);

  // The row text: T (the day text of `startTime`), then two spaces and the first of
  // "courseName_lessonName", `lessonName`, `classNameTxt` whose leading name is not empty.
  static std::string rowText(const ClassVideo& video, std::int64_t nowWallMs);

  LessonRecordView& view();
  const std::string& classID() const;
  const std::vector<ClassVideo>& dataArray() const;
  VideoPlayWindowController* videoPlayVC() const;

 private:
  void leave();
  void playerClosed();

  platform::ThreadChecker checker_;
  Services services_;
  std::unique_ptr<LessonRecordView> view_;
  std::string classID_;
  std::function<void()> closed_;
  std::vector<ClassVideo> dataArray_;
  std::unique_ptr<VideoPlayWindowController> videoPlayVC_;
  platform::NotificationCenter::Token willCloseToken_ = 0;
  // Replies and posted tasks that arrive after the controller is gone do nothing.
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace lantrel
