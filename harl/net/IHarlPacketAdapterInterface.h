#pragma once
// What the framework adapter calls on the SSO packet module beyond the base modules' slice
// (`IHarlPacketInterface`): account events, request intake, cancel, queue clearing and the
// blocked-packet count. Every call arrives on "harlthread".

#include <cstdint>
#include <memory>

#include "harl/net/HarlTransportInterfaces.h"

namespace harl {

class IHarlPacketAdapterInterface : public IHarlPacketInterface {
 public:
  ~IHarlPacketAdapterInterface() override = default;
  virtual void Init() = 0;
  // Sends the pending time correction and releases requests that waited for credentials.
  virtual void OnLoginSuccess() = 0;
  virtual void OnRefreshSigs() = 0;
  // Fails every queued request with state 4, reason 3, and empties the queues.
  virtual void OnLogout() = 0;
  // Takes one request; every accepted request later ends with exactly one packet state.
  virtual void HarlSendPacket(std::unique_ptr<CNetworkRequestSO> request, bool abortWhenNoNet) = 0;
  virtual void HarlCancelPacket(std::int32_t seq) = 0;
  virtual std::int32_t GetBlockPacketCount() = 0;
  // Fails every request of the send queue with state 4, reason 3, and empties it.
  virtual void ClearSendQueue() = 0;
};

}  // namespace harl
