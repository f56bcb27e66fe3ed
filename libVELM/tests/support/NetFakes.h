#pragma once
// Stand-ins of the media engine's two callback interfaces, as the media engine implements them:
// a network sink that copies each packet before returning, refuses a packet whose transport
// framing (6 bytes) would pass 2048 bytes, counts refusals and records what it took; and an
// event receiver that records (event, a, b) and answers -1 without a room channel.
// Header-only; thread-safe (the network sink is called on the sink node's thread).

#include <cstdint>
#include <mutex>
#include <vector>

#include "libOSCpp/SysGetTickCount.h"
#include "libSpeechEngine/include/CNetworkSink.h"
#include "libSpeechEngine/include/CSpeechNotify.h"

namespace velm_test {

class FakeNetworkSink final : public VELM_AACLIB_SDK::CNetworkSink {
 public:
  struct Packet {
    std::int64_t wallMs;
    std::vector<std::uint8_t> bytes;
    std::uint32_t sequence;
    std::uint32_t tick;
  };
  int SendAudioPacket(const std::uint8_t* packet, std::int32_t length, std::uint32_t sequence,
                      std::uint32_t tick) override {
    std::lock_guard<std::mutex> g(mu);
    if (packet == nullptr || length < 0 || length + 6 > 2048) {
      ++refused;
      return -1;
    }
    packets.push_back({VELM_AACLIB_SDK::SysGetWallClockMs(),
                       std::vector<std::uint8_t>(packet, packet + length), sequence, tick});
    return 0;
  }
  int SinkReserved() override { return 0; }

  std::vector<Packet> Snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return packets;
  }

  std::mutex mu;
  std::vector<Packet> packets;
  int refused = 0;
};

class FakeSpeechNotify final : public VELM_AACLIB_SDK::CSpeechNotify {
 public:
  struct Event {
    int event, a, b;
    bool operator==(const Event&) const = default;
  };
  int Notify(int event, int a, int b) override {
    std::lock_guard<std::mutex> g(mu);
    if (noRoomChannel) return -1;
    events.push_back({event, a, b});
    return 0;
  }

  std::mutex mu;
  bool noRoomChannel = false;
  std::vector<Event> events;
};

}  // namespace velm_test
