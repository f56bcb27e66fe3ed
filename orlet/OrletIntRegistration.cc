// Hands the manager's audio/video push entry to `OrletInt` and its log upload to the uploader.
#include <memory>

#include "orlet/OrletInt.h"
#include "orlet/OrletSettings.h"
#include "orlet/VixLogUploader.h"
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
  RegisterOrletSettings();
  VixManager::sharedInstance().setIMPushHandler(std::make_shared<OrletIntPushHandler>());
  VixManager::sharedInstance().setLogUploadHandler(std::make_shared<VixLogUploader>());
}

}  // namespace orlet
