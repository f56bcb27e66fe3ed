#pragma once
// The port's binding to the live-room facade: initialisation through `kivra::KivraSDK` (after
// the messaging SDK's start-up registration), the login through `kivra::KivraLoginManager`. The
// facade may answer inside the call; the binding hands every answer to the main loop instead, so
// the port answers as it promises: once, on the loop, never inside the call. Main thread.

#include <memory>

#include "client/Live/LiveServices.h"

namespace platform {
class MainLoop;
}

namespace lantrel {

class KivraLiveServices : public LiveServices {
 public:
  explicit KivraLiveServices(platform::MainLoop& loop) : loop_(loop) {}

  std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) override;
  void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                  Failure failed) override;

 private:
  platform::MainLoop& loop_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lantrel
