#pragma once
// What the network manager calls on the HTTP channel and on the two TCP checkers, and the
// events the HTTP channel sends back. Until the HTTP fallback is built, the product wires
// `HarlNoHttpEngineEx` (every build fails at once, which sends the manager back to TCP) and
// checkers that do nothing. Every call arrives on "harlthread".

#include <cstdint>
#include <memory>
#include <string>

namespace harl {

class IHarlDataDelegate;

// The network manager's side of the HTTP channel; slot order as declared.
class IHarlHttpEngineExEvent {
 public:
  virtual void onHttpConnectStart() = 0;
  virtual void onHttpConnectEnd(bool success) = 0;
  virtual void onHttpConnectError() = 0;
  virtual void onHttpDisConnect() = 0;
  virtual void onHttpSigleDisConnect() = 0;
  virtual void onHttpPreSendData() = 0;

 protected:
  ~IHarlHttpEngineExEvent() = default;
};

class IHarlHttpEngineEx {
 public:
  virtual ~IHarlHttpEngineEx() = default;
  virtual void setEvent(IHarlHttpEngineExEvent* event) = 0;
  virtual void setDataDelegate(IHarlDataDelegate* dataDelegate) = 0;
  virtual void buildHttpConnect(bool isWifi, bool isChangeIP) = 0;
  virtual void clearHttpConnect(std::int32_t reason) = 0;
  virtual void SendPacket() = 0;
  virtual bool isConnecting() = 0;
  virtual bool isConnected() = 0;
  virtual std::string host() = 0;
  virtual std::int32_t port() = 0;
  virtual std::int32_t tryCount() = 0;
};

// Probes TCP servers while the framework runs over HTTP.
class IHarlTcpChecker {
 public:
  virtual ~IHarlTcpChecker() = default;
  virtual void arm() = 0;
  virtual void tick() = 0;
  virtual void cancelTcpCheck() = 0;
};

// Probes Wi-Fi servers while a link started on WWAN is still up.
class IHarlNetworkChecker {
 public:
  virtual ~IHarlNetworkChecker() = default;
  virtual void startTcpCheck() = 0;
  virtual void cancelTcpCheck() = 0;
};

// The HTTP channel until the HTTP fallback exists: a build fails on the next turn of the loop.
class HarlNoHttpEngineEx : public IHarlHttpEngineEx {
 public:
  void setEvent(IHarlHttpEngineExEvent* event) override { event_ = event; }
  void setDataDelegate(IHarlDataDelegate*) override {}
  void buildHttpConnect(bool isWifi, bool isChangeIP) override;
  void clearHttpConnect(std::int32_t) override {}
  void SendPacket() override {}
  bool isConnecting() override { return false; }
  bool isConnected() override { return false; }
  std::string host() override { return std::string(); }
  std::int32_t port() override { return 0; }
  std::int32_t tryCount() override { return 0; }

 private:
  IHarlHttpEngineExEvent* event_ = nullptr;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

class HarlIdleTcpChecker : public IHarlTcpChecker {
 public:
  void arm() override {}
  void tick() override {}
  void cancelTcpCheck() override {}
};

class HarlIdleNetworkChecker : public IHarlNetworkChecker {
 public:
  void startTcpCheck() override {}
  void cancelTcpCheck() override {}
};

}  // namespace harl
