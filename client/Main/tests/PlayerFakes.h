/*
 * Records what the player and records controllers ask of their windows and lets a test play the
 * media item's part. The two views and the item append to a log passed in by reference; given the
 * same one, they leave a single sequence that shows order across objects. State that a test reads
 * as a value, such as the current item or the table rows, is kept in public fields instead. The
 * log and the notification center must outlive the fakes that refer to them.
 */
#pragma once
// Fakes of the records and player windows' collaborators: views that log what their controller
// asks, and a player item the test scripts. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Main/Player/MediaItem.h"
#include "client/Main/Player/VideoPlayView.h"
#include "client/Main/Records/LessonRecordView.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

namespace lantrel::playerfakes {

// What the windows did, in order, across views ("player.showHUD", "records.orderOut" ...).
using CallLog = std::vector<std::string>;

// `setController` and `setPlayerItem` leave no line in the log; they only store pointers, which
// the view does not own.
class FakeVideoPlayView : public VideoPlayView {
 public:
  FakeVideoPlayView(WindowId id, platform::NotificationCenter& center, CallLog& log)
      : id_(id), center_(center), log_(log) {}

  WindowId windowId() const override { return id_; }
  void setController(VideoPlayWindowController* c) override { controller = c; }
  void initUI() override { log_.push_back("player.initUI"); }
  void center() override { log_.push_back("player.center"); }
  void orderFront() override { log_.push_back("player.orderFront"); }
  void makeKeyAndOrderFront() override { log_.push_back("player.makeKeyAndOrderFront"); }
  void orderOut() override { log_.push_back("player.orderOut"); }
  // Only the message is logged. The button and the callback are dropped, so code that relies on an
  // alert being dismissed does not go on here.
  void showAlert(const std::string& message, const std::string&, std::function<void()>) override {
    log_.push_back("player.alert " + message);
  }
  void close() override {
    // Logged before the notification is posted, so whatever its observers log in response comes
    // after "player.close".
    log_.push_back("player.close");
    center_.post(kWindowWillCloseNotification, platform::Value(id_));
  }
  void setPlayerItem(MediaItem* i) override { item = i; }
  void showHUD() override {
    hud = true;
    log_.push_back("player.showHUD");
  }
  void hiddenHUD() override {
    hud = false;
    log_.push_back("player.hiddenHUD");
  }
  void showSheet(const std::string& message, const std::string& button,
                 std::function<void()> done) override {
    log_.push_back("player.sheet " + message + " " + button);
    // Kept for the test to call as the button press; a second sheet replaces the callback of the
    // first.
    sheetDone = std::move(done);
  }

  VideoPlayWindowController* controller = nullptr;
  MediaItem* item = nullptr;
  bool hud = false;
  std::function<void()> sheetDone;

 private:
  WindowId id_;
  platform::NotificationCenter& center_;
  CallLog& log_;
};

class FakeLessonRecordView : public LessonRecordView {
 public:
  FakeLessonRecordView(WindowId id, platform::NotificationCenter& center, CallLog& log)
      : id_(id), center_(center), log_(log) {}

  WindowId windowId() const override { return id_; }
  void setController(LessonRecordWindowController* c) override { controller = c; }
  void initUI() override { log_.push_back("records.initUI"); }
  void configTableView() override { log_.push_back("records.configTableView"); }
  void reloadTable(const std::vector<RecordRow>& r) override {
    // Keeps a copy of the latest rows only; `reloads` tells a repeated load of equal rows from
    // none. Neither goes into the log.
    rows = r;
    ++reloads;
  }
  void center() override { log_.push_back("records.center"); }
  void orderFront() override { log_.push_back("records.orderFront"); }
  void makeKeyAndOrderFront() override { log_.push_back("records.makeKeyAndOrderFront"); }
  void orderOut() override { log_.push_back("records.orderOut"); }
  void showHUD() override { log_.push_back("records.showHUD"); }
  void hiddenHUD() override { log_.push_back("records.hiddenHUD"); }
  void showAlert(const std::string& message, const std::string&, std::function<void()>) override {
    log_.push_back("records.alert " + message);
  }
  void close() override {
    log_.push_back("records.close");
    center_.post(kWindowWillCloseNotification, platform::Value(id_));
  }

  LessonRecordWindowController* controller = nullptr;
  std::vector<RecordRow> rows;
  int reloads = 0;

 private:
  WindowId id_;
  platform::NotificationCenter& center_;
  CallLog& log_;
};

// A player item whose changes the test makes; observer registrations are logged.
class ScriptedMediaItem : public MediaItem {
 public:
  ScriptedMediaItem(platform::MainLoop& loop, std::string url, CallLog& log)
      : MediaItem(loop), url(std::move(url)), log_(log) {}

  void addObserver(MediaItemObserver* o, const std::string& keyPath) override {
    // Logged here, while the base class still does the registering, so a test can match each
    // "item.add" with its "item.remove".
    log_.push_back("item.add " + keyPath);
    MediaItem::addObserver(o, keyPath);
  }
  void removeObserver(MediaItemObserver* o, const std::string& keyPath) override {
    log_.push_back("item.remove " + keyPath);
    MediaItem::removeObserver(o, keyPath);
  }

  // A change of the key path with the given status (for "status").
  void scriptStatus(int status) {
    // A new status goes through `setStatus`, with an error text only for a failure. Asking for the
    // status the item already has announces the key again without changing it, so scripting a
    // failure twice sets it once and then repeats the notification.
    if (status != MediaItem::status()) {
      setStatus(status, status == kStatusFailed ? "scripted failure" : "");
    } else {
      didChangeValueForKey(kKeyStatus);
    }
  }
  // Each call moves the loaded end 100 ms further, so the value differs every time; three calls
  // add 300 ms.
  void scriptLoaded() { setLoadedEnd(loadedEnd() + std::chrono::microseconds(100'000)); }
  void scriptBufferEmpty(bool empty) { setPlaybackBufferEmpty(empty); }

  // Playing is only a flag: no time passes, seeking is ignored, and position and duration both
  // read zero.
  void play() override { playing = true; }
  void pause() override { playing = false; }
  bool isPlaying() const override { return playing; }
  void seekTo(std::chrono::microseconds) override {}
  std::chrono::microseconds currentTime() const override { return {}; }
  std::chrono::microseconds duration() const override { return {}; }
  std::shared_ptr<const VideoFrame> currentFrame() const override { return nullptr; }

  const std::string url;
  bool playing = false;

 private:
  CallLog& log_;
};

}  // namespace lantrel::playerfakes
