#pragma once
// The port's binding while the program is built without the live-room facade: initialisation
// reports the facade missing and every login fails (module "KivraSDK", code 8005). Main thread.

#include "client/Live/LiveServices.h"

namespace platform {
class MainLoop;
}

namespace lantrel {

class UnavailableLiveServices : public LiveServices {
 public:
  static constexpr std::int32_t kUnavailableCode = 8005;
  static constexpr const char* kUnavailableText = "the live-room facade is not available";

  explicit UnavailableLiveServices(platform::MainLoop& loop) : loop_(loop) {}

  std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) override;
  void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                  Failure failed) override;

 private:
  platform::MainLoop& loop_;
};

}  // namespace lantrel
