#pragma once
// Between the transfers and the connections: turns the segments running transfers want to send
// into requests within the window (`segNum` requests pending plus sent), keeps them pending
// until the connection manager hands them to a connection, matches replies by sequence, times
// requests out and resends them within their budget, probes a connection that stops answering
// ("IMFALMO.Detect"), keeps idle ones alive ("IMFALMO.Echo"), queues each finished transfer's
// report ("IMFALMO.LogUp") and hands accepted replies to their transfer.
//
// Report records: a transfer's record lives while the transfer does and, after it, while its
// report upload is queued or sent; the log reply, the upload's abandonment (out of sends, or this
// worker going away) or the end of a transfer that sends none erases it.
//
// The pass (`handle`, once per loop iteration after the transaction worker's): time-outs are
// checked on every pass (the loop runs one at least once a second); replies are routed and new
// segments prepared only after a transfer started or replies arrived (work state 1).
//
// Resend budget: data requests 10 sends (pass-through and apply-download 2), log requests 10;
// detect and heartbeat requests are never resent. A reply with ret ≠ 0 is resent silently while
// the budget lasts, unless the server forbids it.
//
// Sequence numbers and `RequestTimeout` are process-wide.
//
// Thread: the engine's loop thread only (checked at the top of every public method; before the
// engine thread starts and after it ends, the manager's caller stands in for it).

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "imcore/third_party/falmo/layerFileTransaction/Transaction.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"
#include "platform/ThreadChecker.h"

namespace openfalmo {

class IConnMgr;

// The time-out of data, log and heartbeat requests: eight reply delays, 15 s to 90 s, 30 s at
// first. Detect requests wait 10 s.
class RequestTimeout {
 public:
  static uint32_t get();
  static void update(uint32_t replyDelayMs);
  static constexpr uint32_t detectTimeout() { return 10000; }
  static void resetForTesting();
};

class RequestWorker : public IRequestWorker {
 public:
  // With `connMgr` null the worker makes and owns a ConnMgr on `loop`.
  RequestWorker(ITransactionWorker* transWorker, UVLoop* loop, IConnMgr* connMgr = nullptr);
  ~RequestWorker() override;
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  void handle();
  void handleConnections();
  void activate() {
    LANTREL_DCHECK_ON(thread_);
    workState_ = 1;
  }
  // Prepares up to `count` segment requests; returns what is left of `count`.
  int prepareRequests(int count);
  void sendDetect(uint32_t connId);
  void onNetTypeChanged(uint32_t type);
  // The transaction worker dropped the transfer: its requests go (its report upload excepted),
  // and so does its report record unless that upload still carries it.
  void endTransaction(uint32_t transId);
  size_t getRequestCount() const {
    LANTREL_DCHECK_ON(thread_);
    return pending_.size() + sent_.size();
  }
  int workState() const {
    LANTREL_DCHECK_ON(thread_);
    return workState_;
  }
  IConnMgr* connMgr() const { return connMgr_; }

  // IRequestWorker
  void removeTransactionRequests(uint32_t transId) override;
  void sendLog(uint32_t transId) override;
  void updateRequestAfterSend(uint32_t seq) override;
  void addResponses(std::vector<std::unique_ptr<FalmoResponse>> responses) override;
  size_t getPendingCount() override {
    LANTREL_DCHECK_ON(thread_);
    return pending_.size();
  }
  std::unique_ptr<FalmoRequest> takeRequestForConnection(uint32_t connId, bool detectOnly) override;
  void markSent(std::unique_ptr<FalmoRequest> request, uint32_t connId) override;
  void addRequest(std::unique_ptr<FalmoRequest> request) override;
  void sendHeartBeat(uint32_t connId) override;
  void onConnectionClosed(uint32_t connId) override;

  // Process-wide: 1, 2, ... restarting at 1 instead of turning negative.
  static uint32_t nextSeq();
  static void setLastSeqForTesting(int32_t seq);

  // Read-only views for tests.
  const std::list<std::unique_ptr<FalmoRequest>>& pending() const {
    LANTREL_DCHECK_ON(thread_);
    return pending_;
  }
  const std::list<std::unique_ptr<FalmoRequest>>& sent() const {
    LANTREL_DCHECK_ON(thread_);
    return sent_;
  }
  // Writes completed so far (from any thread): a request's time-out runs from its write's end.
  uint64_t writesDoneForTesting() const { return writesDone_.load(); }

 private:
  void handleDataResponse();
  void handleTimeoutRequest();
  uint64_t now() const;
  bool hasLogRequest(uint32_t transId) const;
  std::list<std::unique_ptr<FalmoRequest>>::iterator findSent(uint32_t seq);

  std::list<std::unique_ptr<FalmoRequest>> pending_;
  std::list<std::unique_ptr<FalmoRequest>> sent_;
  std::deque<std::unique_ptr<FalmoResponse>> responses_;
  ITransactionWorker* transWorker_;
  UVLoop* loop_;
  std::unique_ptr<IConnMgr> ownedConnMgr_;
  IConnMgr* connMgr_;
  int workState_ = 0;
  std::atomic<uint64_t> writesDone_{0};
  EngineThreadChecker thread_;
};

}  // namespace openfalmo
