/*
 * Supplies the concrete objects of the video pipeline behind one replaceable factory. The base
 * class already makes the receiving side, the ability probes and the fluency evaluator, so a
 * derived factory has to provide just the encoder. Sessions obtain the factory by a registry
 * lookup that falls back to a built-in instance.
 */
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/Hd264Dec.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "platform/ComponentRegistry.h"

std::unique_ptr<CVideoJitterBuf> IVideoPipelineFactory::CreateJitterBuf(bool shortHeader) {
  return std::make_unique<CVideoJitterBuf>(shortHeader);
}

std::unique_ptr<CVideoDecoder> IVideoPipelineFactory::CreateDecoder() {
  return std::make_unique<CVideoDecoder>();
}

std::unique_ptr<VCodec> IVideoPipelineFactory::CreateAbilityProbe(VideoAbilityProbe which) {
  switch (which) {
    case kProbeSoftwareEncoder:
      return std::make_unique<H264Enc>();
    case kProbeSoftwareDecoder:
      return std::make_unique<H264Dec>();
    case kProbeHardwareDecoder:
      return std::make_unique<Hd264Dec>();
  }
  // Reached only by a value outside the enumeration, so a caller that casts an integer must be
  // ready for null.
  return nullptr;
}

std::unique_ptr<VidFluEva> IVideoPipelineFactory::CreateFluencyEvaluator(int32_t index) {
  return std::make_unique<VidFluEva>(index);
}

namespace {

// Overrides the one pure virtual method and inherits the other creators unchanged.
class ProductVideoPipelineFactory : public IVideoPipelineFactory {
 public:
  std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t packetise) override {
    return std::make_unique<CVideoEncoder>(packetise);
  }
};

}  // namespace

void RegisterVideoPipelineFactory() {
  platform::ComponentRegistry& registry = platform::ComponentRegistry::instance();
  // An earlier registration wins, so a test that puts its own factory in first keeps it, and
  // repeated calls change nothing.
  if (registry.get<IVideoPipelineFactory>(kVideoPipelineFactoryName)) return;
  registry.put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                      std::make_shared<ProductVideoPipelineFactory>());
}

std::shared_ptr<IVideoPipelineFactory> GetVideoPipelineFactory() {
  // Looked up on each call, so a factory registered later replaces the fallback for later callers.
  if (auto f = platform::ComponentRegistry::instance().get<IVideoPipelineFactory>(
          kVideoPipelineFactoryName)) {
    return f;
  }
  // Never destroyed: the video threads make their coders through it up to the exit.
  static const auto* const product =
      new std::shared_ptr<IVideoPipelineFactory>(std::make_shared<ProductVideoPipelineFactory>());
  return *product;
}
