#pragma once
// The media engine's two receivers of the audio engine's output: `CNetWorkSinkImp` frames every
// encoded audio packet as a media packet for the room engine and measures the send rates, and
// `CSpeechNotifyImp` turns the audio engine's events into room engine events: the audio engine's
// network sink and speech notification interfaces, which the media engine hands it at bring-up.
//
// Media packet built for each audio packet (little-endian time-stamp word):
//   0..3 time stamp, 4 media type 1 (audio), 5 sub-type 1, 6.. the encoded audio.
// At most 2,048 bytes in all: a longer one is refused unsent.
//
// Threads: `SendAudioPacket` on the audio engine's send thread (it reads the sink and updates the
// counters under the sink lock, and calls the room engine without it), the rate queries on the
// engine's statistics callers, attach and detach on the engine's configuring thread. A detach
// does not wait for a send in flight: the media engine stops the audio engine before it lets its
// sink go. `Notify` on the audio engine's threads; its sink is set before the engine runs.

#include <cstdint>
#include <memory>
#include <mutex>

#include "MediaEngine/MediaEngine/Qos.h"
#include "libSpeechEngine/include/CNetworkSink.h"
#include "libSpeechEngine/include/CSpeechNotify.h"

class IMediaEngineSink;

class CNetWorkSinkImp final : public VELM_AACLIB_SDK::CNetworkSink {
 public:
  static constexpr std::uint32_t kMaxPacket = 2048;
  static constexpr std::uint32_t kHeaderBytes = 6;
  static constexpr std::uint64_t kRateIdleMs = 3000;

  CNetWorkSinkImp();
  ~CNetWorkSinkImp() override;

  // Stores the room engine's sink and starts the counters over.
  void Attach(IMediaEngineSink* sink);
  // Only replaces the sink (null: packets are refused).
  void Detach();

  // 0 when the room engine took the packet; −1 without a sink, for a packet over 2,048 bytes or
  // when the room refused it.
  int SendAudioPacket(const std::uint8_t* data, int length, std::uint32_t sequence,
                      std::uint32_t timeStamp) override;
  int SinkReserved() override { return 0; }

  // kbit/s of encoded audio and of whole packets (with 48 bytes of transport per packet); forced
  // to 0 once no packet has come for 3,000 ms since the rate was last forced to 0.
  std::uint32_t CodecRate();
  std::uint32_t PacketRate();
  std::uint32_t PacketsSent();

 private:
  struct RateState {
    std::unique_ptr<RateWindow> window;
    std::uint32_t kbps = 0;
    std::uint32_t countAtQuery = 0;
    std::uint64_t zeroedAt = 0;
  };
  std::uint32_t QueryLocked(RateState* rate);

  std::mutex mu_;
  IMediaEngineSink* sink_ = nullptr;  // guarded by mu_, as is everything below
  RateState codec_;
  RateState packet_;
  std::uint32_t packets_ = 0;
  std::uint64_t lastPacketTick_ = 0;
};

class CSpeechNotifyImp final : public VELM_AACLIB_SDK::CSpeechNotify {
 public:
  explicit CSpeechNotifyImp(IMediaEngineSink* sink) : sink_(sink) {}

  // Room engine event codes.
  static constexpr std::int32_t kMemberSpeaking = 13;
  static constexpr std::int32_t kSelfSpeaking = 14;
  static constexpr std::int32_t kEngineReady = 18;
  static constexpr std::int32_t kAudioDataNull = 19;
  static constexpr std::int32_t kAudioDataLess = 20;
  static constexpr std::int32_t kEngineStarted = 21;

  // −1 without a sink; 0 otherwise (events without a room event are dropped).
  int Notify(int event, int value1, int value2) override;

 private:
  IMediaEngineSink* const sink_;
};
