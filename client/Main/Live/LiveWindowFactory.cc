#include "client/Main/Live/LiveWindowFactory.h"

#include <malloc.h>

#include <QPixmapCache>
#include <chrono>
#include <utility>

#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "platform/MainLoop.h"

namespace lantrel {

LiveWindowFactory::~LiveWindowFactory() = default;

bool LiveWindowFactory::openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                                       std::function<void()> backHome) {
  if (!context_) return LoggingWindowFactory::openLiveWindow(room, openCamera, backHome);
  // The application is ending: a join that answered meanwhile enters no class.
  if (context_->app.terminating()) return false;
  live_.reset();
  live_ = LiveWindowController::create(
      *context_, std::make_unique<LiveWindowWidget>(context_->center, images_), room, openCamera,
      [backHome = std::move(backHome), loop = &context_->loop] {
        if (backHome) backHome();
        // The class's room, streams and decoders are let go by now or within moments; what they
        // freed stays resident in the allocator's arenas until handed back. The style's cached
        // drawings of the window's buttons go too: their keys carry the window's palette, so no
        // later window finds them, and kept they would fill the cache to its 10-MB limit, a few
        // hundred kilobytes a class.
        loop->postDelayed(std::chrono::seconds(2), [] {
          QPixmapCache::clear();
          malloc_trim(0);
        });
      });
  live_->showWindow();
  return true;
}

bool LiveWindowFactory::leaveLiveWindowForQuit(std::function<void()> left) {
  if (!live_) return false;
  live_->leaveForQuit(std::move(left));
  return true;
}

}  // namespace lantrel
