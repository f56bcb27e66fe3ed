#include "client/Main/Live/LiveBinding.h"

#include "client/Main/Live/UnavailableLiveServices.h"

namespace lantrel {

std::unique_ptr<LiveServices> makeLiveServices(platform::MainLoop& loop) {
  return std::make_unique<UnavailableLiveServices>(loop);
}

}  // namespace lantrel
