#pragma once
// The HTTP channel as the network manager and the packet module see it: it picks the current
// network's HTTP server addresses, proves each with a hello ("Heartbeat.Alive") before the
// channel counts as connected, moves to the next address when the first connection or the hello
// fails (at most 20 addresses per build), takes SSO frames from the packet module and hands
// their responses back, each exactly once (a failed request comes back as OnPacketSendFail).
//
// Channel states: 0 idle -> 1 connecting (buildHttpConnect) -> 2 connected (hello answered and
// parsable), or back to 0 when no address is left (onHttpConnectEnd(false)); clearHttpConnect
// returns any state to 0. Requests may leave while the state is 1.
//
// Lives on "harlthread".

#include <cstdint>
#include <set>
#include <string>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/HttpEngine.h"
#include "harl/net/IHarlHttpEngineEx.h"

namespace platform {
class Clock;
}

namespace harl {

class HarlParamMgr;
class IHarlLinkNeighbours;

class HarlHttpEngineEx : public IHarlHttpEngineEx, public IHarlHttpEngineEvent {
 public:
  static constexpr std::int32_t kMaxTries = 20;
  static constexpr std::int32_t kMinPacketTimeout = 5;

  // Everything is borrowed and outlives the channel.
  HarlHttpEngineEx(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                   platform::Clock* clock);
  ~HarlHttpEngineEx() override;

  // IHarlHttpEngineEx.
  void setEvent(IHarlHttpEngineExEvent* event) override;
  void setDataDelegate(IHarlDataDelegate* dataDelegate) override;
  void buildHttpConnect(bool isWifi, bool isChangeIP) override;
  void clearHttpConnect(std::int32_t reason) override;
  void SendPacket() override;
  bool isConnecting() override;
  bool isConnected() override;
  std::string host() override;
  std::int32_t port() override;
  std::int32_t tryCount() override;

  bool doConnect();
  void SendHelloPacket();
  bool checkHelloPacketResp(const CHttpResponseSO& response, int turnaroundMs);

  // IHarlHttpEngineEvent.
  void onHttpEngineFirstConnFail(std::int32_t state) override;
  void onHttpEngineConnOk() override;
  void onHttpEngineResponse(const CHttpResponseSO& response, int turnaroundMs, int tag) override;

  HarlHttpEngine& engineForTesting() { return engine_; }
  std::int32_t stateForTesting() const { return state_; }
  std::size_t outstandingForTesting() const { return tags_.size(); }

 private:
  // Moves to the next address after the current one failed; false when none is left.
  void nextAddressAfterFailure();

  IHarlLinkNeighbours* n_;
  const HarlParamMgr* params_;
  IHarlHttpEngineExEvent* event_ = nullptr;
  bool needHello_ = true;
  HarlHttpEngine engine_;
  std::int32_t state_ = 0;
  IHarlDataDelegate* dataDelegate_ = nullptr;
  bool isWifi_ = false;
  std::int32_t tries_ = 0;
  std::string host_;
  std::int32_t port_ = 0;
  bool preSendPending_ = false;
  bool helloSent_ = false;
  std::int32_t helloSeq_ = 0;
  std::set<int> tags_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

}  // namespace harl
