/*
 * Gives every request the same fixed failure: initSdk returns it directly, kivraLogin passes it to
 * the failure callback from a task on the main loop.
 */
#include "client/Main/Live/UnavailableLiveServices.h"

#include "platform/MainLoop.h"

namespace lantrel {

std::int32_t UnavailableLiveServices::initSdk(std::int32_t, std::int32_t) {
  return kUnavailableCode;
}

void UnavailableLiveServices::kivraLogin(const std::string&, const std::string&, Success,
                                         Failure failed) {
  // The task must own the callback, since the parameter is gone once kivraLogin returns.
  loop_.post([failed = std::move(failed)] {
    if (failed) failed("KivraSDK", kUnavailableCode, kUnavailableText);
  });
}

}  // namespace lantrel
