#pragma once
// The login SDK's socket adapter: the SSO route through the access layer and the direct route
// to a test host (GantSimpleSocket).
//
// SSO route: the body handed to the access layer is u32 BE (packet length + 4) then the packet,
// sent with an empty identifier, the "cmd" parameter and the time-out in whole seconds; the reply
// loses its first 4 bytes and joins `rspData`, from which fixed-length reads are served in order.
// Access-layer results are handled on the login queue when one is set (waiting for it), else on
// the thread that delivers them (the access layer's callback thread); a refusal the access layer
// reports from inside writeData is posted to the adapter's own serial queue, so it reaches the
// delegate only after writeData has returned. Reads are served on the calling thread when the
// bytes are there.
//
// Reads on the SSO route, per request (a request gets exactly one reply):
//   - before the reply: a read waits; a reply that comes before the first read of its request is
//     kept for that read;
//   - the reply is in: the waiting reads and every later one are served from `rspData` in order,
//     and the first that `rspData` cannot serve fails at once with -162 (also after a reply under
//     4 bytes, which adds nothing, or one shorter than its length word);
//   - a reply while no request waits for one: -146, its bytes stay in `rspData`.
// Errors (domain "com.morvane.tesselsdk"): -105 access-layer failure, -146, -162; each drops the
// waiting reads and is sent as onSocket(adapter, error).
//
// Direct route ("host" and "port" parameters): the socket's reads and errors are passed straight
// on, on the socket's thread. The route of the last packet decides where reads go.
//
// Log lines carry the command and lengths only, never packet bytes.
//
// Thread safety: any thread; one mutex guards the buffers; delegate calls are made without it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "login/GantSimpleSocket.h"
#include "login/Tessel64_SocketNetworkAdapter.h"

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

namespace gant {

class Tessel64_SocketNetworkAdapterImpl
    : public Tessel64_SocketNetworkAdapter,
      public GantSimpleSocketDelegate,
      public std::enable_shared_from_this<Tessel64_SocketNetworkAdapterImpl> {
 public:
  static constexpr int kNetworkFail = -105;
  static constexpr int kNoReadWaiting = -146;
  static constexpr int kNotEnoughData = -162;
  static constexpr const char* kErrorDomain = "com.morvane.tesselsdk";

  // `socketClock` (tests) drives the direct route's read timers.
  static std::shared_ptr<Tessel64_SocketNetworkAdapterImpl> initWithDelegate(
      std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate,
      platform::Clock* socketClock = nullptr);
  ~Tessel64_SocketNetworkAdapterImpl() override;

  // The queue on which access-layer results are handled (null is ignored). Must outlive the
  // adapter.
  void setSocketDispatchQueue(platform::SerialQueue* queue);

  void setDelegate(std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate) override;
  bool isConnected() const override { return true; }
  void disconnect() override;
  void writeData(const std::vector<std::uint8_t>& packet, double timeoutSeconds,
                 const TesselAdapterParams& params, long tag) override;
  void readDataToLength(std::size_t length, double timeoutSeconds, long tag) override;

  // Access-layer results (called by the request callback; tests call them directly).
  void onReqSucc(const std::vector<std::uint8_t>& body);
  void onReqFail(std::int32_t code);

  // Socket reports.
  void onSocketRecive(const std::vector<std::uint8_t>& data, long tag) override;
  void onSocketError(const TesselSocketError& error) override;

  std::size_t rspDataSizeForTesting() const;
  // Waits until the adapter's queue has run what was posted so far.
  void flushForTesting();
  // Waits until the direct socket's thread has run what was posted so far.
  void flushSocketForTesting();

 private:
  struct Read {
    long tag;
    std::size_t length;
  };
  enum class Stage { kIdle, kAwaitingReply, kReplyIn };

  Tessel64_SocketNetworkAdapterImpl(std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate,
                                    platform::Clock* socketClock);
  void post(std::function<void()> task);
  // Runs an access-layer result: on the login queue (waiting for it) when one is set, else on
  // the calling thread; from inside writeData it is posted to the adapter's own queue.
  void dispatch(std::function<void()> task);
  void handleReply(std::vector<std::uint8_t> body);
  void handleFailure(std::int32_t code);
  void handleRead(std::size_t length, long tag);
  // Moves the first `length` bytes of rspData_ to `out`; false, with the failure text, when
  // rspData_ holds fewer.
  bool takeLocked(std::size_t length, std::vector<std::uint8_t>* out, std::string* shortText);
  void fail(int code, const std::string& text);
  std::shared_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate() const;

  mutable std::mutex mu_;
  std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> adapterDelegate_;  // guarded by mu_
  platform::SerialQueue* loginQueue_ = nullptr;                           // guarded by mu_
  std::unique_ptr<platform::SerialQueue> ownQueue_;
  std::shared_ptr<GantSimpleSocket> simpleSocket_;
  // Guarded by mu_:
  std::vector<std::uint8_t> rspData_;
  std::deque<Read> rspReadArray_;
  int type_ = 0;
  Stage stage_ = Stage::kIdle;
};

// Installs the adapter as the transport's adapter factory.
void installTesselSocketAdapter(platform::Clock* socketClock = nullptr);

}  // namespace gant
