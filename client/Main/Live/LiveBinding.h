#pragma once
// The program's binding of the port to the live-room facade. Main thread.

#include <memory>

#include "client/Live/LiveServices.h"

namespace platform {
class MainLoop;
}

namespace lantrel {

std::unique_ptr<LiveServices> makeLiveServices(platform::MainLoop& loop);

}  // namespace lantrel
