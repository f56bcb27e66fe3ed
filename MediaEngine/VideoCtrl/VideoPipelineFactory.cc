#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "platform/ComponentRegistry.h"

std::unique_ptr<CVideoJitterBuf> IVideoPipelineFactory::CreateJitterBuf(bool shortHeader) {
  return std::make_unique<CVideoJitterBuf>(shortHeader);
}

std::unique_ptr<CVideoDecoder> IVideoPipelineFactory::CreateDecoder() {
  return std::make_unique<CVideoDecoder>();
}

namespace {

class ProductVideoPipelineFactory : public IVideoPipelineFactory {
 public:
  std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t packetise) override {
    return std::make_unique<CVideoEncoder>(packetise);
  }
};

}  // namespace

void RegisterVideoPipelineFactory() {
  platform::ComponentRegistry& registry = platform::ComponentRegistry::instance();
  if (registry.get<IVideoPipelineFactory>(kVideoPipelineFactoryName)) return;
  registry.put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                      std::make_shared<ProductVideoPipelineFactory>());
}

std::shared_ptr<IVideoPipelineFactory> GetVideoPipelineFactory() {
  if (auto f = platform::ComponentRegistry::instance().get<IVideoPipelineFactory>(
          kVideoPipelineFactoryName)) {
    return f;
  }
  static std::shared_ptr<IVideoPipelineFactory> product =
      std::make_shared<ProductVideoPipelineFactory>();
  return product;
}
