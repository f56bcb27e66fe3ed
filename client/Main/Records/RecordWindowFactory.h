#pragma once
// The program's window factory for the home window: the lesson records window (with its player
// windows, which stream through FFmpeg items), and the live classroom through the factory it
// wraps. It owns the open records window and releases it on the loop's next turn after it
// closed. Main thread.

#include <memory>

#include "client/Main/App/WindowFactory.h"

namespace platform {
class Defaults;
class MainLoop;
class NotificationCenter;
}  // namespace platform

namespace lantrel {

class LessonRecordWindowController;
class WebApi;

class RecordWindowFactory : public WindowFactory {
 public:
  // All borrowed; they outlive the factory.
  RecordWindowFactory(WindowFactory& live, WebApi& api, platform::Defaults& defaults,
                      platform::MainLoop& loop, platform::NotificationCenter& center);
  ~RecordWindowFactory() override;

  bool openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                      std::function<void()> backHome) override;
  // False while a records window is open.
  bool openRecordWindow(const std::string& classID, const std::string& className,
                        std::function<void()> closed) override;
  bool leaveLiveWindowForQuit(std::function<void()> left) override;

  LessonRecordWindowController* recordVC() const { return records_.get(); }

 private:
  WindowFactory& live_;
  WebApi& api_;
  platform::Defaults& defaults_;
  platform::MainLoop& loop_;
  platform::NotificationCenter& center_;
  std::unique_ptr<LessonRecordWindowController> records_;
};

}  // namespace lantrel
