/*
 * Passes live classroom calls on to the wrapped factory and builds the records window itself.
 * Opening one joins a controller to its Qt window, a maker of players and a close callback, then
 * loads, centres and shows it. records_ is the single slot: filled means a window is open, and the
 * close callback empties it before telling the caller.
 */
#include "client/Main/Records/RecordWindowFactory.h"

#include <utility>

#include "client/Main/Player/FfmpegMediaItem.h"
#include "client/Main/Player/VideoPlayWindow.h"
#include "client/Main/Player/VideoPlayWindowController.h"
#include "client/Main/Records/LessonRecordWindow.h"
#include "client/Main/Records/LessonRecordWindowController.h"
#include "platform/MainLoop.h"

namespace lantrel {

RecordWindowFactory::RecordWindowFactory(WindowFactory& live, WebApi& api,
                                         platform::Defaults& defaults, platform::MainLoop& loop,
                                         platform::NotificationCenter& center)
    : live_(live), api_(api), defaults_(defaults), loop_(loop), center_(center) {}

// Defined here because deleting records_ needs the controller's complete type, which the header
// only declares.
RecordWindowFactory::~RecordWindowFactory() = default;

bool RecordWindowFactory::openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                                         std::function<void()> backHome) {
  return live_.openLiveWindow(room, openCamera, std::move(backHome));
}

bool RecordWindowFactory::leaveLiveWindowForQuit(std::function<void()> left) {
  return live_.leaveLiveWindowForQuit(std::move(left));
}

bool RecordWindowFactory::openRecordWindow(const std::string& classID, const std::string& className,
                                           std::function<void()> closed) {
  // A refusal does not run `closed`, so the caller has only the return value to go by.
  if (records_) return false;
  LessonRecordWindowController::Services services{
      api_, defaults_, loop_, center_, [this](std::function<void()> playerClosed) {
        // Runs later, when a row is played, so it uses the factory's members through `this` and no
        // locals of openRecordWindow.
        return std::make_unique<VideoPlayWindowController>(
            loop_, center_, std::make_unique<VideoPlayWindow>(center_),
            [this](const std::string& url) -> std::unique_ptr<MediaItem> {
              return std::make_unique<FfmpegMediaItem>(url, loop_);
            },
            std::move(playerClosed));
      }};
  records_ = std::make_unique<LessonRecordWindowController>(
      std::move(services), std::make_unique<LessonRecordWindow>(center_, className), classID,
      [this, closed = std::move(closed)] {
        // The controller is inside its own call: it goes on a later turn.
        auto gone = std::shared_ptr<LessonRecordWindowController>(std::move(records_));
        loop_.post([gone] {});
        // The slot is already empty here, so `closed` may open another records window straight
        // away.
        if (closed) closed();
      });
  records_->windowDidLoad();
  records_->view().center();
  records_->view().orderFront();
  return true;
}

}  // namespace lantrel
