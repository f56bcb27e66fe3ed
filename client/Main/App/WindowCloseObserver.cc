/*
 * Registers, removes and answers the will-close observer. The centre reports closes of whichever
 * window, so the ids are compared before the application is terminated.
 */
#include "client/Main/App/WindowCloseObserver.h"

#include <utility>

#include "client/Main/App/Application.h"
#include "client/Main/App/Views.h"

namespace lantrel {

platform::NotificationCenter::Token addWindowCloseObserver(
    platform::NotificationCenter& center, std::weak_ptr<int> alive,
    std::function<void(const platform::Value& windowId)> onClose) {
  return center.addObserver(
      kWindowWillCloseNotification,
      [alive = std::move(alive), onClose = std::move(onClose)](const platform::Value& windowId) {
        // An expired token makes a late notification do nothing, so `onClose` may capture its
        // owner's raw pointer.
        if (alive.lock()) onClose(windowId);
      });
}

void removeWindowCloseObserver(platform::NotificationCenter& center,
                               platform::NotificationCenter::Token* token) {
  // Zero means no observer, which makes repeated removal harmless.
  if (*token == 0) return;
  center.removeObserver(*token);
  *token = 0;
}

void terminateOnOwnWindowClose(Application& app, std::int64_t ownWindowId,
                               const platform::Value& windowId) {
  // An object that yields no integer gives null and matches no window.
  const std::int64_t* id = windowId.asInt();
  if (id && *id == ownWindowId) app.terminate();
}

}  // namespace lantrel
