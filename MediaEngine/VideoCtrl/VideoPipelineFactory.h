#pragma once
// How the video sessions make the pipeline's objects: one factory registered by name in
// `platform::ComponentRegistry`. Start-up registers the product's (`RegisterVideoPipelineFactory`);
// tests register their own (an encoder on a canned codec, for instance). A session that finds
// none uses the product's.
//
// Thread safety: the factory is called on the session's creating thread.

#include <cstdint>
#include <memory>

class CVideoDecoder;
class CVideoEncoder;
class CVideoJitterBuf;
class VCodec;
class VidFluEva;

// The codecs the media engine asks for their abilities.
enum VideoAbilityProbe : int {
  kProbeSoftwareEncoder = 0,
  kProbeSoftwareDecoder = 1,
  kProbeHardwareDecoder = 2,
};

class IVideoPipelineFactory {
 public:
  virtual ~IVideoPipelineFactory() = default;
  // A closed encoder with the given packetise switch.
  virtual std::unique_ptr<CVideoEncoder> CreateEncoder(uint8_t packetise) = 0;
  // The receiving side of one stream: its jitter buffer (for the stream's header format) and
  // its decoder, closed. The product's unless a factory makes its own.
  virtual std::unique_ptr<CVideoJitterBuf> CreateJitterBuf(bool shortHeader);
  virtual std::unique_ptr<CVideoDecoder> CreateDecoder();
  // A codec that is only asked for its ability record, then destroyed.
  virtual std::unique_ptr<VCodec> CreateAbilityProbe(VideoAbilityProbe which);
  // The fluency evaluator of one capture point.
  virtual std::unique_ptr<VidFluEva> CreateFluencyEvaluator(int32_t index);
};

inline constexpr char kVideoPipelineFactoryName[] = "VideoPipelineFactory";

// Registers the product's factory unless one is registered.
void RegisterVideoPipelineFactory();
// The registered factory, else the product's.
std::shared_ptr<IVideoPipelineFactory> GetVideoPipelineFactory();
