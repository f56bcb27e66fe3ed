#pragma once
// What the TCP and HTTP links call on the SSO packet module: they pull the next frame, report
// it sent or failed, and hand received frames back. Every call arrives on "harlthread".

#include <cstdint>
#include <string>

namespace harl {

class CNetworkRequestSO;
class CNetworkResponseSO;

// Channels as the links name themselves.
inline constexpr int kHarlChannelTcp = 1;
inline constexpr int kHarlChannelHttp = 4;

// Called by the TCP and HTTP links.
class IHarlDataDelegate {
 public:
  virtual ~IHarlDataDelegate() = default;
  struct OutPacket {
    std::uint32_t ticket = 0;
    std::string frame;
    std::string description;
    std::int32_t seq = 0;
    std::string command;
    std::int32_t timeout = 0;
  };
  virtual const CNetworkRequestSO* HasPacketToSend() = 0;
  virtual bool IsCombinePacket() { return false; }
  virtual bool onToSendPacket(int channel, OutPacket* out) = 0;
  virtual void OnPacketSent(int channel, std::uint32_t ticket, std::uint32_t length) = 0;
  virtual void onRecvPacket(int channel, const std::string& bytes) = 0;
  virtual void onRecvPacket(const CNetworkResponseSO& response, int channel) = 0;
  virtual void OnPacketSendFail(int channel, std::int32_t seq) = 0;
  virtual void OnRecvIllegalData(int channel, const std::uint8_t* bytes, int length) {}
  virtual void TrySendQueue() = 0;
};

}  // namespace harl
