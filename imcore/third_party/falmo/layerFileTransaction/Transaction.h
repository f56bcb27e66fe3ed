#pragma once
// The base of one transfer (upload, download, apply-download, pass-through): identity and timing,
// the result callback, the dot bitmap and the segment selection shared by uploads and downloads.
//
// A file is cut into dots of 4096 bytes (the last one ends at the file size); the bitmap holds a
// byte per dot, 0 not yet acknowledged, 1 acknowledged. A segment, the data of one request, is a
// run of consecutive dots: `getNextSegment` hands out runs from the next dot upwards; dots stay 0
// until acknowledged, only the next dot keeps them from being handed out twice.
//
// States: 0 new → (worker: initTransaction ok) 1 running → 4 finished; 0 or 1 → 2 cancelling
// (manager's cancel) → removed by the worker; a failed initTransaction goes straight to 4. The
// worker's lock guards the state.
//
// Time: start time in wall seconds of Clock::process(); first-send and end times on the loop's
// millisecond clock (UVLoop::now).
//
// Threads: the engine thread, except `onTransCancel` and `getProgress`, which the manager calls
// under the worker's lock from the caller's thread.
//
// Callbacks: a transfer reaches its caller's callback only through `callback_`, a relay that hands
// each call to the worker's `deliver`, so the call runs once the worker's lock is released and the
// caller may call straight back into the manager (its progress, a cancel).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"

namespace openfalmo {

class DataTransInfo;
class FalmoRequest;
struct FalmoResponse;
class UVLoop;

inline constexpr uint32_t kDotSize = 4096;

enum TransType : int32_t {
  kTransPicUp = 0,
  kTransPicDown = 1,
  kTransFileUp = 2,
  kTransVideoUp = 4,
  kTransPassThrough = 6,
  kTransPttUp = 7,
  kTransApplyDownload = 9,
};

enum TransState : int32_t {
  kStateNew = 0,
  kStateRunning = 1,
  kStateCancelling = 2,
  kStateFinished = 4,
};

// One stored file whose download address an apply-download transfer asks for.
struct ApplyDownloadItem {
  uint32_t busiId = 0;
  uint32_t downloadFlag = 0;
  uint32_t type = 0;
  std::string uuid;
};

// What the transfers and the request worker need of the transaction worker.
class ITransactionWorker {
 public:
  virtual ~ITransactionWorker() = default;
  virtual UVLoop* getUVLoop() = 0;
  // Size of a file in bytes, negative when it cannot be read.
  virtual int64_t getFileSize(const std::string& path) = 0;
  // Lets the running transfers, oldest first, fill `info` with their next segment.
  virtual int fetchNextSegment(DataTransInfo* info) { return 0; }
  // Hands a reply (or a failure without a segment) to the transfer `transId`.
  virtual int updateTransactionProgress(uint32_t transId, FalmoResponse* rsp, DataTransInfo* info) {
    return 0;
  }
  // Runs a transfer's call to its caller: at once, or, while the worker's lock is held, right
  // after it is released (in the order given).
  virtual void deliver(std::function<void()> call) { call(); }
};

// What the transfers, the connections and the connection manager need of the request worker.
// All on the engine thread (a transfer's cancel from the manager's caller excepted).
class IRequestWorker {
 public:
  virtual ~IRequestWorker() = default;
  // Drops every queued and sent request of the transfer, clearing their dots first.
  virtual void removeTransactionRequests(uint32_t transId) = 0;
  // Queues the "IMFALMO.LogUp" request carrying the transfer's report record.
  virtual void sendLog(uint32_t transId) = 0;

