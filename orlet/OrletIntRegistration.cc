// Hands the manager's audio/video push entry to `OrletInt`.
#include <memory>

#include "orlet/OrletInt.h"
#include "orlet/VixManager.h"

namespace orlet {

namespace {

class OrletIntPushHandler final : public VixIMPushHandler {
 public:
  void doIMPush(const std::string& content) override {
    OrletInt::sharedInstance().doIMPush(content);
  }
};

}  // namespace

void registerOrletIntHandlers() {
  VixManager::sharedInstance().setIMPushHandler(std::make_shared<OrletIntPushHandler>());
}

}  // namespace orlet
