// Hands the manager's audio/video push entry to `OrletInt` and its log upload to the uploader,
// and lists `OrletInt` among the services the audio/video stack finds by name.
#include <memory>

#include "orlet/OrletInt.h"
#include "orlet/OrletSettings.h"
#include "orlet/VixLogUploader.h"
#include "orlet/VixManager.h"
#include "platform/ComponentRegistry.h"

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
  // The shared instance lives for the whole process: the registry holds it without owning it.
  platform::ComponentRegistry::instance().put(
      "OrletInt", std::shared_ptr<OrletInt>(&OrletInt::sharedInstance(), [](OrletInt*) {}));
}

}  // namespace orlet
