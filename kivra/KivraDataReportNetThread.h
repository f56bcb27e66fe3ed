#pragma once
// The facade's one background thread for data reports: it owns a TCP connection to the report
// service (port 20164 of every address), sends the queued frames one per exchange, keeps each
// reply's bytes in a ring for the report engine, backs off while the service is unreachable
// and closes the connection after a minute without work.
//
// Connection states: 2 closed (initial) → 1 connected when a frame waits and an address
// answers → 2 after a failed send, an empty reply, the 121st idle cycle, or, once the service
// asked for it (RequestClose), at the start of the cycle after each exchange.
//
// One cycle (Run):
//   close request and connected → close; end of cycle
//   call the ticks; take the oldest frame
//   no frame → pause 500 ms; count the idle cycle; close when 120 had been counted before
//   a frame  → connect when closed (the host's addresses first, re-resolved after every round
//              in which all addresses failed, then the fallbacks); when connected send it with
//              one call: short → close, frame back at the front; whole → read one reply of at
//              most 2048 bytes (4 s receive time-out): none → close, the frame is lost; bytes →
//              into the ring, pause 50 ms. Not connected → frame back at the front, pause
//              3000 ms.
// Queue limit: when a frame makes 201 queued, the oldest are dropped until 150 remain.
// Reply ring: 4096 bytes holding at most 4095; when full before all bytes are in, the oldest
// 2047 are discarded.
//
// The stop (and with it the process's end) does not wait for the service: it shuts the socket in
// use down, so a connect, send or receive under way ends at once (the frame in flight is lost, as
// after a failed exchange), and the loop then ends.
//
// Threads: PushFrame, Read, RequestClose and the ticks from any thread; the cycles on the
// sender's own thread. sendLock, recvLock, tickLock and closeLock each guard their fields; none
// is held while connecting, sending, receiving, pausing or calling a tick, and no two at once.
// Pauses run on the clock of the configuration.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "kivra/KivraThreadBase.h"

namespace platform {
class Clock;
}

namespace kivra {

class KivraDataReportNetThread final : public KivraCAbstractThread {
 public:
  static constexpr uint16_t kServicePort = 20164;
  static constexpr int kReceiveTimeoutMs = 4000;
  static constexpr int kReplyReadBytes = 2048;
  static constexpr int kReplyPauseMs = 50;
  static constexpr int kIdlePauseMs = 500;
  static constexpr int kIdleCyclesBeforeClose = 120;
  static constexpr int kBackoffMs = 3000;
  static constexpr size_t kQueueCutAt = 201;
  static constexpr size_t kQueueKeep = 150;
  static constexpr int kMaxResolved = 10;

  enum State : int32_t { kConnected = 1, kClosed = 2 };
  using Tick = void (*)();

  struct Config {
    std::string url;                     // the report service; its host is resolved
    std::vector<std::string> fallbacks;  // numeric addresses tried after the host's
    uint16_t port = kServicePort;
    int receiveTimeoutMs = kReceiveTimeoutMs;
    platform::Clock* clock = nullptr;  // the real clock when null
  };

  class CItem {
   public:
    CItem(const uint8_t* bytes, int32_t count) : bytes_(bytes, bytes + count) {}
    virtual ~CItem() = default;
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    int32_t count() const { return static_cast<int32_t>(bytes_.size()); }

   private:
    std::vector<uint8_t> bytes_;
  };

  class CCycleQueue {
   public:
    static constexpr int kCapacity = 4096;
    static constexpr int kDiscard = 2047;
    virtual ~CCycleQueue() = default;
    void Write(const uint8_t* bytes, int count);
    // Exactly `count` bytes when that many are buffered, else nothing; the count taken.
    int Read(uint8_t* out, int count);
    int Size() const { return kCapacity - 1 - free_; }

   private:
    uint8_t ring_[kCapacity] = {};
    int free_ = kCapacity - 1;
    int write_ = 0;
    int read_ = 0;
  };

  // The process's sender, created on first use from the settings record (kivra.report_url,
  // kivra.report_fallbacks) or from the configuration set before.
  static KivraDataReportNetThread& instance();
  // Takes effect for the instance created after it (tests).
  static void setInstanceConfig(const Config& config);

  // Resolves the fallback addresses. Heap only once started: the loop deletes the object when
  // it ends (after Stop).
  explicit KivraDataReportNetThread(Config config);
  ~KivraDataReportNetThread() override;

  void PushFrame(const uint8_t* bytes, int32_t count);
  int32_t Read(uint8_t* buffer, int32_t count);
  void RequestClose();
  void AddTick(Tick tick);
  void RemoveTick(Tick tick);
  bool Run() override;
  void Stop() override;

  // Test views.
  std::vector<std::string> queuedForTesting();
  std::vector<std::string> addressesForTesting();
  int32_t stateForTesting();
  int32_t idleCyclesForTesting();
  uint64_t pausesForTesting();       // pauses begun so far
  uint64_t resolutionsForTesting();  // host resolutions so far
  static int liveCountForTesting();

 private:
  void Connect();
  bool ConnectTo(const std::string& address);
  void closeSocket();
  void pause(int ms);
  void pushFront(std::unique_ptr<CItem> item);

  const Config config_;
  // Fields of the sender thread alone.
  std::vector<std::string> addresses_;  // guarded by stateMu_ (read by tests)
  int socket_ = -1;
  std::atomic<int32_t> state_{kClosed};
  std::atomic<int32_t> idleCycles_{0};
  bool hostResolved_ = false;
  std::mutex stateMu_;

  KivraCMutex sendLock_;
  std::deque<std::unique_ptr<CItem>> sendQueue_;  // guarded by sendLock_
  KivraCMutex recvLock_;
  CCycleQueue recvBuffer_;  // guarded by recvLock_
  KivraCMutex tickLock_;
  std::vector<Tick> ticks_;  // guarded by tickLock_
  KivraCMutex closeLock_;
  bool closeAfterExchange_ = false;  // guarded by closeLock_

  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  bool stopping_ = false;  // guarded by pauseMu_
  // The socket the sender connects, sends or receives on, for the stop to shut it down: a
  // connect, send or receive under way returns at once then, instead of holding the stop (and
  // the process's end) for as long as the service stays silent. Never held across those calls.
  std::mutex socketMu_;
  int liveSocket_ = -1;         // guarded by socketMu_
  bool socketsClosed_ = false;  // the stop ran: no socket is opened after it; guarded by socketMu_
  std::atomic<uint64_t> pauses_{0};
  std::atomic<uint64_t> resolutions_{0};
};

// The host of `url` (after "://" up to "/" or ":") resolved to at most `*count` (≤ 10) IPv4 or
// IPv6 numeric texts in `table`, their lengths in `lengths`; `*count` becomes the number kept.
// 0; -1 no "://"; -2 nothing after it; -3 resolution failed (count 0 on every failure).
int KivraDRLookupUrlHost(const std::string& url, char (*table)[128], int* lengths, int* count);

// UDP throughput probe from local port 9000 to an echo at `ipNetworkOrder`:`port`, at
// `rateKbps` (8 … 100000): rate/8 datagrams of 1000 bytes. 0 with the results, or -1 bad rate,
// -2 no socket, -3 no non-blocking mode, -4 bind failed, -5 send error, -6 receive error,
// -7 no echo at all, -8 the last datagram's echo missing.
int KivraDRProbeUdpThroughput(uint32_t ipNetworkOrder, uint16_t port, int rateKbps,
                              int* throughputKbps, int* lossPermille, int* rttUs);

}  // namespace kivra
