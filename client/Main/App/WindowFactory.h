#pragma once
// Opens the windows the home window leads to: the live classroom (a room record and the camera
// permission) and the lesson records of a class. Main thread.

#include <cstdint>
#include <functional>
#include <string>

namespace lantrel {

class RoomInfo;

class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  // True when the live window opened (the home window then hides); `backHome` brings the home
  // window back when the live window is left.
  virtual bool openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                              std::function<void()> backHome) = 0;
  // True when the records window opened; `closed` runs once when it closes. `className` names
  // the class in the window's title.
  virtual bool openRecordWindow(const std::string& classID, const std::string& className,
                                std::function<void()> closed) = 0;
  // The application quits: a live window still in class leaves it as its close button does.
  // True when a live window was opened; `left` then runs once that window's leave has run.
  // False (nothing to leave, `left` never runs) when none was.
  virtual bool leaveLiveWindowForQuit(std::function<void()> left) = 0;
};

// The factory until the live and records windows exist: logs the request and opens nothing.
class LoggingWindowFactory : public WindowFactory {
 public:
  bool openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                      std::function<void()> backHome) override;
  bool openRecordWindow(const std::string& classID, const std::string& className,
                        std::function<void()> closed) override;
  bool leaveLiveWindowForQuit(std::function<void()>) override { return false; }
};

}  // namespace lantrel
