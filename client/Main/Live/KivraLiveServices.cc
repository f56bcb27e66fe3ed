#include "client/Main/Live/KivraLiveServices.h"

#include "kivra/KivraLoginManager.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "platform/MainLoop.h"

namespace lantrel {

std::int32_t KivraLiveServices::initSdk(std::int32_t appId, std::int32_t accountType) {
  // The messaging SDK's parts and bridges are registered before its initialisation, once.
  static const bool registered = [] {
    orlet::registerOrletStartup();
    return true;
  }();
  (void)registered;
  return kivra::KivraSDK::getInstance().initSdk(appId, accountType);
}

void KivraLiveServices::kivraLogin(const std::string& identifier, const std::string& sig,
                                   Success succ, Failure failed) {
  platform::MainLoop* loop = &loop_;
  std::weak_ptr<int> alive = alive_;
  kivra::KivraLoginManager::getInstance().kivraLogin(
      identifier, sig,
      [loop, alive, succ = std::move(succ)] {
        loop->post([alive, succ] {
          if (alive.lock() && succ) succ();
        });
      },
      [loop, alive, failed = std::move(failed)](const std::string& module, std::int32_t code,
                                                const std::string& message) {
        loop->post([alive, failed, module, code, message] {
          if (alive.lock() && failed) failed(module, code, message);
        });
      });
}

}  // namespace lantrel
