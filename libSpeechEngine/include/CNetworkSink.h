#pragma once
// The media engine's receiver of the audio engine's outgoing packets. The network sink node calls
// it on its own send thread, once per packet, in the order the packets were queued.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CNetworkSink {
 public:
  // `packet` is valid only during the call: the implementation copies or sends the bytes before
  // it returns. `sequence` is the talk packet's sequence number; `tick` the engine tick in ms.
  // The engine does not use the result.
  virtual int SendAudioPacket(const std::uint8_t* packet, std::int32_t length,
                              std::uint32_t sequence, std::uint32_t tick) = 0;
  // Kept for the interface's layout; the engine never calls it.
  virtual int Reserved() = 0;
  virtual ~CNetworkSink() = default;
};

}  // namespace VELM_AACLIB_SDK
