#include "client/Main/Live/LiveWindowFactory.h"

#include "client/Main/App/AppContext.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowWidget.h"

namespace lantrel {

LiveWindowFactory::~LiveWindowFactory() = default;

bool LiveWindowFactory::openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                                       std::function<void()> backHome) {
  if (!context_) return LoggingWindowFactory::openLiveWindow(room, openCamera, backHome);
  live_.reset();
  live_ = LiveWindowController::create(
      *context_, std::make_unique<LiveWindowWidget>(context_->center, images_), room, openCamera,
      std::move(backHome));
  live_->showWindow();
  return true;
}

}  // namespace lantrel
