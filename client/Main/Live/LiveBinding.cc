/*
 * Constructs a KivraLiveServices on the given loop and hands its ownership to the caller.
 */
#include "client/Main/Live/LiveBinding.h"

#include "client/Main/Live/KivraLiveServices.h"

namespace lantrel {

std::unique_ptr<LiveServices> makeLiveServices(platform::MainLoop& loop) {
  return std::make_unique<KivraLiveServices>(loop);
}

}  // namespace lantrel