  // The request with `seq` has been written (its time-out starts now).
  virtual void updateRequestAfterSend(uint32_t seq) = 0;
  // Replies a connection decoded, in arrival order (at least one).
  virtual void addResponses(std::vector<std::unique_ptr<FalmoResponse>> responses) = 0;
  virtual size_t getPendingCount() = 0;
  // Unlinks the first pending request connection `connId` may carry: with `detectOnly`, only a
  // detect meant for it; else a detect or heartbeat meant for it, or any data or log request.
  virtual std::unique_ptr<FalmoRequest> takeRequestForConnection(uint32_t connId,
                                                                 bool detectOnly) = 0;
  // The connection accepted the request for writing: it joins the sent list.
  virtual void markSent(std::unique_ptr<FalmoRequest> request, uint32_t connId) = 0;
  // Back into the pending queue (detect and heartbeat in front, others at the back).
  virtual void addRequest(std::unique_ptr<FalmoRequest> request) = 0;
  // Queues a heartbeat for an idle connection.
  virtual void sendHeartBeat(uint32_t connId) = 0;
  // The connection is gone: its data and log requests go back to the queue, the rest is dropped.
  virtual void onConnectionClosed(uint32_t connId) = 0;
};

class Transaction {
 public:
  Transaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker, int32_t transId,
              uint32_t busiId, ITransCallback* callback);
  virtual ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  virtual int initTransaction() { return 0; }
  // Fills `info` with the next run of unacknowledged dots (see above); leaves it untouched when
  // there is none. Returns 0.
  virtual int getNextSegment(DataTransInfo* info);
  virtual int getData(DataTransInfo* info) { return 0; }
  virtual int handleResponse(FalmoResponse* rsp, DataTransInfo* info) { return 0; }
  virtual int onTransFail(int code, const std::string& text) { return 0; }
  virtual int onTransCancel(bool silent) { return 0; }
  virtual int getProgress() { return 0; }
  virtual uint32_t getTimeout() { return 600000; }
  virtual std::string getCmd() { return {}; }
  virtual std::string getUrl() { return {}; }
  virtual uint32_t getThumbSize() { return 0; }
  virtual uint32_t getVideoSize() { return 0; }
  virtual std::string getName() { return {}; }
  virtual std::string getAction() { return {}; }
  virtual std::string getRegion() { return {}; }
  virtual uint64_t getTimestamp() { return 0; }
  virtual uint64_t getNonce() { return 0; }
  virtual std::string getSecretId() { return {}; }
  virtual std::string getSignature() { return {}; }
  virtual std::vector<std::string> getTags() { return {}; }
  virtual uint32_t getClassId() { return 0; }
  virtual uint32_t getIsTranscode() { return 0; }
  virtual uint32_t getIsScreenshot() { return 0; }
  virtual uint32_t getIsWatermark() { return 0; }
  virtual std::string getNotifyUrl() { return {}; }
  virtual std::vector<ApplyDownloadItem> getApplyDownloadReqs() { return {}; }

  void recordStart();
  void recordEnd();
  void setState(int32_t state) { state_ = state; }
  int32_t getState() const { return state_; }
  void setTransType(int32_t type) { transType_ = type; }
  int32_t getTransType() const { return transType_; }
  int32_t getTransId() const { return transId_; }
  uint32_t getBusiId() const { return busiId_; }
  // The relay to the caller's callback (see above); null when the caller gave none.
  ITransCallback* getCallback() const { return callback_; }
  // The caller was answered elsewhere (the engine stopped): the transfer calls back no more.
  void forgetCallback() { callback_ = nullptr; }
  uint64_t getFirstSendTime() const { return firstSendTime_; }
  uint64_t getEndTime() const { return endTime_; }
  int64_t getStartTime() const { return startTime_; }
  uint64_t getSessionId() const { return sessionId_; }
  const std::string& getFileMd5() const { return fileMd5_; }
  uint64_t getFileSize() const { return fileSize_; }
  int32_t getDotCount() const { return dotCount_; }
  int32_t getNextDot() const { return nextDot_; }
  void setNextDot(int32_t dot) { nextDot_ = dot; }
  // Sets dots first..last (inclusive) to `value`; false, changing nothing, when the range is
  // not inside the bitmap.
  bool setDots(uint32_t first, uint32_t last, uint8_t value);
  uint8_t dotAt(uint32_t i) const { return i < dots_.size() ? dots_[i] : 0; }
  // Number of acknowledged dots.
  uint32_t countDoneDots() const;
  void setSessionIdForTesting(uint64_t id) { sessionId_ = id; }

 protected:
  // Builds the bitmap of ceil(fileSize / 4096) dots, all 0, and records the size.
  void buildDotBitmap(uint64_t fileSize);
  uint64_t loopNow() const;
  // Marks the segment's dots acknowledged; a last dot past the bitmap is logged (as coming from
  // `source`) and the marking stops at the bitmap's last dot.
  void markSegmentDone(const DataTransInfo& info, const char* source);

  std::vector<uint8_t> dots_;
  int32_t dotCount_ = 0;
  int32_t nextDot_ = 0;
  uint64_t sessionId_ = 0;
  int32_t transId_ = 0;
  std::string fileMd5_;
  bool started_ = false;
  int32_t state_ = kStateNew;
  uint32_t busiId_ = 0;
  int64_t startTime_ = 0;
  uint64_t firstSendTime_ = 0;
  uint64_t endTime_ = 0;
  // Forwards every call to the caller's callback through the worker's `deliver`.
  class CallbackRelay final : public ITransCallback {
   public:
    CallbackRelay(ITransactionWorker* worker, ITransCallback* target)
        : worker_(worker), target_(target) {}
    void OnError(int32_t code, const std::string& text) override;
    void OnSuccess(const std::vector<TransResultEntry>& entries) override;
    void OnDownloadSuccess() override;
    void OnPassThroughSuccess(const std::string& body) override;
    void OnProgress(int32_t percent) override;
    void OnStopped() override;

   private:
    void run(std::function<void()> call);
    ITransactionWorker* worker_;
    ITransCallback* target_;
  };
  CallbackRelay relay_;
  ITransCallback* callback_ = nullptr;  // &relay_, or null without a caller's callback
  ITransactionWorker* transWorker_ = nullptr;
  IRequestWorker* reqWorker_ = nullptr;
  uint64_t fileSize_ = 0;
  int32_t transType_ = 0;
};

}  // namespace openfalmo
