#pragma once
// The will-close observer of the windows whose closing ends the application (login and home).
// Main thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

namespace lantrel {

class Application;

// Observes every window's will-close notification for `onClose` while `alive` lives; gives the
// token `removeWindowCloseObserver` takes.
platform::NotificationCenter::Token addWindowCloseObserver(
    platform::NotificationCenter& center, std::weak_ptr<int> alive,
    std::function<void(const platform::Value& windowId)> onClose);

// Removes the observer `*token` names, if any, and clears it.
void removeWindowCloseObserver(platform::NotificationCenter& center,
                               platform::NotificationCenter::Token* token);

// Ends the application when `windowId` is `ownWindowId`.
void terminateOnOwnWindowClose(Application& app, std::int64_t ownWindowId,
                               const platform::Value& windowId);

}  // namespace lantrel
