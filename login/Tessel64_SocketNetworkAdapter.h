#pragma once
// The route of a ticket-login packet to the server, as the trans transport and the login protocol
// see it: an SSO command of the access layer ("cmd" parameter; body = u32 BE packet length + 4,
// then the packet; the reply loses the same prefix) or a TCP socket to a test host ("host" and
// "port" parameters). The adapter itself is built by the login transport layer and reached
// through the installed factory; with none installed no adapter can be made.
//
// Callbacks: the adapter reports reads and failures on a thread of its own, or even from inside
// writeData: a delegate must accept a report at any moment after writeData began, and must not
// hold a lock of its own while calling the adapter. The adapter holds its delegate weakly.
//
// Thread safety: any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gant {

class Tessel64_SocketNetworkAdapter;

struct TesselSocketError {
  std::string domain;  // "com.morvane.tesselsdk" for the adapter's own errors
  int code = 0;
  std::string text;
};

class Tessel64_SocketNetworkAdapterProtocol {
 public:
  virtual ~Tessel64_SocketNetworkAdapterProtocol() = default;
  // `length` bytes asked for with `tag`.
  virtual void onSocket(Tessel64_SocketNetworkAdapter& adapter,
                        const std::vector<std::uint8_t>& data, long tag) = 0;
  // A failed request, a time-out or a socket error.
  virtual void onSocket(Tessel64_SocketNetworkAdapter& adapter, const TesselSocketError& error) = 0;
  virtual void onSocketDidDisconnect(Tessel64_SocketNetworkAdapter& adapter) {}
  virtual void onSocket(Tessel64_SocketNetworkAdapter& adapter, const std::string& host,
                        std::uint16_t port) {}
};

using TesselAdapterParams = std::map<std::string, std::string>;

class Tessel64_SocketNetworkAdapter {
 public:
  virtual ~Tessel64_SocketNetworkAdapter() = default;
  virtual void setDelegate(std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate) = 0;
  virtual bool isConnected() const = 0;
  // Drops queued reads; reports nothing afterwards for them.
  virtual void disconnect() = 0;
  virtual void writeData(const std::vector<std::uint8_t>& packet, double timeoutSeconds,
                         const TesselAdapterParams& params, long tag) = 0;
  virtual void readDataToLength(std::size_t length, double timeoutSeconds, long tag) = 0;
};

using TesselSocketAdapterFactory = std::function<std::shared_ptr<Tessel64_SocketNetworkAdapter>(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate)>;
// Installs the factory (null: none, so sends answer "no connection").
void setTesselSocketAdapterFactory(TesselSocketAdapterFactory factory);
std::shared_ptr<Tessel64_SocketNetworkAdapter> makeTesselSocketAdapter(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate);

}  // namespace gant
