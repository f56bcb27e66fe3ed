#pragma once
// The receiver of every packet the audio engine sends: the media engine implements it and hands
// it in with `SetNetworkSink`. The network sink node calls `SendAudioPacket` on its own send
// thread, once per packet; the implementation copies or sends the bytes before it returns (the
// caller releases its buffer at once). The engine ignores the result.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CNetworkSink {
 public:
  // Packet bytes, length in bytes, the packet's sequence number, the send tick in milliseconds.
  virtual int SendAudioPacket(const std::uint8_t* data, int length, std::uint32_t sequence,
                              std::uint32_t tick) = 0;
  // Never called by the engine.
  virtual int SinkReserved() = 0;
  virtual ~CNetworkSink() = default;
};

}  // namespace VELM_AACLIB_SDK
