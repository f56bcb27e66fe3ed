#include "orlet/OmbraAccessLayer.h"

#include <memory>

#include "harl/HarlSDK/source/HarlSDK.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "orlet/VixSdkServices.h"

namespace orlet {

namespace {

class OmbraAccessLayer final : public OrletAccessLayer {
 public:
  bool isConnected() override { return harl::OmbraSDKProxy::sharedInstance().isConnected(); }
  void sendMsgWithID(const std::string& identifier, const std::string& cmd, const std::string& body,
                     int32_t timeoutS) override {
    harl::OmbraSDKProxy::sharedInstance().sendMsgWithID(
        identifier, cmd, platform::Bytes(body.begin(), body.end()), timeoutS, nullptr);
  }
  std::string getHarlAppid() override {
    return harl::OmbraSDKProxy::sharedInstance().getHarlAppid();
  }
  int32_t getServerTimeDiff() override {
    std::shared_ptr<harl::HarlSDK> sdk = harl::HarlSDK::sharedInstance();
    return sdk ? sdk->getServerTimeDiff() : 0;
  }
};

}  // namespace

void registerOrletAccessLayer() { setOrletAccessLayer(std::make_shared<OmbraAccessLayer>()); }

}  // namespace orlet
