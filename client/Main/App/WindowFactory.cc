/*
 * Logs each request to open a window and answers false, so a caller keeps the home window on
 * screen; the callbacks are dropped without being run, as there is no window to leave or close.
 */
#include "client/Main/App/WindowFactory.h"

#include "client/Main/App/AppContext.h"
#include "client/RoomInfo.h"

namespace lantrel {

bool LoggingWindowFactory::openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                                          std::function<void()>) {
  clientLog("the live classroom window is not built: room " + std::to_string(room.classRoomID) +
            ", camera " + std::to_string(openCamera));
  return false;
}

bool LoggingWindowFactory::openRecordWindow(const std::string& classID, const std::string&,
                                            std::function<void()>) {
  clientLog("the lesson records window is not built: class " + classID);
  return false;
}

}  // namespace lantrel
